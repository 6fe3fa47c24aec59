// App, the service the page and the command line talk to: it reads their
// texts into a currency (any code the bank lists) and dates, asks the
// converter for rates, conversions, a day's currencies and a currency's
// rates over a period, adds the figures of
// a reference date, sends the thank-you star, and turns every outcome into a
// record with a Russian user message, made in one place (UserMessage). No
// call fails at the level of the call; errors are in the records.
// Thread-safe: the page's calls may overlap on any threads. The context is
// stored once (Startup) and then only read; the service holds no lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/period.h"
#include "app/records.h"
#include "app/version.h"  // kVersion, from the build
#include "base/context.h"
#include "base/error.h"
#include "converter/converter.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::app {

// What SendStar needs from the outside world, replaceable in tests.
struct StarOperations {
  // Whether this build can send stars at all.
  std::function<bool()> isStarConfigured;
  // The installation identifier, created on first use; gives up when the context ends.
  std::function<base::Result<std::string>(const base::Context&)> getUserID;
  // Sends one star; no error exactly when the message was confirmed.
  std::function<base::Status(const base::Context&, const std::string& userID, const std::string& version)>
      sendStarFunc;
};

// The real operations: the build's star settings, the identifier file, and
// one new star client (with its own time limit) per star.
StarOperations DefaultStarOperations();

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Stores the context if none is stored yet; later calls change nothing.
  void Startup(const base::Context& ctx);

  ConvertResponse Convert(const ConvertRequest& request);
  RateResponse GetRate(std::string_view currency, std::string_view date);
  // Every currency of the day's document, in the bank's order.
  CurrenciesResponse GetCurrencies(std::string_view date);
  // A currency's rates from `from` to `to` (DD.MM.YYYY, both included, the
  // bank's first day to today): every calendar day with the rate in force.
  HistoryResponse GetHistory(std::string_view currency, std::string_view from, std::string_view to);
  SendStarResponse SendStar();

  // The same operations with what lies behind the record, for the command
  // line: the error behind a failure (for --verbose and for telling a day
  // not stored), and the quote or the document as read.
  struct RateOutcome {
    RateResponse response;
    std::optional<base::Error> cause;
    converter::CachedRate quote;  // when response.Success
  };
  struct ConvertOutcome {
    ConvertResponse response;
    std::optional<base::Error> cause;     // of the main figures
    std::optional<base::Error> refCause;  // of the reference
    converter::CachedRate quote;          // when response.Success
    converter::CachedRate refQuote;       // when response.HasReference
  };
  struct CurrenciesOutcome {
    CurrenciesResponse response;
    std::optional<base::Error> cause;
    converter::RatesPtr document;  // whole, when response.Success
  };
  // A period: the id of the currency and the rate in force on the first day
  // come from that day's document; the records from the dynamic service, in
  // one request per piece of RequestPeriods.
  struct HistoryOutcome {
    HistoryResponse response;
    std::optional<base::Error> cause;
    // When response.Success: what the days were made of. inForce is the rate
    // in force on the first day, dated by the document that gave it.
    Period period;
    models::DatedRate inForce;
    std::vector<models::DatedRate> records;
  };
  RateOutcome Rate(std::string_view currency, std::string_view date);
  ConvertOutcome Conversion(const ConvertRequest& request);
  // For a list of conversions, each of its days fetched once: the document
  // that applies to a date (DD.MM.YYYY), as the converter gives it (also one
  // with entries it could not read: the others stand), and the conversion at
  // that document's quote, with the same checks, words and record as
  // Conversion (a reference date is not made). A currency the document does
  // not list fails as Conversion fails for it.
  base::Result<converter::RatesPtr> Document(std::string_view date);
  ConvertOutcome ConversionIn(const ConvertRequest& request, const models::RatesDocument& document);
  CurrenciesOutcome Currencies(std::string_view date);
  HistoryOutcome History(std::string_view currency, std::string_view from, std::string_view to);

  // The names of the operations the page calls, as Call knows them.
  static std::span<const std::string_view> Methods();

  // The page's calls in JSON: "Convert" with [request], "GetRate" with
  // [currency, date], "GetCurrencies" with [date], "GetHistory" with
  // [currency, from, to], "SendStar" with []. The result is the record the
  // operation returns. An error means the call itself was malformed (unknown
  // method, wrong number or type of arguments), never that the operation failed.
  base::Result<nlohmann::ordered_json> Call(std::string_view method, const nlohmann::ordered_json& args);
  // The same with JSON text in and out: `args` is the array of arguments.
  base::Result<std::string> CallJSON(std::string_view method, std::string_view args);

 private:
  friend std::unique_ptr<App> NewApp(std::shared_ptr<converter::Converter> conv, StarOperations star);
  App(std::shared_ptr<converter::Converter> conv, StarOperations star);

  const base::Context* context() const { return ctx_.load(std::memory_order_acquire); }
  // A conversion's record around `convert`, which makes it for the request's
  // currency and date as read.
  ConvertOutcome conversion(
      const ConvertRequest& request,
      const std::function<base::Result<converter::QuotedConversion>(
          const base::Context&, const models::Currency&, const models::Date&)>& convert);
  void fillReference(ConvertOutcome& outcome, double amount, const models::Currency& currency,
                     const std::string& refDate, const base::Context& ctx);

  std::shared_ptr<converter::Converter> converter_;
  StarOperations star_;
  // Null until Startup; then owned by the App and never changed.
  std::atomic<const base::Context*> ctx_{nullptr};
};

// A missing converter or star operation is a programming error (internal fault).
std::unique_ptr<App> NewApp(std::shared_ptr<converter::Converter> conv,
                            StarOperations star = DefaultStarOperations());

// Strictly DD.MM.YYYY (two digits, a point, two digits, a point, four digits,
// nothing else, an existing day) as midnight of that day in the local zone.
base::Result<models::Date> ParseDate(std::string_view text);

// What a failure is about, for the words that name it.
struct About {
  models::Currency currency{};  // the currency asked for; empty for none
  std::string day{};            // the day asked for, DD.MM.YYYY; empty for none
  bool period = false;          // a currency's rates over a period
};

// The user's words for an error: one table for the window and every command,
// so that the same fault gets the same words whatever the currency.
std::string UserMessage(const base::Error& err, const About& about = {});

// The user's words for a text that is no date, and for a currency text that
// is no code.
std::string BadDateMessage(std::string_view text);
std::string BadCurrencyMessage(std::string_view text);

}  // namespace zentora::app
