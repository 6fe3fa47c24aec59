/*
 * Runs the three number readers over tables of texts, checking the value of those accepted and the
 * whole message of those refused. In the rate and nominal tables an empty message marks a text
 * that must be read. The last test ties ParseDecimal to ParseRate: both must refuse the same texts
 * in the same words, so a text added to the refusals of one table belongs in that list as well.
 */
#include "parser/numbers.h"

#include <gtest/gtest.h>

namespace zentora::parser {
namespace {

TEST(ParseRateTest, Table) {
  struct Case {
    const char* in;
    double want;          // when the message is empty
    const char* message;  // whole message on failure
  };
  // The refusals come in two sorts. A text of the wrong form or too large is quoted, with its
  // commas already turned into points: "1,234,5" comes back as 1.234.5. A text that reads as a
  // number but is not finite and positive gets the fixed sentence. So 1e309 is quoted, whereas
  // 1e-400 is first read as zero and then refused as not positive.
  const Case cases[] = {
      {"92,5058", 92.5058, ""},
      {"92.5058", 92.5058, ""},
      {"  92,5058\u00A0", 92.5058, ""},
      {"+1,5", 1.5, ""},
      {"1,5e2", 150, ""},
      {"15E-1", 1.5, ""},
      {",5", 0.5, ""},
      {"5,", 5, ""},
      {"1e308", 1e308, ""},
      {"4.9e-324", 4.9e-324, ""},
      {"", 0, "invalid rate format"},
      {" \t\u3000", 0, "invalid rate format"},
      {"1 234,5", 0, "invalid rate format: 1 234.5"},
      {"1,234,5", 0, "invalid rate format: 1.234.5"},
      {"abc", 0, "invalid rate format: abc"},
      {",", 0, "invalid rate format: ."},
      {"1e", 0, "invalid rate format: 1e"},
      {"1e+", 0, "invalid rate format: 1e+"},
      {"--1", 0, "invalid rate format: --1"},
      {"0x1p3", 0, "invalid rate format: 0x1p3"},
      {"1_000", 0, "invalid rate format: 1_000"},
      {"nan(1)", 0, "invalid rate format: nan(1)"},
      {"1e309", 0, "invalid rate format: 1e309"},
      {"-1e99999999999999999999", 0, "invalid rate format: -1e99999999999999999999"},
      {"0,0000", 0, "invalid rate format: rate must be a finite positive number"},
      {"-0", 0, "invalid rate format: rate must be a finite positive number"},
      {"-92,5", 0, "invalid rate format: rate must be a finite positive number"},
      {"1e-400", 0, "invalid rate format: rate must be a finite positive number"},
      {"0.0000000001e-99999999999", 0, "invalid rate format: rate must be a finite positive number"},
      {"Inf", 0, "invalid rate format: rate must be a finite positive number"},
      {"-INFINITY", 0, "invalid rate format: rate must be a finite positive number"},
      {"NaN", 0, "invalid rate format: rate must be a finite positive number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseRate(c.in);
    if (*c.message == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      // Compared exactly, without a tolerance, so a difference in the last bit fails the case.
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), ErrInvalidRate));
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

TEST(ParseNominalTest, Table) {
  struct Case {
    const char* in;
    std::int64_t want;
    const char* message;
  };
  // Only plain blanks are dropped inside the number, so "- 5" becomes -5 and is refused as not
  // positive, while an inner tab or no-break space is refused as bad form. The long numbers sit at
  // the ends of 64 bits: 9223372036854775807 still fits and fails only against kMaxNominal, one
  // more does not fit and is quoted.
  const Case cases[] = {
      {"1", 1, ""},
      {" 100 ", 100, ""},
      {"1 000", 1000, ""},
      {"1 0 0 0 0", 10000, ""},
      {"+10", 10, ""},
      {"007", 7, ""},
      {"2 147 483 647", 2147483647, ""},
      {"", 0, "invalid nominal format"},
      {"\u00A0\n", 0, "invalid nominal format"},
      {"0", 0, "invalid nominal format: nominal must be positive"},
      {"-1", 0, "invalid nominal format: nominal must be positive"},
      {"-0", 0, "invalid nominal format: nominal must be positive"},
      {"- 5", 0, "invalid nominal format: nominal must be positive"},
      {"1\t000", 0, "invalid nominal format: 1\t000"},
      {"1\u00A0000", 0, "invalid nominal format: 1\u00A0000"},
      {"1,5", 0, "invalid nominal format: 1,5"},
      {"1e3", 0, "invalid nominal format: 1e3"},
      {"+", 0, "invalid nominal format: +"},
      {"+-1", 0, "invalid nominal format: +-1"},
      {"--1", 0, "invalid nominal format: --1"},
      {"2147483648", 0, "invalid nominal format: nominal must be at most 2147483647"},
      {"9223372036854775807", 0, "invalid nominal format: nominal must be at most 2147483647"},
      {"9223372036854775808", 0, "invalid nominal format: 9223372036854775808"},
      {"-9223372036854775808", 0, "invalid nominal format: nominal must be positive"},
      {"-9223372036854775809", 0, "invalid nominal format: -9223372036854775809"},
      {"x", 0, "invalid nominal format: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseNominal(c.in);
    if (*c.message == '\0') {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), ErrInvalidNominal));
      EXPECT_EQ(got.error().Message(), c.message);
    }
  }
}

TEST(ParseDecimalTest, DigitForDigit) {
  struct Case {
    const char* in;
    const char* units;
    int scale;
  };
  // The value is units / 10^scale, where scale is the count of decimals less the exponent.
  // "0,0001e+2" gives 4 - 2 = 2 and, without leading zeros, units "1". "1,5e2" gives 1 - 2 = -1,
  // so one zero is appended instead: "150" with scale 0.
  const Case cases[] = {
      {"92,5058", "925058", 4}, {"105,4510", "1054510", 4},  // trailing zeros are part of what was published
      {"105,451", "105451", 3}, {" 0,00402972\u00A0", "402972", 8},
      {"+1.5", "15", 1},        {"007,50", "750", 2},
      {",5", "5", 1},           {"5,", "5", 0},
      {"1,5e2", "150", 0},      {"15E-1", "15", 1},
      {"1e-3", "1", 3},         {"0,0001e+2", "1", 2},
      {"4.9e-324", "49", 325},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseDecimal(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Units, c.units);
    EXPECT_EQ(got->Scale, c.scale);
  }
  // The exponent of 308 becomes 308 appended zeros. Units are text, so a number far too long for
  // an integer type is still held digit for digit.
  auto large = ParseDecimal("1e308");
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->Units, "1" + std::string(308, '0'));
  EXPECT_EQ(large->Scale, 0);
}

// Read exactly or not, a rate text is accepted or refused alike, with the
// same words.
TEST(ParseDecimalTest, RefusesWhatParseRateRefuses) {
  for (const char* in :
       {"", " \t", "1 234,5", "1,234,5", "abc", ",", "1e", "0x1p3", "1e309", "-1e99999999999999999999",
        "0,0000", "-0", "-92,5", "1e-400", "0.0000000001e-99999999999", "Inf", "NaN", "nan(1)"}) {
    SCOPED_TRACE(in);
    auto exact = ParseDecimal(in);
    auto rate = ParseRate(in);
    // Makes sure the text really is one that ParseRate refuses; only then is there an error to
    // compare with.
    ASSERT_FALSE(rate.has_value());
    ASSERT_FALSE(exact.has_value());
    EXPECT_TRUE(base::Is(exact.error(), ErrInvalidRate));
    EXPECT_EQ(exact.error().Message(), rate.error().Message());
  }
}

}  // namespace
}  // namespace zentora::parser
