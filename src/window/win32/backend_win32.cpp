// The window system on Windows: the program's window is found by its class among
// the top-level windows, the work area and DPI come from its monitor, and the
// hook replaces the window's procedure (subclassing) so that the About command of
// the system menu and the display-change messages reach WindowSystem.
#include <atomic>
#include <string>

#include "window/win32/user32.h"

namespace zentora::window {
namespace detail {

User32& user32() {
  static User32 entries;
  return entries;
}

base::Result<HWND> findOwnWindow(std::string_view className) {
  auto name = win32::ToUtf16(className);
  if (!name) {
    return base::Fail(name.error());
  }
  const DWORD self = GetCurrentProcessId();
  HWND previous = nullptr;
  for (;;) {
    auto found = call(user32().FindWindowExW, HWND{nullptr}, previous, name->c_str(), LPCWSTR{nullptr});
    if (!found) {
      return base::Fail(base::Errorf("окно %s этого процесса не найдено: %w", className, found.error()));
    }
    const auto window = reinterpret_cast<HWND>(*found);
    DWORD owner = 0;
    if (auto thread = call(user32().GetWindowThreadProcessId, window, &owner); !thread) {
      return base::Fail(thread.error());
    }
    if (owner == self) {
      return window;
    }
    previous = window;
  }
}

namespace {

// The installed hook: whom it tells and whom it passes the messages on to. Both
// are stored before the window procedure is replaced.
std::atomic<Hook*> installedHook{nullptr};
std::atomic<WNDPROC> previousProc{nullptr};
std::atomic<decltype(::CallWindowProcW)*> callWindowProc{nullptr};

HWND asWindow(Backend::Handle handle) {
  return reinterpret_cast<HWND>(handle);
}

Rect asRect(const RECT& r) {
  return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
          static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
}

base::Result<RECT> workAreaOf(HWND window) {
  auto monitor = call(user32().MonitorFromWindow, window, DWORD{MONITOR_DEFAULTTONEAREST});
  if (!monitor) {
    return base::Fail(monitor.error());
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (auto got = call(user32().GetMonitorInfoW, reinterpret_cast<HMONITOR>(*monitor), &info); !got) {
    return base::Fail(got.error());
  }
  return info.rcWork;
}

class Win32Backend final : public Backend {
 public:
  base::Result<Handle> findOwnWindow(std::string_view className) override {
    auto window = detail::findOwnWindow(className);
    if (!window) {
      return base::Fail(window.error());
    }
    return asWord(*window);
  }

  base::Result<WorkAreaSize> workArea(Handle handle) override {
    const HWND window = asWindow(handle);
    auto work = workAreaOf(window);
    if (!work) {
      return base::Fail(work.error());
    }
    auto dpi = call(user32().GetDpiForWindow, window);
    if (!dpi) {
      return base::Fail(dpi.error());
    }
    // The height in 32 bits, as the system computes with its rectangles.
    const auto height = static_cast<std::int32_t>(static_cast<std::uint32_t>(work->bottom) -
                                                  static_cast<std::uint32_t>(work->top));
    return WorkAreaSize{height, static_cast<std::uint32_t>(*dpi)};
  }

  base::Result<std::pair<Rect, Rect>> placement(Handle handle) override {
    const HWND window = asWindow(handle);
    RECT outer{};
    if (auto got = call(user32().GetWindowRect, window, &outer); !got) {
      return base::Fail(got.error());
    }
    auto work = workAreaOf(window);
    if (!work) {
      return base::Fail(work.error());
    }
    return std::pair{asRect(outer), asRect(*work)};
  }

  base::Status moveWindow(Handle handle, std::int32_t left, std::int32_t top) override {
    // Keeps the size and the place in the Z order, and does not activate.
    auto moved = call(user32().SetWindowPos, asWindow(handle), HWND{nullptr}, int{left}, int{top}, 0, 0,
                      UINT{SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE});
    if (!moved) {
      return base::Fail(moved.error());
    }
    return base::Ok();
  }

  base::Result<Handle> monitorFromWindow(Handle handle) override {
    return call(user32().MonitorFromWindow, asWindow(handle), DWORD{MONITOR_DEFAULTTONEAREST});
  }

  Handle currentMonitor(Handle handle) override {
    auto fn = user32().MonitorFromWindow.Find();
    if (!fn) {
      return 0;
    }
    return asWord((*fn)(asWindow(handle), MONITOR_DEFAULTTONEAREST));
  }

  base::Status installHook(Handle handle, Hook& hook) override {
    const HWND window = asWindow(handle);
    // The hook passes every other message on through CallWindowProcW: it must
    // be there before the hook can run.
    auto pass = user32().CallWindowProcW.Find();
    if (!pass) {
      return base::Fail(pass.error());
    }
    auto previous = call(user32().GetWindowLongPtrW, window, int{GWLP_WNDPROC});
    if (!previous) {
      return base::Fail(previous.error());
    }
    callWindowProc.store(*pass);
    previousProc.store(reinterpret_cast<WNDPROC>(*previous));
    installedHook.store(&hook);
    auto replaced = call(user32().SetWindowLongPtrW, window, int{GWLP_WNDPROC},
                         reinterpret_cast<LONG_PTR>(&hookWndProc));
    if (!replaced) {
      return base::Fail(replaced.error());
    }
    return base::Ok();
  }

  base::Status appendAboutItem(Handle handle, std::string_view text) override {
    auto item = win32::ToUtf16(text);
    if (!item) {
      return base::Fail(item.error());
    }
    // The window's own modifiable copy of the system menu.
    auto menu = call(user32().GetSystemMenu, asWindow(handle), FALSE);
    if (!menu) {
      return base::Fail(menu.error());
    }
    const auto hmenu = reinterpret_cast<HMENU>(*menu);
    if (auto separator = call(user32().AppendMenuW, hmenu, UINT{MF_SEPARATOR}, UINT_PTR{0}, LPCWSTR{nullptr});
        !separator) {
      return base::Fail(separator.error());
    }
    if (auto added =
            call(user32().AppendMenuW, hmenu, UINT{MF_STRING}, UINT_PTR{kAboutCommand}, item->c_str());
        !added) {
      return base::Fail(added.error());
    }
    return base::Ok();
  }
};

}  // namespace

bool isAboutCommand(UINT message, WPARAM wParam) {
  return message == WM_SYSCOMMAND && (wParam & 0xFFF0) == kAboutCommand;
}

std::optional<WindowEvent> windowEvent(UINT message, WPARAM wParam) {
  switch (message) {
    case WM_DISPLAYCHANGE:
      return WindowEvent::kDisplayChanged;
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETWORKAREA) {
        return WindowEvent::kWorkAreaChanged;
      }
      return std::nullopt;
    case WM_WINDOWPOSCHANGED:
      return WindowEvent::kMoved;
    case WM_ENTERSIZEMOVE:
      return WindowEvent::kMoveStarted;
    case WM_EXITSIZEMOVE:
      return WindowEvent::kMoveEnded;
    case WM_DPICHANGED:
      return WindowEvent::kDpiChanged;
    case WM_DESTROY:
      return WindowEvent::kClosing;
    default:
      return std::nullopt;
  }
}

LRESULT CALLBACK hookWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Hook* hook = installedHook.load();
  if (isAboutCommand(message, wParam)) {
    // The About command goes no further, also before anyone wants it.
    if (hook != nullptr) {
      hook->OnAbout();
    }
    return 0;
  }
  // Not through call: zero is an ordinary answer to a message.
  const LRESULT result = callWindowProc.load()(previousProc.load(), window, message, wParam, lParam);
  if (hook != nullptr) {
    if (const auto event = windowEvent(message, wParam)) {
      hook->OnEvent(asWord(window), *event);
    }
  }
  return result;
}

std::unique_ptr<Backend> NewWin32Backend() {
  return std::make_unique<Win32Backend>();
}

}  // namespace detail

std::shared_ptr<Platform> NewSystemPlatform(const base::Context& /*life*/) {
  // Win32 calls need no window thread: they are made from whichever task asks.
  return std::make_shared<WindowSystem>(detail::NewWin32Backend());
}

}  // namespace zentora::window
