#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <set>
#include <system_error>
#include <tuple>
#include <vector>

#include "bank/source.h"
#include "base/env.h"
#include "base/log.h"
#include "parser/numbers.h"
#include "parser/outline.h"

namespace zentora::store {
namespace {

namespace fs = std::filesystem;
using Clock = base::Context::Clock;

// The steps from an empty file to the current version, one per version: a
// fresh store runs them all, a store of an earlier version the ones after its
// own, in the one transaction that also looks at the version (openOnce). A
// version this program does not know (newer, or anything but ours and zero)
// is a file it cannot read, moved aside.
//
// Version 1:
//   documents: one bank document per day it states (DD.MM.YYYY, as the bank writes it);
//   rates:     its currencies, nominal and value as decimal text;
//   requests:  the day asked for and the document that answered it.
// Version 2 adds columns and tables only, so that a version-1 file of any size
// is brought up to date without rewriting a row, and its rows answer as before:
//   documents.listed: how many currencies the document lists when it is kept
//              whole (its rates rows are then all of them, numbered by
//              position from 0); 0 when only the converted currencies are kept;
//   rates.position, bank_id, num_code, name, unit_value: the rest of a whole
//              document's entry (the bank's order, its id, numeric code,
//              Russian name and VunitRate as decimal text); null elsewhere;
//   history:   one currency's records from the dynamic-rates service, by the
//              bank's id and the day (YYYY-MM-DD, so that text order is day order);
//   spans:     runs of days (first and last included) whose records for the
//              currency are all in history; spans that meet are joined.
constexpr std::array<std::string_view, kSchemaVersion> kSteps = {
    R"sql(
CREATE TABLE documents(
  id INTEGER PRIMARY KEY,
  day TEXT NOT NULL UNIQUE
);
CREATE TABLE rates(
  document INTEGER NOT NULL REFERENCES documents(id),
  code TEXT NOT NULL,
  nominal TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(document, code)
) WITHOUT ROWID;
CREATE TABLE requests(
  day TEXT PRIMARY KEY,
  document INTEGER NOT NULL REFERENCES documents(id)
) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql",
    R"sql(
ALTER TABLE documents ADD COLUMN listed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE rates ADD COLUMN position INTEGER;
ALTER TABLE rates ADD COLUMN bank_id TEXT;
ALTER TABLE rates ADD COLUMN num_code TEXT;
ALTER TABLE rates ADD COLUMN name TEXT;
ALTER TABLE rates ADD COLUMN unit_value TEXT;
CREATE TABLE history(
  bank_id TEXT NOT NULL,
  day TEXT NOT NULL,
  nominal TEXT NOT NULL,
  value TEXT NOT NULL,
  unit_value TEXT,
  PRIMARY KEY(bank_id, day)
) WITHOUT ROWID;
CREATE TABLE spans(
  bank_id TEXT NOT NULL,
  first TEXT NOT NULL,
  last TEXT NOT NULL,
  PRIMARY KEY(bank_id, first)
) WITHOUT ROWID;
PRAGMA user_version = 2;
)sql",
};

// The rates an older version kept of a day: the dollar's and the euro's only.
constexpr std::string_view kLookupSome =
    "SELECT d.day, r.code, r.nominal, r.value FROM requests q JOIN documents d ON d.id = q.document "
    "JOIN rates r ON r.document = d.id WHERE q.day = ?1 AND d.listed = 0";
constexpr std::string_view kPutDocument =
    "INSERT INTO documents(day) VALUES(?1) ON CONFLICT(day) DO UPDATE SET day = excluded.day "
    "RETURNING id, listed";
constexpr std::string_view kSetListed = "UPDATE documents SET listed = ?2 WHERE id = ?1";
constexpr std::string_view kClearRates = "DELETE FROM rates WHERE document = ?1";
constexpr std::string_view kPutListedRate =
    "INSERT INTO rates(document, code, nominal, value, position, bank_id, num_code, name, unit_value) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kPutRequest =
    "INSERT INTO requests(day, document) VALUES(?1, ?2) ON CONFLICT(day) DO UPDATE SET document = "
    "excluded.document";
// Both give the columns readWhole reads, in its order.
constexpr std::string_view kLookupWhole =
    "SELECT d.day, d.listed, r.position, r.bank_id, r.num_code, r.code, r.name, r.nominal, r.value, "
    "r.unit_value FROM requests q JOIN documents d ON d.id = q.document JOIN rates r ON r.document = d.id "
    "WHERE q.day = ?1 AND d.listed > 0 ORDER BY r.position";
// The day as YYYYMMDD orders the documents: a few thousand rows, read only
// for the shell's completion.
constexpr std::string_view kNewestWhole =
    "SELECT d.day, d.listed, r.position, r.bank_id, r.num_code, r.code, r.name, r.nominal, r.value, "
    "r.unit_value FROM documents d JOIN rates r ON r.document = d.id WHERE d.id = (SELECT id FROM documents "
    "WHERE listed > 0 ORDER BY substr(day, 7, 4) || substr(day, 4, 2) || substr(day, 1, 2) DESC LIMIT 1) "
    "ORDER BY r.position";
constexpr std::string_view kSpansAround =
    "SELECT first, last FROM spans WHERE bank_id = ?1 AND first <= ?2 AND last >= ?3";
constexpr std::string_view kHistory =
    "SELECT day, nominal, value, unit_value FROM history WHERE bank_id = ?1 AND day >= ?2 AND day <= ?3 "
    "ORDER BY day";
constexpr std::string_view kClearHistory =
    "DELETE FROM history WHERE bank_id = ?1 AND day >= ?2 AND day <= ?3";
constexpr std::string_view kPutHistory =
    "INSERT INTO history(bank_id, day, nominal, value, unit_value) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kDropSpan = "DELETE FROM spans WHERE bank_id = ?1 AND first = ?2";
constexpr std::string_view kPutSpan = "INSERT OR REPLACE INTO spans(bank_id, first, last) VALUES(?1, ?2, ?3)";

bool isDamage(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

base::Error sqlError(sqlite3* db, int rc, std::string_view what) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return base::Error::Plain(base::Format("%s: %s", what, message));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The schema version a store states (PRAGMA user_version); -1 when the text
// is no version at all.
int schemaVersion(std::string_view text) {
  int version = -1;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), version);
  return err == std::errc() && end == text.data() + text.size() && version >= 0 ? version : -1;
}

