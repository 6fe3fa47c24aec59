// The currencies beyond the dollar and the euro, for zentora-cli's commands:
// the day the user typed, the bank's whole document of that day through the
// session (behind the rate store as the command line asks), one currency of
// it found by its code in any letter case, and the quote written as the bank
// publishes it with its nominal. Failures come back as the user's message
// with the error behind it, for --verbose. Stateless; thread-safe as the
// Session it is given.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/session.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::cli {

struct Failure {
  std::string message;               // for the user
  std::optional<base::Error> cause;  // what is behind it, for --verbose
};
template <class T>
using Answer = std::expected<T, Failure>;

// Whether `code` goes through the window program's service as before: its
// dollar, euro and ruble, and any text that is not a three-letter code (the
// service then says it does not know it, as it always has).
bool AnsweredByApp(std::string_view code);

// A day typed strictly as DD.MM.YYYY (empty: today), midnight in the local
// zone; not after today.
Answer<models::Date> ParseDay(std::string_view text);

// The user's words for a failed download of a whole document or a period:
// as the window's service tells a failed download, and a document the
// readers refused for what only they check (a broken entry of another
// currency, too large, another currency's or period's answer, a broken
// nominal) as an answer that is not right, never as a network fault.
std::string DownloadFailure(const base::Error& err);

// The bank's whole document that applies to `day`.
Answer<models::RatesDocument> FetchDay(Session& session, const models::Date& day);

// One currency's quote in the bank's whole document that applies to a day.
struct DayQuote {
  models::ListedRate rate;
  models::CivilDay documentDay;  // the day of the document that answered
};

// The currency `code` in the bank's whole document that applies to `day`;
// when the bank does not list it, the message names the day asked for and the
// command that lists that day's currencies.
Answer<DayQuote> FetchListed(Session& session, const models::Currency& code, const models::Date& day);

// Rubles for one unit: as the bank states it, else the quote divided by its
// nominal exactly; nothing when that has no finite decimal and the bank
// states none.
std::optional<models::Decimal> UnitRate(const models::ListedRate& rate);

// Rubles for one unit as the window's service gives a rate: the quote divided
// by its nominal, to the nearest double.
double UnitRateNumber(const models::ListedRate& rate);

// "63,8808 за 100 JPY", "127,1444": the quote as the bank's table shows it,
// its nominal named where it is not one unit.
std::string QuoteText(const models::ListedRate& rate);

}  // namespace zentora::cli
