// A year of one currency through the page's call, as the window's chart asks
// for it: App::CallJSON("GetHistory", ...) from the JSON arguments to the
// JSON text of 365 days. Against the local stand-in for the bank over plain
// HTTP (the first day's document and the dynamic service's answer of about
// 250 records, read and made into days each time), and from the rate store
// once the period has been asked, with the bank stopped. Each answer is
// checked: a success with every day of the year.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/testing/bank_server.h"
#include "app/wiring.h"
#include "models/date.h"
#include "parser/numbers.h"

namespace {

namespace fs = std::filesystem;
using zentora::app::testing::BankServer;
using zentora::models::CivilDay;

constexpr const char* kArgs = R"(["USD", "09.11.2024", "08.11.2025"])";
constexpr std::size_t kDays = 365;

// The dollar's records of the year after the real document of 09.11.2024:
// one a day from Tuesday to Saturday, as the bank sets them.
std::vector<zentora::models::DatedRate> aYearOfDollars() {
  std::vector<zentora::models::DatedRate> records;
  int n = 0;
  for (CivilDay day{2024, 11, 12}; day <= CivilDay{2025, 11, 8}; day = zentora::models::AddDays(day, 1)) {
    const std::chrono::weekday weekday{std::chrono::sys_days{
        std::chrono::year{day.year} / std::chrono::month{static_cast<unsigned>(day.month)} /
        std::chrono::day{static_cast<unsigned>(day.day)}}};
    if (weekday == std::chrono::Sunday || weekday == std::chrono::Monday) {
      continue;
    }
    const std::string value = std::to_string(88 + n % 10) + "," + std::to_string(1000 + (n * 7919) % 9000);
    records.push_back({.Date = zentora::models::Date::StartOf(day, zentora::models::Zone::kUTC),
                       .Nominal = 1,
                       .Value = zentora::parser::ParseDecimal(value).value(),
                       .VunitRate = std::nullopt});
    ++n;
  }
  return records;
}

zentora::base::Status noPause(const zentora::base::Context&, std::chrono::milliseconds) {
  return zentora::base::Ok();
}

zentora::app::Service service(const std::string& url, const std::optional<fs::path>& store) {
  zentora::app::Service s = zentora::app::NewService({.bankURL = url,
                                                      .pause = noPause,
                                                      .useStore = store.has_value(),
                                                      .storePath = store.value_or(fs::path())});
  s.app->Startup(zentora::base::Context::Background());
  return s;
}

// One call; false (and the benchmark skipped with the reason) unless it
// answers every day of the year.
bool askYear(benchmark::State& state, zentora::app::App& app) {
  auto answer = app.CallJSON("GetHistory", kArgs);
  if (!answer) {
    state.SkipWithError(answer.error().Message().c_str());
    return false;
  }
  const auto record = nlohmann::ordered_json::parse(*answer);
  if (record["success"] != true || record["days"].size() != kDays) {
    state.SkipWithError(("unexpected answer: " + answer->substr(0, 300)).c_str());
    return false;
  }
  benchmark::DoNotOptimize(answer);
  return true;
}

void BM_AYearFromTheLocalBank(benchmark::State& state) {
  BankServer bank;
  bank.AddRecords("R01235", aYearOfDollars());
  zentora::app::Service s = service(bank.ServiceURL(), std::nullopt);
  for (auto _ : state) {
    if (!askYear(state, *s.app)) {
      return;
    }
  }
  state.counters["dynamic requests per call"] =
      static_cast<double>(bank.DynamicQueries().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AYearFromTheLocalBank)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AYearFromTheStore(benchmark::State& state) {
  const fs::path folder =
      fs::temp_directory_path() / ("zentora-history-bench-" + std::to_string(std::random_device{}()));
  const fs::path file = folder / "rates.sqlite3";
  std::string url;
  {
    BankServer bank;
    bank.AddRecords("R01235", aYearOfDollars());
    url = bank.ServiceURL();
    zentora::app::Service first = service(url, file);
    if (!askYear(state, *first.app)) {
      return;
    }
  }
  // The bank is stopped: every answer below comes from the store.
  zentora::app::Service s = service(url, file);
  for (auto _ : state) {
    if (!askYear(state, *s.app)) {
      break;
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
BENCHMARK(BM_AYearFromTheStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
