// Converter speed: a conversion answered from the cache, the result line alone,
// and many concurrent requests for one date that is not cached yet.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "cache/lru.h"
#include "converter/converter.h"
#include "converter/money.h"
#include "converter/testing/documents.h"

namespace {

using namespace std::chrono_literals;
using zentora::base::Context;
using zentora::base::Result;
using zentora::converter::Converter;
using zentora::converter::FetchRatesFunc;
using zentora::converter::RatesPtr;
using zentora::models::Date;
using zentora::models::Zone;

// Builds a new two-currency document for whatever date it is given, so a provider can answer any
// day.
RatesPtr document(const Date& date) {
  return zentora::converter::testing::DocumentPtr(
      date, {{zentora::models::kUSD, 92.5134, 1}, {zentora::models::kEUR, 100.1234, 1}});
}

void BM_ConvertCacheHit(benchmark::State& state) {
  auto cache = std::make_shared<zentora::cache::LRUCache>(100, 24h);
  auto provider = std::make_shared<FetchRatesFunc>(
      [](const Context&, const Date& d) { return Result<RatesPtr>(document(d)); });
  Converter conv(provider, cache);
  const Date date = Date::StartOf({2024, 3, 15}, Zone::kLocal);
  // Runs before the timed loop, so the provider's work stays out of the figure, and a failure ends
  // the benchmark instead of timing failed calls.
  if (!conv.Convert(Context::Background(), 1, zentora::models::kUSD, date)) {  // fills the cache
    state.SkipWithError("the first conversion failed");
    return;
  }
  for (auto _ : state) {
    auto r = conv.Convert(Context::Background(), 1234.56, zentora::models::kUSD, date);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ConvertCacheHit);

void BM_FormatResult(benchmark::State& state) {
  for (auto _ : state) {
    // No conversion happens here: the total is passed in ready-made, 1234.56 * 92.5134 = 114213.34
    // to two decimals.
    auto line = zentora::converter::FormatResult(zentora::models::kUSD, 1234.56, 92.5134, 114213.34);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatResult);

// N concurrent requests for one uncached date against a provider that takes
// 50 ms: one provider call, and the whole batch should take about 50 ms.
void BM_ConcurrentUncachedDate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Summed over all batches, and atomic because the provider may run on any of the request
  // threads.
  std::atomic<int> calls{0};
  int day = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::atomic<Clock::rep> last{0};
    // A new cache and converter for each batch keep the date uncached even when the same day comes
    // round again.
    auto cache = std::make_shared<zentora::cache::LRUCache>(100, 24h);
    auto provider = std::make_shared<FetchRatesFunc>([&](const Context&, const Date& d) {
      ++calls;
      std::this_thread::sleep_for(50ms);
      return Result<RatesPtr>(document(d));
    });
    Converter conv(provider, cache);
    // Days cycle through 1 to 28 January: day 0 gives the 1st, 27 the 28th, 28 the 1st again.
    const Date date = Date::StartOf({2024, 1, 1 + (day++ % 28)}, Zone::kLocal);
    // Each thread counts ready down and then blocks on go, so all n exist before the first request
    // is made.
    std::latch ready(n);
    std::latch go(1);
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&] {
        ready.count_down();
        go.wait();
        auto r = conv.GetRate(Context::Background(), zentora::models::kUSD, date);
        benchmark::DoNotOptimize(r);
        const auto end = Clock::now().time_since_epoch().count();
        auto seen = last.load();
        // Keeps the maximum: a failed exchange reloads seen, so a thread retries only while its
        // own end is still the later one.
        while (end > seen && !last.compare_exchange_weak(seen, end)) {
        }
      });
    }
    ready.wait();
    const auto start = Clock::now();
    go.count_down();
    // Joining makes last final before it is read, and ends the threads before the locals they hold
    // by reference are destroyed.
    for (auto& t : threads) {
      t.join();
    }
    // From the start signal to the last answer; thread start-up and exit excluded.
    state.SetIterationTime(
        std::chrono::duration<double>(Clock::duration(last.load()) - start.time_since_epoch()).count());
  }
  // One shared call per batch gives 5 / 5 = 1; a higher figure means requests for the same date
  // went to the provider separately.
  state.counters["provider_calls_per_batch"] =
      benchmark::Counter(static_cast<double>(calls.load()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ConcurrentUncachedDate)
    ->Arg(1000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