// A store of a later schema is another version's to read: an older program
// beside a newer one must not take it for damage and move it aside.
base::Error newerVersion(const fs::path& path, int version) {
  return base::Error::Plain(base::Format("%s создано более новой версией программы (версия схемы %d, эта читает %d)",
                                         utf8(path), version, kSchemaVersion));
}

// Where a damaged file goes: its name, "damaged-" and the UTC time.
std::string damagedSuffix(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(when - day)};
  std::array<char, 32> buf{};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): fixed-width digits, all integers
  std::snprintf(buf.data(), buf.size(), ".damaged-%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf.data();
}

class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(stmt_); }

  int Prepare(sqlite3* db, std::string_view sql) {
    return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_,
                              nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }
  void Bind(int at, std::string_view text) const {
    sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int at, std::int64_t value) const { sqlite3_bind_int64(stmt_, at, value); }
  void BindNull(int at) const { sqlite3_bind_null(stmt_, at); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string_view Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text),  // NOLINT: SQLite's bytes
                                              static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  // Made ready for the next use, its texts released.
  void Reset() const {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// The first column of the first row of `sql`, as text; empty when no row.
base::Result<std::string> queryText(sqlite3* db, std::string_view sql, int& rc) {
  Stmt stmt;
  rc = stmt.Prepare(db, sql);
  if (rc != SQLITE_OK) {
    return base::Fail(sqlError(db, rc, sql));
  }
  rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    std::string text(stmt.Text(0));
    rc = SQLITE_OK;
    return text;
  }
  if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
    return std::string();
  }
  return base::Fail(sqlError(db, rc, sql));
}

base::Status exec(sqlite3* db, std::string_view sql, int& rc) {
  rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return base::Fail(sqlError(db, rc, sql));
  }
  return base::Ok();
}

