#include "models/decimal.h"

#include <gtest/gtest.h>

namespace zentora::models {
namespace {

TEST(DecimalTest, TextAsPublished) {
  struct Case {
    Decimal d;
    const char* text;
  };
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

}  // namespace
}  // namespace zentora::models
