#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/testing/value_of.h"
#include "parser/xml.h"

namespace zentora::store {
namespace {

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
#ifndef _WIN32
    ::chmod(path_.c_str(), 0700);  // a test may have made it read-only
#endif
    fs::remove_all(path_, err);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const {
    return path_;
  }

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

Options options(const fs::path& file, const LogLines& log,
                std::chrono::milliseconds busy = std::chrono::seconds(5)) {
  return Options{.path = file, .busyTimeout = busy, .log = log.Sink(), .now = {}};
}

Date day(int y, int m, int d, Zone zone = Zone::kLocal) {
  return Date::StartOf(CivilDay{y, m, d}, zone);
}

// A real document of the bank, read as a download is.
models::RateData realDocument(const std::string& name, const Date& requested) {
  std::ifstream in(std::string(ZENTORA_CBR_TESTDATA) + "/" + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::StringReader reader(std::move(text));
  auto data = parser::ParseXML(reader, requested);
  if (!data) {
    throw std::runtime_error(data.error().Message());
  }
  return *data;
}

// A made-up document of `date` with USD and EUR.
models::RateData document(const Date& date, double usd, double eur = 101.25) {
  models::RateData data;
  data.Date = date;
  data.AddRate({models::kUSD, usd, 1, date});
  data.AddRate({models::kEUR, eur, 1, date});
  return data;
}

std::optional<converter::RatesPtr> lookup(Store& store, const Date& requested) {
  auto found = store.Lookup({}, requested);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().Message());
  return found ? *found : std::nullopt;
}

double usdOf(Store& store, const Date& requested) {
  auto found = lookup(store, requested);
  if (!found) {
    return 0;
  }
  const auto it = (**found).Rates.find(models::kUSD);
  return it == (**found).Rates.end() ? 0 : it->second.Rate;
}

// Runs SQL on the file through a connection of its own.
void rawExec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  const std::u8string name = file.u8string();
  ASSERT_EQ(sqlite3_open(std::string(name.begin(), name.end()).c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::vector<fs::path> damagedFiles(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".damaged-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(StoreTest, KeepsTheDocumentForTheDayAskedAndForItsOwnDay) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  const Date sunday = day(2024, 11, 10);
  const models::RateData saturday = realDocument("daily-2024-11-09.xml", sunday);
  {
    Store store(options(file, log));
    EXPECT_EQ(lookup(store, sunday), std::nullopt);
    ASSERT_TRUE(store.Save({}, sunday, saturday));
  }
  // Another program's store, later: the same rates and the date the bank stated.
  Store store(options(file, log));
  for (const Date& asked : {sunday, day(2024, 11, 9)}) {
    const auto found = lookup(store, asked);
    const models::RateData& data = *base::testing::ValueOf(found);
    EXPECT_EQ(data.Date, day(2024, 11, 9));
    ASSERT_EQ(data.Rates.size(), saturday.Rates.size());
    for (const auto& [currency, rate] : saturday.Rates) {
      const models::ExchangeRate& got = data.Rates.at(currency);
      EXPECT_EQ(got.Rate, rate.Rate) << currency.String();
      EXPECT_EQ(got.Nominal, rate.Nominal);
      EXPECT_EQ(got.Date, day(2024, 11, 9));
    }
  }
  // Neither the day before nor a day after were answered.
  EXPECT_EQ(lookup(store, day(2024, 11, 8)), std::nullopt);
  EXPECT_EQ(lookup(store, day(2024, 11, 11)), std::nullopt);
  // Dates asked in UTC get the document dated in UTC.
  const auto utc = lookup(store, day(2024, 11, 10, Zone::kUTC));
  EXPECT_EQ(base::testing::ValueOf(utc)->Date, day(2024, 11, 9, Zone::kUTC));
  EXPECT_EQ(log.Count(), 0U);
}

TEST(StoreTest, KeepsValuesAsDecimalText) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  {
    Store store(options(file, log));
    models::RateData data = document(day(2024, 11, 9), 97.8335, 105.451);
    data.AddRate({models::Currency("HUF"), 25.9746, 100, data.Date});
    ASSERT_TRUE(store.Save({}, day(2024, 11, 9), data));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "SELECT code, typeof(nominal), nominal, typeof(value), value FROM rates ORDER BY code",
                -1, &stmt, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < 5; ++i) {
      row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))) + (i < 4 ? " " : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"EUR text 1 text 105.451", "HUF text 100 text 25.9746",
                                            "USD text 1 text 97.8335"}));
}

