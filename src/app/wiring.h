// The composition of the rate service, shared by the window program and the
// command-line program: the rate cache (100 entries, 24 hours), the converter
// with the bank download as its rate provider, the bank's whole documents and
// periods (both behind one rate store, which both programs ask for: tests
// leave it out), and the service App. The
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
#include "cache/lru.h"
#include "converter/converter.h"
#include "bank/source.h"
#include "store/stored_rates.h"

namespace zentora::app {

inline constexpr std::int64_t kCacheCapacity = 100;
inline constexpr std::chrono::hours kCacheLifetime{24};

struct ServiceOptions {
  // The bank's daily rates service address; empty for the bank's own.
  std::string bankURL;
  // The bank's dynamic-rates service address; empty for the bank's own.
  std::string dynamicURL{};
  // The pause between download attempts; null for a real wait.
  bank::PauseFunc pause{};
  StarOperations star = DefaultStarOperations();
  // The rate provider; null for the bank download made from bankURL and pause.
  std::shared_ptr<converter::RateProvider> provider{};
  // Whether the provider's final answers are kept between runs in the rate
  // store and asked for before the provider. Off unless a program asks.
  bool useStore = false;
  // The store's file; empty for the user's cache folder (store::DefaultPath).
  std::filesystem::path storePath{};
  // Answers from the store alone, never the provider; implies useStore.
  bool offline = false;
  // The clock that tells which answers are final; null for the system clock.
  store::StoredRates::Now now{};
};

struct Service {
  std::shared_ptr<cache::LRUCache> cache;
  std::shared_ptr<converter::Converter> converter;
  std::unique_ptr<App> app;  // not yet started: call Startup
  // The bank's whole documents and periods (the command line's tables), from
  // the same addresses and with the same pause as the rate provider, behind
  // the rate store that the rates use when the options ask for it.
  std::shared_ptr<bank::BankDocuments> documents;
  // The currency codes of the newest whole document kept in the rate store,
  // for the shell's completion; empty when the store is not used or holds none.
  std::function<std::vector<std::string>(const base::Context&)> storedCodes = [](const base::Context&) {
    return std::vector<std::string>{};
  };
  // The daily rates service address the downloads go to.
  std::string bankURL;
  // The preparation StartWarmUp began, if any; joined when the Service goes.
  std::jthread warmUp;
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
