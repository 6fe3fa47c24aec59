#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "parser/numbers.h"

namespace zentora::store {
namespace {

namespace fs = std::filesystem;
using Clock = base::Context::Clock;

// Version 1. A later version adds its steps after these and a migration from
// each earlier version in openOnce; a version this program does not know
// (newer, or anything but ours and zero) is a file it cannot read, moved aside.
//   documents: one bank document per day it states (DD.MM.YYYY, as the bank writes it);
//   rates:     its currencies, nominal and value as decimal text;
//   requests:  the day asked for and the document that answered it.
constexpr std::string_view kSchema = R"sql(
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
)sql";

constexpr std::string_view kLookup =
    "SELECT d.day, r.code, r.nominal, r.value FROM requests q JOIN documents d ON d.id = q.document "
    "JOIN rates r ON r.document = d.id WHERE q.day = ?1";
constexpr std::string_view kPutDocument =
    "INSERT INTO documents(day) VALUES(?1) ON CONFLICT(day) DO UPDATE SET day = excluded.day RETURNING id";
constexpr std::string_view kClearRates = "DELETE FROM rates WHERE document = ?1";
constexpr std::string_view kPutRate =
    "INSERT INTO rates(document, code, nominal, value) VALUES(?1, ?2, ?3, ?4)";
constexpr std::string_view kPutRequest =
    "INSERT INTO requests(day, document) VALUES(?1, ?2) ON CONFLICT(day) DO UPDATE SET document = "
    "excluded.document";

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
  Stmt lookup, putDocument, clearRates, putRate, putRequest;

  int Prepare(sqlite3* db) {
    for (auto [stmt, sql] : {std::pair{&lookup, kLookup}, std::pair{&putDocument, kPutDocument},
                             std::pair{&clearRates, kClearRates}, std::pair{&putRate, kPutRate},
                             std::pair{&putRequest, kPutRequest}}) {
      if (const int rc = stmt->Prepare(db, sql); rc != SQLITE_OK) {
        return rc;
      }
    }
    return SQLITE_OK;
  }
};

namespace detail {

std::string decimalText(double value) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  return {buf.data(), res.ptr};
}

}  // namespace detail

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

base::Status Store::openOnce(bool& damaged, bool& busy) {
  damaged = false;
  busy = false;
  if (auto ok = detail::prepareFolder(options_.path.parent_path()); !ok) {
    return ok;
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
    damaged = isDamage(rc);
    busy = isBusy(rc);
    return base::Fail(std::move(err));
  };
  // WAL lets the window read while a command-line run writes, and a write
  // cut short by the end of the process leaves the file as it was.
  if (auto mode = queryText(db_, "PRAGMA journal_mode=WAL", rc); !mode) {
    return failed(mode.error());
  }
  if (auto ok = exec(db_, "PRAGMA synchronous=NORMAL", rc); !ok) {
    return failed(ok.error());
  }
  auto version = queryText(db_, "PRAGMA user_version", rc);
  if (!version) {
    return failed(version.error());
  }
  if (*version == "0") {
    // Made in one transaction that looks again: another program may be making it too.
    if (auto ok = exec(db_, "BEGIN IMMEDIATE", rc); !ok) {
      return failed(ok.error());
    }
    version = queryText(db_, "PRAGMA user_version", rc);
    auto tables = queryText(db_, "SELECT count(*) FROM sqlite_schema", rc);
    if (!version || !tables) {
      rollback(db_);
      return failed(!version ? version.error() : tables.error());
    }
    if (*version == "0" && *tables != "0") {
      rollback(db_);
      damaged = true;
      return base::Fail(base::Error::Plain("a database of another program"));
    }
    if (*version == "0") {
      if (auto ok = exec(db_, kSchema, rc); !ok) {
        rollback(db_);
        return failed(ok.error());
      }
    }
    if (auto ok = exec(db_, "COMMIT", rc); !ok) {
      rollback(db_);
      return failed(ok.error());
    }
    version = std::to_string(kSchemaVersion);
  }
  if (*version != std::to_string(kSchemaVersion)) {
    damaged = true;
    return base::Fail(base::Error::Plain("schema version " + *version + ", this program reads " +
                                         std::to_string(kSchemaVersion)));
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

base::Result<std::optional<converter::RatesPtr>> Store::Lookup(const base::Context& ctx,
                                                               const models::Date& requested) {
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  std::optional<converter::RatesPtr> found;
  auto read = runLocked([&](int& rc) -> base::Status {
    found.reset();
    const Stmt& stmt = statements_->lookup;
    stmt.Bind(1, requested.Day().Dotted());
    models::RateData data;
    bool valid = true;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (data.Date.IsZero()) {
        // Checked as the bank's own document is: a real day, not after the one asked for.
        const auto day = models::ParseDotted(stmt.Text(0));
        if (!day) {
          valid = false;
          break;
        }
        data.Date = models::Date::StartOf(*day, requested.zone());
        if (data.Date.instant() > requested.StartOfDay().instant()) {
          valid = false;
          break;
        }
      }
      auto currency = models::ParseCurrency(stmt.Text(1));
      if (!currency) {
        continue;  // kept, but not a currency this program converts
      }
      auto nominal = parser::detail::parseNominal(stmt.Text(2));
      auto value = parser::detail::parseRate(stmt.Text(3));
      if (!nominal || !value) {
        valid = false;
        break;
      }
      data.AddRate(models::ExchangeRate{*currency, *value, *nominal, data.Date});
    }
    stmt.Reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      return base::Fail(sqlError(db_, rc, "lookup"));
    }
    if (valid && !data.Rates.empty()) {
      found = std::make_shared<const models::RateData>(std::move(data));
    }
    return base::Ok();
  });
  if (!read) {
    return base::Fail(read.error());
  }
  return found;
}

