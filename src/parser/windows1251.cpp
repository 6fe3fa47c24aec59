#include "parser/windows1251.h"

#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

namespace zentora::parser::detail {
namespace {

constexpr auto npos = std::string_view::npos;

// Code points of the bytes 0x80..0xBF; 0x98 has none in the code page. From
// 0xC0 on come the 64 letters А..я in order.
constexpr std::array<char16_t, 64> kHighQuarter = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

constexpr std::string_view kCharset = "windows-1251";

}  // namespace

bool containsCharset(std::string_view bytes) {
  const std::string lower = base::AsciiLower(bytes);
  return lower.find(kCharset) != npos || lower.find("window\u017F-1251") != npos;
}

std::string decodeWindows1251(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else if (b < 0xC0) {
      base::AppendUtf8(kHighQuarter[b - 0x80], out);
    } else {
      base::AppendUtf8(U'\u0410' + (b - 0xC0), out);
    }
  }
  return out;
}

// The code page has no long s, so in a decoded text only ASCII spellings occur.
std::string replaceCharset(std::string_view text) {
  const std::string lower = base::AsciiLower(text);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = lower.find(kCharset); at != npos; at = lower.find(kCharset, done)) {
    out.append(text.substr(done, at - done));
    out += "UTF-8";
    done = at + kCharset.size();
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace zentora::parser::detail
