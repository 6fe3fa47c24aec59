// Rate store speed and size: one lookup in a store of ten years, one
// document of 43 currencies written, and the file's size after ten years of
// daily documents. The documents are made up in the shape of the bank's real
// one (its 43 currencies, nominals and values, each day's values moved a
// little), so that the texts on disk are as long as real ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "documents.h"
#include "parser/xml.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using zentora::models::CivilDay;
using zentora::models::Date;
using zentora::models::RateData;
using zentora::models::Zone;
using zentora::store::Store;

constexpr int kYears = 10;

struct Published {
  std::string code;
  std::int64_t nominal;
  double value;
};

// The real document's currencies, as published.
const std::vector<Published>& realRates() {
  static const std::vector<Published> rates = [] {
    auto doc = zentora::parser::detail::readValCurs(zentora::parser::detail::replaceCharset(
        zentora::parser::detail::decodeWindows1251(zentora::bench::RealDocument())));
    if (!doc) {
      throw std::runtime_error(doc.error().Message());
    }
    std::vector<Published> out;
    for (const auto& v : doc->Valutes) {
      out.push_back({v.CharCode, *zentora::parser::detail::parseNominal(v.Nominal),
                     *zentora::parser::detail::parseRate(v.Value)});
    }
    return out;
  }();
  return rates;
}

// The document of `date`: every real currency, its value moved by up to 2%
// and kept at the bank's four decimals.
RateData madeUp(const Date& date, std::mt19937& random) {
  std::uniform_real_distribution<double> move(0.98, 1.02);
  RateData data;
  data.Date = date;
  for (const Published& p : realRates()) {
    const double value = std::round(p.value * move(random) * 10000) / 10000;
    data.AddRate({zentora::models::Currency(p.code), value, p.nominal, date});
  }
  return data;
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

int fillTenYears(Store& store) {
  std::mt19937 random(42);
  const int days = kYears * 365 + kYears / 4;
  for (int n = 0; n < days; ++n) {
    const Date date = dayNumber(n).StartOfDay();
    if (!store.Save({}, date, madeUp(date, random))) {
      throw std::runtime_error("save failed");
    }
  }
  return days;
}

void BM_StoreLookup(benchmark::State& state) {
  Folder folder;
  Store store({.path = folder.path / "rates.sqlite3"});
  const int days = fillTenYears(store);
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
BENCHMARK(BM_StoreLookup)->Unit(benchmark::kMicrosecond);

void BM_StoreSaveDocument43(benchmark::State& state) {
  Folder folder;
  Store store({.path = folder.path / "rates.sqlite3"});
  std::mt19937 random(1);
  int n = 0;
  for (auto _ : state) {
    const Date date = dayNumber(n++ % 3650).StartOfDay();
    state.PauseTiming();
    const RateData data = madeUp(date, random);
    state.ResumeTiming();
    if (!store.Save({}, date, data)) {
      state.SkipWithError("save failed");
      break;
    }
  }
}
BENCHMARK(BM_StoreSaveDocument43)->Unit(benchmark::kMillisecond);

// One pass: the size of the file (with its journal folded in) after ten years.
void BM_StoreSizeAfterTenYears(benchmark::State& state) {
  for (auto _ : state) {
    Folder folder;
    const fs::path file = folder.path / "rates.sqlite3";
    {
      Store store({.path = file});
      fillTenYears(store);
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  }
}
BENCHMARK(BM_StoreSizeAfterTenYears)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
