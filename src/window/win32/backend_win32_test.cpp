// The Win32 window system against real windows (under Wine on Linux): each test
// opens a window of the program's class on a thread of its own that runs its
// message loop, and checks from the test's thread.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "window/win32/test_window.h"
#include "window/win32/user32.h"
#include "window/window.h"

namespace zentora::window {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;

constexpr const char* kClass = "ZentoraWindow";

// The window's messages as the hook hears of them: only these, in its own words.
TEST(WindowEventTest, Table) {
  struct Case {
    UINT message;
    WPARAM wParam;
    std::optional<WindowEvent> want;
  };
  const Case kCases[] = {
      {WM_DISPLAYCHANGE, 32, WindowEvent::kDisplayChanged},
      {WM_SETTINGCHANGE, SPI_SETWORKAREA, WindowEvent::kWorkAreaChanged},
      {WM_SETTINGCHANGE, 0, std::nullopt},
      {WM_SETTINGCHANGE, 0x0030, std::nullopt},
      {WM_WINDOWPOSCHANGED, 0, WindowEvent::kMoved},
      {WM_ENTERSIZEMOVE, 0, WindowEvent::kMoveStarted},
      {WM_EXITSIZEMOVE, 0, WindowEvent::kMoveEnded},
      {WM_DPICHANGED, MAKEWPARAM(120, 120), WindowEvent::kDpiChanged},
      {WM_DESTROY, 0, WindowEvent::kClosing},
      {WM_SIZE, 0, std::nullopt},
      {WM_SYSCOMMAND, 16, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.message << " " << c.wParam);
    EXPECT_EQ(detail::windowEvent(c.message, c.wParam), c.want);
  }
}

TEST(IsAboutCommandTest, Table) {
  struct Case {
    UINT message;
    WPARAM wParam;
    bool want;
  };
  constexpr Case kCases[] = {
      {WM_SYSCOMMAND, 0x10, true},      {WM_SYSCOMMAND, 0x13, true},  // the four low bits are the system's
      {WM_SYSCOMMAND, 0x1F, true},      {WM_SYSCOMMAND, 0x20, false}, {WM_SYSCOMMAND, 0x00, false},
      {WM_SYSCOMMAND, SC_CLOSE, false}, {WM_COMMAND, 16, false},      {WM_SETTINGCHANGE, 16, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.message << " " << c.wParam);
    EXPECT_EQ(detail::isAboutCommand(c.message, c.wParam), c.want);
  }
}

RECT workArea() {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

RECT windowRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r;
}

// What the failed call of a function leaves as its error text, asked the same
// way `call` asks: the last error cleared before, read right after.
std::string failureText(const char* name, DWORD code) {
  if (code == 0) {
    return std::string(name) + ": неудача без кода ошибки";
  }
  return std::string(name) + ": " + win32::SystemError(code).Message();
}

// Counts calls of a handler and the threads they ran on.
class Calls {
 public:
  std::function<void()> handler() {
    return [this] {
      std::lock_guard lock(mu_);
      threads_.push_back(GetCurrentThreadId());
      cv_.notify_all();
    };
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return threads_.size() >= n; });
  }
  std::vector<DWORD> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DWORD> threads_;
};

// Another process of these tests with a window of the program's class, on top.
class OtherProcess {
 public:
  OtherProcess() {
    const std::wstring suffix =
        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    const std::wstring readyName = L"Local\\ZentoraTestReady-" + suffix;
    const std::wstring quitName = L"Local\\ZentoraTestQuit-" + suffix;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    quit_ = CreateEventW(nullptr, TRUE, FALSE, quitName.c_str());
    std::wstring exe(MAX_PATH, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), MAX_PATH));
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"window_helper.exe";
    std::wstring command = L"\"" + exe + L"\" " + readyName + L" " + quitName;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process_)) {
      CloseHandle(process_.hThread);
      HANDLE waits[] = {ready_, process_.hProcess};
      started_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }
  }
  ~OtherProcess() {
    SetEvent(quit_);
    if (process_.hProcess != nullptr) {
      WaitForSingleObject(process_.hProcess, 30000);
      CloseHandle(process_.hProcess);
    }
    CloseHandle(ready_);
    CloseHandle(quit_);
  }
  bool started() const { return started_; }
  DWORD id() const { return process_.dwProcessId; }

 private:
  HANDLE ready_ = nullptr;
  HANDLE quit_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// The last error that the search for the class leaves when it runs out of windows.
