#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zentora::base {
namespace {

TEST(Utf8Test, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string_view text;
    char32_t cp;
    std::size_t size;  // 0: not well-formed
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xc2\xa0tail", 0xA0, 2},
      {"\xd0\xaf", U'Я', 2},
      {"\xe2\x82\xbd", U'₽', 3},
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", 0, 0},              // a continuation byte first
      {"\xc0\xaf", 0, 0},          // overlong "/"
      {"\xe0\x80\xaf", 0, 0},      // overlong "/"
      {"\xf0\x80\x80\xaf", 0, 0},  // overlong "/"
      {"\xed\xa0\x80", 0, 0},      // a surrogate
      {"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xe2\x82", 0, 0},          // cut off at the end
      {"\xe2\x28\xa1", 0, 0},      // a second byte that is no continuation
      {"\xf8\x88\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Char got = DecodeUtf8(c.text, 0);
    EXPECT_EQ(got.size, c.size) << testing::PrintToString(c.text);
    if (c.size != 0) {
      EXPECT_EQ(got.cp, c.cp) << testing::PrintToString(c.text);
    }
  }
  // Decoding starts where asked and never reads past the end.
  const std::string_view tail("ab\xd0\xaf", 4);
  EXPECT_EQ(DecodeUtf8(tail, 2).cp, U'Я');
  EXPECT_EQ(DecodeUtf8(tail.substr(0, 3), 2).size, 0u);
}

TEST(Utf8Test, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {" \t USD \r\n", "USD"},
      {"\u00a0USD\u00a0", "USD"},
      {"\u3000\u2003\u202f\u205f\u1680USD\u2028\u2029\u0085\u200a", "USD"},
      {"U S D", "U S D"},                      // inside stays
      {"\u200bUSD\u200b", "\u200bUSD\u200b"},  // zero width is no white space
      {"\ufeffUSD", "\ufeffUSD"},
      {"\xa0USD\xa0", "\xa0USD\xa0"},    // bare bytes are not the no-break space
      {"USD \xe2\x80", "USD \xe2\x80"},  // a cut-off sequence at the end stays
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {" \u00a0 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimUnicodeSpace(c.text), c.want) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Test, AppendEncodesWhatDecodeReads) {
  for (const char32_t cp :
       {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, U'Я', char32_t{0x7FF}, char32_t{0x800}, U'₽',
        char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
    std::string text;
    AppendUtf8(cp, text);
    const Utf8Char back = DecodeUtf8(text, 0);
    EXPECT_EQ(back.cp, cp);
    EXPECT_EQ(back.size, text.size());
  }
}

TEST(Utf8Test, LetterCaseOfLatinAndRussian) {
  struct Case {
    char32_t lower;
    char32_t upper;
  };
  const Case pairs[] = {{U'a', U'A'}, {U'z', U'Z'}, {U'а', U'А'}, {U'я', U'Я'}, {U'ё', U'Ё'}, {U'п', U'П'}};
  for (const Case& c : pairs) {
    EXPECT_EQ(UpperLetter(c.lower), c.upper);
    EXPECT_EQ(UpperLetter(c.upper), c.upper);
    EXPECT_EQ(LowerLetter(c.upper), c.lower);
    EXPECT_EQ(LowerLetter(c.lower), c.lower);
  }
  // No letters of these alphabets: the neighbours of their ranges, digits, signs.
  for (const char32_t cp : {U'@', U'[', U'`', U'{', U'0', U'-', U'ß', U'€', char32_t{0x3FF}, char32_t{0x460}}) {
    EXPECT_EQ(UpperLetter(cp), cp);
    EXPECT_EQ(LowerLetter(cp), cp);
  }
  EXPECT_EQ(LowerLetters("СЕГОДНЯ, Today: ЁЖ 12"), "сегодня, today: ёж 12");
  EXPECT_EQ(LowerLetters("\xffЯ\xd0"), "\xffя\xd0");  // broken bytes stay as they are
}

}  // namespace
}  // namespace zentora::base
