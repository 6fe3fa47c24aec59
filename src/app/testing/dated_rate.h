// For tests: a record of the bank's dynamic service written as text, the way
// the bank publishes it ("60,9432" for a nominal of 100), dated by the local
// midnight of its day.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "models/bank_rates.h"
#include "models/date.h"
#include "parser/numbers.h"

namespace zentora::app::testing {

inline models::DatedRate DatedRateOf(const models::CivilDay& day, std::int64_t nominal,
                                     std::string_view value) {
  auto decimal = parser::ParseDecimal(value);
  EXPECT_TRUE(decimal) << value;
  return {.Date = models::Date::StartOf(day, models::Zone::kLocal),
          .Nominal = nominal,
          .Value = decimal.value_or(models::Decimal{}),
          .VunitRate = std::nullopt};
}

}  // namespace zentora::app::testing