// Ends a transaction that failed: SQLite may have ended it already, and
// either way nothing more can be done about it here.
void rollback(sqlite3* db) {
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

struct Store::Statements {
  Stmt lookupSome, putDocument, setListed, clearRates, putListedRate, putRequest, lookupWhole, newestWhole,
      spansAround, history, clearHistory, putHistory, dropSpan, putSpan;

  int Prepare(sqlite3* db) {
    for (auto [stmt, sql] : {std::pair{&lookupSome, kLookupSome}, std::pair{&putDocument, kPutDocument},
                             std::pair{&setListed, kSetListed}, std::pair{&clearRates, kClearRates},
                             std::pair{&putListedRate, kPutListedRate}, std::pair{&putRequest, kPutRequest},
                             std::pair{&lookupWhole, kLookupWhole}, std::pair{&newestWhole, kNewestWhole},
                             std::pair{&spansAround, kSpansAround}, std::pair{&history, kHistory},
                             std::pair{&clearHistory, kClearHistory}, std::pair{&putHistory, kPutHistory},
                             std::pair{&dropSpan, kDropSpan}, std::pair{&putSpan, kPutSpan}}) {
      if (const int rc = stmt->Prepare(db, sql); rc != SQLITE_OK) {
        return rc;
      }
    }
    return SQLITE_OK;
  }
};

namespace detail {

base::Status prepareFolder(const fs::path& dir) {
  if (auto ok = base::MakeFolders(dir); !ok) {
    return ok;
  }
  return base::CheckPrivate(dir);
}

}  // namespace detail

base::Result<fs::path> PathFor(std::string_view bankURL) {
  auto path = DefaultPath();
  if (!path || bankURL == bank::kServiceURL) {
    return path;
  }
  // FNV-1a: a name that stays the same for the address from run to run.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : bankURL) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  std::array<char, 17> hex{};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): one integer, fixed width
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
  path->replace_filename("rates-" + std::string(hex.data()) + ".sqlite3");
  return path;
}

Store::Store(Options options) : options_(std::move(options)) {
  if (!options_.log) {
    options_.log = base::LogLine;
  }
  if (!options_.now) {
    options_.now = [] { return std::chrono::system_clock::now(); };
  }
}

Store::~Store() {
  const std::lock_guard lock(mu_);
  closeLocked();
}

void Store::closeLocked() {
  delete statements_;
  statements_ = nullptr;
  // The last connection to go folds the journal back into the file.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

int Store::onBusy(void* self, int count) {
  auto* s = static_cast<Store*>(self);
  const auto now = Clock::now();
  if (s->opCtx_ == nullptr || s->opCtx_->Done() || now >= s->opDeadline_) {
    return 0;
  }
  const Clock::duration step = std::chrono::milliseconds(std::min(count + 1, 10));
  s->opCtx_->WaitFor(std::min(step, s->opDeadline_ - now));
  return s->opCtx_->Done() ? 0 : 1;
}

base::Status Store::fault(const base::Error& err) {
  if (!logged_) {
    logged_ = true;
    options_.log(base::Format("хранилище курсов не используется: %w", err));
  }
  return base::Fail(base::Errorf("%w: %w", ErrStoreUnavailable, err));
}

base::Status Store::upgradeLocked(bool& damaged, int& rc) {
  // In one transaction that looks again: another program may be making or
  // upgrading the same file at this moment.
  if (auto ok = exec(db_, "BEGIN IMMEDIATE", rc); !ok) {
    return ok;
  }
  auto version = queryText(db_, "PRAGMA user_version", rc);
  auto tables = queryText(db_, "SELECT count(*) FROM sqlite_schema", rc);
  if (!version || !tables) {
    rollback(db_);
    return base::Fail(!version ? version.error() : tables.error());
  }
  const int from = schemaVersion(*version);
  if (from > kSchemaVersion) {
    rollback(db_);
    return base::Fail(newerVersion(options_.path, from));
  }
  if (from < 0) {
    rollback(db_);
    damaged = true;
    return base::Fail(base::Error::Plain("schema version " + *version + ", this program reads " +
                                         std::to_string(kSchemaVersion)));
  }
  if (from == 0 && *tables != "0") {
    rollback(db_);
    damaged = true;
    return base::Fail(base::Error::Plain("a database of another program"));
  }
  for (int step = from; step < kSchemaVersion; ++step) {
    if (auto ok = exec(db_, kSteps.at(static_cast<std::size_t>(step)), rc); !ok) {
      rollback(db_);
      // A step that finds tables not as it left them: our version number
      // over tables that are not ours.
      damaged = isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR;
      return ok;
    }
  }
  if (auto ok = exec(db_, "COMMIT", rc); !ok) {
    rollback(db_);
    return ok;
  }
  return base::Ok();
}

base::Status Store::openOnce(bool& damaged, bool& busy) {
  damaged = false;
  busy = false;
  if (auto ok = detail::prepareFolder(options_.path.parent_path()); !ok) {
    return ok;
  }
  // A file someone else may write to could hand this program rates of their
  // making, and a journal beside it is folded into the file for good.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path file = options_.path;
    file += suffix;
    if (std::error_code err; !fs::exists(file, err)) {
      continue;
    }
    if (auto ok = base::CheckPrivate(file); !ok) {
      return ok;
    }
  }
  int rc = sqlite3_open_v2(utf8(options_.path).c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  const auto isBusy = [](int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  };
  if (rc != SQLITE_OK) {
    damaged = isDamage(rc);
    busy = isBusy(rc);
    return base::Fail(sqlError(db_, rc, utf8(options_.path)));
  }
  sqlite3_busy_handler(db_, &Store::onBusy, this);
  const auto failed = [&](base::Error err) {
    damaged = damaged || isDamage(rc);
    busy = isBusy(rc);
    return base::Fail(std::move(err));
  };
  // Looked at before anything is set: a newer program's store is left as it is.
  auto version = queryText(db_, "PRAGMA user_version", rc);
  if (!version) {
    return failed(version.error());
  }
  if (const int found = schemaVersion(*version); found > kSchemaVersion) {
    return failed(newerVersion(options_.path, found));
  }
  // WAL lets the window read while a command-line run writes, and a write
  // cut short by the end of the process leaves the file as it was.
  if (auto mode = queryText(db_, "PRAGMA journal_mode=WAL", rc); !mode) {
    return failed(mode.error());
  }
  if (auto ok = exec(db_, "PRAGMA synchronous=NORMAL", rc); !ok) {
    return failed(ok.error());
  }
  if (*version != std::to_string(kSchemaVersion)) {
    if (auto ok = upgradeLocked(damaged, rc); !ok) {
      return failed(ok.error());
    }
  }
  auto statements = std::make_unique<Statements>();
  if (rc = statements->Prepare(db_); rc != SQLITE_OK) {
    // Our version number over tables that are not ours.
    damaged = isDamage(rc) || (rc & 0xFF) == SQLITE_ERROR;
    return base::Fail(sqlError(db_, rc, "prepare"));
  }
  statements_ = statements.release();
  return base::Ok();
}

base::Status Store::moveAside() {
  const fs::path dir = options_.path.parent_path();
  const std::string prefix = utf8(options_.path.filename()) + ".damaged-";
  std::error_code err;
  // Only the newest damaged file is kept: the older ones are of no more use.
  for (const auto& entry : fs::directory_iterator(dir, err)) {
    if (utf8(entry.path().filename()).starts_with(prefix)) {
      fs::remove(entry.path(), err);
    }
  }
  fs::path target = options_.path;
  target += damagedSuffix(options_.now());
  fs::rename(options_.path, target, err);
  if (err) {
    return base::Fail(base::Error::Plain(base::Format("rename %s: %s", utf8(options_.path), err.message())));
  }
  // A journal left beside the damaged file would be read into the fresh one.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path side = options_.path;
    side += suffix;
    fs::remove(side, err);
  }
  options_.log(base::Format("хранилище курсов повреждено, сохранено как %s; создано новое", utf8(target)));
  return base::Ok();
}

base::Status Store::openLocked() {
  if (db_ != nullptr) {
    return base::Ok();
  }
  bool damaged = false;
  bool busy = false;
  auto opened = openOnce(damaged, busy);
  // Another program making or opening the same file at the same moment can
  // answer "busy" where SQLite calls no busy handler (changing the journal
  // mode, the first look at a file being made): the opening is tried again
  // within the operation's own time.
  for (int tries = 0; !opened && busy && onBusy(this, tries) != 0; ++tries) {
    closeLocked();
    opened = openOnce(damaged, busy);
  }
  if (opened) {
    return opened;
  }
  closeLocked();
  if (!damaged) {
    return fault(opened.error());
  }
  if (auto moved = moveAside(); !moved) {
    return fault(base::Errorf("%w; %w", opened.error(), moved.error()));
  }
  opened = openOnce(damaged, busy);
  if (!opened) {
    closeLocked();
    return fault(opened.error());
  }
  return opened;
}

namespace {

// Holds the store's mutex for one operation and tells the busy handler whose
// operation it is.
class Operation {
 public:
  Operation(std::mutex& mu, const base::Context*& ctxSlot, Clock::time_point& deadlineSlot,
            const base::Context& ctx, std::chrono::milliseconds timeout)
      : lock_(mu), ctxSlot_(ctxSlot) {
    ctxSlot = &ctx;
    deadlineSlot = Clock::now() + timeout;
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() { ctxSlot_ = nullptr; }

 private:
  std::lock_guard<std::mutex> lock_;
  const base::Context*& ctxSlot_;
};

}  // namespace

bool Store::damageConfirmedLocked() {
  int rc = SQLITE_OK;
  auto check = queryText(db_, "PRAGMA quick_check", rc);
  return check ? *check != "ok" : isDamage(rc);
}

base::Status Store::runLocked(const std::function<base::Status(int& rc)>& op) {
  bool movedAside = false;
  while (true) {
    if (auto ok = openLocked(); !ok) {
      return ok;
    }
    int rc = SQLITE_OK;
    auto done = op(rc);
    if (done) {
      return done;
    }
    // SQLite finds damage only on the pages it reads: then the whole file is
    // checked, and a damaged one gives way to a fresh store that the
    // operation runs on once more.
    if (movedAside || !isDamage(rc) || !damageConfirmedLocked()) {
      return fault(done.error());
    }
    closeLocked();
    if (auto moved = moveAside(); !moved) {
      return fault(base::Errorf("%w; %w", done.error(), moved.error()));
    }
    movedAside = true;
  }
}

base::Status Store::writeLocked(const std::function<base::Status(int& rc)>& write) {
  return runLocked([&](int& rc) -> base::Status {
    // Taking the write lock at the start: a read turned into a write could not
    // wait for another writer and would fail at once.
    if (auto ok = exec(db_, "BEGIN IMMEDIATE", rc); !ok) {
      return ok;
    }
    auto written = write(rc);
    if (written) {
      written = exec(db_, "COMMIT", rc);
    }
    if (!written) {
      rollback(db_);
    }
    return written;
  });
}

base::Result<std::int64_t> Store::putDocumentLocked(const models::Date& date, std::int64_t& listed, int& rc) {
  const Stmt& stmt = statements_->putDocument;
  stmt.Bind(1, date.Day().Dotted());
  rc = sqlite3_step(stmt.get());
  const std::int64_t id = stmt.Int(0);
  listed = stmt.Int(1);
  if (rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt.get());
  }
  stmt.Reset();
  if (rc != SQLITE_DONE) {
    return base::Fail(sqlError(db_, rc, "document"));
  }
  return id;
}

base::Status Store::clearDocumentLocked(std::int64_t id, std::int64_t listed, int& rc) {
  for (const Stmt* stmt : {&statements_->setListed, &statements_->clearRates}) {
    stmt->Bind(1, id);
    if (stmt == &statements_->setListed) {
      stmt->Bind(2, listed);
    }
    rc = sqlite3_step(stmt->get());
    stmt->Reset();
    if (rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "rates"));
    }
  }
  return base::Ok();
}

