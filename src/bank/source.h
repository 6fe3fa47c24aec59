// The one source of the bank's documents: downloads the daily rates document
// for a date over HTTPS (up to 3 attempts, with pauses of 1 and 2 seconds that
// end early when the caller's context does) and reads it with
// parser::ReadDocument; and, by the same rules, one currency's rates over a
// period from the bank's dynamic-rates service, read with
// parser::ParseDynamicXML. FetchRates and FetchHistory use the
// bank's addresses and the standard limits; RateSource takes other ones
// (other addresses, a shorter time limit, a recorded pause) for tools and
// tests.
// Thread-safe: any number of downloads may run at once; nothing is kept
// between calls.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "bank/client.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "converter/converter.h"
#include "http/http.h"
#include "models/date.h"
#include "parser/dynamic.h"

namespace zentora::bank {

// All attempts failed.
inline constexpr base::Kind ErrMaxRetries{"max retries exceeded"};
// A history asked for a period that ends before it begins, or for an id that
// is not the bank's letters and digits; nothing is sent.
inline constexpr base::Kind ErrInvalidHistoryQuery{"invalid rate history request"};

// A period the bank can be asked for: ErrInvalidHistoryQuery when it ends
// before it begins or the id is not the bank's letters and digits (it goes
// into the address as it is).
base::Status CheckHistoryQuery(const models::HistoryQuery& query);

// The bank's daily rates service; the date goes into the query.
inline constexpr std::string_view kServiceURL = "https://www.cbr.ru/scripts/XML_daily.asp";
// The bank's dynamic-rates service; the period and the currency's id go into
// the query.
inline constexpr std::string_view kDynamicServiceURL = "https://www.cbr.ru/scripts/XML_dynamic.asp";

// The dynamic-rates service's address beside a daily service's one: the same
// folder, XML_dynamic.asp ("http://127.0.0.1:8080/scripts/XML_daily.asp"
// gives "http://127.0.0.1:8080/scripts/XML_dynamic.asp"), as the bank has
// them; empty for an empty one (the bank's own).
std::string DynamicURLBeside(std::string_view serviceURL);

// Waits for the duration or until the context ends, whichever comes first;
// returns the context's error in the second case.
using PauseFunc = std::function<base::Status(const base::Context& ctx, std::chrono::milliseconds duration)>;

struct FetchOptions {
  std::string serviceURL{kServiceURL};
  // For one attempt: connection, redirects and body together (zero: none).
  std::chrono::milliseconds timeLimit{std::chrono::seconds(10)};
  PauseFunc pause;  // null: a real wait (SleepWithContext)
  std::string dynamicServiceURL{kDynamicServiceURL};
};

// The rates of the document that applies to `date`, from the bank.
base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date);

// One currency's rates over a period, from the bank, in one request.
base::Result<models::RateHistory> FetchHistory(const base::Context& ctx, const models::HistoryQuery& query);

// A rate provider with its own options; its client and pause are fixed when it
// is made.
class RateSource final : public converter::RateProvider {
 public:
  explicit RateSource(FetchOptions options = {});
  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override;
  base::Result<models::RateHistory> FetchHistory(const base::Context& ctx,
                                                 const models::HistoryQuery& query) override;

 private:
  std::string serviceURL_;
  std::string dynamicServiceURL_;
  http::Client client_;
  PauseFunc pause_;
};

// Attempts at one download before giving up.
inline constexpr int kAttempts = 3;

// Waits for the duration or until the context ends (then its error): the
// pause between attempts unless FetchOptions gives another.
base::Status SleepWithContext(const base::Context& ctx, std::chrono::milliseconds duration);

namespace detail {

// "<service>?date_req=DD/MM/YYYY", the day taken in the date's own zone and
// the slashes left as they are.
std::string buildURL(const models::Date& date, std::string_view serviceURL = kServiceURL);

// "<service>?date_req1=DD/MM/YYYY&date_req2=DD/MM/YYYY&VAL_NM_RQ=<id>", each
// day taken in its own date's zone; ErrInvalidHistoryQuery when the period
// ends before it begins or the id is not letters and digits (it goes into
// the address as it is).
base::Result<std::string> buildDynamicURL(const models::HistoryQuery& query,
                                          std::string_view serviceURL = kDynamicServiceURL);

base::Result<models::RateHistory> fetchHistoryFromURL(const base::Context& ctx, const http::Client& client,
                                                      const PauseFunc& pause, std::string_view address,
                                                      const models::HistoryQuery& query);

base::Result<converter::RatesPtr> fetchRatesFromURL(const base::Context& ctx, const http::Client& client,
                                                    const PauseFunc& pause, std::string_view address,
                                                    const models::Date& date);

// The body of the first attempt that succeeds, or the reason to give up.
base::Result<base::StringReader> fetchXML(const base::Context& ctx, const http::Client& client,
                                          const PauseFunc& pause, std::string_view address);

}  // namespace detail
}  // namespace zentora::bank
