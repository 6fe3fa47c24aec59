#include "base/env.h"

#include <string>
#include <type_traits>

#include "base/utf8.h"

namespace zentora::base {
namespace {

namespace fs = std::filesystem;

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, so that
// the standard library's conversion to UTF-16 never fails. (Only where
// paths are UTF-16.)
[[maybe_unused]] std::u8string wellFormed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (c.size == 0) {
      AppendUtf8(0xFFFD, out);
      ++at;
    } else {
      out.append(text.substr(at, c.size));
      at += c.size;
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace

fs::path PathFromUtf8(std::string_view text) {
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return fs::path(std::string(text));  // a file name may be any bytes here
  } else {
    return fs::path(wellFormed(text));
  }
}

std::string PathToUtf8(const fs::path& path) {
  const auto& native = path.native();
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    return std::string(native.begin(), native.end());
  } else {
    // UTF-16, decoded here: the standard library throws on a lone surrogate.
    std::string out;
    out.reserve(native.size());
    for (std::size_t i = 0; i < native.size(); ++i) {
      const auto unit = static_cast<char32_t>(native[i]);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < native.size()) {
        const auto next = static_cast<char32_t>(native[i + 1]);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
          ++i;
          continue;
        }
      }
      AppendUtf8(unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit, out);
    }
    return out;
  }
}

Result<fs::path> HomeFolder() {
  if (const auto home = GetEnv("HOME"); home && !home->empty()) {
    fs::path path = PathFromUtf8(*home);
    if (!path.is_absolute()) {
      return Fail(Errorf("не удалось определить домашнюю директорию: $HOME is not an absolute path: %q", *home));
    }
    return path;
  }
  if (auto home = HomeFromSystem()) {
    return PathFromUtf8(*home);
  }
  return Fail(Error::Plain("не удалось определить домашнюю директорию: $HOME is not defined"));
}

}  // namespace zentora::base