base::Status Store::putRequestsLocked(std::int64_t id, std::initializer_list<models::Date> days, int& rc) {
  const Stmt& stmt = statements_->putRequest;
  for (const models::Date& day : days) {
    stmt.Bind(1, day.Day().Dotted());
    stmt.Bind(2, id);
    rc = sqlite3_step(stmt.get());
    stmt.Reset();
    if (rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "request"));
    }
  }
  return base::Ok();
}

namespace {

std::optional<models::CivilDay> parseISODay(std::string_view text) {
  models::CivilDay day;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  for (auto [from, to, field] :
       {std::tuple{0, 4, &day.year}, std::tuple{5, 7, &day.month}, std::tuple{8, 10, &day.day}}) {
    const char* first = text.data() + from;
    const char* last = text.data() + to;
    const auto [end, err] = std::from_chars(first, last, *field);
    if (err != std::errc() || end != last || *first == '+' || *first == '-') {
      return std::nullopt;
    }
  }
  if (!day.IsValid()) {
    return std::nullopt;
  }
  return day;
}

std::optional<std::string> optionalText(const Stmt& stmt, int column) {
  if (stmt.IsNull(column)) {
    return std::nullopt;
  }
  return std::string(stmt.Text(column));
}

// Reads a whole document's rows from `stmt` (the columns of kLookupWhole, in
// the bank's order), checked as ParseDocument checks a download: a real day
// (not after `requested`'s, when given), every currency the document counted
// and no other, each code and id once, each quote as the bank's. Leaves
// SQLite's code of the last step in `rc`; nullopt when the rows fail.
std::optional<models::RatesDocument> readWhole(const Stmt& stmt, models::Zone zone,
                                               const std::optional<models::Date>& requested, int& rc) {
  models::RatesDocument doc;
  std::int64_t listed = 0;
  std::set<std::string, std::less<>> ids;
  std::set<models::Currency> codes;
  bool valid = true;
  while (valid && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (doc.Rates.empty()) {
      const auto day = models::ParseDotted(stmt.Text(0));
      listed = stmt.Int(1);
      if (!day) {
        valid = false;
        break;
      }
      doc.Date = models::Date::StartOf(*day, zone);
      if (requested && doc.Date.instant() > requested->StartOfDay().instant()) {
        valid = false;
        break;
      }
    }
    auto currency = models::ParseCurrencyCode(stmt.Text(5));
    const std::string_view id = stmt.Text(3);
    auto quote = parser::ReadQuote(stmt.Text(5), stmt.Text(8), stmt.Text(7), optionalText(stmt, 9));
    valid = !stmt.IsNull(2) && stmt.Int(2) == static_cast<std::int64_t>(doc.Rates.size()) && currency &&
            parser::IsBankID(id) && quote && codes.insert(*currency).second && ids.emplace(id).second;
    if (valid) {
      doc.Rates.push_back(models::ListedRate{
          .ID = std::string(id),
          .NumCode = std::string(stmt.Text(4)),
          .Currency = std::move(*currency),
          .Name = std::string(stmt.Text(6)),
          .Nominal = quote->nominal,
          .Value = std::move(quote->value),
          .VunitRate = std::move(quote->unitRate),
      });
    }
  }
  if (!valid || listed <= 0 || doc.Rates.size() != static_cast<std::size_t>(listed)) {
    return std::nullopt;
  }
  return doc;
}

// Reads the rates an older version kept of a day (the columns of
// kLookupSome) as a document of those currencies alone, checked as readWhole
// checks a whole one; nullopt when there are none or they fail.
std::optional<models::RatesDocument> readSome(const Stmt& stmt, const models::Date& requested, int& rc) {
  models::RatesDocument doc;
  bool valid = true;
  while (valid && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (doc.Rates.empty()) {
      const auto day = models::ParseDotted(stmt.Text(0));
      valid = day.has_value();
      if (!valid) {
        break;
      }
      doc.Date = models::Date::StartOf(*day, requested.zone());
      valid = doc.Date.instant() <= requested.StartOfDay().instant();
    }
    auto currency = models::ParseCurrencyCode(stmt.Text(1));
    auto quote = parser::ReadQuote(stmt.Text(1), stmt.Text(3), stmt.Text(2));
    valid = valid && currency && quote && doc.Find(*currency) == nullptr;
    if (valid) {
      doc.Rates.push_back(models::ListedRate{.ID = "",
                                             .NumCode = "",
                                             .Currency = std::move(*currency),
                                             .Name = "",
                                             .Nominal = quote->nominal,
                                             .Value = std::move(quote->value),
                                             .VunitRate = std::nullopt});
    }
  }
  if (!valid || doc.Rates.empty()) {
    return std::nullopt;
  }
  doc.Partial = base::Errorf("%w: %s: only some currencies are kept", ErrNotStored, requested.Day().Dotted());
  return doc;
}

// The currencies whose kept periods cover the day of `requested`, as the
// bank's document of that day would quote them: for each, the latest record
// of its period up to that day, else the rate in force when the period began
// (the whole document that answered its first day). Only the currencies whose
// rate took effect on the latest of those days are given, so that the
// document is one day's; each is named as a whole document kept names it.
// A Partial document (ErrNotStored for any other currency), or nullopt.
base::Result<std::optional<models::RatesDocument>> readFromPeriods(sqlite3* db, const models::Date& requested,
                                                                   int& rc) {
  Stmt covering, record, atStart, naming;
  for (auto [stmt, sql] :
       {std::pair{
            &covering,
            std::string_view("SELECT s.bank_id, s.first, (SELECT max(h.day) FROM history h WHERE h.bank_id = "
                             "s.bank_id AND h.day >= s.first AND h.day <= ?1) FROM spans s WHERE s.first <= "
                             "?1 AND s.last >= ?1")},
        std::pair{&record,
                  std::string_view("SELECT nominal, value, unit_value FROM history WHERE bank_id = ?1 "
                                   "AND day = ?2")},
        std::pair{&atStart,
                  std::string_view("SELECT d.day, r.nominal, r.value, r.unit_value FROM requests q "
                                   "JOIN documents d ON d.id = q.document JOIN rates r ON r.document "
                                   "= d.id WHERE q.day = ?1 AND r.bank_id = ?2 AND d.listed > 0")},
        std::pair{&naming, std::string_view("SELECT code, num_code, name FROM rates WHERE bank_id = ?1 AND "
                                            "position IS NOT NULL LIMIT 1")}}) {
    if (rc = stmt->Prepare(db, sql); rc != SQLITE_OK) {
      return base::Fail(sqlError(db, rc, sql));
    }
  }
  struct Found {
    models::CivilDay effective;
    models::ListedRate rate;
  };
  std::vector<Found> found;
  const models::CivilDay day = requested.Day();
  covering.Bind(1, day.ISO());
  while ((rc = sqlite3_step(covering.get())) == SQLITE_ROW) {
    const std::string id(covering.Text(0));
    std::optional<models::CivilDay> effective;
    std::optional<parser::Quote> quote;
    const auto readQuote = [&](const Stmt& stmt, int from) {
      auto read = parser::ReadQuote(id, stmt.Text(from + 1), stmt.Text(from), optionalText(stmt, from + 2));
      if (read) {
        quote = std::move(*read);
      }
    };
    if (!covering.IsNull(2)) {
      effective = parseISODay(covering.Text(2));
      record.Bind(1, id);
      record.Bind(2, covering.Text(2));
      if (sqlite3_step(record.get()) == SQLITE_ROW) {
        readQuote(record, 0);
      }
      record.Reset();
    } else if (const auto first = parseISODay(covering.Text(1))) {
      atStart.Bind(1, first->Dotted());
      atStart.Bind(2, id);
      if (sqlite3_step(atStart.get()) == SQLITE_ROW) {
        const auto docDay = models::ParseDotted(atStart.Text(0));
        effective = docDay ? std::optional(*docDay) : std::nullopt;
        readQuote(atStart, 1);
      }
      atStart.Reset();
    }
    naming.Bind(1, id);
    if (effective && *effective <= day && quote && sqlite3_step(naming.get()) == SQLITE_ROW) {
      if (auto code = models::ParseCurrencyCode(naming.Text(0))) {
        found.push_back({*effective, models::ListedRate{.ID = id,
                                                        .NumCode = std::string(naming.Text(1)),
                                                        .Currency = std::move(*code),
                                                        .Name = std::string(naming.Text(2)),
                                                        .Nominal = quote->nominal,
                                                        .Value = std::move(quote->value),
                                                        .VunitRate = std::move(quote->unitRate)}});
      }
    }
    naming.Reset();
  }
  if (rc != SQLITE_DONE) {
    return base::Fail(sqlError(db, rc, "periods"));
  }
  rc = SQLITE_OK;
  if (found.empty()) {
    return std::optional<models::RatesDocument>();
  }
  const models::CivilDay latest =
      std::ranges::max_element(found, {}, [](const Found& f) { return f.effective; })->effective;
  models::RatesDocument doc;
  doc.Date = models::Date::StartOf(latest, requested.zone());
  for (Found& f : found) {
    if (f.effective == latest && doc.Find(f.rate.Currency) == nullptr) {
      doc.Rates.push_back(std::move(f.rate));
    }
  }
  doc.Partial = base::Errorf("%w: %s: only the currencies of kept periods", ErrNotStored, day.Dotted());
  return std::optional(std::move(doc));
}

}  // namespace