TEST(StoreTest, ASavedAgainDocumentReplacesTheOldOne) {
  TempDir dir;
  LogLines log;
  Store store(options(dir.path() / "rates.sqlite3", log));
  models::RateData first = document(day(2024, 11, 9), 97.8335);
  first.AddRate({models::Currency("GBP"), 127.1444, 1, first.Date});
  ASSERT_TRUE(store.Save({}, day(2024, 11, 10), first));
  ASSERT_TRUE(store.Save({}, day(2024, 11, 11), document(day(2024, 11, 9), 98.5)));
  EXPECT_EQ(usdOf(store, day(2024, 11, 10)), 98.5);
  EXPECT_EQ(usdOf(store, day(2024, 11, 11)), 98.5);
}

// What is read back passes the checks a downloaded document passes; what
// fails counts as not stored, and the next download replaces it.
TEST(StoreTest, RowsThatFailTheDocumentChecksAreNotStored) {
  struct Case {
    const char* name;
    const char* sql;
  };
  const Case cases[] = {
      {"zero value", "UPDATE rates SET value = '0' WHERE code = 'USD'"},
      {"negative value", "UPDATE rates SET value = '-97.8' WHERE code = 'USD'"},
      {"value not a number", "UPDATE rates SET value = 'abc' WHERE code = 'EUR'"},
      {"infinite value", "UPDATE rates SET value = '1e400' WHERE code = 'USD'"},
      {"empty value", "UPDATE rates SET value = '' WHERE code = 'USD'"},
      {"zero nominal", "UPDATE rates SET nominal = '0' WHERE code = 'USD'"},
      {"nominal too large", "UPDATE rates SET nominal = '2147483648' WHERE code = 'USD'"},
      {"nominal a fraction", "UPDATE rates SET nominal = '1.5' WHERE code = 'USD'"},
      {"no such day", "UPDATE documents SET day = '31.02.2024'"},
      {"day in another form", "UPDATE documents SET day = '2024-11-09'"},
      {"document after the day asked", "UPDATE documents SET day = '11.11.2024'"},
      {"no rates at all", "DELETE FROM rates"},
      {"only unknown currencies", "UPDATE rates SET code = 'X' || code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogLines log;
    const fs::path file = dir.path() / "rates.sqlite3";
    Store store(options(file, log));
    ASSERT_TRUE(store.Save({}, day(2024, 11, 10), document(day(2024, 11, 9), 97.8335)));
    rawExec(file, c.sql);
    EXPECT_EQ(lookup(store, day(2024, 11, 10)), std::nullopt);
    ASSERT_TRUE(store.Save({}, day(2024, 11, 10), document(day(2024, 11, 9), 97.8335)));
    EXPECT_EQ(usdOf(store, day(2024, 11, 10)), 97.8335);
    EXPECT_EQ(log.Count(), 0U);
  }
}

std::string validStoreBytes(const fs::path& dir) {
  const fs::path file = dir / "valid.sqlite3";
  {
    LogLines log;
    Store store(options(file, log));
    for (int d = 1; d <= 28; ++d) {
      models::RateData data = document(day(2024, 2, d), 90 + d);
      for (int i = 0; i < 40; ++i) {
        data.AddRate({models::Currency("X" + std::to_string(i)), 10.5 + i, 1, data.Date});
      }
      EXPECT_TRUE(store.Save({}, day(2024, 2, d), data));
    }
  }
  std::ifstream in(file, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that is not a store this program can read is moved aside (the
// newest one kept), with one line in the log, and a fresh store works.
TEST(StoreTest, DamagedFilesAreMovedAsideAndAFreshStoreIsMade) {
  TempDir source;
  const std::string valid = validStoreBytes(source.path());
  ASSERT_GT(valid.size(), 3U * 4096U);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool movedAside;
  };
  const std::vector<Case> cases = {
      {"garbage", [](const fs::path& f) { writeBytes(f, std::string(10000, '\x5a')); }, true},
      {"text file", [](const fs::path& f) { writeBytes(f, "rates: USD 97,8335\n"); }, true},
      // An empty file is an empty database to SQLite: nothing to keep.
      {"zero length", [](const fs::path& f) { writeBytes(f, ""); }, false},
      {"truncated mid-page", [&](const fs::path& f) { writeBytes(f, valid.substr(0, 4096 + 1000)); }, true},
      {"header damaged",
       [&](const fs::path& f) {
         std::string bytes = valid;
         bytes.replace(100, 400, std::string(400, '\xff'));
         writeBytes(f, bytes);
       },
       true},
      {"another program's database",
       [](const fs::path& f) { rawExec(f, "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT)"); }, true},
      {"a newer schema",
       [&](const fs::path& f) {
         writeBytes(f, valid);
         rawExec(f, "PRAGMA user_version = 2");
       },
       true},
      {"our version over other tables",
       [](const fs::path& f) { rawExec(f, "CREATE TABLE notes(id INTEGER); PRAGMA user_version = 1"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogLines log;
    const fs::path file = dir.path() / "rates.sqlite3";
    c.make(file);
    // An older damaged file goes: only the newest is kept.
    writeBytes(dir.path() / "rates.sqlite3.damaged-20200101T000000Z", "old");
    Store store(options(file, log));
    EXPECT_EQ(lookup(store, day(2024, 2, 3)), std::nullopt);
    ASSERT_TRUE(store.Save({}, day(2024, 2, 3), document(day(2024, 2, 3), 93.5)));
    EXPECT_EQ(usdOf(store, day(2024, 2, 3)), 93.5);
    const auto damaged = damagedFiles(dir.path());
    ASSERT_EQ(damaged.size(), 1U);
    if (c.movedAside) {
      EXPECT_NE(damaged[0].filename().string(), "rates.sqlite3.damaged-20200101T000000Z");
      EXPECT_EQ(log.Count(), 1U);
    } else {
      EXPECT_EQ(log.Count(), 0U);
    }
  }
}

TEST(StoreTest, TheDamagedFileIsNamedWithTheTimeOfTheMove) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  writeBytes(file, std::string(5000, 'x'));
  Options o = options(file, log);
  o.now = [] {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours(13) +
           std::chrono::minutes(5) + std::chrono::seconds(9);
  };
  Store store(std::move(o));
  ASSERT_TRUE(store.Save({}, day(2024, 2, 3), document(day(2024, 2, 3), 93.5)));
  EXPECT_TRUE(fs::exists(dir.path() / "rates.sqlite3.damaged-20250307T130509Z"));
  ASSERT_EQ(log.Count(), 1U);
  EXPECT_NE(log.lines->front().find("rates.sqlite3.damaged-20250307T130509Z"), std::string::npos);
}

TEST(StoreTest, AGoodStoreIsNeitherMovedNorLogged) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  writeBytes(file, validStoreBytes(dir.path()));
  Store store(options(file, log));
  EXPECT_EQ(usdOf(store, day(2024, 2, 5)), 95);
  EXPECT_TRUE(damagedFiles(dir.path()).empty());
  EXPECT_EQ(log.Count(), 0U);
}

TEST(StoreTest, AnotherConnectionsLockPastTheTimeLimitIsOneLoggedFault) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  Store store(options(file, log, std::chrono::milliseconds(50)));
  ASSERT_TRUE(store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91)));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int d = 2; d <= 4; ++d) {
    auto saved = store.Save({}, day(2024, 2, d), document(day(2024, 2, d), 90 + d));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(ErrStoreUnavailable));
  }
  // Reading goes on beside a writer.
  EXPECT_EQ(usdOf(store, day(2024, 2, 1)), 91);
  EXPECT_EQ(log.Count(), 1U);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(store.Save({}, day(2024, 2, 5), document(day(2024, 2, 5), 95)));
  EXPECT_EQ(usdOf(store, day(2024, 2, 5)), 95);
}