DWORD endOfSearch() {
  HWND window = nullptr;
  for (;;) {
    SetLastError(0);
    window = FindWindowExW(nullptr, window, testing::kClassName, nullptr);
    if (window == nullptr) {
      return GetLastError();
    }
  }
}

DWORD ownerOf(HWND window) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner;
}

TEST(FindOwnWindowTest, SkipsTheClassInAnotherProcess) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  OtherProcess other;
  ASSERT_TRUE(other.started());
  // The other process's window comes first in the search, so it must be skipped.
  HWND first = FindWindowExW(nullptr, nullptr, testing::kClassName, nullptr);
  ASSERT_EQ(ownerOf(first), other.id());

  auto found = detail::findOwnWindow(kClass);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  EXPECT_EQ(*found, own.handle());
}

TEST(FindOwnWindowTest, OnlyAnotherProcesssWindowIsNoWindow) {
  OtherProcess other;
  ASSERT_TRUE(other.started());
  auto found = detail::findOwnWindow(kClass);
  ASSERT_FALSE(found.has_value());
  // The end of the search, in whichever form of `call` the system's answer takes.
  const DWORD code = endOfSearch();
  EXPECT_EQ(found.error().Message(),
            "окно ZentoraWindow этого процесса не найдено: " + failureText("FindWindowExW", code));

  // The work area of no window is that error, unchanged.
  auto area = NewSystemPlatform(base::Context::Background())->WorkArea(kClass);
  ASSERT_FALSE(area.has_value());
  EXPECT_EQ(area.error().Message(), found.error().Message());
}

TEST(FindOwnWindowTest, NameWithNulIsAConversionFailure) {
  auto found = detail::findOwnWindow(std::string_view("Zentora\0Window", 14));
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(base::Is(found.error(), win32::ErrNulInText));
}

TEST(CallTest, SuccessAndBothFailureForms) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  auto& user32 = detail::user32();

  auto dpi = detail::call(user32.GetDpiForWindow, own.handle());
  ASSERT_TRUE(dpi.has_value()) << dpi.error().Message();
  EXPECT_EQ(*dpi, GetDpiForWindow(own.handle()));

  // Zero without a code: the window's user data was never set.
  auto userData = detail::call(user32.GetWindowLongPtrW, own.handle(), int{GWLP_USERDATA});
  ASSERT_FALSE(userData.has_value());
  EXPECT_EQ(userData.error().Message(), "GetWindowLongPtrW: неудача без кода ошибки");
  // A function that leaves the last error alone (a key that is up is state 0):
  // an earlier call's code must not be taken for this call's.
  win32::SystemLibrary library(L"user32.dll");
  win32::Proc<decltype(::GetKeyState)> keyState(library, "GetKeyState");
  ASSERT_TRUE(keyState.Find().has_value());  // looked up: no system call comes between
  SetLastError(ERROR_ACCESS_DENIED);
  auto key = detail::call(keyState, int{VK_F24});
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().Message(), "GetKeyState: неудача без кода ошибки");

  // Zero with a code: the system error is wrapped after the function's name.
  RECT r{};
  auto rect = detail::call(user32.GetWindowRect, reinterpret_cast<HWND>(0xDEAD0), &r);
  ASSERT_FALSE(rect.has_value());
  EXPECT_EQ(rect.error().Message(), failureText("GetWindowRect", ERROR_INVALID_WINDOW_HANDLE));
  ASSERT_EQ(rect.error().Unwrap().size(), 1u);
  EXPECT_EQ(rect.error().Unwrap()[0].Message(), win32::SystemError(ERROR_INVALID_WINDOW_HANDLE).Message());
}

TEST(WorkAreaTest, TheMonitorsWorkAreaAndTheWindowsDpi) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  auto platform = NewSystemPlatform(base::Context::Background());
  auto area = platform->WorkArea(kClass);
  ASSERT_TRUE(area.has_value()) << area.error().Message();
  const RECT work = workArea();  // the one monitor's
  EXPECT_GT(work.bottom - work.top, 0);
  EXPECT_EQ(area->height, work.bottom - work.top);
  EXPECT_EQ(area->dpi, GetDpiForSystem());
}

