#include "app/wiring.h"

#include <system_error>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "http/transport.h"

namespace zentora::app {
namespace {

// Without a store to read, offline: every day and period is one not stored.
class NothingStored final : public converter::RateProvider {
 public:
  explicit NothingStored(base::Error why) : why_(std::move(why)) {}
  base::Result<converter::RatesPtr> FetchRates(const base::Context&, const models::Date& date) override {
    return base::Fail(base::Errorf("%w: %s: %w", store::ErrNotStored, date.Day().Dotted(), why_));
  }
  base::Result<models::RateHistory> FetchHistory(const base::Context&,
                                                 const models::HistoryQuery& query) override {
    return base::Fail(base::Errorf("%w: %s, %s–%s: %w", store::ErrNotStored, query.ID,
                                   query.From.Day().Dotted(), query.To.Day().Dotted(), why_));
  }

 private:
  base::Error why_;
};

// The source behind the rate store, as the options ask. A store whose place
// cannot be told is logged, and the service goes on without it.
void withStore(Service& s, ServiceOptions& options) {
  if (!options.useStore && !options.offline) {
    return;
  }
  std::filesystem::path path = std::move(options.storePath);
  if (path.empty()) {
    auto found = store::PathFor(s.bankURL);
    if (!found) {
      base::LogLine(base::Format("хранилище курсов не используется: %w", found.error()));
      if (options.offline) {
        s.provider = std::make_shared<NothingStored>(found.error());
      }
      return;
    }
    path = std::move(*found);
  }
  store::Options storeOptions;
  storeOptions.path = std::move(path);
  auto kept = std::make_shared<store::Store>(std::move(storeOptions));
  s.provider = std::make_shared<store::StoredDocuments>(
      kept, options.offline ? nullptr : std::move(s.provider), std::move(options.now));
  s.storedCodes = [kept](const base::Context& ctx) {
    // A store that cannot be read has no codes to offer; it has logged why.
    return kept->NewestCodes(ctx).value_or(std::vector<std::string>{});
  };
}

}  // namespace

Service NewService(ServiceOptions options) {
  Service s;
  s.cache = std::make_shared<cache::LRUCache>(kCacheCapacity, kCacheLifetime);
  s.bankURL = options.bankURL.empty() ? std::string(bank::kServiceURL) : options.bankURL;
  s.provider = std::move(options.provider);
  if (s.provider == nullptr) {
    bank::FetchOptions fetch;
    fetch.serviceURL = s.bankURL;
    // A period goes to the same bank as a day: never to the bank's own
    // address behind another daily service.
    if (!options.dynamicURL.empty()) {
      fetch.dynamicServiceURL = options.dynamicURL;
    } else if (!options.bankURL.empty()) {
      fetch.dynamicServiceURL = bank::DynamicURLBeside(options.bankURL);
    }
    fetch.pause = std::move(options.pause);
    s.provider = std::make_shared<bank::RateSource>(std::move(fetch));
  }
  withStore(s, options);
  s.converter = std::make_shared<converter::Converter>(s.provider, s.cache);
  s.app = NewApp(s.converter, std::move(options.star));
  return s;
}

BackgroundWork::BackgroundWork(std::function<void(const base::Context&)> work) {
  auto [ctx, cancel] = base::WithCancel({});
  cancel_ = std::move(cancel);
  thread_ = std::thread([ctx = std::move(ctx), work = std::move(work)] { work(ctx); });
}

BackgroundWork& BackgroundWork::operator=(BackgroundWork&& other) noexcept {
  if (this != &other) {
    finish();
    cancel_ = std::move(other.cancel_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void BackgroundWork::finish() noexcept {
  if (cancel_) {
    cancel_();
    cancel_ = nullptr;
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

void StartWarmUp(Service& service) {
  if (service.warmUp.Started() || !http::DefaultTransportIsStandard()) {
    return;
  }
  auto target = http::URL::Parse(service.bankURL);
  if (!target) {
    return;
  }
  // Only a head start: without a thread for it, the first download does the work itself.
  try {
    // The Service going away gives the preparation up: a slow proxy lookup
    // does not hold up the end.
    service.warmUp = BackgroundWork([target = std::move(*target)](const base::Context& ctx) {
      // NOLINTNEXTLINE(bugprone-unused-return-value): a failed warm-up leaves the work to the first request
      (void)http::StandardTransport()->Prepare(ctx, target);
    });
  } catch (const std::system_error& e) {
    base::LogLine(
        base::Format("подготовка к первой загрузке не включена: не удалось запустить поток: %s", e.what()));
  }
}

}  // namespace zentora::app