TEST(StoreTest, AWaitForALockEndsWithTheCallersContext) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  Store store(options(file, log, std::chrono::hours(1)));
  ASSERT_TRUE(store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91)));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto [ctx, cancel] = base::WithCancel({});
  // Cancelled while it waits (or before it starts): either way it gives up
  // instead of waiting out the hour.
  std::thread closer([stop = cancel] { stop(); });
  auto saved = store.Save(ctx, day(2024, 2, 2), document(day(2024, 2, 2), 92));
  closer.join();
  EXPECT_FALSE(saved);
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // What was stored before is whole.
  EXPECT_EQ(usdOf(store, day(2024, 2, 1)), 91);
}

TEST(StoreTest, WritersOnThreadsAndConnectionsLoseNothing) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  Store first(options(file, log));
  Store second(options(file, log));
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Store& store = t % 2 == 0 ? first : second;
      for (int d = 1 + t; d <= 28; d += 4) {
        EXPECT_TRUE(store.Save({}, day(2024, 2, d), document(day(2024, 2, d), 90 + d)));
        EXPECT_EQ(usdOf(store, day(2024, 2, d)), 90 + d);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (int d = 1; d <= 28; ++d) {
    EXPECT_EQ(usdOf(first, day(2024, 2, d)), 90 + d) << d;
  }
  EXPECT_EQ(log.Count(), 0U);
}

TEST(DecimalTextTest, IsTheShortestTextOfTheValue) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {Case{97.8335, "97.8335"}, Case{105.451, "105.451"}, Case{0.0001, "0.0001"},
                        Case{25.9746, "25.9746"}, Case{1234567.8912, "1234567.8912"}, Case{90, "90"}}) {
    EXPECT_EQ(detail::decimalText(c.value), c.text);
    auto back = parser::detail::parseRate(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value);
  }
}

#ifndef _WIN32

// Runs `body` in a child process; its exit status tells the test. For what
// changes the whole process: its user, its file size limit.
int inChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The user that owns nothing here, for what root's rights would pass over.
constexpr uid_t kNobody = 65534;

