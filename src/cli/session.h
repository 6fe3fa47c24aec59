// What every zentora-cli command that answers from the bank shares: the
// service made as the command line asks (the bank's address, the rate store,
// --offline, --no-store), the record of failed downloads that --verbose
// prints, and the way a failure is told to the user. One Session per run, on
// one thread.
#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/records.h"
#include "app/wiring.h"
#include "base/error.h"
#include "cli/options.h"

namespace zentora::cli {

class tracingSource;

// The service's record as zentora-cli writes it in JSON: the same members,
// a quote's value with a decimal point as every decimal of its JSON.
nlohmann::ordered_json JSONRecord(const app::RateResponse& r);
nlohmann::ordered_json JSONRecord(const app::ConvertResponse& r);

class Session {
 public:
  // Makes the service; sends nothing. With --verbose, the standard HTTP
  // transport's proxy choice (when it is the standard one) is wrapped so the
  // record names the proxy of each download.
  explicit Session(const detail::Command& cmd);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The service the window program uses too, started.
  app::App& App();
  app::Service& Service() { return service_; }

  // Writes the user's message, how to get a rate (of a day, or of a
  // `period`) that is not stored, and with --verbose the causes behind it
  // (the failed downloads and `cause`); returns kExitFailure.
  int Fail(std::ostream& err, const std::string& message,
           const std::optional<base::Error>& cause = std::nullopt, bool period = false) const;

 private:
  std::shared_ptr<tracingSource> source_;
  bool verbose_;
  bool started_ = false;
  app::Service service_;
};

}  // namespace zentora::cli
