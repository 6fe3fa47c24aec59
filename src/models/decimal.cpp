#include "models/decimal.h"

#include <algorithm>
#include <cstddef>

namespace zentora::models {
namespace {

std::string withoutLeadingZeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// The digits of d with `scale` (not below d.Scale) digits after the point.
std::string unitsAtScale(const Decimal& d, int scale) {
  return d.Units + std::string(static_cast<std::size_t>(scale - std::max(d.Scale, 0)), '0');
}

// Whether the digit string a (no leading zeros) is below b (no leading zeros).
bool less(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// big − small for digit strings without leading zeros, big not below small.
std::string subtractDigits(const std::string& big, const std::string& small) {
  std::string out(big.size(), '0');
  int borrow = 0;
  for (std::size_t i = 0; i < big.size(); ++i) {
    const std::size_t at = big.size() - 1 - i;
    int digit = (big[at] - '0') - borrow;
    if (i < small.size()) {
      digit -= small[small.size() - 1 - i] - '0';
    }
    borrow = digit < 0 ? 1 : 0;
    out[at] = static_cast<char>('0' + digit + 10 * borrow);
  }
  return withoutLeadingZeros(out);
}

}  // namespace

std::string Decimal::Text(char point) const {
  if (Scale <= 0) {
    return Units;
  }
  const auto scale = static_cast<std::size_t>(Scale);
  std::string digits = Units;
  if (digits.size() <= scale) {
    digits.insert(0, scale + 1 - digits.size(), '0');
  }
  digits.insert(digits.size() - scale, 1, point);
  return digits;
}

std::string SignedDecimal::Text(char point) const {
  // Appended rather than prepended: MinGW's g++ 12 at -O3 takes the insertion
  // at the front for an overlapping copy and refuses to compile it.
  std::string text = Negative ? "-" : "";
  text += Magnitude.Text(point);
  return text;
}

SignedDecimal Subtract(const Decimal& a, const Decimal& b) {
  const int scale = std::max({a.Scale, b.Scale, 0});
  const std::string x = withoutLeadingZeros(unitsAtScale(a, scale));
  const std::string y = withoutLeadingZeros(unitsAtScale(b, scale));
  if (less(x, y)) {
    return {.Negative = true, .Magnitude = {.Units = subtractDigits(y, x), .Scale = scale}};
  }
  return {.Negative = false, .Magnitude = {.Units = subtractDigits(x, y), .Scale = scale}};
}

Decimal ShiftPoint(const Decimal& d, int places) {
  if (places <= d.Scale) {
    return {.Units = d.Units, .Scale = d.Scale - places};
  }
  if (d.Units == "0") {
    return {.Units = "0", .Scale = 0};
  }
  return {.Units = d.Units + std::string(static_cast<std::size_t>(places - d.Scale), '0'), .Scale = 0};
}

}  // namespace zentora::models