TEST(StoreFaultTest, AReadOnlyFolderIsOneLoggedFault) {
  TempDir dir;
  const fs::path folder = dir.path() / "Zentora";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  // Root is let write anywhere: the store runs as a plain user.
  const int status = inChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return 10;
    }
    LogLines log;
    Store store(options(folder / "rates.sqlite3", log));
    const auto found = store.Lookup({}, day(2024, 2, 1));
    const auto saved = store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91));
    const auto again = store.Save({}, day(2024, 2, 2), document(day(2024, 2, 2), 92));
    if (found || saved || again || !saved.error().Is(ErrStoreUnavailable)) {
      return 11;
    }
    return log.Count() == 1 ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(folder / "rates.sqlite3"));
}

TEST(StoreFaultTest, AFolderOfAnotherUserIsNotUsed) {
  TempDir dir;
  LogLines log;
  const fs::path folder = dir.path() / "Zentora";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  Store store(options(folder / "rates.sqlite3", log));
  auto saved = store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91));
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().Message().find("another user"), std::string::npos);
  EXPECT_FALSE(store.Lookup({}, day(2024, 2, 1)));
  EXPECT_FALSE(fs::exists(folder / "rates.sqlite3"));
  EXPECT_EQ(log.Count(), 1U);
}

TEST(StoreFaultTest, TheFolderIsMadeForItsOwnerOnly) {
  TempDir dir;
  LogLines log;
  const fs::path folder = dir.path() / "cache" / "Zentora";
  Store store(options(folder / "rates.sqlite3", log));
  ASSERT_TRUE(store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91)));
  for (const fs::path& made : {folder, folder.parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U) << made;
  }
}

TEST(StoreFaultTest, AFullDiskLosesNoStoredRateAndIsOneLoggedFault) {
  TempDir dir;
  const fs::path file = dir.path() / "rates.sqlite3";
  {
    LogLines log;
    Store store(options(file, log));
    ASSERT_TRUE(store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91)));
  }
  const int status = inChild([&] {
    // Past the limit a write fails (EFBIG) instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    LogLines log;
    Store store(options(file, log));
    if (usdOf(store, day(2024, 2, 1)) != 91) {
      return 10;
    }
    const rlimit limit{.rlim_cur = static_cast<rlim_t>(fs::file_size(file)), .rlim_max = RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int failed = 0;
    for (int d = 2; d <= 28; ++d) {
      models::RateData data = document(day(2024, 2, d), 90 + d);
      for (int i = 0; i < 200; ++i) {
        data.AddRate({models::Currency("X" + std::to_string(i)), 10.5 + i, 1, data.Date});
      }
      failed += store.Save({}, day(2024, 2, d), data) ? 0 : 1;
    }
    if (failed == 0) {
      return 11;
    }
    return log.Count() == 1 ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  // The file is whole, with what it held.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  LogLines log;
  Store store(options(file, log));
  EXPECT_EQ(usdOf(store, day(2024, 2, 1)), 91);
  EXPECT_TRUE(damagedFiles(dir.path()).empty());
}

TEST(StoreFaultTest, WritersInProcessesLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "rates.sqlite3";
  std::vector<pid_t> children;
  constexpr int kProcesses = 4;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      LogLines log;
      Store store(options(file, log));
      int failed = 0;
      for (int d = 1 + p; d <= 28; d += kProcesses) {
        failed += store.Save({}, day(2024, 2, d), document(day(2024, 2, d), 90 + d)) ? 0 : 1;
      }
      ::_exit(failed == 0 && log.Count() == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  LogLines log;
  Store store(options(file, log));
  for (int d = 1; d <= 28; ++d) {
    EXPECT_EQ(usdOf(store, day(2024, 2, d)), 90 + d) << d;
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) {  // NOLINT(concurrency-mt-unsafe)
      old_ = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_, value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      ::unsetenv(name_);  // NOLINT(concurrency-mt-unsafe)
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultPathTest, TheCacheFolderByTheDesktopRules) {
  struct Case {
    std::optional<std::string> xdg;
    std::string want;
  };
  const ScopedEnv home("HOME", "/home/anna");
  for (const Case& c : {Case{"/var/cache/anna", "/var/cache/anna/Zentora/rates.sqlite3"},
                        Case{"/var/cache/anna/", "/var/cache/anna/Zentora/rates.sqlite3"},
                        Case{"relative/cache", "/home/anna/.cache/Zentora/rates.sqlite3"},
                        Case{"", "/home/anna/.cache/Zentora/rates.sqlite3"},
                        Case{std::nullopt, "/home/anna/.cache/Zentora/rates.sqlite3"}}) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    auto path = DefaultPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->string(), c.want);
  }
}

#endif

}  // namespace
}  // namespace zentora::store
