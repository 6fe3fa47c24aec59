/*
 * Checks the money arithmetic, its text forms and the date check against values worked out by
 * hand. Fractions are compared as exact rationals and floats with EXPECT_EQ, with no tolerance, so
 * a result one float away from the expected literal fails. Most tests walk a table and name the
 * failing row by a trace or message. Internal faults end the process and are therefore covered by
 * death tests, and the calendar test sets its own time zone so that the computer's does not
 * matter.
 */
#include "converter/money.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "models/scoped_zone.h"

namespace zentora::converter {
namespace {

using namespace detail;
using models::Date;
using models::Zone;

// The string constructor does not reduce, and GMP compares fractions correctly only in canonical
// form: without canonicalize, 2675/1000 would not equal 107/40.
mpq_class rat(const char* text) {
  mpq_class q(text);
  q.canonicalize();
  return q;
}

TEST(MoneyTest, DecimalRatIsTheShortestDecimalText) {
  EXPECT_EQ(decimalRat(0.1), rat("1/10"));
  EXPECT_EQ(decimalRat(2.675), rat("2675/1000"));
  EXPECT_EQ(decimalRat(92.5134), rat("925134/10000"));
  EXPECT_EQ(decimalRat(-1234.5), rat("-12345/10"));
  // The float sum prints as 0.30000000000000004, and exactly that text is the value, not 3/10.
  EXPECT_EQ(decimalRat(0.1 + 0.2), rat("30000000000000004/100000000000000000"));
  // Fixed notation has no exponent, so even 1e22 arrives as plain digits.
  EXPECT_EQ(decimalRat(1e22), rat("10000000000000000000000"));
  EXPECT_EQ(decimalRat(-0.0), rat("0"));
}

TEST(MoneyDeathTest, NonFiniteValueIsAnInternalFault) {
  // The threadsafe style runs the test program anew for each death check instead of carrying on in
  // a forked copy, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(decimalRat(std::numeric_limits<double>::quiet_NaN()), "converter: non-finite value NaN");
  EXPECT_DEATH(decimalRat(-std::numeric_limits<double>::infinity()), "converter: non-finite value -Inf");
}

TEST(MoneyTest, RoundingHalvesAwayFromZeroOnTheDecimalValue) {
  struct Case {
    double in, want;
  };
  // The last digits of the large rows matter. Near 1e13 floats are 1/512 apart, so
  // 9999999999999.995 is stored as 9999999999999.994140625; of the equally short texts, the
  // closest ends in .994, and it rounds down to .99 although the literal looks like a half.
  const Case cases[] = {
      {2.675, 2.68},
      {1.005, 1.01},
      {0.015, 0.02},
      {0.005, 0.01},
      {0.0049, 0},
      {-2.675, -2.68},
      {-0.004, 0},
      {0.995, 1.0},
      {9999999999999.996, 1e13},
      {9999999999999.995, 9999999999999.99},
      {1234.56, 1234.56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const double got = roundCents(c.in);
    EXPECT_EQ(got, c.want);
    // Minus zero equals zero in EXPECT_EQ, so the sign bit needs its own check; the -0.004 row is
    // the one that could produce it.
    EXPECT_FALSE(std::signbit(got) && got == 0) << "minus zero";
  }
}

TEST(MoneyTest, SubtractionIsExactAndNeverMinusZero) {
  // The exact difference is -0.005, a half, which goes away from zero to -0.01.
  EXPECT_EQ(SubtractKopecks(100, 100.005), -0.01);
  EXPECT_EQ(SubtractKopecks(0.3, 0.1), 0.2);  // 0.19999999999999998 in floats
  // -0.004 rounds to zero from the negative side, the case where a minus sign could survive.
  const double zero = SubtractKopecks(100, 100.004);
  EXPECT_EQ(zero, 0);
  EXPECT_FALSE(std::signbit(zero));
  EXPECT_EQ(SubtractKopecks(114213.34, 110000.01), 4213.33);
}

TEST(MoneyTest, MultiplicationAndNominal) {
  EXPECT_EQ(multiplyKopecks(100, 92.5134), 9251.34);
  EXPECT_EQ(multiplyKopecks(1234.56, 92.5134), 114213.34);
  // The product 0.000049 is far below half a kopeck and vanishes.
  EXPECT_EQ(multiplyKopecks(0.01, 0.0049), 0);
  EXPECT_EQ(divideNominal(10, 12.3456), 1.23456);
  EXPECT_EQ(divideNominal(100, 25.2558), 0.252558);
  EXPECT_EQ(divideNominal(3, 1.0), 1.0 / 3.0);  // nearest float to a repeating quotient
  EXPECT_EQ(divideNominal(1, 92.5134), 92.5134);
}

// Currencies quoted per 10, 100, 1000 or 10 000 units: the published value
// divided by the nominal exactly and the product rounded to kopecks once.
TEST(MoneyTest, ConversionAtANominal) {
  struct Case {
    const char* code;
    // Digits and the number of them after the point: {"638808", 4} is 63,8808.
    models::Decimal value;
    std::int64_t nominal;
    double amount;
    double rubles;
  };
  // The IDR row guards against rounding in steps: 62,0495 * 1000 / 10000 is 6,20495 and must give
  // 6,20, while a first rounding to 6,205 would lead to 6,21.
  const Case cases[] = {
      {"JPY", {"638808", 4}, 100, 625, 399.26},    // 399,255: the half goes up
      {"JPY", {"638808", 4}, 100, 0.01, 0.01},     // 0,00638808
      {"KZT", {"198760", 4}, 100, 125, 24.85},     // 24,845
      {"KZT", {"19876", 3}, 100, 125, 24.85},      // the same rate without the padding zero
      {"AMD", {"252558", 4}, 100, 2500, 631.40},   // 631,395
      {"KRW", {"699260", 4}, 1000, 2500, 174.82},  // 174,815
      {"UZS", {"763784", 4}, 10000, 625, 4.77},    // 4,77365
      {"UZS", {"763784", 4}, 10000, 1234567.89, 9429.43},
      {"UZS", {"105423", 4}, 1000, 9999999.99, 105423.00},  // 105 422,999894577: rounded once
      {"VND", {"402972", 4}, 10000, 1000000, 4029.72},      // a per-unit rate of 0,0040 would give 4000
      {"IDR", {"620495", 4}, 10000, 1000, 6.20},
      {"USD", {"978335", 4}, 1, 1234.56, 120781.33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(ConvertKopecks(c.amount, c.value, c.nominal), c.rubles);
    // The window's way, through a float per unit, agrees on the bank's rates.
    const std::string text = c.value.Text('.');
    double rate = 0;
    // from_chars ignores the locale and knows only a point, hence Text('.') above.
    std::from_chars(text.data(), text.data() + text.size(), rate);
    EXPECT_EQ(multiplyKopecks(c.amount, divideNominal(c.nominal, rate)), c.rubles);
  }
}

TEST(MoneyTest, PerUnitAndItsDecimal) {
  struct Case {
    models::Decimal value;
    std::int64_t nominal;
    const char* perUnit;  // as a fraction
    const char* text;     // its finite decimal, empty when it has none
  };
  // The fractions are in lowest terms: 63,8808 / 100 is 638808/1000000, divided by 8 gives
  // 79851/125000. One third has no finite decimal, and the last row takes the nominal to the
  // largest 32-bit signed integer.
  const Case cases[] = {
      {{"638808", 4}, 100, "79851/125000", "0,638808"},
      {{"402972", 4}, 10000, "100743/25000000", "0,00402972"},
      {{"763784", 4}, 10000, "95473/12500000", "0,00763784"},
      {{"1054510", 4}, 1, "105451/1000", "105,451"},
      {{"100", 0}, 1, "100", "100"},
      {{"1", 0}, 3, "1/3", ""},
      {{"2147483647", 0}, 2147483647, "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.Text());
    const mpq_class perUnit = PerUnit(c.value, c.nominal);
    EXPECT_EQ(perUnit, rat(c.perUnit));
    const auto text = FiniteDecimal(perUnit);
    if (*c.text == '\0') {
      EXPECT_FALSE(text.has_value());
    } else {
      // value_or keeps the row from reading an empty optional when no decimal came back.
      EXPECT_EQ(text.value_or(models::Decimal{"-", 0}).Text(), c.text);
    }
  }
  EXPECT_EQ(ExactValue({"0", 3}), rat("0"));
  EXPECT_EQ(FiniteDecimal(rat("0")), (models::Decimal{"0", 0}));
  // -1/2 does have a finite decimal, but negative values are refused before the denominator is
  // looked at.
  EXPECT_FALSE(FiniteDecimal(rat("-1/2")).has_value());
}

TEST(MoneyDeathTest, BadNominalOrDecimalIsAnInternalFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(PerUnit({"1", 0}, 0), "converter: nominal 0");
  // The leading "1" alone is not enough: one stray character makes the whole text malformed.
  EXPECT_DEATH(ExactValue({"1x", 0}), "converter: malformed decimal 1x");
}

TEST(MoneyTest, NearestDoubleRoundsTiesToEven) {
  // 2^53 + 1 lies halfway between two floats; the even one wins.
  EXPECT_EQ(NearestDouble(mpq_class("9007199254740993")), 9007199254740992.0);
  // 2^53 + 3 is also halfway, but here the lower neighbour has an odd mantissa, 4503599627370497,
  // so the tie goes up. Together the two cases tell ties to even from always up or always down.
  EXPECT_EQ(NearestDouble(mpq_class("9007199254740995")), 9007199254740996.0);
  EXPECT_EQ(NearestDouble(mpq_class(-1, 10)), -0.1);
  EXPECT_EQ(NearestDouble(mpq_class(1, 3)), 1.0 / 3.0);
  // Both ends of the range: the smallest subnormal, where e is held at -1074 and m is just 1, and
  // the largest finite double, which must not slip into infinity.
  EXPECT_EQ(NearestDouble(decimalRat(5e-324)), 5e-324);
  EXPECT_EQ(NearestDouble(decimalRat(1.7976931348623157e308)), 1.7976931348623157e308);
}

TEST(MoneyTest, FormatNumberTable) {
  struct Case {
    double in;
    const char* want;
  };
  // The thousands separator first appears at 1000, and -0.001 loses its sign because it rounds to
  // zero.
  const Case cases[] = {
      {0.01, "0,01"},
      {999.99, "999,99"},
      {1000, "1 000,00"},
      {1234567.891, "1 234 567,89"},
      {114213.34, "114 213,34"},
      {9999999999999.99, "9 999 999 999 999,99"},
      {100, "100,00"},
      {0.005, "0,01"},
      {-1234.5, "-1 234,50"},
      {-0.001, "0,00"},
      {-21435.41, "-21 435,41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.in, 2), c.want) << c.in;
  }
  // Rates: four decimals, grouped like any number unless asked plain.
  struct PlacesCase {
    double in;
    int places;
    Grouping grouping;
    const char* want;
  };
  // With 0 places there is no comma at all, and the half in 1234567.5 still goes up. -0.00005 is a
  // half at the fourth place, so it becomes -0,0001 and keeps its sign.
  const PlacesCase places[] = {
      {97.8335, 4, Grouping::kGrouped, "97,8335"},   {105.451, 4, Grouping::kGrouped, "105,4510"},
      {0.252558, 4, Grouping::kGrouped, "0,2526"},   {1, 4, Grouping::kGrouped, "1,0000"},
      {1234.5, 4, Grouping::kGrouped, "1 234,5000"}, {1234.5, 4, Grouping::kPlain, "1234,5000"},
      {2.675, 2, Grouping::kGrouped, "2,68"},        {1234567.5, 0, Grouping::kGrouped, "1 234 568"},
      {-0.00005, 4, Grouping::kGrouped, "-0,0001"},
  };
  for (const auto& c : places) {
    EXPECT_EQ(FormatNumber(c.in, c.places, c.grouping), c.want) << c.in << " " << c.places;
  }
  EXPECT_EQ(GroupDigits("123"), "123");
  EXPECT_EQ(GroupDigits("1234567"), "1 234 567");
  EXPECT_EQ(GroupDigits(""), "");
}

TEST(MoneyTest, ResultLine) {
  EXPECT_EQ(FormatResult(models::kUSD, 1234.56, 92.5134, 114213.34),
            "114 213,34 руб. ($1 234,56 по курсу 92,5134)");
  EXPECT_EQ(FormatResult(models::kRUB, 100, 1, 100), "100,00 руб. (₽100,00 по курсу 1,0000)");
  EXPECT_EQ(FormatResult(models::kEUR, 1000, 1234.5, 1234500),
            "1 234 500,00 руб. (€1 000,00 по курсу 1234,5000)");
  // The rate is rounded for display only, and the rubles are printed as passed in; the line never
  // recomputes one from the other.
  EXPECT_EQ(FormatResult(models::kUSD, 10, 1.23456, 12.35), "12,35 руб. ($10,00 по курсу 1,2346)");
  EXPECT_EQ(FormatResult(models::Currency("CNY"), 1, 0.00005, 0), "0,00 руб. (CNY1,00 по курсу 0,0001)");
}

TEST(MoneyTest, FutureDatesByLocalCalendarDay) {
  models::ScopedLocalZone zone("Asia/Vladivostok");  // UTC+10: local and UTC days differ for ten hours
  // 01:00 on the 15th in Vladivostok is 15:00 on the 14th in UTC. Comparing UTC days would wrongly
  // refuse the second row, 23:59 on the local 15th, which is already the 15th in UTC.
  const Date now = Date::StartOf({2024, 3, 15}, Zone::kLocal) + std::chrono::hours(1);
  struct Case {
    Date date;
    bool ok;
  };
  const Case cases[] = {
      {Date::StartOf({2024, 3, 15}, Zone::kLocal), true},
      {Date::StartOf({2024, 3, 15}, Zone::kLocal) + std::chrono::minutes(23 * 60 + 59), true},
      {Date::StartOf({2024, 3, 16}, Zone::kLocal), false},
      {Date::StartOf({2024, 3, 14}, Zone::kLocal), true},
      // Days of UTC dates are their own: the 15th passes although UTC is still on the 14th.
      {Date::StartOf({2024, 3, 15}, Zone::kUTC), true},
      {Date::StartOf({2024, 3, 16}, Zone::kUTC), false},
  };
  for (const auto& c : cases) {
    auto st = validateDateAt(c.date, now);
    EXPECT_EQ(st.has_value(), c.ok) << c.date.Day().ISO();
    if (!st) {
      EXPECT_TRUE(base::Is(st.error(), ErrFutureDate));
      EXPECT_EQ(st.error().Message(), "дата не может быть в будущем");
    }
  }
}

TEST(MoneyTest, ValidateDateUsesTheComputersClock) {
  const Date today = Date::Now(Zone::kLocal);
  EXPECT_TRUE(ValidateDate(today).has_value());
  EXPECT_TRUE(ValidateDate(today.StartOfDay()).has_value());
  // 36 hours after local midnight is around noon tomorrow, even when a clock change makes today 23
  // or 25 hours long; StartOfDay then goes back to tomorrow's first moment.
  const Date tomorrow = Date::StartOf(today.Day(), Zone::kLocal) + std::chrono::hours(36);
  EXPECT_FALSE(ValidateDate(tomorrow.StartOfDay()).has_value());
}

TEST(MoneyTest, NormalizeDateKeepsTheZone) {
  const Date d = Date::StartOf({2024, 3, 15}, Zone::kUTC) + std::chrono::hours(17);
  EXPECT_EQ(normalizeDate(d), Date::StartOf({2024, 3, 15}, Zone::kUTC));
  // Normalizing twice changes nothing more, so a date may pass through it repeatedly; a default
  // Date also stays as it is.
  EXPECT_EQ(normalizeDate(normalizeDate(d)), normalizeDate(d));
  EXPECT_EQ(normalizeDate(Date()), Date());
}

}  // namespace
}  // namespace zentora::converter