base::Result<std::optional<models::RatesDocument>> Store::Lookup(const base::Context& ctx,
                                                                 const models::Date& requested) {
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  std::optional<models::RatesDocument> found;
  auto read = runLocked([&](int& rc) -> base::Status {
    for (const Stmt* stmt : {&statements_->lookupWhole, &statements_->lookupSome}) {
      stmt->Bind(1, requested.Day().Dotted());
      found = stmt == &statements_->lookupWhole ? readWhole(*stmt, requested.zone(), requested, rc)
                                                : readSome(*stmt, requested, rc);
      stmt->Reset();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        found.reset();
        return base::Fail(sqlError(db_, rc, "lookup"));
      }
      if (found) {
        return base::Ok();
      }
    }
    auto periods = readFromPeriods(db_, requested, rc);
    if (!periods) {
      return base::Fail(periods.error());
    }
    found = std::move(*periods);
    return base::Ok();
  });
  if (!read) {
    return base::Fail(read.error());
  }
  return found;
}

base::Result<std::vector<std::string>> Store::NewestCodes(const base::Context& ctx) {
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  std::vector<std::string> codes;
  auto read = runLocked([&](int& rc) -> base::Status {
    const Stmt& stmt = statements_->newestWhole;
    const auto doc = readWhole(stmt, models::Zone::kUTC, std::nullopt, rc);
    stmt.Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "lookup"));
    }
    codes.clear();
    for (const models::ListedRate& rate : doc ? doc->Rates : std::vector<models::ListedRate>{}) {
      codes.push_back(rate.Currency.String());
    }
    return base::Ok();
  });
  if (!read) {
    return base::Fail(read.error());
  }
  return codes;
}

