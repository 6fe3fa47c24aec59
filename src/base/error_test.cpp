/*
 * Pins down how errors are built, wrapped, searched and printed, and how text is formatted and
 * quoted. The kinds declared at the top are shared by the tests, which wrap them with Errorf and
 * then ask Is whether a kind can still be found. Two tables run Format, Quote and EscapeHidden on
 * inputs paired with the exact text wanted. The last tests carry an error through Result and let
 * InternalFault end a child process.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <limits>

namespace zentora::base {
namespace {

// A kind is recognised by its address, not its text, so it needs one lasting object that errors
// can point to.
inline constexpr Kind ErrA{"ошибка а"};
inline constexpr Kind ErrB{"error b"};
inline constexpr Kind ErrC{"error c"};

struct Code {
  std::string String() const { return "USD"; }
};

TEST(ErrorTest, BareKindHasItsTextAndIsItself) {
  Error e = ErrA;
  EXPECT_EQ(e.Message(), "ошибка а");
  EXPECT_TRUE(Is(e, ErrA));
  EXPECT_FALSE(Is(e, ErrB));
  EXPECT_EQ(e.OwnKind(), &ErrA);
}

TEST(ErrorTest, KindsWithTheSameTextStayDistinct) {
  // Same text as ErrA but another object, so a comparison of texts would wrongly match here.
  static constexpr Kind twin{"ошибка а"};
  EXPECT_FALSE(Is(Error(ErrA), twin));
}

TEST(ErrorTest, WrappingFormsATreeSearchedWhole) {
  // Built from the inside out: leaf reads "error c: detail", and pair puts ErrA's text before it.
  // From outer, ErrC is reachable only through pair and then leaf.
  Error leaf = Errorf("%w: %s", ErrC, "detail");
  Error pair = Errorf("%w: %w", ErrA, leaf);
  Error outer = Errorf("outer: %w", pair);
  EXPECT_EQ(outer.Message(), "outer: ошибка а: error c: detail");
  EXPECT_TRUE(Is(outer, ErrA));
  EXPECT_TRUE(Is(outer, ErrC));
  EXPECT_FALSE(Is(outer, ErrB));
  EXPECT_EQ(pair.Unwrap().size(), 2u);
  // Wrapping two errors gives pair no kind of its own, though ErrA is one of them.
  EXPECT_EQ(pair.OwnKind(), nullptr);
}

TEST(ErrorTest, PlainErrorHasNoKind) {
  Error e = Error::Plain("rate provider returned nil data");
  EXPECT_EQ(e.Message(), "rate provider returned nil data");
  EXPECT_FALSE(Is(e, ErrA));
  EXPECT_TRUE(e.Unwrap().empty());
}

TEST(ErrorTest, PlaceholderTable) {
  struct Case {
    std::string got, want;
  };
  const Error inner = Errorf("%w: x", ErrB);
  // A mismatched call still yields text: a wrong, missing or spare argument leaves a marker in the
  // output, and a lone % at the end is kept.
  const Case cases[] = {
      {Format("%s|%d|%d", "текст", -42, 7u), "текст|-42|7"},
      {Format("%q", "a\"b\\c\n"), R"("a\"b\\c\n")"},
      {Format("%q", "руб. ₽"), "\"руб. ₽\""},
      {Format("%q", std::string("\xff\x01", 2)), R"("\xff\x01")"},
      {Format("%v %v %v", 92.5134, 0.1, 2.675), "92.5134 0.1 2.675"},
      {Format("%v %v", 1e21, 1e-5), "1e+21 1e-05"},
      {Format("%v %v %v", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
              -std::numeric_limits<double>::infinity()),
       "NaN +Inf -Inf"},
      {Format("%v/%v/%s", inner, 5, Code{}), "error b: x/5/USD"},
      {Format("100%% %s", "done"), "100% done"},
      {Format("%d", "x"), "%!d(BADTYPE)"},
      {Format("%s %s", "one"), "one %!s(MISSING)"},
      {Format("%s", "a", "b"), "a%!(EXTRA)"},
      {Format("trailing %"), "trailing %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
  }
}

// A quoted text shows every character it holds: what would print as nothing,
// as a plain blank, or would turn the rest of the line around, is escaped;
// visible letters, symbols and the ASCII space are kept.
TEST(ErrorTest, QuoteEscapesWhatWouldHideInAMessage) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"15.03.2024\u00a0", R"("15.03.2024\u00a0")"},
      {"15.03\u200b.2024", R"("15.03\u200b.2024")"},
      {"\u202e4202.30.51", R"("\u202e4202.30.51")"},
      {"a\u202ab\u202bc\u202cd\u202de", R"("a\u202ab\u202bc\u202cd\u202de")"},
      {"\u2066x\u2067y\u2068z\u2069", R"("\u2066x\u2067y\u2068z\u2069")"},
      {"\u200e\u200f\u061c", R"("\u200e\u200f\u061c")"},
      {"p\u00adroxy\u2060\ufeff", R"("p\u00adroxy\u2060\ufeff")"},
      {"\u2003\u202f\u3000\u2028", R"("\u2003\u202f\u3000\u2028")"},
      {"USD\ufe0f\u3164", R"("USD\ufe0f\u3164")"},
      {"\xc2\x85\xc2\x9f", R"("\u0085\u009f")"},
      {"tag\U000E0041", R"("tag\U000e0041")"},
      {"proxy.office:3128", R"("proxy.office:3128")"},
      {"Курс ЦБ € ₽ 😀 ½", "\"Курс ЦБ € ₽ 😀 ½\""},
      {"\xe2\x80", R"("\xe2\x80")"},  // a cut-off sequence stays bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.text), c.want) << c.want;
    EXPECT_EQ(Format("%q", c.text), c.want);
    // Bare, the same escapes without the quotes around.
    EXPECT_EQ("\"" + EscapeHidden(c.text) + "\"", c.want);
  }
  // Bare, a double quote is only a letter; a backslash still doubles, so that
  // an escape shown is never the text's own.
  EXPECT_EQ(EscapeHidden(R"(«A» "B" \u202e)"), R"(«A» "B" \\u202e)");
}

TEST(ErrorTest, OnlyPercentWKeepsTheError) {
  // %v takes only the text of the error, so the message matches while Is finds no kind behind it.
  Error printed = Errorf("%v", Error(ErrA));
  EXPECT_EQ(printed.Message(), "ошибка а");
  EXPECT_FALSE(Is(printed, ErrA));
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2 != 0) {
      return Fail(Errorf("%w: %d", ErrA, x));
    }
    return x / 2;
  };
  EXPECT_EQ(half(8).value(), 4);
  auto bad = half(3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "ошибка а: 3");
}

TEST(ErrorDeathTest, InternalFaultAborts) {
  // The threadsafe style starts the test binary anew for the child, so it does not go on from a
  // bare fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(InternalFault("converter: non-finite value NaN"),
               "internal fault: converter: non-finite value NaN");
}

}  // namespace
}  // namespace zentora::base
