#include "converter/money.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/scoped_zone.h"

namespace zentora::converter {
namespace {

using namespace detail;
using models::Date;
using models::Zone;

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
  EXPECT_EQ(decimalRat(0.1 + 0.2), rat("30000000000000004/100000000000000000"));
  EXPECT_EQ(decimalRat(1e22), rat("10000000000000000000000"));
  EXPECT_EQ(decimalRat(-0.0), rat("0"));
}

TEST(MoneyDeathTest, NonFiniteValueIsAnInternalFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(decimalRat(std::numeric_limits<double>::quiet_NaN()), "converter: non-finite value NaN");
  EXPECT_DEATH(decimalRat(-std::numeric_limits<double>::infinity()), "converter: non-finite value -Inf");
}

TEST(MoneyTest, RoundingHalvesAwayFromZeroOnTheDecimalValue) {
  struct Case {
    double in, want;
  };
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
    EXPECT_FALSE(std::signbit(got) && got == 0) << "minus zero";
  }
}

TEST(MoneyTest, SubtractionIsExactAndNeverMinusZero) {
  EXPECT_EQ(SubtractKopecks(100, 100.005), -0.01);
  EXPECT_EQ(SubtractKopecks(0.3, 0.1), 0.2);  // 0.19999999999999998 in floats
  const double zero = SubtractKopecks(100, 100.004);
  EXPECT_EQ(zero, 0);
  EXPECT_FALSE(std::signbit(zero));
  EXPECT_EQ(SubtractKopecks(114213.34, 110000.01), 4213.33);
}

TEST(MoneyTest, MultiplicationAndNominal) {
  EXPECT_EQ(multiplyKopecks(100, 92.5134), 9251.34);
  EXPECT_EQ(multiplyKopecks(1234.56, 92.5134), 114213.34);
  EXPECT_EQ(multiplyKopecks(0.01, 0.0049), 0);
  EXPECT_EQ(divideNominal(10, 12.3456), 1.23456);
  EXPECT_EQ(divideNominal(100, 25.2558), 0.252558);
  EXPECT_EQ(divideNominal(3, 1.0), 1.0 / 3.0);  // nearest float to a repeating quotient
  EXPECT_EQ(divideNominal(1, 92.5134), 92.5134);
}

TEST(MoneyTest, NearestDoubleRoundsTiesToEven) {
  // 2^53 + 1 lies halfway between two floats; the even one wins.
  EXPECT_EQ(nearestDouble(mpq_class("9007199254740993")), 9007199254740992.0);
  EXPECT_EQ(nearestDouble(mpq_class("9007199254740995")), 9007199254740996.0);
  EXPECT_EQ(nearestDouble(mpq_class(-1, 10)), -0.1);
  EXPECT_EQ(nearestDouble(mpq_class(1, 3)), 1.0 / 3.0);
  EXPECT_EQ(nearestDouble(decimalRat(5e-324)), 5e-324);
  EXPECT_EQ(nearestDouble(decimalRat(1.7976931348623157e308)), 1.7976931348623157e308);
}

TEST(MoneyTest, FormatNumberTable) {
  struct Case {
    double in;
    const char* want;
  };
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
  EXPECT_EQ(addThousandsSeparator("123"), "123");
  EXPECT_EQ(addThousandsSeparator("1234567"), "1 234 567");
  EXPECT_EQ(addThousandsSeparator(""), "");
}

TEST(MoneyTest, ResultLine) {
  EXPECT_EQ(FormatResult(models::kUSD, 1234.56, 92.5134, 114213.34),
            "114 213,34 руб. ($1 234,56 по курсу 92,5134)");
  EXPECT_EQ(FormatResult(models::kRUB, 100, 1, 100), "100,00 руб. (₽100,00 по курсу 1,0000)");
  EXPECT_EQ(FormatResult(models::kEUR, 1000, 1234.5, 1234500),
            "1 234 500,00 руб. (€1 000,00 по курсу 1234,5000)");
  EXPECT_EQ(FormatResult(models::kUSD, 10, 1.23456, 12.35), "12,35 руб. ($10,00 по курсу 1,2346)");
  EXPECT_EQ(FormatResult(models::Currency("CNY"), 1, 0.00005, 0), "0,00 руб. (CNY1,00 по курсу 0,0001)");
}

TEST(MoneyTest, FutureDatesByLocalCalendarDay) {
  models::ScopedLocalZone zone("Asia/Vladivostok");  // UTC+10: local and UTC days differ for ten hours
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
  const Date tomorrow = Date::StartOf(today.Day(), Zone::kLocal) + std::chrono::hours(36);
  EXPECT_FALSE(ValidateDate(tomorrow.StartOfDay()).has_value());
}

TEST(MoneyTest, NormalizeDateKeepsTheZone) {
  const Date d = Date::StartOf({2024, 3, 15}, Zone::kUTC) + std::chrono::hours(17);
  EXPECT_EQ(normalizeDate(d), Date::StartOf({2024, 3, 15}, Zone::kUTC));
  EXPECT_EQ(normalizeDate(normalizeDate(d)), normalizeDate(d));
  EXPECT_EQ(normalizeDate(Date()), Date());
}

}  // namespace
}  // namespace zentora::converter
