/*
 * Runs the period functions over tables of cases, each row holding the input and the exact result
 * expected. History lines are flattened to short texts first, so a row reads like the printed
 * history and a failure shows whole lines. Two shared record sets supply a gap in the dates and a
 * change of nominal, the situations in which the line builders have to do more than copy a record.
 */
#include "app/period.h"

#include <gtest/gtest.h>

#include "app/testing/dated_rate.h"

namespace zentora::app {
namespace {

// Takes the day, the nominal and the value as decimal-comma text, so the rows below can be written
// with the figures as published.
constexpr auto rate = testing::DatedRateOf;

// "07.04.2024 <06.04.2024 1 92,4155 0,0000": the day, the day its rate took
// effect when carried, nominal, value, change ("-" for none).
std::vector<std::string> texts(const std::vector<HistoryLine>& lines) {
  std::vector<std::string> out;
  for (const HistoryLine& l : lines) {
    // A day without a rate prints only its date, since the nominal and value of such a line are
    // placeholders.
    if (!l.HasRate) {
      out.push_back(l.Day.Dotted() + " none");
      continue;
    }
    out.push_back(l.Day.Dotted() + (l.Carried ? " <" + l.Effective.Dotted() : "") + " " +
                  std::to_string(l.Nominal) + " " + l.Value.Text() + " " +
                  (l.Change ? l.Change->Text() : "-"));
  }
  return out;
}

TEST(PeriodTest, ParsePeriod) {
  // A fixed day keeps the results independent of the clock. It is also the boundary tested: a
  // period ending on 16.12.2026 is accepted, one ending on the 17th is refused.
  const models::CivilDay today{2026, 12, 16};
  struct Case {
    const char* from;
    const char* to;
    // Set when the input must be accepted; nullopt sends the row to the branch that checks the
    // message.
    std::optional<Period> period;
    const char* error;  // the start of the message
  };
  // The limits are tested from both sides: 01.07.1992 is accepted as a start and 30.06.1992 is
  // not. The malformed dates are a day written with one digit and a day April does not have. Their
  // expected messages stop at the colon because the rest is worded by models::ParseDotted.
  const Case cases[] = {
      {"01.04.2024", "30.04.2024", Period{{2024, 4, 1}, {2024, 4, 30}}, ""},
      {"09.11.2024", "09.11.2024", Period{{2024, 11, 9}, {2024, 11, 9}}, ""},
      {"01.12.2026", "16.12.2026", Period{{2026, 12, 1}, {2026, 12, 16}}, ""},
      {"01.07.1992", "31.12.1992", Period{{1992, 7, 1}, {1992, 12, 31}}, ""},
      {"1.04.2024", "30.04.2024", std::nullopt, "неверная дата начала периода «1.04.2024»: "},
      {"01.04.2024", "31.04.2024", std::nullopt, "неверная дата конца периода «31.04.2024»: "},
      {"30.04.2024", "01.04.2024", std::nullopt,
       "начало периода 30.04.2024 позже его конца 01.04.2024: сначала укажите более раннюю дату"},
      {"01.12.2026", "17.12.2026", std::nullopt,
       "конец периода 17.12.2026 ещё не наступил (сегодня 16.12.2026): курсов на будущие дни нет"},
      {"30.06.1992", "31.12.1992", std::nullopt,
       "ЦБ РФ устанавливает курсы с 01.07.1992, а период начинается 30.06.1992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.to);
    const auto period = ParsePeriod(c.from, c.to, today);
    if (c.period) {
      // ASSERT leaves the test on failure, so the dereference on the next line happens only when a
      // period is held.
      ASSERT_TRUE(period) << period.error();
      EXPECT_EQ(*period, *c.period);
    } else {
      // The same guard the other way round: error() may be read only when no period is held.
      ASSERT_FALSE(period);
      EXPECT_TRUE(period.error().starts_with(c.error)) << period.error();
    }
  }
}

TEST(PeriodTest, RequestPeriods) {
  struct Case {
    Period period;
    std::vector<Period> pieces;
  };
  // 01.01.2010 to 01.01.2020 counts 3650 days, two leap days and the closing day itself: 3653, one
  // full request. In the long history the pieces end on 1 July or 2 July depending on how many
  // leap days they span: 1992 to 2002 holds two, 2002 to 2012 holds three, so the second piece
  // ends one calendar day short of its start day.
  const Case cases[] = {
      {{{2024, 11, 9}, {2024, 11, 9}}, {{{2024, 11, 9}, {2024, 11, 9}}}},
      {{{2024, 1, 1}, {2024, 12, 31}}, {{{2024, 1, 1}, {2024, 12, 31}}}},
      // Exactly the longest request, and one day more.
      {{{2010, 1, 1}, {2020, 1, 1}}, {{{2010, 1, 1}, {2020, 1, 1}}}},
      {{{2010, 1, 1}, {2020, 1, 2}}, {{{2010, 1, 1}, {2020, 1, 1}}, {{2020, 1, 2}, {2020, 1, 2}}}},
      // The bank's whole history: leap days counted.
      {{{1992, 7, 1}, {2026, 12, 16}},
       {{{1992, 7, 1}, {2002, 7, 1}},
        {{2002, 7, 2}, {2012, 7, 1}},
        {{2012, 7, 2}, {2022, 7, 2}},
        {{2022, 7, 3}, {2026, 12, 16}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period.From.Dotted() + " " + c.period.To.Dotted());
    // Comparing the whole list also checks the number of pieces and their order, so a gap, an
    // overlap or a stray empty piece fails the row.
    EXPECT_EQ(RequestPeriods(c.period), c.pieces);
  }
}

TEST(PeriodTest, ChangeBetweenRestatesANominalChangedByAPowerOfTen) {
  struct Case {
    std::int64_t nominal1;
    const char* value1;
    std::int64_t nominal2;
    const char* value2;
    const char* change;  // "-" for none
  };
  // The last three rows reach the three different ways to no change: 3 / 1 is whole but not a
  // power of ten, 10 and 15 do not divide either way, and 100 / 20 is 5. In the row before them
  // 0,5 per unit becomes 50 per 100, and 49 less 50 is -1. The 105,451 row shows that the result
  // keeps the longer fraction of the two values.
  const Case cases[] = {
      {1, "92,5919", 1, "92,6409", "0,0490"},
      {1, "92,6409", 1, "92,5919", "-0,0490"},
      {1, "105,451", 1, "105,4510", "0,0000"},
      // 8,3290 per 1000 is 83,2900 per 10000.
      {1000, "8,3290", 10000, "73,8513", "-9,4387"},
      // 73,8513 per 10000 is 7,38513 per 1000.
      {10000, "73,8513", 1000, "7,3902", "0,00507"},
      {1, "0,5", 100, "49", "-1"},
      // No exact restatement: no change rather than a wrong one.
      {1, "10", 3, "30", "-"},
      {10, "10", 15, "15", "-"},
      {100, "10", 20, "2", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value1) + " per " + std::to_string(c.nominal1) + " to " + c.value2);
    // The two days are arbitrary, because ChangeBetween reads only the nominals and the values.
    const auto change =
        ChangeBetween(rate({2024, 1, 1}, c.nominal1, c.value1), rate({2024, 1, 2}, c.nominal2, c.value2));
    EXPECT_EQ(change ? change->Text() : "-", c.change);
  }
}

// A fortnight of dollars: records Tuesday to Saturday.
std::vector<models::DatedRate> usdApril2024() {
  // There is no record for 7 and 8 April, the gap that EveryDayLines has to fill with the rate of
  // the 6th.
  return {rate({2024, 4, 2}, 1, "92,5919"), rate({2024, 4, 3}, 1, "92,6409"),
          rate({2024, 4, 4}, 1, "92,7519"), rate({2024, 4, 5}, 1, "92,5665"),
          rate({2024, 4, 6}, 1, "92,4155"), rate({2024, 4, 9}, 1, "92,7126"),
          rate({2024, 4, 10}, 1, "92,9678")};
}

// Sums in 1000 and then 10000 units, and the New Year holidays.
std::vector<models::DatedRate> uzsNewYear() {
  // The nominal changes between 27 and 28 December: 8,3290 becomes 83,2900 for 10000 units, so the
  // change is 73,8513 less 83,2900, or -9,4387. Nothing is recorded from 31 December to 9 January.
  return {rate({2023, 12, 26}, 1000, "8,3401"),   rate({2023, 12, 27}, 1000, "8,3290"),
          rate({2023, 12, 28}, 10000, "73,8513"), rate({2023, 12, 29}, 10000, "72,8930"),
          rate({2023, 12, 30}, 10000, "72,4962"), rate({2024, 1, 10}, 10000, "72,2911"),
          rate({2024, 1, 11}, 10000, "72,1140")};
}

TEST(PeriodTest, RecordLines) {
  struct Case {
    const char* name;
    std::vector<models::DatedRate> records;
    std::optional<models::DatedRate> inForce;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the rate in force at the start took effect before the first record",
       {rate({2024, 4, 9}, 1, "92,7126"), rate({2024, 4, 10}, 1, "92,9678")},
       rate({2024, 4, 6}, 1, "92,4155"),
       {"09.04.2024 1 92,7126 0,2971", "10.04.2024 1 92,9678 0,2552"}},
      {"the first record is the rate in force at the start: nothing before it is known",
       {rate({2024, 4, 9}, 1, "92,7126"), rate({2024, 4, 10}, 1, "92,9678")},
       rate({2024, 4, 9}, 1, "92,7126"),
       {"09.04.2024 1 92,7126 -", "10.04.2024 1 92,9678 0,2552"}},
      {"a nominal change mid-period",
       uzsNewYear(),
       std::nullopt,
       {"26.12.2023 1000 8,3401 -", "27.12.2023 1000 8,3290 -0,0111", "28.12.2023 10000 73,8513 -9,4387",
        "29.12.2023 10000 72,8930 -0,9583", "30.12.2023 10000 72,4962 -0,3968",
        "10.01.2024 10000 72,2911 -0,2051", "11.01.2024 10000 72,1140 -0,1771"}},
      {"a period without records", {}, rate({2023, 12, 30}, 10000, "72,4962"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(texts(RecordLines(c.records, c.inForce)), c.lines);
  }
}

TEST(PeriodTest, EveryDayLinesCarryTheLastRate) {
  struct Case {
    const char* name;
    std::vector<models::DatedRate> records;
    std::optional<models::DatedRate> inForce;
    Period period;
    std::vector<std::string> lines;
  };
  // In the first row the records of 2 to 4 April lie before the period and must be passed over
  // without lines of their own. Its first line has no change because inForce took effect on the
  // opening day, whereas the second row opens with 0,0000 because its rate dates from the day
  // before. In the last row the days before 9 April print as none, and the first rated day has
  // nothing to be compared with.
  const Case cases[] = {
      {"a weekend: Saturday's rate holds on Sunday and Monday",
       usdApril2024(),
       rate({2024, 4, 5}, 1, "92,5665"),
       {{2024, 4, 5}, {2024, 4, 10}},
       {"05.04.2024 1 92,5665 -", "06.04.2024 1 92,4155 -0,1510", "07.04.2024 <06.04.2024 1 92,4155 0,0000",
        "08.04.2024 <06.04.2024 1 92,4155 0,0000", "09.04.2024 1 92,7126 0,2971",
        "10.04.2024 1 92,9678 0,2552"}},
      {"a period starting on a Sunday: the rate in force comes from before it",
       {rate({2024, 4, 9}, 1, "92,7126")},
       rate({2024, 4, 6}, 1, "92,4155"),
       {{2024, 4, 7}, {2024, 4, 9}},
       {"07.04.2024 <06.04.2024 1 92,4155 0,0000", "08.04.2024 <06.04.2024 1 92,4155 0,0000",
        "09.04.2024 1 92,7126 0,2971"}},
      {"the New Year holidays: the rate of 30 December holds until 10 January",
       {rate({2024, 1, 10}, 10000, "72,2911")},
       rate({2023, 12, 30}, 10000, "72,4962"),
       {{2023, 12, 31}, {2024, 1, 10}},
       {"31.12.2023 <30.12.2023 10000 72,4962 0,0000", "01.01.2024 <30.12.2023 10000 72,4962 0,0000",
        "02.01.2024 <30.12.2023 10000 72,4962 0,0000", "03.01.2024 <30.12.2023 10000 72,4962 0,0000",
        "04.01.2024 <30.12.2023 10000 72,4962 0,0000", "05.01.2024 <30.12.2023 10000 72,4962 0,0000",
        "06.01.2024 <30.12.2023 10000 72,4962 0,0000", "07.01.2024 <30.12.2023 10000 72,4962 0,0000",
        "08.01.2024 <30.12.2023 10000 72,4962 0,0000", "09.01.2024 <30.12.2023 10000 72,4962 0,0000",
        "10.01.2024 10000 72,2911 -0,2051"}},
      {"a nominal change carried over the weekend",
       {rate({2023, 12, 27}, 1000, "8,3290"), rate({2023, 12, 28}, 10000, "73,8513")},
       rate({2023, 12, 27}, 1000, "8,3290"),
       {{2023, 12, 27}, {2023, 12, 28}},
       {"27.12.2023 1000 8,3290 -", "28.12.2023 10000 73,8513 -9,4387"}},
      {"a currency first quoted within the period",
       {rate({2024, 4, 9}, 1, "92,7126")},
       std::nullopt,
       {{2024, 4, 7}, {2024, 4, 10}},
       {"07.04.2024 none", "08.04.2024 none", "09.04.2024 1 92,7126 -",
        "10.04.2024 <09.04.2024 1 92,7126 0,0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing or extra day fails here as well, since the complete lists are compared.
    EXPECT_EQ(texts(EveryDayLines(c.records, c.inForce, c.period)), c.lines);
  }
}

}  // namespace
}  // namespace zentora::app
