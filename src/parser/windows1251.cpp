#include "parser/windows1251.h"

#include "base/ascii.h"

namespace zentora::parser::detail {
namespace {

constexpr auto npos = std::string_view::npos;

constexpr std::string_view kCharset = "windows-1251";

}  // namespace

bool containsCharset(std::string_view bytes) {
  const std::string lower = base::AsciiLower(bytes);
  return lower.find(kCharset) != npos || lower.find("window\u017F-1251") != npos;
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
