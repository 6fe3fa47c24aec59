#include "base/utf8.h"
#include "models/currency.h"

#include "models/upper.h"

namespace zentora::models {
namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes text into code points; an invalid byte becomes U+FFFD.
std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3
                                 : (b0 & 0xF8) == 0xF0      ? 4 : 0;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i += 1;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

base::Status Currency::Validate() const {
  if (code_ == "USD" || code_ == "EUR" || code_ == "RUB") {
    return base::Ok();
  }
  return base::Fail(base::Errorf("%w: %s", ErrUnsupportedCurrency, code_));
}

std::string_view Currency::Symbol() const {
  if (code_ == "USD") {
    return "$";
  }
  if (code_ == "EUR") {
    return "\u20AC";
  }
  if (code_ == "RUB") {
    return "\u20BD";
  }
  return code_;
}

base::Result<Currency> ParseCurrency(std::string_view text) {
  const std::u32string cps = decode(text);
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && isUnicodeSpace(cps[begin])) {
    ++begin;
  }
  while (end > begin && isUnicodeSpace(cps[end - 1])) {
    --end;
  }
  std::string upper;
  upper.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    base::AppendUtf8(detail::SimpleUpper(cps[i]), upper);
  }
  Currency currency(std::move(upper));
  if (auto ok = currency.Validate(); !ok) {
    return base::Fail(ok.error());
  }
  return currency;
}

}  // namespace zentora::models