base::Status Store::Save(const base::Context& ctx, const models::Date& requested,
                         const models::RatesDocument& document) {
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  return writeLocked([&](int& rc) -> base::Status {
    const Statements& s = *statements_;
    std::int64_t listed = 0;
    auto id = putDocumentLocked(document.Date, listed, rc);
    if (!id) {
      return base::Fail(id.error());
    }
    if (auto ok = clearDocumentLocked(*id, static_cast<std::int64_t>(document.Rates.size()), rc); !ok) {
      return ok;
    }
    std::int64_t position = 0;
    for (const models::ListedRate& rate : document.Rates) {
      const Stmt& put = s.putListedRate;
      put.Bind(1, *id);
      put.Bind(2, rate.Currency.String());
      put.Bind(3, std::to_string(rate.Nominal));
      put.Bind(4, rate.Value.Text('.'));
      put.Bind(5, position++);
      put.Bind(6, rate.ID);
      put.Bind(7, rate.NumCode);
      put.Bind(8, rate.Name);
      if (rate.VunitRate) {
        put.Bind(9, rate.VunitRate->Text('.'));
      } else {
        put.BindNull(9);
      }
      rc = sqlite3_step(put.get());
      put.Reset();
      if (rc != SQLITE_DONE) {
        return base::Fail(sqlError(db_, rc, "rate"));
      }
    }
    return putRequestsLocked(*id, {requested, document.Date}, rc);
  });
}

