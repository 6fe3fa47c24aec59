// The rate store: the bank's final answers kept on disk for good, in an SQLite
// database that the window program and any number of command-line runs share.
// A document is kept whole, as the bank lists it: its date and, per currency,
// the nominal and value as decimal text, its id, numeric code, name and unit
// rate, in the bank's order (files of an older version may hold only the
// dollar's and the euro's rates of a day). A request is kept as the day
// asked for and the document that answered it. One currency's rates over
// periods are kept with the spans of days they cover. Nothing read back is
// trusted: it passes the same checks as a downloaded document, and what fails
// counts as not stored.
//
// The store never fails its caller: a file that is not a database (or not
// ours) is moved aside and a fresh one made; a store that cannot be opened or
// written, one made by a newer version of the program, or one in a folder or
// file that someone else may write to, is logged once per run and answers
// "not stored" from then on for as long as that lasts. The results say what
// happened for tests and tools.
//
// Opening reads only the header and the schema. The whole file is checked
// (PRAGMA quick_check) only when SQLite reports damage in a page it reads:
// checking ten years of documents takes tens of milliseconds, more than a
// command-line answer from the store may take in all, and a damaged page that
// is never read cannot give a wrong answer. Damage SQLite cannot see (a value
// changed into another valid text) is what the read-back checks are for.
//
// Thread-safe: one connection per Store, used under a mutex; the database
// file itself is safe for several processes at once (WAL journal, waits for a
// lock that end with the caller's context or the busy time limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "converter/converter.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"
#include "parser/dynamic.h"

struct sqlite3;

namespace zentora::store {

inline constexpr base::Kind ErrStoreUnavailable{"хранилище курсов недоступно"};
// Asked for a day or a period that is not stored, with the network not to be used.
inline constexpr base::Kind ErrNotStored{"курс на эту дату не сохранён"};

// The file name inside the program's cache folder.
inline constexpr std::string_view kFileName = "rates.sqlite3";
// The schema this program reads and writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 2;

// The store's file in the user's cache folder: $XDG_CACHE_HOME/Zentora or
// ~/.cache/Zentora on Linux, %LOCALAPPDATA%\Zentora on Windows. The folder is
// not made here.
base::Result<std::filesystem::path> DefaultPath();

// The store's file for the answers of the daily service at `bankURL`:
// DefaultPath for the bank's own address, and for any other (a test server,
// a mirror) a file of that address beside it ("rates-<hex>.sqlite3"), so that
// no other address's answers are ever read as the bank's own.
base::Result<std::filesystem::path> PathFor(std::string_view bankURL);

struct Options {
  std::filesystem::path path{};
  // How long one operation waits for another connection's lock.
  std::chrono::milliseconds busyTimeout{std::chrono::milliseconds(800)};
  // Where the run's one line about a fault goes; null for the process log.
  std::function<void(std::string_view)> log{};
  // The time in the name of a damaged file moved aside; null for the clock.
  std::function<std::chrono::system_clock::time_point()> now{};
};

class Store {
 public:
  explicit Store(Options options);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The document that answered `requested`'s day, dated in its zone: the
  // whole document when it is kept whole; else the rates an older version
  // kept of it (a Partial document, its reason ErrNotStored); nullopt when
  // nothing is kept, or what is kept fails a downloaded document's checks. An
  // error (already logged) when the store cannot be read.
  base::Result<std::optional<models::RatesDocument>> Lookup(const base::Context& ctx,
                                                            const models::Date& requested);
  // Keeps the whole `document` (whose date must not be after `requested`) as
  // the answer for `requested`'s day and for its own day, in one transaction
  // that replaces what was kept for that document. An error is already
  // logged.
  base::Status Save(const base::Context& ctx, const models::Date& requested,
                    const models::RatesDocument& document);
  // The currency codes of the newest whole document kept, in the bank's
  // order; empty when there is none or it fails the checks.
  base::Result<std::vector<std::string>> NewestCodes(const base::Context& ctx);

  // The currency's records over the query's period, when the whole period
  // lies within the days already kept for it; nullopt otherwise, or when a
  // record fails the dynamic document's checks.
  base::Result<std::optional<models::RateHistory>> LookupHistory(const base::Context& ctx,
                                                                 const models::HistoryQuery& query);
  // Keeps `history`'s records from its first day to `lastKept` (inclusive)
  // as everything there is for the currency in those days, replacing what was
  // kept for them; the days join the spans already kept. Nothing is kept
  // when `lastKept` is before the period's first day.
  base::Status SaveHistory(const base::Context& ctx, const models::RateHistory& history,
                           const models::CivilDay& lastKept);

 private:
  struct Statements;

  base::Status openLocked();
  base::Status openOnce(bool& damaged, bool& busy);
  // Brings an empty or older file to kSchemaVersion.
  base::Status upgradeLocked(bool& damaged, int& rc);
  void closeLocked();
  base::Status moveAside();
  // Runs `op` (which leaves SQLite's result code of a failure in its argument)
  // on the open store; a store found damaged on the way is replaced by a
  // fresh one and `op` runs once more.
  base::Status runLocked(const std::function<base::Status(int& rc)>& op);
  bool damageConfirmedLocked();
  // Runs `write` in one transaction that holds the write lock from its
  // start, on the open store as runLocked does.
  base::Status writeLocked(const std::function<base::Status(int& rc)>& write);
  // The document's row, made if new, and how many currencies it lists whole.
  base::Result<std::int64_t> putDocumentLocked(const models::Date& date, std::int64_t& listed, int& rc);
  base::Status clearDocumentLocked(std::int64_t id, std::int64_t listed, int& rc);
  base::Status putRequestsLocked(std::int64_t id, std::initializer_list<models::Date> days, int& rc);
  base::Status fault(const base::Error& err);
  static int onBusy(void* self, int count);

  Options options_;
  std::mutex mu_;  // guards everything below and the connection's whole use
  sqlite3* db_ = nullptr;
  Statements* statements_ = nullptr;
  bool logged_ = false;
  // The operation that holds the mutex: its context and when its waits for a lock end.
  const base::Context* opCtx_ = nullptr;
  base::Context::Clock::time_point opDeadline_;
};

namespace detail {

// The folder for the store, made like `mkdir -p` with owner-only rights for
// what it makes; refused when it is not a folder, or is not the user's alone
// (base::CheckPrivate). The store's file and journals there are checked the
// same way on every opening.
base::Status prepareFolder(const std::filesystem::path& dir);

}  // namespace detail
}  // namespace zentora::store
