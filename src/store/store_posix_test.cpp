#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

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

}  // namespace
}  // namespace zentora::store
