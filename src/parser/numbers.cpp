#include "parser/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/utf8.h"

namespace zentora::parser {
namespace {

using base::Errorf;
using base::Fail;

constexpr auto npos = std::string_view::npos;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, isDigit);
}

// A number's text split at its exponent: the mantissa, and the exponent's
// value (0 without one); no value when the exponent does not fit 64 bits.
struct Exponent {
  std::string_view mantissa;
  std::optional<std::int64_t> value;
};

Exponent splitExponent(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  Exponent out{number.substr(0, e), 0};
  if (e == npos) {
    return out;
  }
  std::string_view digits = number.substr(e + 1);
  const bool negative = digits.starts_with('-');
  if (digits.starts_with('-') || digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
    out.value = std::nullopt;
  } else {
    out.value = negative ? -value : value;
  }
  return out;
}

// Whether digits with an optional point and exponent (the form parseFloat
// lets through) that a double cannot hold stand for a value too large rather
// than too small to tell from zero: the power of ten of the first significant
// digit decides.
bool tooLarge(std::string_view number) {
  const auto [mantissa, value] = splitExponent(number);
  std::int64_t exponent = 0;
  if (value) {
    exponent = *value;
  } else {
    // Far beyond a double's range either way: its sign decides.
    const std::size_t e = number.find_first_of("eE");
    exponent = number.substr(e + 1).starts_with('-') ? -(std::int64_t{1} << 40) : std::int64_t{1} << 40;
  }
  const auto point = static_cast<std::int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const auto first = static_cast<std::int64_t>(mantissa.find_first_of("123456789"));
  return (first < point ? point - first - 1 : point - first) + exponent >= 0;
}

// Optional sign, digits with at most one decimal point, optional exponent; or
// the words inf, infinity and nan in any letter case. Nothing when the text is
// no such number or lies beyond a double's range; a value too small to tell
// from zero is zero.
std::optional<double> parseFloat(std::string_view text) {
  const double sign = text.starts_with('-') ? -1.0 : 1.0;
  if (text.starts_with('-') || text.starts_with('+')) {
    text.remove_prefix(1);
  }
  const std::string lower = base::AsciiLower(text);
  if (lower == "inf" || lower == "infinity") {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (lower == "nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // from_chars reads more forms than these (nan(...), a leading minus), so
  // the form is checked first.
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const std::size_t point = mantissa.find('.');
  const std::string_view before = mantissa.substr(0, point);
  const std::string_view after = point == npos ? std::string_view() : mantissa.substr(point + 1);
  std::string_view exponent = e == npos ? std::string_view("0") : text.substr(e + 1);
  if (exponent.starts_with('-') || exponent.starts_with('+')) {
    exponent.remove_prefix(1);
  }
  if ((before.empty() && after.empty()) || !(before.empty() || allDigits(before)) ||
      !(after.empty() || allDigits(after)) || !allDigits(exponent)) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (tooLarge(text)) {
      return std::nullopt;
    }
    value = 0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace

base::Result<double> ParseRate(std::string_view text) {
  const std::string_view trimmed = base::TrimUnicodeSpace(text);
  if (trimmed.empty()) {
    return Fail(ErrInvalidRate);
  }
  std::string dotted(trimmed);
  std::ranges::replace(dotted, ',', '.');
  const std::optional<double> value = parseFloat(dotted);
  if (!value) {
    return Fail(Errorf("%w: %s", ErrInvalidRate, dotted));
  }
  if (!std::isfinite(*value) || *value <= 0) {
    return Fail(Errorf("%w: rate must be a finite positive number", ErrInvalidRate));
  }
  return *value;
}

base::Result<std::int64_t> ParseNominal(std::string_view text) {
  const std::string_view trimmed = base::TrimUnicodeSpace(text);
  if (trimmed.empty()) {
    return Fail(ErrInvalidNominal);
  }
  std::string compact(trimmed);
  std::erase(compact, ' ');
  // One sign at most; from_chars reads a minus itself but no plus.
  std::string_view number = compact;
  const bool plus = number.starts_with('+');
  if (plus) {
    number.remove_prefix(1);
  }
  std::int64_t value = 0;
  const std::string_view digits = !plus && number.starts_with('-') ? number.substr(1) : number;
  if (!allDigits(digits) ||
      std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) {
    return Fail(Errorf("%w: %s", ErrInvalidNominal, compact));
  }
  if (value <= 0) {
    return Fail(Errorf("%w: nominal must be positive", ErrInvalidNominal));
  }
  if (value > kMaxNominal) {
    return Fail(Errorf("%w: nominal must be at most %d", ErrInvalidNominal, kMaxNominal));
  }
  return value;
}

base::Result<models::Decimal> ParseDecimal(std::string_view text) {
  if (auto rate = ParseRate(text); !rate) {
    return Fail(rate.error());
  }
  // parseRate has checked the form: an optional plus (the value is positive),
  // digits with at most one point, and an optional exponent.
  std::string dotted(base::TrimUnicodeSpace(text));
  std::ranges::replace(dotted, ',', '.');
  std::string_view number = dotted;
  if (number.starts_with('+')) {
    number.remove_prefix(1);
  }
  const auto [mantissa, value] = splitExponent(number);
  // A value within a double's range from a text within the size limit has
  // an exponent far inside 64 bits, leading zeros or not.
  if (!value) {
    return Fail(Errorf("%w: %s", ErrInvalidRate, dotted));
  }
  const std::int64_t exponent = *value;
  const std::size_t point = mantissa.find('.');
  const std::string_view fraction = point == npos ? std::string_view() : mantissa.substr(point + 1);
  std::string units(mantissa.substr(0, point));
  units += fraction;
  std::int64_t scale = static_cast<std::int64_t>(fraction.size()) - exponent;
  if (scale < 0) {
    units.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  const std::size_t first = std::min(units.find_first_not_of('0'), units.size() - 1);
  units.erase(0, first);
  return models::Decimal{std::move(units), static_cast<int>(scale)};
}

}  // namespace zentora::parser