TEST(KeepInWorkAreaTest, MovesAWindowHangingBelowAndLeavesOneInside) {
  const RECT work = workArea();
  ASSERT_GT(work.bottom - work.top, 822) << "the test screen is too small";
  TestWindow own(RECT{100, work.bottom - 400, 476, work.bottom - 400 + 822});
  ASSERT_NE(own.handle(), nullptr);
  ASSERT_EQ(windowRect(own.handle()).bottom, work.bottom - 400 + 822);
  auto platform = NewSystemPlatform(base::Context::Background());

  ASSERT_TRUE(platform->KeepInWorkArea(kClass).has_value());
  RECT moved = windowRect(own.handle());
  EXPECT_EQ(moved.left, 100);
  EXPECT_EQ(moved.bottom, work.bottom);
  EXPECT_EQ(moved.right - moved.left, 376);
  EXPECT_EQ(moved.bottom - moved.top, 822);

  SetWindowPos(own.handle(), nullptr, 30, work.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(platform->KeepInWorkArea(kClass).has_value());
  RECT inside = windowRect(own.handle());
  EXPECT_EQ(inside.left, 30);
  EXPECT_EQ(inside.top, work.top + 20);
}

// The About item, in the window's system menu.
struct MenuItem {
  UINT id;
  bool separator;
  std::string text;
};

std::vector<MenuItem> systemMenu(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  std::vector<MenuItem> items;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = 127;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    items.push_back({info.wID, (info.fType & MFT_SEPARATOR) != 0, win32::ToUtf8(text)});
  }
  return items;
}

TEST(AboutItemTest, AppendedOnceAndItsCommandRunsTheHandlerElsewhere) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  const std::size_t before = systemMenu(own.handle()).size();
  ASSERT_GT(before, 0u);
  auto platform = NewSystemPlatform(base::Context::Background());
  Calls about;

  auto noHandler = platform->AddAboutMenuItem(kClass, "О программе", {});
  ASSERT_FALSE(noHandler.has_value());
  EXPECT_TRUE(base::Is(noHandler.error(), ErrNoMenuHandler));
  auto added = platform->AddAboutMenuItem(kClass, "О программе", about.handler());
  ASSERT_TRUE(added.has_value()) << added.error().Message();
  auto again = platform->AddAboutMenuItem(kClass, "О программе", about.handler());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "пункт меню уже добавляли");

  const std::vector<MenuItem> items = systemMenu(own.handle());
  ASSERT_EQ(items.size(), before + 2);
  EXPECT_TRUE(items[before].separator);
  EXPECT_EQ(items[before + 1].id, 16u);
  EXPECT_EQ(items[before + 1].text, "О программе");

  // The system's four low bits are ignored; the command goes no further.
  EXPECT_EQ(SendMessageW(own.handle(), WM_SYSCOMMAND, 0x13, 0), 0);
  ASSERT_TRUE(about.waitFor(1));
  EXPECT_NE(about.threads()[0], own.threadId());
  EXPECT_NE(about.threads()[0], GetCurrentThreadId());
  EXPECT_EQ(own.systemCommands(), std::vector<WPARAM>{});

  // A second choice runs the handler again.
  EXPECT_EQ(SendMessageW(own.handle(), WM_SYSCOMMAND, 16, 0), 0);
  ASSERT_TRUE(about.waitFor(2));

  // Every other command reaches the window's own procedure: close closes.
  SendMessageW(own.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(own.systemCommands(), std::vector<WPARAM>{SC_CLOSE});
  EXPECT_TRUE(own.waitClosed());
  EXPECT_FALSE(IsWindow(own.handle()));
}

TEST(AboutItemTest, AHandlerThatBlocksDoesNotBlockTheWindow) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  auto platform = NewSystemPlatform(base::Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> entered{0};
  ASSERT_TRUE(platform
                  ->AddAboutMenuItem(kClass, "О программе",
                                     [&] {
                                       entered.fetch_add(1);
                                       std::unique_lock lock(mu);
                                       cv.wait(lock, [&] { return release; });
                                     })
                  .has_value());
  DWORD_PTR result = 1;
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(SendMessageTimeoutW(own.handle(), WM_SYSCOMMAND, 16, 0, SMTO_BLOCK, 10000, &result), 0)
        << "the window's thread is blocked";
    EXPECT_EQ(result, 0u);
  }
  // The window still answers other messages while both handlers wait.
  ASSERT_NE(SendMessageTimeoutW(own.handle(), WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result), 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
}

