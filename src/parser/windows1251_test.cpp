/*
 * Checks the windows-1251 support from two sides. One test decodes each of the 256 byte values on
 * its own and compares the result with what iconv makes of the same byte; the other runs a table
 * of texts through containsCharset and replaceCharset.
 */
#include "parser/windows1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "base/windows1251.h"

namespace zentora::parser {
namespace {

TEST(Windows1251Test, EveryByteAsTheSystemConverterReadsIt) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));  // NOLINT(performance-no-int-to-ptr): iconv's failure value
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    // iconv moves outp past what it wrote, so the range from out to outp is the converted
    // character; 8 bytes are ample for one character in UTF-8.
    const std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    const std::string got = base::DecodeWindows1251(std::string_view(in, 1));
    if (b == 0x98) {
      EXPECT_EQ(rc, static_cast<std::size_t>(-1));  // the code page leaves it undefined
      EXPECT_EQ(got, "\uFFFD");
    } else {
      ASSERT_NE(rc, static_cast<std::size_t>(-1));
      EXPECT_EQ(got, std::string(out, outp));
    }
  }
  iconv_close(cd);
}

TEST(Windows1251Test, CharsetPattern) {
  struct Case {
    const char* in;
    bool found;
    const char* replaced;
  };
  // Both functions run on each row, so a text without the name must come back unchanged. The name
  // is matched as a plain substring: in windows-12510 the last 0 stays, which gives UTF-80.
  const Case cases[] = {
      {"encoding=\"windows-1251\"", true, "encoding=\"UTF-8\""},
      {"WiNdOwS-1251 and windows-1251!", true, "UTF-8 and UTF-8!"},
      {"windows-1251windows-1251", true, "UTF-8UTF-8"},
      {"\u0414windows-12510", true, "\u0414UTF-80"},
      {"windows_1251, windows 1251, window-1251, -1251, windows-125, windows-1252", false,
       "windows_1251, windows 1251, window-1251, -1251, windows-125, windows-1252"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::containsCharset(c.in), c.found);
    EXPECT_EQ(detail::replaceCharset(c.in), c.replaced);
  }
  // Case folding takes the long s for an s; the code page has no long s, so
  // a decoded text never holds one.
  EXPECT_TRUE(detail::containsCharset("WINDOW\u017F-1251"));
  EXPECT_FALSE(detail::containsCharset("window\u017E-1251"));
}

}  // namespace
}  // namespace zentora::parser
