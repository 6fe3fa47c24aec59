/*
 * Turns typed text into currency codes and decides which are accepted. Both parsers clean the text
 * with cleanCode, then differ in their test and kind of error: ParseCurrency takes the three codes
 * with their own symbol, ParseCurrencyCode any three letters A to Z.
 */
#include "models/currency.h"

#include <algorithm>

#include "base/utf8.h"
#include "models/upper.h"

namespace zentora::models {

base::Status Currency::Validate() const {
  if (HasOwnSymbol()) {
    return base::Ok();
  }
  return base::Fail(base::Errorf("%w: %s", ErrUnsupportedCurrency, code_));
}

base::Status Currency::ValidateCode() const {
  if (code_.size() == 3 && std::ranges::all_of(code_, [](char c) { return c >= 'A' && c <= 'Z'; })) {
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
  // A view into code_, valid no longer than this Currency is alive and unchanged.
  return code_;
}

namespace {

// White space around removed, the rest upper-cased as the user's text is.
std::string cleanCode(std::string_view text) {
  const std::string_view trimmed = base::TrimUnicodeSpace(text);
  std::string upper;
  upper.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const base::Utf8Char c = base::DecodeUtf8(trimmed, i);
    if (c.size == 0) {
      base::AppendUtf8(0xFFFD, upper);  // shown as the replacement character
      // Moves on by one byte, so "\xffusd" becomes U+FFFD followed by "USD".
      ++i;
      continue;
    }
    base::AppendUtf8(detail::SimpleUpper(c.cp), upper);
    i += c.size;
  }
  return upper;
}

}  // namespace

base::Result<Currency> ParseCurrency(std::string_view text) {
  Currency currency(cleanCode(text));
  if (auto ok = currency.Validate(); !ok) {
    return base::Fail(ok.error());
  }
  return currency;
}

base::Result<Currency> ParseCurrencyCode(std::string_view text) {
  Currency currency(cleanCode(text));
  const std::string& code = currency.String();
  // The same test as ValidateCode, repeated because the error here must be ErrInvalidCurrencyCode.
  if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return base::Fail(base::Errorf("%w: %s", ErrInvalidCurrencyCode, code));
  }
  return currency;
}

}  // namespace zentora::models