// Tasks of the window system that run when the test says so.
class ManualTasks {
 public:
  StartTask starter() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mu_);
      queued_.push_back(std::move(task));
      ++started_;
    };
  }
  int started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  void runAll() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(queued_);
    }
    for (auto& task : tasks) {
      task();
    }
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queued_;
  int started_ = 0;
};

class WatchScreenTest : public ::testing::Test {
 protected:
  WatchScreenTest()
      : system_(detail::NewWin32Backend(), tasks_.starter(), [](std::chrono::milliseconds) {}) {}

  ManualTasks tasks_;
  WindowSystem system_;
};

TEST_F(WatchScreenTest, WithoutHandlerFailsBeforeLookingForTheWindow) {
  auto watched = system_.WatchScreen(kClass, {});
  ASSERT_FALSE(watched.has_value());
  EXPECT_EQ(watched.error().Message(), "не задан обработчик смены экрана");
}

TEST_F(WatchScreenTest, ABurstOfDisplayChangesStartsOneRefit) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  Calls refits;
  auto watched = system_.WatchScreen(kClass, refits.handler());
  ASSERT_TRUE(watched.has_value()) << watched.error().Message();

  for (int i = 0; i < 5; ++i) {
    SendMessageW(own.handle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  }
  EXPECT_EQ(tasks_.started(), 1);
  // The window's own procedure saw them all, before the filter did.
  EXPECT_EQ(own.displayChanges(), 5);
  tasks_.runAll();
  ASSERT_EQ(refits.threads().size(), 1u);

  // After the refit ran, the next change asks for the next one; the work area
  // setting does too, other settings do not.
  SendMessageW(own.handle(), WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(tasks_.started(), 1);
  SendMessageW(own.handle(), WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
  EXPECT_EQ(tasks_.started(), 2);
  tasks_.runAll();

  // A move on the same monitor, as a refit makes, asks for nothing.
  SetWindowPos(own.handle(), nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(windowRect(own.handle()).left, 150);
  EXPECT_EQ(tasks_.started(), 2);

  // A move or resize loop asks for one refit when it ends.
  SendMessageW(own.handle(), WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_EQ(tasks_.started(), 2);
  SendMessageW(own.handle(), WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(tasks_.started(), 3);
  tasks_.runAll();
  EXPECT_EQ(refits.threads().size(), 3u);
}

TEST(WatchScreenRealTasksTest, TheRefitRunsOnATaskOfItsOwn) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  auto platform = NewSystemPlatform(base::Context::Background());
  Calls refits;
  ASSERT_TRUE(platform->WatchScreen(kClass, refits.handler()).has_value());
  SendMessageW(own.handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), 0);
  ASSERT_TRUE(refits.waitFor(1));
  EXPECT_NE(refits.threads()[0], own.threadId());
  EXPECT_NE(refits.threads()[0], GetCurrentThreadId());
}

TEST(HookTest, TheAboutItemAndTheWatchShareOneHook) {
  TestWindow own(RECT{100, 100, 476, 500});
  ASSERT_NE(own.handle(), nullptr);
  auto platform = NewSystemPlatform(base::Context::Background());
  Calls about;
  Calls refits;
  ASSERT_TRUE(platform->AddAboutMenuItem(kClass, "О программе", about.handler()).has_value());
  const LONG_PTR hook = GetWindowLongPtrW(own.handle(), GWLP_WNDPROC);
  EXPECT_EQ(hook, reinterpret_cast<LONG_PTR>(&detail::hookWndProc));
  ASSERT_TRUE(platform->WatchScreen(kClass, refits.handler()).has_value());
  EXPECT_EQ(GetWindowLongPtrW(own.handle(), GWLP_WNDPROC), hook);  // not installed twice

  SendMessageW(own.handle(), WM_SYSCOMMAND, 16, 0);
  SendMessageW(own.handle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  ASSERT_TRUE(about.waitFor(1));
  ASSERT_TRUE(refits.waitFor(1));
  EXPECT_EQ(own.systemCommands(), std::vector<WPARAM>{});
  EXPECT_EQ(own.displayChanges(), 1);
}

}  // namespace
}  // namespace zentora::window
