// The composition of the rate service, shared by the window program and the
// command-line program: the one source of the bank's documents and periods
// (the bank download) behind the rate store (which both programs ask for;
// tests leave it out), the rate cache (100 entries, 24 hours), the converter
// over that source, and the service App. Answers of a bank address other than
// the bank's own are kept in a store of that address (store::PathFor), never
// in the one of the bank's own rates. The
// objects live as long as the returned Service; the App is thread-safe. The
// window program also prepares the first download while its page loads.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bank/source.h"
#include "base/context.h"
#include "cache/lru.h"
#include "converter/converter.h"
#include "store/stored_documents.h"

namespace zentora::app {

inline constexpr std::int64_t kCacheCapacity = 100;
inline constexpr std::chrono::hours kCacheLifetime{24};

struct ServiceOptions {
  // The bank's daily rates service address; empty for the bank's own.
  std::string bankURL;
  // The bank's dynamic-rates service address; empty for the one beside
  // bankURL (bank::DynamicURLBeside), the bank's own when that is empty too.
  std::string dynamicURL{};
  // The pause between download attempts; null for a real wait.
  bank::PauseFunc pause{};
  StarOperations star = DefaultStarOperations();
  // The source of documents and periods; null for the bank download made from
  // bankURL, dynamicURL and pause.
  std::shared_ptr<converter::RateProvider> provider{};
  // Whether the provider's final answers are kept between runs in the rate
  // store and asked for before the provider. Off unless a program asks.
  bool useStore = false;
  // The store's file; empty for the user's cache folder (store::PathFor the
  // bank's address).
  std::filesystem::path storePath{};
  // Answers from the store alone, never the provider; implies useStore.
  bool offline = false;
  // The clock that tells which answers are final; null for the system clock.
  store::StoredDocuments::Now now{};
};

// Work on a thread of its own, given up and waited for when its owner goes:
// its context is cancelled, then the thread is joined. Not a stop callback: in
// the MinGW-w64 build, a stop callback still running while its thread ends
// can leave that thread waiting for ever (its wait is the atomic wait).
class BackgroundWork {
 public:
  BackgroundWork() = default;
  // Starts `work` with a context the end cancels; throws std::system_error
  // when no thread can be started.
  explicit BackgroundWork(std::function<void(const base::Context&)> work);
  BackgroundWork(BackgroundWork&& other) noexcept = default;
  BackgroundWork& operator=(BackgroundWork&& other) noexcept;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  ~BackgroundWork() { finish(); }

  bool Started() const { return thread_.joinable(); }

 private:
  void finish() noexcept;

  std::function<void()> cancel_;
  std::thread thread_;
};

struct Service {
  std::shared_ptr<cache::LRUCache> cache;
  std::shared_ptr<converter::Converter> converter;
  std::unique_ptr<App> app;  // not yet started: call Startup
  // The one source the converter asks, behind the rate store when the
  // options ask for it: for what the converter does not do (periods).
  std::shared_ptr<converter::RateProvider> provider;
  // The currency codes of the newest whole document kept in the rate store,
  // for the shell's completion; empty when the store is not used or holds none.
  std::function<std::vector<std::string>(const base::Context&)> storedCodes = [](const base::Context&) {
    return std::vector<std::string>{};
  };
  // The daily rates service address the downloads go to.
  std::string bankURL;
  // The preparation StartWarmUp began, if any; given up and joined when the
  // Service goes.
  BackgroundWork warmUp;
};

Service NewService(ServiceOptions options = {});

// Begins, on a thread of its own, what the first download from the bank
// would otherwise wait for: the proxy decision for the bank's address and the
// trusted certificates of the default transport (when it is the standard
// one). For the window program, whose page asks for its first rate a moment
// after it has loaded. Sends nothing. The thread ends by itself, within the
// proxy lookup's time limit, or at once when the Service goes; its failures
// are the first download's to report.
// A thread the system refuses is logged, and the first download does it all.
void StartWarmUp(Service& service);

}  // namespace zentora::app