base::Result<std::optional<models::RateHistory>> Store::LookupHistory(const base::Context& ctx,
                                                                      const models::HistoryQuery& query) {
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  const models::CivilDay first = query.From.Day();
  const models::CivilDay last = query.To.Day();
  std::optional<models::RateHistory> found;
  auto read = runLocked([&](int& rc) -> base::Status {
    found.reset();
    const Statements& s = *statements_;
    bool covered = false;
    s.spansAround.Bind(1, query.ID);
    s.spansAround.Bind(2, first.ISO());
    s.spansAround.Bind(3, last.ISO());
    while ((rc = sqlite3_step(s.spansAround.get())) == SQLITE_ROW) {
      const auto from = parseISODay(s.spansAround.Text(0));
      const auto to = parseISODay(s.spansAround.Text(1));
      covered = covered || (from && to && *from <= first && last <= *to);
    }
    s.spansAround.Reset();
    if (rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "spans"));
    }
    if (!covered) {
      return base::Ok();
    }
    models::RateHistory history{.ID = query.ID, .From = query.From, .To = query.To, .Rates = {}};
    bool valid = true;
    s.history.Bind(1, query.ID);
    s.history.Bind(2, first.ISO());
    s.history.Bind(3, last.ISO());
    while (valid && (rc = sqlite3_step(s.history.get())) == SQLITE_ROW) {
      const std::string_view dayText = s.history.Text(0);
      const auto day = parseISODay(dayText);
      auto quote =
          parser::ReadQuote(dayText, s.history.Text(2), s.history.Text(1), optionalText(s.history, 3));
      valid = day && quote && *day >= first && *day <= last &&
              (history.Rates.empty() || history.Rates.back().Date.Day() < *day);
      if (valid) {
        history.Rates.push_back(models::DatedRate{
            .Date = models::Date::StartOf(*day, query.From.zone()),
            .Nominal = quote->nominal,
            .Value = std::move(quote->value),
            .VunitRate = std::move(quote->unitRate),
        });
      }
    }
    s.history.Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "history"));
    }
    if (valid) {
      found = std::move(history);
    }
    return base::Ok();
  });
  if (!read) {
    return base::Fail(read.error());
  }
  return found;
}

