// The rate provider: downloads the bank's daily rates document for a date over
// HTTPS (up to 3 attempts, with pauses of 1 and 2 seconds that end early when
// the caller's context does) and parses it with ParseXML. FetchRates uses the
// bank's address and the standard limits; RateSource takes other ones (another
// address, a shorter time limit, a recorded pause) for tools and tests.
// Thread-safe: any number of downloads may run at once; nothing is kept
// between calls.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "converter/converter.h"
#include "http/http.h"
#include "models/date.h"
#include "parser/client.h"

namespace zentora::parser {

// All attempts failed.
inline constexpr base::Kind ErrMaxRetries{"max retries exceeded"};

// The bank's daily rates service; the date goes into the query.
inline constexpr std::string_view kServiceURL = "https://www.cbr.ru/scripts/XML_daily.asp";

// Waits for the duration or until the context ends, whichever comes first;
// returns the context's error in the second case.
using PauseFunc = std::function<base::Status(const base::Context& ctx, std::chrono::milliseconds duration)>;

struct FetchOptions {
  std::string serviceURL{kServiceURL};
  // For one attempt: connection, redirects and body together (zero: none).
  std::chrono::milliseconds timeLimit{std::chrono::seconds(10)};
  PauseFunc pause;  // null: a real wait (defaultSleepWithContext)
};

// The rates of the document that applies to `date`, from the bank.
base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date);

// A rate provider with its own options; its client and pause are fixed when it
// is made.
class RateSource final : public converter::RateProvider {
 public:
  explicit RateSource(FetchOptions options = {});
  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override;

 private:
  std::string serviceURL_;
  http::Client client_;
  PauseFunc pause_;
};

namespace detail {

inline constexpr int kAttempts = 3;

// "<service>?date_req=DD/MM/YYYY", the day taken in the date's own zone and
// the slashes left as they are.
std::string buildURL(const models::Date& date, std::string_view serviceURL = kServiceURL);

base::Result<converter::RatesPtr> fetchRatesFromURL(const base::Context& ctx, const http::Client& client,
                                                    const PauseFunc& pause, std::string_view address,
                                                    const models::Date& date);

// The body of the first attempt that succeeds, or the reason to give up.
base::Result<base::StringReader> fetchXML(const base::Context& ctx, const http::Client& client,
                                          const PauseFunc& pause, std::string_view address);

base::Status defaultSleepWithContext(const base::Context& ctx, std::chrono::milliseconds duration);

}  // namespace detail
}  // namespace zentora::parser
