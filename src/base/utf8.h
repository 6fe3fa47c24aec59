// UTF-8: encoding and decoding one code point, and Unicode white space.
// Stateless; thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zentora::base {

inline void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct DecodedCodePoint {
  char32_t cp;
  std::size_t size;  // bytes taken from the text
};

// The code point at the start of non-empty `text`. A byte that begins no
// well-formed sequence (overlong forms and surrogates are not) gives U+FFFD and
// a size of 1, so that decoding goes on with the next byte.
inline DecodedCodePoint DecodeUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) {
    return {lead, 1};
  }
  const std::size_t size = (lead & 0xE0) == 0xC0   ? 2
                           : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4
                                                   : 0;
  constexpr DecodedCodePoint kInvalid{0xFFFD, 1};
  if (size == 0 || text.size() < size) {
    return kInvalid;
  }
  char32_t cp = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) {
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kInvalid;
  }
  return {cp, size};
}

// Unicode's White_Space characters: the ASCII ones, U+0085, the no-break space
// and the other spaces and separators.
inline bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// `text` without the Unicode white space at either end.
inline std::string_view TrimUnicodeSpace(std::string_view text) {
  std::size_t begin = text.size();  // of the first code point that is not a space
  std::size_t end = 0;              // past the last one
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCodePoint d = DecodeUtf8(text.substr(i));
    if (!IsUnicodeSpace(d.cp)) {
      begin = std::min(begin, i);
      end = i + d.size;
    }
    i += d.size;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace zentora::base
