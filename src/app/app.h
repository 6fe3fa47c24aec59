// App, the service the page talks to: it reads the page's texts into a
// currency and dates, asks the converter for rates and conversions, adds the
// figures of a reference date, sends the thank-you star, and turns every
// outcome into a record with a Russian user message. No call fails at the level
// of the call; errors are in the records.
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
  SendStarResponse SendStar();

  // The names of the operations the page calls, as Call knows them.
  static std::span<const std::string_view> Methods();

  // The page's calls in JSON: "Convert" with [request], "GetRate" with
  // [currency, date], "SendStar" with []. The result is the record the
  // operation returns. An error means the call itself was malformed (unknown
  // method, wrong number or type of arguments), never that the operation failed.
  base::Result<nlohmann::ordered_json> Call(std::string_view method, const nlohmann::ordered_json& args);
  // The same with JSON text in and out: `args` is the array of arguments.
  base::Result<std::string> CallJSON(std::string_view method, std::string_view args);

 private:
  friend std::unique_ptr<App> NewApp(std::shared_ptr<converter::Converter> conv, StarOperations star);
  App(std::shared_ptr<converter::Converter> conv, StarOperations star);

  const base::Context* context() const { return ctx_.load(std::memory_order_acquire); }
  void fillReference(ConvertResponse& response, double amount, const models::Currency& currency,
                     const std::string& refDate, const base::Context& ctx);

  std::shared_ptr<converter::Converter> converter_;
  StarOperations star_;
  // Null until Startup; then owned by the App and never changed.
  std::atomic<const base::Context*> ctx_{nullptr};
};

// A missing converter or star operation is a programming error (internal fault).
std::unique_ptr<App> NewApp(std::shared_ptr<converter::Converter> conv,
                            StarOperations star = DefaultStarOperations());

namespace detail {

// Strictly DD.MM.YYYY (two digits, a point, two digits, a point, four digits,
// nothing else, an existing day) as midnight of that day in the local zone.
base::Result<models::Date> parseDate(std::string_view text);

// The user message for an error; empty for none.
std::string translateError(const std::optional<base::Error>& err);

}  // namespace detail
}  // namespace zentora::app
