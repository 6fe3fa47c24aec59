/*
 * Runs a window on a dedicated thread and shares its state with the test through one mutex and
 * condition variable. The constructor blocks until run has published the handle and thread id, so
 * both are settled once it returns. After that, run pumps messages until WM_DESTROY ends the loop
 * and closed_ is set, which is what waitClosed waits for.
 */
#include "window/win32/test_window.h"

#include <chrono>
#include <mutex>

namespace zentora::window::testing {

void registerTestClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = DefWindowProcW;  // each window sets its own procedure
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    cls.lpszClassName = kClassName;
    RegisterClassExW(&cls);
  });
}

TestWindow::TestWindow(RECT rect) {
  registerTestClass();
  // Started in the body because thread_ is declared before mu_ and cv_, which run uses.
  thread_ = std::thread([this, rect] { run(rect); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return ready_; });
}

TestWindow::~TestWindow() {
  if (window_ != nullptr && !waitClosed()) {
    // Last resort so that a failed test does not hang in the destructor.
    thread_.detach();
    return;
  }
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool TestWindow::waitClosed() {
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      // Posted, not sent: proc takes mu_, so a synchronous send from under this lock would
      // deadlock.
      PostMessageW(window_, WM_CLOSE, 0, 0);
    }
  }
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return closed_; });
}

std::vector<WPARAM> TestWindow::systemCommands() const {
  std::lock_guard lock(mu_);
  return systemCommands_;
}

int TestWindow::displayChanges() const {
  std::lock_guard lock(mu_);
  return displayChanges_;
}

LRESULT CALLBACK TestWindow::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TestWindow*>(GetPropW(window, L"ZentoraTestWindow"));
  if (self != nullptr) {
    // The lock ends before DefWindowProcW, which can re-enter proc (WM_CLOSE leads to WM_DESTROY),
    // and mu_ is not recursive.
    std::lock_guard lock(self->mu_);
    if (message == WM_SYSCOMMAND) {
      self->systemCommands_.push_back(wParam);
    } else if (message == WM_DISPLAYCHANGE) {
      ++self->displayChanges_;
    }
  }
  if (message == WM_DESTROY) {
    RemovePropW(window, L"ZentoraTestWindow");
    PostQuitMessage(0);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void TestWindow::run(RECT rect) {
  HWND window = CreateWindowExW(0, kClassName, L"Зентора", WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) {
    // The property goes first, so proc can find its object from its first message on.
    SetPropW(window, L"ZentoraTestWindow", this);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TestWindow::proc));
    ShowWindow(window, SW_SHOWNOACTIVATE);
  }
  {
    std::lock_guard lock(mu_);
    window_ = window;
    threadId_ = GetCurrentThreadId();
    ready_ = true;
    // A failed creation counts as closed, so waitClosed returns true without posting.
    closed_ = window == nullptr;
  }
  cv_.notify_all();
  if (window == nullptr) {
    return;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace zentora::window::testing
