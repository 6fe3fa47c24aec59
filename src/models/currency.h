// The shared vocabulary of the conversion core: the currency code, one rate of
// one bank document, all rates of a document, and the outcome of a conversion.
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/date.h"

namespace zentora::models {

inline constexpr base::Kind ErrUnsupportedCurrency{"неподдерживаемая валюта"};
inline constexpr base::Kind ErrInvalidCurrencyCode{"недопустимый код валюты"};

// A currency code. Any text can be held; only "USD", "EUR" and "RUB" are valid
// for Validate, any three capital Latin letters for ValidateCode.
class Currency {
 public:
  Currency() = default;
  explicit Currency(std::string code) : code_(std::move(code)) {}

  base::Status Validate() const;
  // Three capital Latin letters: a code any bank may list
  // (ErrUnsupportedCurrency otherwise).
  base::Status ValidateCode() const;
  // "$", "€", "₽", or the code itself for any other currency.
  std::string_view Symbol() const;
  // The dollar, the euro and the ruble: the currencies Validate accepts, each
  // written by its own symbol and with the records it always had.
  bool HasOwnSymbol() const { return code_ == "USD" || code_ == "EUR" || code_ == "RUB"; }
  const std::string& String() const { return code_; }

  auto operator<=>(const Currency&) const = default;

 private:
  std::string code_;
};

inline const Currency kUSD{"USD"};
inline const Currency kEUR{"EUR"};
inline const Currency kRUB{"RUB"};

// Trims Unicode white space (no-break space included), upper-cases by Unicode
// case mapping, then validates. On failure the message shows the cleaned text.
base::Result<Currency> ParseCurrency(std::string_view text);
// Any currency a bank may list: the text cleaned as by ParseCurrency, then
// three Latin letters, not only the ones Validate accepts. On failure
// (ErrInvalidCurrencyCode) the message shows the cleaned text.
base::Result<Currency> ParseCurrencyCode(std::string_view text);

struct ExchangeRate {
  models::Currency Currency;
  double Rate = 0;           // rubles for Nominal units, as published
  std::int64_t Nominal = 1;  // units the rate is quoted for; positive
  models::Date Date;         // the date of the document the rate comes from
};

struct RateData {
  models::Date Date;  // the date the document states; never later than the one asked for
  std::map<models::Currency, ExchangeRate> Rates;

  // Stores the rate under its own currency, replacing any earlier entry.
  void AddRate(const ExchangeRate& rate) { Rates.insert_or_assign(rate.Currency, rate); }
};

struct ConversionResult {
  models::Currency SourceCurrency;
  models::Currency TargetCurrency;
  double SourceAmount = 0;  // rounded to cents
  double TargetAmount = 0;  // rounded to kopecks
  double Rate = 0;          // rubles per one unit, not rounded
  models::Date Date;        // the actual date of the rate used
  std::string FormattedStr;
};

}  // namespace zentora::models

template <>
struct std::hash<zentora::models::Currency> {
  std::size_t operator()(const zentora::models::Currency& c) const noexcept {
    return std::hash<std::string>()(c.String());
  }
};
