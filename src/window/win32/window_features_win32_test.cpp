// The window features of the start-up hook over the Win32 window system, with a
// shell that writes down what it is asked: what the log gets when the window is
// missing, and the About item's event when it is there.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "main/window_features.h"
#include "win32/win32.h"
#include "window/win32/test_window.h"

namespace zentora::gui::detail {
namespace {

using namespace std::chrono_literals;

class FakeShell final : public shell::AppContext {
 public:
  const base::Context& Context() const override { return ctx_; }
  void SetMaxSize(int w, int h) override { log("max " + size(w, h)); }
  void SetMinSize(int w, int h) override { log("min " + size(w, h)); }
  void SetSize(int w, int h) override { log("size " + size(w, h)); }
  void Centre() override { log("centre"); }
  void Warn(std::string_view m) override { log("warn " + std::string(m)); }
  void Emit(std::string_view name) override { log("emit " + std::string(name)); }
  base::Status OpenURL(std::string_view) override { return base::Fail(base::Error::Plain("not here")); }
  base::Result<shell::Json> RunInPage(std::string_view, const shell::Json&,
                                      std::chrono::milliseconds) override {
    return base::Fail(base::Error::Plain("not here"));
  }
  base::Status SaveSnapshot(const std::string&) override {
    return base::Fail(base::Error::Plain("not here"));
  }
  void* NativeWindow() override { return nullptr; }

  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool waitFor(const std::string& call) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s,
                        [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }

 private:
  static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
  void log(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
    cv_.notify_all();
  }
  base::Context ctx_ = base::Context::Background();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

std::string missingWindow() {
  // The end of the search for the class, as `call` words it.
  SetLastError(0);
  FindWindowExW(nullptr, nullptr, window::testing::kClassName, nullptr);
  const DWORD code = GetLastError();
  return std::string("окно ZentoraWindow этого процесса не найдено: FindWindowExW: ") +
         (code == 0 ? std::string("неудача без кода ошибки") : win32::SystemError(code).Message());
}

TEST(WindowFeaturesWin32Test, AMissingWindowIsOneWarningPerFeature) {
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(window::NewSystemPlatform(shell.Context()));
  features->Start(shell);
  const std::string why = missingWindow();
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{
                               "warn подгонка окна под экран пропущена: " + why,
                               "warn пункт «О программе» в меню окна не добавлен: " + why,
                               "warn слежение за экраном не включено: " + why,
                           }));
}

TEST(WindowFeaturesWin32Test, OnAScreenThatHoldsTheWindowOnlyTheMenuChanges) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ASSERT_GE(work.bottom - work.top, kDesignHeight) << "the test screen is too small";
  window::testing::TestWindow own(RECT{100, work.top, 100 + kDesignWidth, work.top + kDesignHeight});
  ASSERT_NE(own.handle(), nullptr);
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(window::NewSystemPlatform(shell.Context()));
  features->Start(shell);
  EXPECT_EQ(shell.calls(), std::vector<std::string>{});  // no warning, no resize

  HMENU menu = GetSystemMenu(own.handle(), FALSE);
  const int n = GetMenuItemCount(menu);
  ASSERT_GT(n, 2);
  wchar_t text[64] = {};
  GetMenuStringW(menu, static_cast<UINT>(n - 1), text, 63, MF_BYPOSITION);
  EXPECT_EQ(win32::ToUtf8(text), kAboutItemText);

  // The About command becomes the page's event.
  SendMessageW(own.handle(), WM_SYSCOMMAND, 16, 0);
  EXPECT_TRUE(shell.waitFor("emit about:open"));
}

}  // namespace
}  // namespace zentora::gui::detail
