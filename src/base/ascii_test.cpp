#include "base/ascii.h"

#include <gtest/gtest.h>

namespace zentora::base {
namespace {

TEST(AsciiTest, FoldsOnlyASCIILetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"LocalHost", "localhost", true},
      {"DIRECT", "direct", true},
      {"Content-Type", "content-type", true},
      {"[\\]^_`", "{|}~\x7f@", false},  // the characters next to the letters are no letters
      {"@", "`", false},
      {"Z", "z", true},
      {"localhost", "localhos", false},
      {"ЛОКАЛ", "локал", false},  // Cyrillic is not ASCII
      {"\xc4\xb0", "i", false},   // nor the dotted capital I
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
  }
  EXPECT_EQ(AsciiLower("HTTP://Proxy.OFFICE:3128/ЯЗ"), "http://proxy.office:3128/ЯЗ");
}

TEST(AsciiTest, TrimsBlanksOnly) {
  EXPECT_EQ(TrimBlanks(" \t a b \t "), "a b");
  EXPECT_EQ(TrimBlanks("\r\na\n"), "\r\na\n");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks(""), "");
}

}  // namespace
}  // namespace zentora::base
