// Rate store speed and size: one lookup in a store of ten years, one
// document of 43 currencies written (the window's rates of it, and the whole
// document as the command line keeps it), a year of one currency's records
// written, and the file's size after ten years of daily documents (the
// window's rates, and whole documents with two currencies' records). The documents are made up in the shape
// of the bank's real one (its 43 currencies, nominals and values, each day's values moved a little), so that
// the texts on disk are as long as real ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/io.h"
#include "documents.h"
#include "parser/xml.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using zentora::models::CivilDay;
using zentora::models::Date;
using zentora::models::RateHistory;
using zentora::models::RatesDocument;
using zentora::models::Zone;
using zentora::store::Store;

constexpr int kYears = 10;

// The real document, whole.
const RatesDocument& realDocument() {
  static const RatesDocument doc = [] {
    zentora::base::StringReader reader(zentora::bench::RealDocument());
    auto parsed = zentora::parser::ParseDocument(reader, Date::StartOf(CivilDay{2024, 11, 9}, Zone::kUTC));
    if (!parsed) {
      throw std::runtime_error(parsed.error().Message());
    }
    return *parsed;
  }();
  return doc;
}

// A value near `value` at the bank's four decimals, and the same per unit
// of a power-of-ten nominal, digit for digit.
std::pair<zentora::models::Decimal, zentora::models::Decimal> movedValue(double value, std::int64_t nominal,
                                                                         std::mt19937& random) {
  std::uniform_real_distribution<double> move(0.98, 1.02);
  const auto units = std::to_string(std::llround(value * move(random) * 10000));
  const int places = static_cast<int>(std::to_string(nominal).size()) - 1;
  return {{units, 4}, {units, 4 + places}};
}

// The whole document of `date`: every real currency with its id, code and
// name, values moved as madeUp's.
RatesDocument madeUpWhole(const Date& date, std::mt19937& random) {
  RatesDocument doc = realDocument();
  doc.Date = date;
  for (zentora::models::ListedRate& rate : doc.Rates) {
    const double value = std::stod(rate.Value.Text('.'));
    auto [moved, unit] = movedValue(value, rate.Nominal, random);
    rate.Value = std::move(moved);
    rate.VunitRate = std::move(unit);
  }
  return doc;
}

// One currency's records of every working day (Tuesday to Saturday) of the
// year beginning at `first`.
RateHistory madeUpYear(const std::string& id, const Date& first, std::mt19937& random) {
  RateHistory history{.ID = id, .From = first, .To = first + std::chrono::days(364), .Rates = {}};
  for (int n = 0; n < 365; ++n) {
    const Date date = (first + std::chrono::days(n)).StartOfDay();
    const std::chrono::weekday weekday{std::chrono::floor<std::chrono::days>(date.instant())};
    if (weekday == std::chrono::Sunday || weekday == std::chrono::Monday) {
      continue;
    }
    auto [value, unit] = movedValue(97.8335, 1, random);
    history.Rates.push_back(
        {.Date = date, .Nominal = 1, .Value = std::move(value), .VunitRate = std::move(unit)});
  }
  return history;
}

Date dayNumber(int n) {
  return Date::StartOf(CivilDay{2015, 1, 1}, Zone::kUTC) + std::chrono::days(n) + std::chrono::hours(12);
}

// A folder of its own, removed at the end.
struct Folder {
  fs::path path =
      fs::temp_directory_path() / ("zentora-store-bench-" + std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code err;
    fs::remove_all(path, err);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

int fillTenYearsWhole(Store& store) {
  std::mt19937 random(42);
  const int days = kYears * 365 + kYears / 4;
  for (int n = 0; n < days; ++n) {
    const Date date = dayNumber(n).StartOfDay();
    if (!store.Save({}, date, madeUpWhole(date, random))) {
      throw std::runtime_error("save failed");
    }
  }
  for (const char* id : {"R01235", "R01239"}) {
    for (int year = 0; year < kYears; ++year) {
      const RateHistory history = madeUpYear(id, dayNumber(year * 365).StartOfDay(), random);
      if (!store.SaveHistory({}, history, history.To.Day())) {
        throw std::runtime_error("save failed");
      }
    }
  }
  return days;
}

void BM_StoreSaveWholeDocument43(benchmark::State& state) {
  Folder folder;
  Store store({.path = folder.path / "rates.sqlite3"});
  std::mt19937 random(1);
  int n = 0;
  for (auto _ : state) {
    const Date date = dayNumber(n++ % 3650).StartOfDay();
    state.PauseTiming();
    const RatesDocument doc = madeUpWhole(date, random);
    state.ResumeTiming();
    if (!store.Save({}, date, doc)) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_StoreSaveWholeDocument43)->Unit(benchmark::kMillisecond);

// A whole document read back (with a downloaded document's checks) from ten
// years of them.
void BM_StoreLookupWholeDocument(benchmark::State& state) {
  Folder folder;
  Store store({.path = folder.path / "rates.sqlite3"});
  const int days = fillTenYearsWhole(store);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, days - 1);
  for (auto _ : state) {
    auto found = store.Lookup({}, dayNumber(pick(random)));
    if (!found || !*found) {
      state.SkipWithError("not found");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StoreLookupWholeDocument)->Unit(benchmark::kMicrosecond);

// A year of one currency's records written over the same year again and
// again: the records replaced, the span joined with itself.
void BM_StoreSaveHistoryYear(benchmark::State& state) {
  Folder folder;
  Store store({.path = folder.path / "rates.sqlite3"});
  std::mt19937 random(3);
  int year = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const RateHistory history = madeUpYear("R01235", dayNumber((year++ % kYears) * 365).StartOfDay(), random);
    state.ResumeTiming();
    if (!store.SaveHistory({}, history, history.To.Day())) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_StoreSaveHistoryYear)->Unit(benchmark::kMillisecond);

// A year of records read back from ten years of two currencies.
void BM_StoreLookupHistoryYear(benchmark::State& state) {
  Folder folder;
  Store store({.path = folder.path / "rates.sqlite3"});
  fillTenYearsWhole(store);
  int year = 0;
  for (auto _ : state) {
    const Date from = dayNumber((year++ % kYears) * 365).StartOfDay();
    auto found = store.LookupHistory({}, {.ID = "R01239", .From = from, .To = from + std::chrono::days(364)});
    if (!found || !*found) {
      state.SkipWithError("not found");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_StoreLookupHistoryYear)->Unit(benchmark::kMicrosecond);

// One pass: the size of the file (with its journal folded in) after ten years of whole documents and ten
// years of USD's and EUR's records.
void BM_StoreSizeAfterTenYearsWhole(benchmark::State& state) {
  for (auto _ : state) {
    Folder folder;
    const fs::path file = folder.path / "rates.sqlite3";
    {
      Store store({.path = file});
      fillTenYearsWhole(store);
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  }
}
BENCHMARK(BM_StoreSizeAfterTenYearsWhole)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
