// The window features of the start-up hook over the Win32 window system, with a
// shell that writes down what it is asked: what the log gets when the window is
// missing, and the About item's event when it is there.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/window_features.h"
#include "shell/testing/recording_app_context.h"
#include "win32/win32.h"
#include "window/win32/test_window.h"

namespace zentora::gui::detail {
namespace {

using namespace std::chrono_literals;

using FakeShell = shell::testing::RecordingAppContext;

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
  EXPECT_EQ(shell.Calls(), (std::vector<std::string>{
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
  EXPECT_EQ(shell.Calls(), std::vector<std::string>{});  // no warning, no resize

  HMENU menu = GetSystemMenu(own.handle(), FALSE);
  const int n = GetMenuItemCount(menu);
  ASSERT_GT(n, 2);
  wchar_t text[64] = {};
  GetMenuStringW(menu, static_cast<UINT>(n - 1), text, 63, MF_BYPOSITION);
  EXPECT_EQ(win32::ToUtf8(text), kAboutItemText);

  // The About command becomes the page's event.
  SendMessageW(own.handle(), WM_SYSCOMMAND, 16, 0);
  EXPECT_TRUE(shell.WaitFor("emit about:open", 20s));
}

}  // namespace
}  // namespace zentora::gui::detail
