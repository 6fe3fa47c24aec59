/*
 * Drives a store through Save and Lookup on real SQLite files in temporary folders, then checks
 * three outcomes: what can be read back, what the file holds, and how many lines were logged. Raw
 * SQLite connections play the outsider: they inspect columns, plant bad rows, change the schema
 * version or hold the write lock. Tests about what lasts close one store before opening the next,
 * so that the answers depend on the file. The log count separates a plain miss, which is silent,
 * from a fault, which is logged once however many calls meet it.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "base/io.h"
#include "base/testing/value_of.h"
#include "parser/xml.h"
#include "store/testing/store_testing.h"

namespace zentora::store {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using models::Zone;

// A real document of the bank, read as a download is.
models::RatesDocument realDocument(const std::string& name, const Date& requested) {
  std::ifstream in(std::string(ZENTORA_CBR_TESTDATA) + "/" + name, std::ios::binary);
  // The extra parentheses around the first iterator matter: without them the line would declare a
  // function named text.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::StringReader reader(std::move(text));
  auto data = parser::ParseDocument(reader, requested);
  if (!data) {
    // Thrown because a gtest ASSERT can only be used in a function returning void; gtest reports
    // the escaped exception as a failure of the calling test.
    throw std::runtime_error(data.error().Message());
  }
  return *data;
}

TEST(StoreTest, KeepsTheDocumentForTheDayAskedAndForItsOwnDay) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  const Date sunday = day(2024, 11, 10);
  // 10 November 2024 is a Sunday, and the document handed back for it is dated Saturday the 9th.
  // The day asked and the document's own day therefore differ, and both must lead to it.
  const models::RatesDocument saturday = realDocument("daily-2024-11-09.xml", sunday);
  {
    // The inner block destroys this store before the second one opens, so the later answers rest
    // on what reached the file.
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
    const models::RateData want = *parser::RatesOf(saturday);
    ASSERT_EQ(data.Rates.size(), want.Rates.size());
    // Together with the equal sizes above, finding every wanted currency means that neither side
    // has one the other lacks.
    for (const auto& [currency, rate] : want.Rates) {
      const models::ExchangeRate& got = data.Rates.at(currency);
      EXPECT_EQ(got.Rate, rate.Rate) << currency.String();
      EXPECT_EQ(got.Nominal, rate.Nominal);
      EXPECT_EQ(got.Date, day(2024, 11, 9));
    }
  }
  // Neither the day before nor a day after were answered.
  EXPECT_EQ(lookup(store, day(2024, 11, 8)), std::nullopt);
  // A lookup does not fall back to the nearest earlier document: the 11th stays empty although the
  // 10th is stored.
  EXPECT_EQ(lookup(store, day(2024, 11, 11)), std::nullopt);
  // Dates asked in UTC get the document dated in UTC.
  const auto utc = lookup(store, day(2024, 11, 10, Zone::kUTC));
  // The document was saved once, for a date not given in UTC, yet it comes back dated in UTC: the
  // zone of the answer follows the zone of the question.
  EXPECT_EQ(base::testing::ValueOf(utc)->Date, day(2024, 11, 9, Zone::kUTC));
  EXPECT_EQ(log.Count(), 0U);
}

TEST(StoreTest, KeepsValuesAsDecimalText) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  {
    Store store(options(file, log));
    models::RatesDocument data = document(day(2024, 11, 9), 97.8335, 105.451);
    addRate(data, "HUF", 25.9746, 100);
    ASSERT_TRUE(store.Save({}, day(2024, 11, 9), data));
  }
  // Read with plain SQLite, since the store's own reading would hide which type the columns were
  // given.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // typeof shows the storage class of the value itself. Text keeps 97.8335 digit for digit, where
  // a REAL column would hold the nearest binary fraction. The ORDER BY fixes the row order for the
  // whole-vector comparison below.
  ASSERT_EQ(sqlite3_prepare_v2(
                db, "SELECT code, typeof(nominal), nominal, typeof(value), value FROM rates ORDER BY code",
                -1, &stmt, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < 5; ++i) {
      // Copied into a string at once, because SQLite may free or reuse the column's text at the
      // next step.
      row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))) + (i < 4 ? " " : "");
    }
    rows.push_back(row);
  }
  // The statement goes first: sqlite3_close refuses with SQLITE_BUSY while a statement is still
  // open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"EUR text 1 text 105.451", "HUF text 100 text 25.9746",
                                            "USD text 1 text 97.8335"}));
}

TEST(StoreTest, ASavedAgainDocumentReplacesTheOldOne) {
  TempDir dir;
  LogLines log;
  Store store(options(dir.path() / "rates.sqlite3", log));
  models::RatesDocument first = document(day(2024, 11, 9), 97.8335);
  addRate(first, "GBP", 127.1444, 1);
  ASSERT_TRUE(store.Save({}, day(2024, 11, 10), first));
  // A different day asked, but the same document day, the 9th. The 10th was saved with 97.8335 and
  // must now give 98.5 as well, so days asked behave as references to one shared document and not
  // as copies of it.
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
  // Each statement spoils one thing in a good document. 2147483648 is one more than a 32-bit int
  // holds, 1e400 is beyond a double, and 31.02.2024 has the right form but is no date. 11.11.2024
  // is a day later than the 10th that is asked for. The EUR case leaves the dollar intact and
  // still expects nothing: one bad rate rejects the whole document.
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
    // Changed through another connection while the store stays open, so the lookup that follows
    // has to see the file as it is now.
    rawExec(file, c.sql);
    EXPECT_EQ(lookup(store, day(2024, 11, 10)), std::nullopt);
    ASSERT_TRUE(store.Save({}, day(2024, 11, 10), document(day(2024, 11, 9), 97.8335)));
    EXPECT_EQ(usdOf(store, day(2024, 11, 10)), 97.8335);
    // Rows that fail the checks count as a miss, not as a fault of the store, so nothing is
    // logged.
    EXPECT_EQ(log.Count(), 0U);
  }
}

// A file that cannot be opened reads as an empty string, the same as a file of zero length.
std::string readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// Builds a store of 28 days in February 2024, each with 40 extra rates so that the file spans
// several pages, and returns its bytes. The dollar is 90 plus the day, which callers rely on. It
// leaves valid.sqlite3 behind in the folder, beside whatever the caller puts there.
std::string validStoreBytes(const fs::path& dir) {
  const fs::path file = dir / "valid.sqlite3";
  {
    LogLines log;
    Store store(options(file, log));
    for (int d = 1; d <= 28; ++d) {
      models::RatesDocument data = document(day(2024, 2, d), 90 + d);
      for (int i = 0; i < 40; ++i) {
        addRate(data, extraCode(i).c_str(), 10.5 + i, 1);
      }
      EXPECT_TRUE(store.Save({}, day(2024, 2, d), data));
    }
  }
  // Read only after the block has closed the store: SQLite folds a write-ahead log into the main
  // file when the last connection closes, and pages still in the log would be absent from these
  // bytes.
  return readBytes(file);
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
  // The cases below cut or overwrite from offset 4096, the end of the first page, so there must be
  // real content beyond it.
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
         // SQLite's file header is the first 100 bytes and stays intact, so the file still looks
         // like a database. The 400 bytes replaced are the start of the schema table's page right
         // behind it.
         bytes.replace(100, 400, std::string(400, '\xff'));
         writeBytes(f, bytes);
       },
       true},
      {"another program's database",
       [](const fs::path& f) { rawExec(f, "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT)"); }, true},
      {"our version over other tables",
       [](const fs::path& f) { rawExec(f, "CREATE TABLE notes(id INTEGER); PRAGMA user_version = 1"); },
       true},
      // Header and schema intact: opening goes well, and the damage shows
      // only in the pages the first lookup or write reads.
      {"data pages overwritten",
       [&](const fs::path& f) {
         std::string bytes = valid;
         // Keeps the first page, which holds the header and the start of the schema, and fills
         // everything after it.
         bytes.replace(4096, bytes.size() - 4096, std::string(bytes.size() - 4096, '\xa5'));
         writeBytes(f, bytes);
       },
       true},
  };
  for (const Case& c : cases) {
    // Damage can be met first by a lookup or by a save, and recovery has to work from both, so
    // each case runs twice on a new folder.
    for (const bool writeFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (writeFirst ? ", written first" : ", read first"));
      TempDir dir;
      LogLines log;
      const fs::path file = dir.path() / "rates.sqlite3";
      c.make(file);
      // An older damaged file goes: only the newest is kept.
      writeBytes(dir.path() / "rates.sqlite3.damaged-20200101T000000Z", "old");
      Store store(options(file, log));
      if (!writeFirst) {
        // Not an error but a plain miss: by the time the lookup returns, the fresh store has taken
        // over, and it is empty.
        EXPECT_EQ(lookup(store, day(2024, 2, 3)), std::nullopt);
      }
      // The write that met the damage is not lost: it goes into the fresh store.
      ASSERT_TRUE(store.Save({}, day(2024, 2, 3), document(day(2024, 2, 3), 93.5)));
      EXPECT_EQ(usdOf(store, day(2024, 2, 3)), 93.5);
      EXPECT_EQ(lookup(store, day(2024, 2, 4)), std::nullopt);
      const auto damaged = damagedFiles(dir.path());
      // One file in both outcomes, for different reasons: a move adds a new damaged file and drops
      // the one from 2020, while the zero length case moves nothing and leaves the old one in
      // place.
      ASSERT_EQ(damaged.size(), 1U);
      if (c.movedAside) {
        EXPECT_NE(damaged[0].filename().string(), "rates.sqlite3.damaged-20200101T000000Z");
        EXPECT_EQ(log.Count(), 1U);
      } else {
        EXPECT_EQ(log.Count(), 0U);
      }
    }
  }
}

// An older program beside a newer one (the command line of one version, the
// window of the next) must not destroy the newer one's store: it runs as
// without a store, says why once, and leaves every byte where it was.
TEST(StoreTest, ANewerProgramsStoreIsLeftAlone) {
  TempDir dir;
  const fs::path file = dir.path() / "rates.sqlite3";
  writeBytes(file, validStoreBytes(dir.path()));
  // Its own journal mode, which opening must not change either.
  rawExec(file, "PRAGMA journal_mode=DELETE; PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
  // Taken after the journal mode and version were changed, so the comparison at the end covers
  // both settings.
  const std::string before = readBytes(file);
  writeBytes(dir.path() / "rates.sqlite3.damaged-20200101T000000Z", "old");
  // The second run shows that the first left nothing behind that changes the outcome. Within a run
  // both calls fail, but the log gets one line.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    LogLines log;
    Store store(options(file, log));
    const auto found = store.Lookup({}, day(2024, 2, 5));
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().Is(ErrStoreUnavailable));
    const auto saved = store.Save({}, day(2024, 2, 3), document(day(2024, 2, 3), 93.5));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(ErrStoreUnavailable));
    ASSERT_EQ(log.Count(), 1U);
    // The text sought is Russian for "by a newer version".
    EXPECT_NE(log.lines->front().find("более новой версией"), std::string::npos) << log.lines->front();
  }
  // SQLite records write-ahead logging in the file header, so merely switching the journal mode on
  // opening would already make the bytes differ.
  EXPECT_EQ(readBytes(file), before);
  EXPECT_EQ(damagedFiles(dir.path()),
            std::vector<fs::path>{dir.path() / "rates.sqlite3.damaged-20200101T000000Z"});
  // The newer program reads it as before.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM documents", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 28);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(StoreTest, TheDamagedFileIsNamedWithTheTimeOfTheMove) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  writeBytes(file, std::string(5000, 'x'));
  Options o = options(file, log);
  // A fixed clock makes the name predictable. 7 March 2025, 13:05:09 gives 20250307T130509Z, with
  // single-digit month, day, minute and second padded to two places.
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
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything, and holds it until the
  // COMMIT below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int d = 2; d <= 4; ++d) {
    auto saved = store.Save({}, day(2024, 2, d), document(day(2024, 2, d), 90 + d));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(ErrStoreUnavailable));
  }
  // Reading goes on beside a writer.
  EXPECT_EQ(usdOf(store, day(2024, 2, 1)), 91);
  // Three saves failed, one line was logged.
  EXPECT_EQ(log.Count(), 1U);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // The same Store object works again once the lock is gone: running out of time on a lock does
  // not shut the store for good.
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
  // The cancellation has to come from a second thread, because Save blocks this one for as long as
  // the lock is held.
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

// Closing the window cancels the calls in flight: writes waiting for another
// program's lock give up at once (the time limit here is an hour, so only the
// cancellation can end them), the rest finish, and the file is whole, with
// every write that was reported done.
TEST(StoreTest, WritesCancelledOnTheWayEndAndLeaveAWholeFile) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  std::vector<int> saved;
  {
    Store store(options(file, log, std::chrono::hours(1)));
    ASSERT_TRUE(store.Save({}, day(2024, 1, 1, Zone::kUTC), document(day(2024, 1, 1, Zone::kUTC), 90)));
    const auto [ctx, cancel] = base::WithCancel({});
    std::mutex mu;
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    writers.reserve(2);
    for (int t = 0; t < 2; ++t) {
      writers.emplace_back([&, t, closing = ctx] {
        for (int d = t; d < 300 && !closing.Done(); d += 2) {
          // Starts at 2 January for d = 0, so the document saved above for the 1st is never
          // overwritten. UTC has no clock changes, so steps of 24 hours always land on midnight.
          const Date date = day(2024, 1, 1, Zone::kUTC) + std::chrono::hours(24 * (d + 1));
          if (store.Save(closing, date, document(date, 90 + (d % 50)))) {
            // Both writers append to the same vector; done is atomic and needs no lock.
            const std::lock_guard lock(mu);
            saved.push_back(d);
          }
          ++done;
        }
      });
    }
    // Lets 20 saves end before the lock is taken, so the cancellation arrives with documents
    // already stored.
    while (done < 20) {
      std::this_thread::yield();
    }
    // Another program takes the write lock; then the window closes.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    // A writer may hold the lock at this moment, so this connection waits for its turn instead of
    // failing at once.
    sqlite3_busy_timeout(other, 60000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    cancel();
    // Joined while the other connection still holds the lock. Committing first would let waiting
    // saves succeed, and the test would no longer show that cancellation ends them.
    for (auto& w : writers) {
      w.join();
    }
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  Store store(options(file, log));
  // The 20 attempts counted before the lock was taken must all have succeeded.
  ASSERT_GE(saved.size(), 20U);
  // Only saves reported as done are checked; nothing is asserted about those that were cancelled.
  for (const int d : saved) {
    EXPECT_EQ(usdOf(store, day(2024, 1, 1, Zone::kUTC) + std::chrono::hours(24 * (d + 1))), 90 + (d % 50))
        << d;
  }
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
      // Threads 0 and 2 share one store, 1 and 3 the other, so writers compete both inside one
      // Store object and between two. Steps of 4 from 1 + t give each thread seven days of its
      // own, together all 28.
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
    // Read through the first store alone, so the 14 days written by the second must be visible to
    // it.
    EXPECT_EQ(usdOf(first, day(2024, 2, d)), 90 + d) << d;
  }
  EXPECT_EQ(log.Count(), 0U);
}

}  // namespace
}  // namespace zentora::store
