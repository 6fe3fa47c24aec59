/*
 * Decodes UTF-8 strictly and builds trimming and lower-casing on top of that. Both walk the text
 * one decoded sequence at a time and treat a size of 0 as a malformed byte to leave alone, so
 * broken input passes through unchanged.
 */
#include "base/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zentora::base {

Utf8Char DecodeUtf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return {.cp = lead, .size = 1};
  }
  std::size_t size = 0;
  char32_t cp = 0;
  char32_t least = 0;  // the smallest value that needs this many bytes
  if ((lead & 0xE0) == 0xC0) {
    size = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // Subtracting from the text's size keeps the loop below from reading past the end.
  if (size > text.size() - at) {
    return {};
  }
  for (std::size_t k = 1; k < size; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) {
      return {};
    }
    // Each continuation byte adds six bits: D0 AF starts as 0x10 and becomes 0x42F.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms show only in the finished value: E0 80 AF gives 0x2F, below the 0x800 that
  // three bytes require.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {};
  }
  return {.cp = cp, .size = size};
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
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
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    const Utf8Char c = DecodeUtf8(text, 0);
    if (c.size == 0 || !IsUnicodeSpace(c.cp)) {
      break;
    }
    text.remove_prefix(c.size);
  }
  // From the back: a sequence ends at the last byte that is no continuation
  // byte, looked for at most four bytes back.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Char c = DecodeUtf8(text, start);
    // The sequence must reach exactly to the end. For a space followed by a stray 0x80, decoding
    // gives size 1 of 2 bytes, so trimming stops instead of cutting off the stray byte.
    if (c.size != text.size() - start || !IsUnicodeSpace(c.cp)) {
      break;
    }
    text.remove_suffix(c.size);
  }
  return text;
}

char32_t UpperLetter(char32_t cp) {
  if ((cp >= U'a' && cp <= U'z') || (cp >= 0x430 && cp <= 0x44F)) {
    return cp - 0x20;
  }
  if (cp >= 0x450 && cp <= 0x45F) {  // ё and the other letters above я
    // This row lies 0x50 above its capitals, not 0x20: ё is 0x451 and Ё is 0x401.
    return cp - 0x50;
  }
  return cp;
}

char32_t LowerLetter(char32_t cp) {
  if ((cp >= U'A' && cp <= U'Z') || (cp >= 0x410 && cp <= 0x42F)) {
    return cp + 0x20;
  }
  if (cp >= 0x400 && cp <= 0x40F) {
    return cp + 0x50;
  }
  return cp;
}

std::string LowerLetters(std::string_view text) {
  std::string out;
  // The case changes made here keep a letter's byte length, so this is the final size.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = DecodeUtf8(text, at);
    if (c.size == 0) {
      // Moving on by a single byte lets decoding pick up again at the next valid sequence.
      out += text[at++];
      continue;
    }
    AppendUtf8(LowerLetter(c.cp), out);
    at += c.size;
  }
  return out;
}

}  // namespace zentora::base
