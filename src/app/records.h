// The records the page and the service exchange, and their JSON form. Every
// member is always written, in a fixed order, also when it holds its zero
// value; a member that a request lacks (or holds null) reads as its zero
// value. Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "models/decimal.h"

namespace zentora::app {

struct ConvertRequest {
  double Amount = 0;
  std::string Currency{};
  std::string Date{};
  std::string RefDate{};  // empty for none
};

// The quote of a currency other than the dollar, the euro and the ruble, as
// the bank publishes it: `Value` rubles for `Nominal` units. Written after a
// record's own members ("currency" only in a rate's record); the value as
// decimal-comma text ("65,1234").
struct ListedQuote {
  std::string Currency{};
  std::int64_t Nominal = 1;
  models::Decimal Value{};

  bool operator==(const ListedQuote&) const = default;
};

struct ConvertResponse {
  bool Success = false;
  std::string Result{};
  std::string Error{};
  double SourceAmount = 0;
  double TargetAmountRUB = 0;
  double Rate = 0;
  std::string Currency{};
  std::string CurrencySymbol{};
  std::string RequestedDate{};
  std::string ActualDate{};
  bool HasReference = false;
  double RefRate = 0;
  double RefAmountRUB = 0;
  double RefDiffRUB = 0;
  std::string RefRequestedDate{};
  std::string RefActualDate{};
  std::string RefError{};
  std::optional<ListedQuote> Listed{};     // "nominal", "value"
  std::optional<ListedQuote> RefListed{};  // "refNominal", "refValue"
  // What the window copies besides the result line, written here so that the
  // page copies exactly the service's figures instead of formatting numbers:
  std::string DatedResult{};  // the result line naming the bank and the day of the rate used
  std::string Rubles{};       // "114213,34": as a spreadsheet cell reads it
  std::string RateText{};     // "92,5134", "63,8808 за 100 JPY": the rate as the result line writes it

  bool operator==(const ConvertResponse&) const = default;
};

struct RateResponse {
  bool Success = false;
  double Rate = 0;
  std::string ActualDate{};
  std::string Error{};
  std::optional<ListedQuote> Listed{};  // "currency", "nominal", "value"

  bool operator==(const RateResponse&) const = default;
};

// One currency of a day's document, in the bank's order.
struct CurrencyEntry {
  std::string Code{};
  std::string Name{};
  std::int64_t Nominal = 1;
  models::Decimal Value{};  // decimal-comma text in JSON

  bool operator==(const CurrencyEntry&) const = default;
};

struct CurrenciesResponse {
  bool Success = false;
  std::string Date{};  // DD.MM.YYYY: the document's own date
  std::vector<CurrencyEntry> Currencies{};
  std::string Error{};

  bool operator==(const CurrenciesResponse&) const = default;
};

struct SendStarResponse {
  bool Success = false;
  std::string Error{};

  bool operator==(const SendStarResponse&) const = default;
};

// One calendar day of a period with the rate in force that day.
struct HistoryDay {
  std::string Date{};           // DD.MM.YYYY
  std::string EffectiveDate{};  // DD.MM.YYYY: the day the rate took effect
  bool Carried = false;         // the day has no rate of its own: EffectiveDate's holds
  std::int64_t Nominal = 1;
  models::Decimal Value{};  // rubles for Nominal units as published; decimal-comma text in JSON
  // Rubles for one unit, exactly, with the fewest digits (63,8808 for 100
  // is 0,638808, 19,8760 for 100 is 0,19876); decimal-comma text in JSON,
  // "" where the share has no finite decimal (a nominal the bank never uses).
  std::optional<models::Decimal> UnitValue{};

  bool operator==(const HistoryDay&) const = default;
};

// A currency's rates over a period, every calendar day from From to To in
// order (days before the currency's first rate left out); Currency, From and
// To as asked (the code in capitals once it is read).
struct HistoryResponse {
  bool Success = false;
  std::string Error{};
  std::string Currency{};
  std::string From{};
  std::string To{};
  std::vector<HistoryDay> Days{};

  bool operator==(const HistoryResponse&) const = default;
};

nlohmann::ordered_json ToJSON(const ConvertResponse& r);
nlohmann::ordered_json ToJSON(const RateResponse& r);
nlohmann::ordered_json ToJSON(const SendStarResponse& r);
nlohmann::ordered_json ToJSON(const CurrenciesResponse& r);
nlohmann::ordered_json ToJSON(const HistoryResponse& r);

// A request from its JSON object; null reads as an empty request. A member of
// the wrong type (a text for "amount", a number for "date") is an error.
base::Result<ConvertRequest> ConvertRequestFromJSON(const nlohmann::ordered_json& j);

// Compact JSON text. Texts that are not valid UTF-8 (which can only come from
// a caller outside the page) are written with U+FFFD in place of bad bytes.
std::string EncodeJSON(const nlohmann::ordered_json& j);

// The JSON text, for logs and test failures.
std::ostream& operator<<(std::ostream& os, const ConvertResponse& r);
std::ostream& operator<<(std::ostream& os, const RateResponse& r);
std::ostream& operator<<(std::ostream& os, const SendStarResponse& r);
std::ostream& operator<<(std::ostream& os, const CurrenciesResponse& r);
std::ostream& operator<<(std::ostream& os, const HistoryResponse& r);

}  // namespace zentora::app
