/*
 * Checks dates against fixed expected values and, where clocks change, against the two properties
 * that define a day's start. A local Date stores only an instant and a zone tag, and its calendar
 * day is worked out from TZ at each Day() call, so a ScopedLocalZone must stay in scope for as
 * long as a test makes or reads local dates. Zones that a C library may lack are asked about with
 * Supported before one is set, and are skipped where it says no.
 */
#include "models/date.h"

#include <gtest/gtest.h>

#include "models/scoped_zone.h"

namespace zentora::models {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

TEST(DateTest, TextsOfADay) {
  const CivilDay d{2024, 3, 5};
  EXPECT_EQ(d.Dotted(), "05.03.2024");
  EXPECT_EQ(d.Slashed(), "05/03/2024");
  EXPECT_EQ(d.ISO(), "2024-03-05");
  // The year is padded to four digits, so the texts keep their width and ISO texts sort by date.
  EXPECT_EQ((CivilDay{987, 1, 2}.ISO()), "0987-01-02");
  EXPECT_TRUE((CivilDay{2024, 2, 29}.IsValid()));
  EXPECT_FALSE((CivilDay{2023, 2, 29}.IsValid()));
  EXPECT_FALSE((CivilDay{2023, 13, 1}.IsValid()));
}

TEST(DateTest, AddDaysAcrossMonthsYearsAndLeapDays) {
  EXPECT_EQ(AddDays({2024, 2, 28}, 1), (CivilDay{2024, 2, 29}));
  EXPECT_EQ(AddDays({2023, 2, 28}, 1), (CivilDay{2023, 3, 1}));
  EXPECT_EQ(AddDays({2024, 12, 31}, 1), (CivilDay{2025, 1, 1}));
  EXPECT_EQ(AddDays({2025, 1, 1}, -1), (CivilDay{2024, 12, 31}));
  // Ten years from 1 July 1992 take 3650 days plus the leap days of 1996 and 2000, 3652 in all, so
  // 3653 lands one day past the anniversary.
  EXPECT_EQ(AddDays({1992, 7, 1}, 3653), (CivilDay{2002, 7, 2}));
}

TEST(DateTest, DayIsTakenInTheDatesOwnZone) {
  ScopedLocalZone zone("Europe/Moscow");  // UTC+3
  // 22:00 UTC on the 14th is 01:00 on the 15th at UTC+3: one instant, two calendar days, told
  // apart by the zone tag alone.
  const Date utcEvening = Date::StartOf({2024, 3, 14}, Zone::kUTC) + hours(22);
  EXPECT_EQ(utcEvening.Day(), (CivilDay{2024, 3, 14}));
  const Date localSame(utcEvening.instant(), Zone::kLocal);
  EXPECT_EQ(localSame.Day(), (CivilDay{2024, 3, 15}));
}

TEST(DateTest, StartOfLocalDayIsLocalMidnight) {
  ScopedLocalZone zone("Europe/Moscow");
  const Date start = Date::StartOf({2024, 3, 15}, Zone::kLocal);
  // Midnight at UTC+3 comes three hours before midnight UTC, hence 21:00 UTC on the day before.
  EXPECT_EQ(start.instant(), Date::StartOf({2024, 3, 14}, Zone::kUTC).instant() + hours(21));
  EXPECT_EQ((start + hours(23) + minutes(59)).StartOfDay(), start);
  EXPECT_EQ(start.StartOfDay(), start);
}

TEST(DateTest, StartOfDayWhereTheClockSkipsMidnight) {
  // In this zone clocks went from 00:00 to 01:00 on 4 November 2018.
  if (!ScopedLocalZone::Supported("America/Sao_Paulo")) {
    GTEST_SKIP() << "this system's C library has no such zone";
  }
  ScopedLocalZone zone("America/Sao_Paulo");
  // The offset is -3 hours before the change and -2 after it, so the correction rounds in StartOf
  // swing between 03:00 and 02:00 UTC and never settle. The search for the first second of the day
  // then decides: 03:00 UTC, which is 01:00 local.
  const Date start = Date::StartOf({2018, 11, 4}, Zone::kLocal);
  EXPECT_EQ(start.Day(), (CivilDay{2018, 11, 4}));
  // One second earlier must still be the 3rd; without this, a start somewhere later in the day
  // would pass too.
  EXPECT_EQ(Date(start.instant() - std::chrono::seconds(1), Zone::kLocal).Day(), (CivilDay{2018, 11, 3}));
}

TEST(DateTest, StartOfEveryDayInZonesWithClockChanges) {
  for (const char* tz : {"Europe/Moscow", "America/Los_Angeles", "America/Sao_Paulo", "Australia/Lord_Howe",
                         "Pacific/Chatham", "Asia/Tehran", "UTC"}) {
    if (!ScopedLocalZone::Supported(tz)) {
      continue;  // the Windows C library knows fixed offsets and one set of clock-change rules
    }
    ScopedLocalZone zone(tz);
    for (int year : {2018, 2024}) {
      // The days are counted in UTC, where each has 24 hours. Counted in the zone under test, a
      // clock change could make a step repeat or miss a day.
      const Date first = Date::StartOf({year, 1, 1}, Zone::kUTC);
      // 366 steps cover the leap year 2024 in full; for 2018 the last step is 1 January 2019.
      for (int i = 0; i < 366; ++i) {
        const CivilDay day = (first + std::chrono::days(i)).Day();
        const Date start = Date::StartOf(day, Zone::kLocal);
        ASSERT_EQ(start.Day(), day) << tz << " " << day.ISO();
        // With the check above, this pins the start to the second: the moment is in the day and
        // the one before it is not.
        ASSERT_LT((start - std::chrono::seconds(1)).Day(), day) << tz << " " << day.ISO();
      }
    }
  }
}

TEST(ParseDottedTest, AcceptsOnlyStrictExistingDays) {
  struct Good {
    const char* text;
    CivilDay day;
  };
  const Good good[] = {
      {"15.03.2024", {2024, 3, 15}}, {"29.02.2024", {2024, 2, 29}},  {"29.02.2000", {2000, 2, 29}},
      {"01.01.1992", {1992, 1, 1}},  {"31.12.2099", {2099, 12, 31}},
  };
  for (const auto& g : good) {
    auto d = ParseDotted(g.text);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(d) << g.text << ": " << d.error().Message();
    EXPECT_EQ(*d, g.day) << g.text;
  }
  struct Bad {
    const char* text;
    const char* reason;  // the whole message; null for the shape's message about the text
  };
  // The reasons follow ParseDotted's order of checks: shape, then month, then whether the day
  // exists. So 01.13.2024 is told about its month and 00.03.2024 about its day. "+1.03.2024" has
  // the right length and points and fails only on the digit check, while the full-width zero takes
  // three bytes in UTF-8 and makes its text 12 bytes long.
  const Bad bad[] = {
      {"", "ожидается ДД.ММ.ГГГГ, получено \"\""},
      {"1.03.2024", "ожидается ДД.ММ.ГГГГ, получено \"1.03.2024\""},
      {"01.3.2024", nullptr},
      {"01.03.24", nullptr},
      {" 01.03.2024", nullptr},
      {"01.03.2024 ", nullptr},
      {"01 .03.2024", nullptr},
      {"01-03-2024", nullptr},
      {"01/03/2024", nullptr},
      {"2024.03.01", nullptr},
      {"+1.03.2024", nullptr},
      {"01.03.+024", nullptr},
      {"01.03.2024\n", nullptr},
      {"０1.03.2024", nullptr},
      {"01.03.20245", nullptr},
      {"01.00.2024", "месяц 0 вне диапазона"},
      {"01.13.2024", "месяц 13 вне диапазона"},
      {"31.02.2024", "дня 31.02.2024 не существует"},
      {"29.02.2023", "дня 29.02.2023 не существует"},
      {"29.02.1900", "дня 29.02.1900 не существует"},
      {"00.03.2024", "дня 00.03.2024 не существует"},
      {"32.01.2024", "дня 32.01.2024 не существует"},
      {"31.04.2024", "дня 31.04.2024 не существует"},
  };
  for (const auto& b : bad) {
    auto d = ParseDotted(b.text);
    ASSERT_FALSE(d) << b.text;
    if (b.reason != nullptr) {
      EXPECT_EQ(d.error().Message(), b.reason);
    } else {
      EXPECT_TRUE(d.error().Message().starts_with("ожидается ДД.ММ.ГГГГ, получено \""))
          << d.error().Message();
    }
  }
}

// The C libraries differ in how far their local time reaches: glibc's 64-bit
// time covers every day of the calendar here, msvcrt's starts in 1970 and
// ends in 3000 and fails outside without a word.
TEST(DateTest, LocalTimeCoversTheDaysThisSystemCanTell) {
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  struct Case {
    CivilDay day;
    bool windows;
    bool posix;
  };
  // LocalTimeCovers probes from 26 hours before the day's UTC midnight to 52 hours after it, so
  // days at the edge of the range are refused whole. For 1 January 1970 the first probe is before
  // 1970, hence false on Windows; for 5 January it is 22:00 on the 3rd, which is inside.
  const Case cases[] = {
      {{1960, 1, 1}, false, true},   {{1969, 12, 31}, false, true}, {{1970, 1, 1}, false, true},
      {{1970, 1, 5}, true, true},    {{1992, 7, 1}, true, true},    {{2024, 3, 15}, true, true},
      {{2999, 12, 30}, true, true},  {{3001, 1, 2}, false, true},   {{9999, 1, 1}, false, true},
      {{2023, 2, 29}, false, false},  // no such day anywhere
  };
  for (const char* tz : {"Europe/Moscow", "America/Los_Angeles", "UTC"}) {
    if (!ScopedLocalZone::Supported(tz)) {
      continue;
    }
    ScopedLocalZone zone(tz);
    for (const Case& c : cases) {
      const bool covered = LocalTimeCovers(c.day);
      EXPECT_EQ(covered, kWindows ? c.windows : c.posix) << tz << " " << c.day.ISO();
      if (covered) {
        // A covered day's start is that day, whatever the C library's range.
        const Date start = Date::StartOf(c.day, Zone::kLocal);
        EXPECT_EQ(start.Day(), c.day) << tz << " " << c.day.ISO();
        // This holds only for days of full length: a day on which clocks go forward would already
        // be over after 23:59, so such a day does not belong in the table.
        EXPECT_EQ((start + hours(23) + minutes(59)).Day(), c.day) << tz << " " << c.day.ISO();
      }
    }
  }
}

TEST(DateTest, ZeroDateAndOrdering) {
  EXPECT_TRUE(Date().IsZero());
  EXPECT_EQ(Date().Day(), (CivilDay{1, 1, 1}));
  const Date a = Date::StartOf({2024, 1, 1}, Zone::kUTC);
  EXPECT_FALSE(a.IsZero());
  EXPECT_NE(a, Date(a.instant(), Zone::kLocal));
  EXPECT_LT(a, a + hours(1));
  // Instant counts microseconds, which reach this day with ease; 64-bit nanoseconds would run out
  // about 292 years from 1970.
  EXPECT_EQ(Date::StartOf({9999, 12, 31}, Zone::kUTC).Day(), (CivilDay{9999, 12, 31}));
}

}  // namespace
}  // namespace zentora::models
