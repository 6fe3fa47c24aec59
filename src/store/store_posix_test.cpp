#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "base/env.h"
#include "store/store.h"
#include "store/testing/store_testing.h"

namespace zentora::store {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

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

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

TEST(StoreFaultTest, AReadOnlyFolderIsOneLoggedFault) {
  TempDir dir;
  const fs::path folder = dir.path() / "Zentora";
  fs::create_directories(folder);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  // Root may write anywhere: then the store runs as a plain user.
  const int status = inChild([&] {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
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
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(folder / "rates.sqlite3"));
}

TEST(StoreFaultTest, AFolderOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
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

// Whoever else may write into the store's folder or its files could put rates
// of their making there (a journal beside the file is folded into it for
// good): such a store is not used, with one line saying why, and the file is
// left as it is. Read-only rights for others are fine. Giving a file to
// another user takes root's rights: those cases run only as root.
TEST(StoreFaultTest, AStoreSomeoneElseMayWriteIsNotUsed) {
  constexpr const char* kWritable = " is writable by other users";
  constexpr const char* kOthers = " belongs to another user";
  struct Case {
    const char* name;
    const char* target;  // in the store's folder; empty for the folder itself
    mode_t mode;
    bool othersOwn;
    const char* refused;  // the reason logged; null when the store is used
  };
  const Case cases[] = {
      {"folder 0700", "", 0700, false, nullptr},
      {"folder 0755", "", 0755, false, nullptr},
      {"folder 0770", "", 0770, false, kWritable},
      {"folder 2770", "", 02770, false, kWritable},
      {"folder 0730", "", 0730, false, kWritable},
      {"folder 0703", "", 0703, false, kWritable},
      {"folder 1777", "", 01777, false, kWritable},
      {"file 0644", "rates.sqlite3", 0644, false, nullptr},
      {"file 0664", "rates.sqlite3", 0664, false, kWritable},
      {"file 0602", "rates.sqlite3", 0602, false, kWritable},
      {"write-ahead log 0600", "rates.sqlite3-wal", 0600, false, nullptr},
      {"write-ahead log 0660", "rates.sqlite3-wal", 0660, false, kWritable},
      {"shared memory 0666", "rates.sqlite3-shm", 0666, false, kWritable},
      {"rollback journal 0622", "rates.sqlite3-journal", 0622, false, kWritable},
      {"another user's folder", "", 0700, true, kOthers},
      {"another user's file", "rates.sqlite3", 0600, true, kOthers},
      {"another user's write-ahead log", "rates.sqlite3-wal", 0600, true, kOthers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.othersOwn && ::geteuid() != 0) {
      continue;
    }
    TempDir dir;
    const fs::path folder = dir.path() / "Zentora";
    const fs::path file = folder / "rates.sqlite3";
    {
      LogLines log;
      Store store(options(file, log));
      ASSERT_TRUE(store.Save({}, day(2024, 2, 1), document(day(2024, 2, 1), 91)));
    }
    const fs::path target = *c.target != '\0' ? folder / c.target : folder;
    if (!fs::exists(target)) {
      std::ofstream(target).close();  // an empty journal, harmless but for its rights
    }
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    if (c.othersOwn) {
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    const std::string before = readAll(file);
    LogLines log;
    Store store(options(file, log));
    if (c.refused == nullptr) {
      EXPECT_EQ(usdOf(store, day(2024, 2, 1)), 91);
      EXPECT_TRUE(store.Save({}, day(2024, 2, 2), document(day(2024, 2, 2), 92)));
      EXPECT_EQ(log.Count(), 0U);
      continue;
    }
    const auto found = store.Lookup({}, day(2024, 2, 1));
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().Is(ErrStoreUnavailable));
    EXPECT_FALSE(store.Save({}, day(2024, 2, 2), document(day(2024, 2, 2), 92)));
    ASSERT_EQ(log.Count(), 1U);
    EXPECT_NE(log.lines->front().find(target.string() + c.refused), std::string::npos) << log.lines->front();
    EXPECT_EQ(readAll(file), before);
  }
}

// Two real users: in a folder its group may write to, a second user (a child
// process that has become nobody, of the folder's group) swaps the store for
// one of their own making, with the dollar at 197,8538. The owner's program
// does not answer from it.
TEST(StoreFaultTest, AStoreSwappedByAnotherUserIsNotRead) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can act as a second user";
  }
  TempDir dir;
  const fs::path folder = dir.path() / "Zentora";
  const fs::path file = folder / "rates.sqlite3";
  {
    LogLines log;
    Store store(options(file, log));
    ASSERT_TRUE(store.Save({}, day(2024, 11, 8), document(day(2024, 11, 8), 98.1)));
  }
  ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), kNobody), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string original = readAll(file);
  const int swapped = inChild([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      return 10;
    }
    const fs::path theirs = folder / "theirs.sqlite3";
    std::ofstream(theirs, std::ios::binary) << original;
    rawExec(theirs, "UPDATE rates SET value = '197.8538' WHERE code = 'USD'");
    return ::rename(theirs.c_str(), file.c_str()) == 0 ? 0 : 11;
  });
  ASSERT_EQ(swapped, 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, kNobody);
  LogLines log;
  Store store(options(file, log));
  const auto found = store.Lookup({}, day(2024, 11, 8));
  ASSERT_FALSE(found) << "answered from another user's store";
  EXPECT_TRUE(found.error().Is(ErrStoreUnavailable));
  ASSERT_EQ(log.Count(), 1U);
  EXPECT_NE(log.lines->front().find("writable by other users"), std::string::npos) << log.lines->front();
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
      models::RatesDocument data = document(day(2024, 2, d), 90 + d);
      for (int i = 0; i < 200; ++i) {
        addRate(data, extraCode(i).c_str(), 10.5 + i, 1);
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
    std::optional<std::string> home;
    std::optional<std::string> xdg;
    std::optional<std::string> want;  // none: no store
  };
  const std::string system = base::HomeFromSystem().value_or("/");
  const Case cases[] = {
      {"/home/anna", "/var/cache/anna", "/var/cache/anna/Zentora/rates.sqlite3"},
      {"/home/anna", "/var/cache/anna/", "/var/cache/anna/Zentora/rates.sqlite3"},
      {"/home/anna", "relative/cache", "/home/anna/.cache/Zentora/rates.sqlite3"},
      {"/home/anna", "", "/home/anna/.cache/Zentora/rates.sqlite3"},
      {"/home/anna", std::nullopt, "/home/anna/.cache/Zentora/rates.sqlite3"},
      // A relative home would put the store under whatever folder the program starts in.
      {"rel", std::nullopt, std::nullopt},
      {"./anna", "relative/cache", std::nullopt},
      {"rel", "/var/cache/anna", "/var/cache/anna/Zentora/rates.sqlite3"},
      // No home in the environment: the user database's.
      {"", std::nullopt, system + "/.cache/Zentora/rates.sqlite3"},
      {std::nullopt, std::nullopt, system + "/.cache/Zentora/rates.sqlite3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + ", " + c.xdg.value_or("(unset)"));
    const ScopedEnv home("HOME", c.home);
    const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    auto path = DefaultPath();
    if (!c.want) {
      ASSERT_FALSE(path);
      EXPECT_NE(path.error().Message().find("$HOME is not an absolute path"), std::string::npos)
          << path.error().Message();
      continue;
    }
    ASSERT_TRUE(path) << path.error().Message();
    EXPECT_EQ(path->string(), fs::path(*c.want).lexically_normal().string());
  }
}

}  // namespace
}  // namespace zentora::store
