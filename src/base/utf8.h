// UTF-8: encoding and strict decoding of one code point, Unicode white space,
// and the letter case of the program's two alphabets. Stateless; thread-safe.
#pragma once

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

struct Utf8Char {
  char32_t cp = 0;
  std::size_t size = 0;  // bytes of the sequence; 0 when it is not well-formed
};

// The code point whose sequence starts at text[at] (at < text.size()). Only
// well-formed sequences decode: no overlong forms, surrogates, values past
// U+10FFFF or cut-off sequences; for anything else `size` is 0.
Utf8Char DecodeUtf8(std::string_view text, std::size_t at);

// White space by Unicode's White_Space property: the ASCII blanks and line
// ends, U+0085, the no-break space, the other space separators and the line
// and paragraph separators. Zero-width characters are not white space.
bool IsUnicodeSpace(char32_t cp);

// The text without Unicode white space at either end. Bytes that are not
// well-formed UTF-8 are kept.
std::string_view TrimUnicodeSpace(std::string_view text);

// The letter's other case, for the Latin and Russian (basic Cyrillic,
// U+0400..U+045F) alphabets; any other code point as it is.
char32_t UpperLetter(char32_t cp);
char32_t LowerLetter(char32_t cp);

// The text with those letters in lower case; bytes that are not well-formed
// UTF-8 are kept.
std::string LowerLetters(std::string_view text);

}  // namespace zentora::base
