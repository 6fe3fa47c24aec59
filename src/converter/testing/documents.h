// For tests: a day's document made of rates written as numbers, each with a
// made-up id and name, as the bank's reader would give it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/value_of.h"
#include "converter/converter.h"
#include "converter/money.h"
#include "models/bank_rates.h"

namespace zentora::converter::testing {

struct Published {
  models::Currency currency;
  double rate;  // rubles for `nominal` units, its shortest decimal text as published
  std::int64_t nominal;
};

// The shortest decimal text of `x` as a published decimal.
inline models::Decimal DecimalOf(double x) {
  return base::testing::ValueOf(FiniteDecimal(detail::decimalRat(x)));
}

inline models::RatesDocument Document(const models::Date& date, const std::vector<Published>& rates) {
  models::RatesDocument doc;
  doc.Date = date;
  for (const Published& r : rates) {
    const std::string n = std::to_string(doc.Rates.size() + 1);
    doc.Rates.push_back(models::ListedRate{.ID = "R0" + n,
                                           .NumCode = "9" + n,
                                           .Currency = r.currency,
                                           .Name = "Валюта " + n,
                                           .Nominal = r.nominal,
                                           .Value = DecimalOf(r.rate),
                                           .VunitRate = std::nullopt});
  }
  return doc;
}

inline RatesPtr DocumentPtr(const models::Date& date, const std::vector<Published>& rates) {
  return std::make_shared<const models::RatesDocument>(Document(date, rates));
}

}  // namespace zentora::converter::testing
