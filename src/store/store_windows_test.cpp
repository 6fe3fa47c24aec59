/*
 * Checks DefaultPath while LOCALAPPDATA is changed for the length of one test: with a Cyrillic
 * folder, a saved rate must be read back from the file there; with no value, there must be no
 * path.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "store/store.h"
#include "store/testing/store_testing.h"

namespace zentora::store {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)

class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const std::wstring& value) {
    // Copied before the write below, which may invalidate the pointer _wgetenv returned.
    if (const wchar_t* old = _wgetenv(L"LOCALAPPDATA")) {
      old_ = old;
    }
    _wputenv_s(L"LOCALAPPDATA", value.c_str());
  }
  // Setting an empty value removes the variable, so one that was unset before ends up unset again.
  ~ScopedLocalAppData() { _wputenv_s(L"LOCALAPPDATA", old_.c_str()); }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  std::wstring old_;
};

// A user name outside the system's code page must reach the file whole: the
// folder is read in UTF-16 and handed to SQLite in UTF-8.
TEST(StoreWindowsTest, TheStoreLivesInACyrillicLocalAppData) {
  TempDir dir;
  const fs::path local = dir.path() / L"Пользователь" / L"AppData" / L"Local";
  const ScopedLocalAppData env(local.wstring());
  auto path = DefaultPath();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, local / L"Zentora" / L"rates.sqlite3");
  {
    LogLines log;
    Store store(options(*path, log));
    ASSERT_TRUE(store.Save({}, day(2024, 2, 3), document(day(2024, 2, 3), 93.5)));
    EXPECT_EQ(log.Count(), 0U);
  }
  EXPECT_TRUE(fs::exists(local / L"Zentora" / L"rates.sqlite3"));
  LogLines log;
  // A second store, opened after the first is destroyed, so the 93.5 has to come from the file.
  Store store(options(*path, log));
  EXPECT_EQ(usdOf(store, day(2024, 2, 3)), 93.5);
}

TEST(StoreWindowsTest, WithoutLocalAppDataThereIsNoPath) {
  const ScopedLocalAppData env(L"");
  EXPECT_FALSE(DefaultPath());
}

}  // namespace
}  // namespace zentora::store
