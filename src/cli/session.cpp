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
#include "bank/source.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/output.h"
#include "http/transport.h"
#include "http/url.h"
#include "store/store.h"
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

nlohmann::ordered_json JSONRecord(const app::RateResponse& r) {
  nlohmann::ordered_json record = app::ToJSON(r);
  if (r.Listed) {
    record["value"] = r.Listed->Value.Text('.');
  }
  return record;
}

nlohmann::ordered_json JSONRecord(const app::ConvertResponse& r) {
  nlohmann::ordered_json record = app::ToJSON(r);
  if (r.Listed) {
    record["value"] = r.Listed->Value.Text('.');
  }
  if (r.RefListed) {
    record["refValue"] = r.RefListed->Value.Text('.');
  }
  return record;
}

// The bank download with a record of what each failed download went through,
// for --verbose, the same for a day's document and for a period: what was
// asked, the attempt it ended on, the proxy of its last request and the whole
// error (bank status, transport failure). Addresses in it are printed with
// their passwords masked. A list fetches several days at once: the pauses and
// the proxy choice are reported on the downloading thread, so each download
// keeps its own in a record of that thread's.
class tracingSource final : public converter::RateProvider {
 public:
  tracingSource(const std::string& bankURL, const std::string& dynamicURL)
      : source_(fetchOptions(bankURL, dynamicURL)) {}

  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override {
    return traced("загрузка курсов на " + date.Day().Dotted(), [&] { return source_.FetchRates(ctx, date); });
  }

  base::Result<models::RateHistory> FetchHistory(const base::Context& ctx,
                                                 const models::HistoryQuery& query) override {
    return traced(
        "загрузка курсов " + query.ID + " с " + query.From.Day().Dotted() + " по " + query.To.Day().Dotted(),
        [&] { return source_.FetchHistory(ctx, query); });
  }

  // Called for every request of the process; only a traced download notes it.
  static void NoteProxy(const base::Result<std::optional<http::URL>>& choice) {
    if (current_ != nullptr) {
      current_->proxy = proxyText(choice);
    }
  }

  std::vector<std::string> Failures() const {
    const std::lock_guard lock(mu_);
    return failures_;
  }

 private:
  // What the download under way on a thread has gone through.
  struct download {
    int pauses = 0;
    std::string proxy = "не выбирался (до запроса дело не дошло)";
  };

  template <class Fetch>
  auto traced(const std::string& what, const Fetch& fetch) -> decltype(fetch()) {
    download here;
    // The thread's record is this one until the fetch ends, however it ends.
    struct noted {
      download* outer;
      explicit noted(download* d) : outer(std::exchange(current_, d)) {}
      ~noted() { current_ = outer; }
      noted(const noted&) = delete;
      noted& operator=(const noted&) = delete;
    };
    auto got = [&] {
      const noted scope(&here);
      return fetch();
    }();
    if (!got) {
      const std::lock_guard lock(mu_);
      failures_.push_back(base::Format("%s: попытка %d из %d; прокси: %s; причина: %s", what, here.pauses + 1,
                                       bank::kAttempts, here.proxy, got.error().Message()));
    }
    return got;
  }

  bank::FetchOptions fetchOptions(const std::string& bankURL, const std::string& dynamicURL) {
    bank::FetchOptions options;
    if (!bankURL.empty()) {
      options.serviceURL = bankURL;
    }
    if (!dynamicURL.empty()) {
      options.dynamicServiceURL = dynamicURL;
    }
    // A pause comes before every attempt but the first.
    options.pause = [](const base::Context& ctx, std::chrono::milliseconds wait) {
      if (current_ != nullptr) {
        ++current_->pauses;
      }
      return bank::SleepWithContext(ctx, wait);
    };
    return options;
  }

  static inline thread_local download* current_ = nullptr;
  mutable std::mutex mu_;
  std::vector<std::string> failures_;  // guarded by mu_
  bank::RateSource source_;
};

namespace {

app::Service makeService(const detail::Command& cmd, std::shared_ptr<tracingSource> source) {
  app::ServiceOptions options;
  options.bankURL = cmd.bankURL;
  options.provider = std::move(source);
  options.useStore = !cmd.noStore;
  options.offline = cmd.offline;
  return app::NewService(std::move(options));
}

}  // namespace

Session::Session(const detail::Command& cmd)
    : source_(std::make_shared<tracingSource>(cmd.bankURL, bank::DynamicURLBeside(cmd.bankURL))),
      verbose_(cmd.verbose),
      service_(makeService(cmd, source_)) {
  if (cmd.verbose && http::DefaultTransportIsStandard()) {
    http::StandardTransport()->SetProxy([](const base::Context& ctx, const http::URL& target) {
      auto choice = sysproxy::Proxy(ctx, target);
      tracingSource::NoteProxy(choice);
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

int Session::Fail(std::ostream& err, const std::string& message, const std::optional<base::Error>& cause,
                  bool period) const {
  ErrorLine(err, message);
  if (cause && cause->Is(store::ErrNotStored)) {
    ErrorLine(err, period ? "Чтобы получить их из ЦБ РФ и сохранить, запустите команду без --offline."
                          : "Чтобы получить курс из ЦБ РФ и сохранить его, запустите команду без --offline.");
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
