#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zentora::base {
namespace {

TEST(Utf8Test, DecodeTakesOneWellFormedSequence) {
  struct Case {
    std::string_view in;
    char32_t cp;
    std::size_t size;
  };
  constexpr Case cases[] = {
      {"A", U'A', 1},
      {"\xD0\x94z", U'Д', 2},
      {"\xE2\x82\xBD", U'₽', 3},
      {"\xF0\x9F\x98\x80", U'😀', 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // Each of these yields U+FFFD for its first byte alone.
      {"\x80", 0xFFFD, 1},              // a continuation byte
      {"\xC3(", 0xFFFD, 1},             // a lead byte without its continuation
      {"\xE2\x82", 0xFFFD, 1},          // cut short
      {"\xC0\xAF", 0xFFFD, 1},          // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
      {"\xFF", 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    const DecodedCodePoint got = DecodeUtf8(c.in);
    EXPECT_EQ(got.cp, c.cp);
    EXPECT_EQ(got.size, c.size);
    std::string again;
    AppendUtf8(got.cp, again);
    if (got.cp != 0xFFFD) {
      EXPECT_EQ(again, c.in.substr(0, c.size));
    }
  }
}

TEST(Utf8Test, TrimRemovesUnicodeSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  constexpr Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00A0\u2003USD\u3000\u0085", "USD"},
      {" a b ", "a b"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // a zero-width space is no white space
      {"\xFF \xFF", "\xFF \xFF"},          // invalid bytes are kept
      {"\u2028\u2029\u202F\u205F\u1680x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(TrimUnicodeSpace(c.in), c.want);
  }
}

}  // namespace
}  // namespace zentora::base
