#include "cli/session.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/output.h"
#include "http/transport.h"
#include "http/url.h"
#include "store/stored_rates.h"
#include "sysproxy/sysproxy.h"

namespace zentora::cli {
namespace {

std::string proxyText(const base::Result<std::optional<http::URL>>& choice) {
  if (!choice) {
    return "ошибка выбора прокси: " + choice.error().Message();
  }
  const std::optional<http::URL>& proxy = *choice;
  if (!proxy) {
    return "нет (прямое соединение)";
  }
  return proxy->Redacted();
}

}  // namespace

// The bank download with a record of what each failed download went through,
// for --verbose: the day, the attempt it ended on, the proxy of its last
// request and the whole error (bank status, transport failure). Addresses in
// it are printed with their passwords masked.
class tracingSource final : public converter::RateProvider {
 public:
  explicit tracingSource(const std::string& bankURL) : source_(fetchOptions(bankURL)) {}

  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override {
    {
      const std::lock_guard lock(mu_);
      pauses_ = 0;
      proxy_ = "не выбирался (до запроса дело не дошло)";
    }
    auto rates = source_.FetchRates(ctx, date);
    if (!rates) {
      const std::lock_guard lock(mu_);
      failures_.push_back(base::Format("загрузка курсов на %s: попытка %d из %d; прокси: %s; причина: %s",
                                       date.Day().Dotted(), pauses_ + 1, bank::detail::kAttempts, proxy_,
                                       rates.error().Message()));
    }
    return rates;
  }

  void NoteProxy(const base::Result<std::optional<http::URL>>& choice) {
    const std::lock_guard lock(mu_);
    proxy_ = proxyText(choice);
  }

  std::vector<std::string> Failures() const {
    const std::lock_guard lock(mu_);
    return failures_;
  }

 private:
  bank::FetchOptions fetchOptions(const std::string& bankURL) {
    bank::FetchOptions options;
    if (!bankURL.empty()) {
      options.serviceURL = bankURL;
    }
    // A pause comes before every attempt but the first.
    options.pause = [this](const base::Context& ctx, std::chrono::milliseconds wait) {
      {
        const std::lock_guard lock(mu_);
        ++pauses_;
      }
      return bank::detail::defaultSleepWithContext(ctx, wait);
    };
    return options;
  }

  mutable std::mutex mu_;
  int pauses_ = 0;                     // guarded by mu_
  std::string proxy_;                  // guarded by mu_
  std::vector<std::string> failures_;  // guarded by mu_
  bank::RateSource source_;
};

namespace {

app::Service makeService(const detail::Command& cmd, std::shared_ptr<tracingSource> source) {
  app::ServiceOptions options;
  options.bankURL = cmd.bankURL;
  options.dynamicURL = detail::dynamicURLBeside(cmd.bankURL);
  options.provider = std::move(source);
  options.useStore = !cmd.noStore;
  options.offline = cmd.offline;
  return app::NewService(std::move(options));
}

}  // namespace

Session::Session(const detail::Command& cmd)
    : source_(std::make_shared<tracingSource>(cmd.bankURL)),
      verbose_(cmd.verbose),
      service_(makeService(cmd, source_)) {
  if (cmd.verbose && http::DefaultTransportIsStandard()) {
    http::StandardTransport()->SetProxy(
        [source = source_](const base::Context& ctx, const http::URL& target) {
          auto choice = sysproxy::Proxy(ctx, target);
          source->NoteProxy(choice);
          return choice;
        });
  }
}

Session::~Session() = default;

app::App& Session::App() {
  if (!started_) {
    service_.app->Startup(base::Context::Background());
    started_ = true;
  }
  return *service_.app;
}

bank::BankDocuments& Session::Documents() {
  return *service_.documents;
}

int Session::Fail(std::ostream& err, const std::string& message,
                  const std::optional<base::Error>& cause) const {
  err << message << '\n';
  if (message == app::detail::translateError(store::ErrNotStored)) {
    err << "Чтобы получить курс из ЦБ РФ и сохранить его, запустите команду без --offline.\n";
  }
  if (verbose_) {
    for (const std::string& failure : source_->Failures()) {
      err << "  подробности: " << failure << '\n';
    }
    if (cause) {
      err << "  подробности: " << cause->Message() << '\n';
    }
  }
  return kExitFailure;
}

}  // namespace zentora::cli