base::Status Store::SaveHistory(const base::Context& ctx, const models::RateHistory& history,
                                const models::CivilDay& lastKept) {
  const models::CivilDay first = history.From.Day();
  if (lastKept < first) {
    return base::Ok();
  }
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  return writeLocked([&](int& rc) -> base::Status {
    const Statements& s = *statements_;
    const auto step = [&](const Stmt& stmt, std::string_view what) -> base::Status {
      rc = sqlite3_step(stmt.get());
      stmt.Reset();
      return rc == SQLITE_DONE ? base::Ok() : base::Fail(sqlError(db_, rc, what));
    };
    s.clearHistory.Bind(1, history.ID);
    s.clearHistory.Bind(2, first.ISO());
    s.clearHistory.Bind(3, lastKept.ISO());
    if (auto ok = step(s.clearHistory, "history"); !ok) {
      return ok;
    }
    for (const models::DatedRate& rate : history.Rates) {
      const models::CivilDay day = rate.Date.Day();
      if (day < first || lastKept < day) {
        continue;
      }
      s.putHistory.Bind(1, history.ID);
      s.putHistory.Bind(2, day.ISO());
      s.putHistory.Bind(3, std::to_string(rate.Nominal));
      s.putHistory.Bind(4, rate.Value.Text('.'));
      if (rate.VunitRate) {
        s.putHistory.Bind(5, rate.VunitRate->Text('.'));
      } else {
        s.putHistory.BindNull(5);
      }
      if (auto ok = step(s.putHistory, "history"); !ok) {
        return ok;
      }
    }
    // The new span joins every kept span it overlaps or meets; one that
    // cannot be read goes with them.
    models::CivilDay from = first;
    models::CivilDay to = lastKept;
    std::vector<std::string> joined;
    s.spansAround.Bind(1, history.ID);
    s.spansAround.Bind(2, models::AddDays(lastKept, 1).ISO());
    s.spansAround.Bind(3, models::AddDays(first, -1).ISO());
    while ((rc = sqlite3_step(s.spansAround.get())) == SQLITE_ROW) {
      joined.emplace_back(s.spansAround.Text(0));
      const auto spanFrom = parseISODay(s.spansAround.Text(0));
      const auto spanTo = parseISODay(s.spansAround.Text(1));
      if (spanFrom && spanTo && *spanFrom <= *spanTo) {
        from = std::min(from, *spanFrom);
        to = std::max(to, *spanTo);
      }
    }
    s.spansAround.Reset();
    if (rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "spans"));
    }
    for (const std::string& spanFirst : joined) {
      s.dropSpan.Bind(1, history.ID);
      s.dropSpan.Bind(2, spanFirst);
      if (auto ok = step(s.dropSpan, "spans"); !ok) {
        return ok;
      }
    }
    s.putSpan.Bind(1, history.ID);
    s.putSpan.Bind(2, from.ISO());
    s.putSpan.Bind(3, to.ISO());
    return step(s.putSpan, "spans");
  });
}

}  // namespace zentora::store
