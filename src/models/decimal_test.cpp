/*
 * Checks decimals through their printed text, which shows both digits and scale, so a result with
 * the right value but a lost trailing zero fails. The inputs are written as Units and Scale,
 * without leading zeros, as the functions under test require.
 */
#include "models/decimal.h"

#include <gtest/gtest.h>

namespace zentora::models {
namespace {

TEST(DecimalTest, TextAsPublished) {
  struct Case {
    Decimal d;
    const char* text;
  };
  // Text pads Units until one digit stands before the point: 402972 at scale 8 needs nine digits,
  // so three zeros go in front, giving 0,00402972.
  const Case cases[] = {
      {{"612345", 4}, "61,2345"},
      {{"1054510", 4}, "105,4510"},
      {{"105451", 3}, "105,451"},
      {{"402972", 8}, "0,00402972"},
      {{"5", 1}, "0,5"},
      {{"1", 0}, "1"},
      {{"0", 0}, "0"},
      {{"0", 2}, "0,00"},
      {{"100", 0}, "100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.d.Text(), c.text);
  }
  EXPECT_EQ((Decimal{"612345", 4}).Text('.'), "61.2345");
  EXPECT_NE((Decimal{"150", 2}), (Decimal{"15", 1}));
}

TEST(DecimalTest, SubtractExactly) {
  struct Case {
    Decimal a, b;
    const char* difference;
  };
  // Both sides are first brought to the larger scale: 0,5 - 0,25 becomes 50 - 25 at scale 2, which
  // is 0,25.
  const Case cases[] = {
      {{"926409", 4}, {"925919", 4}, "0,0490"},
      {{"925919", 4}, {"926409", 4}, "-0,0490"},
      // Scales apart: the larger one is kept.
      {{"1054510", 4}, {"105451", 3}, "0,0000"},
      {{"978335", 4}, {"1054510", 4}, "-7,6175"},
      {{"738513", 4}, {"832900", 4}, "-9,4387"},
      {{"5", 1}, {"25", 2}, "0,25"},
      {{"1", 0}, {"1", 0}, "0"},
      {{"0", 0}, {"3", 8}, "-0,00000003"},
      // A borrow through a run of zeros.
      {{"1000000", 4}, {"1", 4}, "99,9999"},
      {{"100", 0}, {"999", 1}, "0,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.Text() + " - " + c.b.Text());
    const SignedDecimal d = Subtract(c.a, c.b);
    EXPECT_EQ(d.Text(), c.difference);
    // Zero is never negative, and the digits never start with a zero.
    EXPECT_FALSE(d.Negative && d.Magnitude.Units == "0");
    EXPECT_TRUE(d.Magnitude.Units == "0" || d.Magnitude.Units[0] != '0');
  }
}

TEST(DecimalTest, ShiftPointExactly) {
  struct Case {
    Decimal d;
    int places;
    const char* text;
  };
  // Moving 8,3290 by 6 places uses up its scale of 4 and adds two zeros. Zero is handled apart,
  // since added zeros would turn it into "00".
  const Case cases[] = {
      {{"83290", 4}, 1, "83,290"},  {{"83290", 4}, -1, "0,83290"},   {{"83290", 4}, 4, "83290"},
      {{"83290", 4}, 6, "8329000"}, {{"638808", 4}, -2, "0,638808"}, {{"0", 2}, 3, "0"},
      {{"7", 0}, 0, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d.Text() + " x 10^" + std::to_string(c.places));
    EXPECT_EQ(ShiftPoint(c.d, c.places).Text(), c.text);
  }
}

}  // namespace
}  // namespace zentora::models
