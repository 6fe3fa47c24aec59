#include "models/decimal.h"

namespace zentora::models {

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

}  // namespace zentora::models
