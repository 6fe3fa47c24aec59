// A currency's rates over a period, as the command line's history and the
// window's chart show them: which periods are accepted, the requests to the
// bank's dynamic-rates service that cover one, and the lines made of the
// bank's records, with the change from the line before and, for every
// calendar day, the rate in force that day. App::History fetches a period and
// hands its records to these. Pure functions over plain values: any number of
// calls may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/bank_rates.h"
#include "models/date.h"
#include "models/decimal.h"

namespace zentora::app {

// The first day the bank's rates exist for.
inline constexpr models::CivilDay kFirstBankDay{1992, 7, 1};

// The longest period one request to the dynamic service asks for. The bank
// states no limit; ten years of daily records are about half a megabyte,
// far below what the reader takes, and longer periods go in several
// requests of this length rather than one answer the bank might cut short.
inline constexpr int kMaxRequestDays = 3653;

// The first and last day of a period, both included.
struct Period {
  models::CivilDay From;
  models::CivilDay To;

  bool operator==(const Period&) const = default;
};

// The period FROM..TO typed by the user (DD.MM.YYYY each), or why it is
// refused, in Russian: a malformed date, FROM after TO, TO after `today` (the
// bank publishes no rate of days to come), FROM before kFirstBankDay. A
// period is never shortened silently.
std::expected<Period, std::string> ParsePeriod(std::string_view from, std::string_view to,
                                               const models::CivilDay& today);

// The periods to ask the dynamic service for: `period` itself, or when it is
// longer than kMaxRequestDays, consecutive pieces of that length (the last
// one shorter) that cover it without overlapping.
std::vector<Period> RequestPeriods(const Period& period);

// One line of a history.
struct HistoryLine {
  models::CivilDay Day;        // the day of the line
  bool HasRate = true;         // false: no rate in force on Day yet (the rest is empty)
  models::CivilDay Effective;  // the day the rate took effect; Day itself unless Carried
  bool Carried = false;        // every calendar day: Day has no rate of its own
  std::int64_t Nominal = 1;
  models::Decimal Value;  // rubles for Nominal units, as published
  // Value less the rate of the line before, in rubles for this line's
  // Nominal; none where there is no rate before it (the first line, unless
  // an earlier rate is known) or the nominals differ by other than a power
  // of ten.
  std::optional<models::SignedDecimal> Change;

  bool operator==(const HistoryLine&) const = default;
};

// The change from `before` to `after` in rubles for after's nominal: where
// the nominal changed by a power of ten (1000 to 10000 units), the earlier
// value is restated for the new nominal first (8,3290 per 1000 is 83,2900
// per 10000), so that the change shows the move of the rate and not of the
// nominal. None for nominals apart by another factor.
std::optional<models::SignedDecimal> ChangeBetween(const models::DatedRate& before,
                                                   const models::DatedRate& after);

// One line per record (the day each rate took effect), in the records' order.
// `inForce` is the rate in force on the period's first day as the daily
// document of that day gives it (its Date is the document's); when it took
// effect before the first record, the first line's change is from it.
std::vector<HistoryLine> RecordLines(const std::vector<models::DatedRate>& records,
                                     const std::optional<models::DatedRate>& inForce);

// One line per calendar day of `period`, with the rate in force that day: the
// record of the day, else the latest one before it (Carried), beginning with
// `inForce` (as for RecordLines). Days before any rate is known get a line
// without a rate. Each change is from the line before (zero on a carried day);
// the first line's from `inForce` when it took effect before that day.
std::vector<HistoryLine> EveryDayLines(const std::vector<models::DatedRate>& records,
                                       const std::optional<models::DatedRate>& inForce, const Period& period);

}  // namespace zentora::app
