// For the store's tests: temporary folders, a log that counts its lines, and
// made-up documents written and read through a Store. Not thread-safe except
// LogLines, whose sink any thread may call.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/testing/value_of.h"
#include "converter/testing/documents.h"
#include "parser/xml.h"
#include "store/store.h"

namespace zentora::store::testing {

namespace fs = std::filesystem;
using models::CivilDay;
using models::Date;
using models::Zone;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("zentora-store-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code err;
    fs::remove_all(path_, err);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Everything a store logs, line by line.
struct LogLines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::function<void(std::string_view)> Sink() const {
    return [lines = lines, mu = mu](std::string_view line) {
      const std::lock_guard lock(*mu);
      lines->emplace_back(line);
    };
  }
  std::size_t Count() const {
    const std::lock_guard lock(*mu);
    return lines->size();
  }
};

inline Options options(const fs::path& file, const LogLines& log,
                       std::chrono::milliseconds busy = std::chrono::seconds(5)) {
  return Options{.path = file, .busyTimeout = busy, .log = log.Sink(), .now = {}};
}

inline Date day(int y, int m, int d, Zone zone = Zone::kLocal) {
  return Date::StartOf(CivilDay{y, m, d}, zone);
}

// A made-up whole document of `date` with USD and EUR.
inline models::RatesDocument document(const Date& date, double usd, double eur = 101.25) {
  return converter::testing::Document(date, {{models::kUSD, usd, 1}, {models::kEUR, eur, 1}});
}

// Adds a currency to a made-up document, with an id of its own.
inline void addRate(models::RatesDocument& doc, const char* code, double rate, std::int64_t nominal) {
  models::ListedRate added =
      converter::testing::Document(doc.Date, {{models::Currency(code), rate, nominal}}).Rates.front();
  added.ID = "R9" + std::to_string(doc.Rates.size());
  doc.Rates.push_back(std::move(added));
}

// The made-up code of the i-th extra currency: "XAA", "XAB", ...
inline std::string extraCode(int i) {
  return {'X', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
}

// The dollar's and the euro's rates of what the store answers for the day.
inline std::optional<std::shared_ptr<const models::RateData>> lookup(Store& store, const Date& requested) {
  auto found = store.Lookup({}, requested);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().Message());
  if (!found || !found->has_value()) {
    return std::nullopt;
  }
  auto rates = parser::RatesOf(base::testing::ValueOf(*found));
  EXPECT_TRUE(rates.has_value()) << (rates ? "" : rates.error().Message());
  if (!rates) {
    return std::nullopt;
  }
  return std::make_shared<const models::RateData>(std::move(*rates));
}

inline double usdOf(Store& store, const Date& requested) {
  auto found = lookup(store, requested);
  if (!found) {
    return 0;
  }
  const auto it = (**found).Rates.find(models::kUSD);
  return it == (**found).Rates.end() ? 0 : it->second.Rate;
}

// Runs SQL on the file through a connection of its own.
inline void rawExec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  const std::u8string name = file.u8string();
  ASSERT_EQ(sqlite3_open(std::string(name.begin(), name.end()).c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

inline std::vector<fs::path> damagedFiles(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace zentora::store::testing