base::Status Store::Save(const base::Context& ctx, const models::Date& requested,
                         const models::RateData& document) {
  const Operation op(mu_, opCtx_, opDeadline_, ctx, options_.busyTimeout);
  return runLocked([&](int& rc) -> base::Status {
    // Taking the write lock at the start: a read turned into a write could not
    // wait for another writer and would fail at once.
    if (auto ok = exec(db_, "BEGIN IMMEDIATE", rc); !ok) {
      return ok;
    }
    const auto write = [&]() -> base::Status {
      const Statements& s = *statements_;
      s.putDocument.Bind(1, document.Date.Day().Dotted());
      rc = sqlite3_step(s.putDocument.get());
      const std::int64_t id = sqlite3_column_int64(s.putDocument.get(), 0);
      if (rc == SQLITE_ROW) {
        rc = sqlite3_step(s.putDocument.get());
      }
      s.putDocument.Reset();
      if (rc != SQLITE_DONE) {
        return base::Fail(sqlError(db_, rc, "document"));
      }
      s.clearRates.Bind(1, id);
      rc = sqlite3_step(s.clearRates.get());
      s.clearRates.Reset();
      if (rc != SQLITE_DONE) {
        return base::Fail(sqlError(db_, rc, "rates"));
      }
      for (const auto& [currency, rate] : document.Rates) {
        s.putRate.Bind(1, id);
        s.putRate.Bind(2, currency.String());
        s.putRate.Bind(3, std::to_string(rate.Nominal));
        s.putRate.Bind(4, detail::decimalText(rate.Rate));
        rc = sqlite3_step(s.putRate.get());
        s.putRate.Reset();
        if (rc != SQLITE_DONE) {
          return base::Fail(sqlError(db_, rc, "rate"));
        }
      }
      for (const models::Date& day : {requested, document.Date}) {
        s.putRequest.Bind(1, day.Day().Dotted());
        s.putRequest.Bind(2, id);
        rc = sqlite3_step(s.putRequest.get());
        s.putRequest.Reset();
        if (rc != SQLITE_DONE) {
          return base::Fail(sqlError(db_, rc, "request"));
        }
      }
      return exec(db_, "COMMIT", rc);
    };
    auto written = write();
    if (!written) {
      rollback(db_);
    }
    return written;
  });
}

}  // namespace zentora::store
