// The bank's documents read whole, for tools that work with every currency
// the bank lists and with a currency's rates over a period: one day's table
// of currencies in the bank's order, and one currency's rates from its
// dynamic-rates service. Rates are exact decimals as published, with the
// nominal they are quoted for. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/currency.h"
#include "models/date.h"
#include "models/decimal.h"

namespace zentora::models {

// One currency of a daily document.
struct ListedRate {
  std::string ID;                    // the bank's own id ("R01235"): what its dynamic service is asked with
  std::string NumCode;               // numeric code ("840"), white space around removed
  models::Currency Currency;         // three Latin letters, upper case
  std::string Name;                  // the bank's Russian name, white space around removed
  std::int64_t Nominal = 1;          // units Value is quoted for
  Decimal Value;                     // rubles for Nominal units, as published
  std::optional<Decimal> VunitRate;  // rubles for one unit, where the document states it
};

// An entry of a daily document that the reader found broken.
struct EntryFault {
  models::Currency Currency;  // the entry's code as cleaned; empty when it is no code
  base::Error Why;
  bool LeftOut = true;  // the entry is not among the rates (false: kept, its flaw noted)
};

// A daily document: every currency it lists that could be read, in its order.
// A whole document, as the bank sent it with nothing broken, has no Faults and
// no Partial; anything else can still answer the currencies it holds.
struct RatesDocument {
  models::Date Date;               // the date the document states; never later than the one asked for
  std::vector<ListedRate> Rates;   // the bank's order; in a whole document each currency and each id once
  std::vector<EntryFault> Faults;  // the broken entries, in document order
  // Set when only some of the day's currencies are at hand (kept by an
  // older version, or pieced together from periods): the reason to give for
  // any other currency.
  std::optional<base::Error> Partial;

  // The rate of `currency` (its last entry, should the document list it
  // twice), or null when the document does not hold it.
  const ListedRate* Find(const models::Currency& currency) const {
    for (const ListedRate& rate : std::views::reverse(Rates)) {
      if (rate.Currency == currency) {
        return &rate;
      }
    }
    return nullptr;
  }

  // Ok for a whole document; else why it is not: its first broken entry, or
  // what it lacks.
  base::Status Whole() const {
    if (!Faults.empty()) {
      return base::Fail(Faults.front().Why);
    }
    if (Partial) {
      return base::Fail(*Partial);
    }
    return base::Ok();
  }
};

// One record of the dynamic service: a rate and the day it took effect.
struct DatedRate {
  models::Date Date;
  std::int64_t Nominal = 1;
  Decimal Value;                     // rubles for Nominal units, as published
  std::optional<Decimal> VunitRate;  // rubles for one unit, where the document states it
};

// A currency's rates from the first to the last day of a period, each day
// taken in its own date's zone.
struct HistoryQuery {
  std::string ID;  // the bank's id of the currency, as its daily document gives it
  models::Date From;
  models::Date To;
};

// One currency's rates over a period.
struct RateHistory {
  std::string ID;     // the bank's id of the currency
  models::Date From;  // the first and last day of the period, as asked
  models::Date To;
  std::vector<DatedRate> Rates;  // strictly increasing dates within the period; may be empty
};

}  // namespace zentora::models
