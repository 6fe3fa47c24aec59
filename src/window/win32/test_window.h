// A real top-level window for the Win32 tests: created on a thread of its own,
// which runs its message loop, while the test checks from another thread. Its
// window procedure is the "previous procedure" a hook passes messages on to, and
// writes down the system commands and display changes that reach it.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zentora::window::testing {

inline constexpr wchar_t kClassName[] = L"ZentoraWindow";

class TestWindow {
 public:
  // Creates the window at `rect` (outer rectangle, physical pixels) and shows it
  // without activating it.
  explicit TestWindow(RECT rect);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND handle() const { return window_; }
  DWORD threadId() const { return threadId_; }
  // The system commands (wParam) that reached the window's own procedure.
  std::vector<WPARAM> systemCommands() const;
  int displayChanges() const;
  // Waits until the window has been destroyed and its thread has ended.
  bool waitClosed();

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void run(RECT rect);

  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool closed_ = false;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  std::vector<WPARAM> systemCommands_;
  int displayChanges_ = 0;
};

// Registers the class of the tests' windows in this process (once).
void registerTestClass();

}  // namespace zentora::window::testing
