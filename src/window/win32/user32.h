// The Win32 access layer of the window placement: the user32.dll functions it
// uses, loaded from the system directory on first use; `call`, which runs one of
// them with the uniform failure rule; `findOwnWindow`; and the Backend over them.
// Windows only. Thread-safe, except that the installed window hook serves one
// window per process at a time (the program has one).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "win32/win32.h"
#include "window/window.h"

namespace zentora::window::detail {

// The user32.dll entries of the window features, each looked up once.
struct User32 {
  win32::SystemLibrary dll{L"user32.dll"};
  win32::Proc<decltype(::FindWindowExW)> FindWindowExW{dll, "FindWindowExW"};
  win32::Proc<decltype(::GetWindowThreadProcessId)> GetWindowThreadProcessId{dll, "GetWindowThreadProcessId"};
  win32::Proc<decltype(::GetWindowRect)> GetWindowRect{dll, "GetWindowRect"};
  win32::Proc<decltype(::MonitorFromWindow)> MonitorFromWindow{dll, "MonitorFromWindow"};
  win32::Proc<decltype(::GetMonitorInfoW)> GetMonitorInfoW{dll, "GetMonitorInfoW"};
  win32::Proc<decltype(::GetDpiForWindow)> GetDpiForWindow{dll, "GetDpiForWindow"};
  win32::Proc<decltype(::SetWindowPos)> SetWindowPos{dll, "SetWindowPos"};
  win32::Proc<decltype(::GetWindowLongPtrW)> GetWindowLongPtrW{dll, "GetWindowLongPtrW"};
  win32::Proc<decltype(::SetWindowLongPtrW)> SetWindowLongPtrW{dll, "SetWindowLongPtrW"};
  win32::Proc<decltype(::CallWindowProcW)> CallWindowProcW{dll, "CallWindowProcW"};
  win32::Proc<decltype(::GetSystemMenu)> GetSystemMenu{dll, "GetSystemMenu"};
  win32::Proc<decltype(::AppendMenuW)> AppendMenuW{dll, "AppendMenuW"};
};

// The process's entries.
User32& user32();

template <typename T>
std::uintptr_t asWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else {
    return static_cast<std::uintptr_t>(value);
  }
}

// Runs `proc` and answers its result as a machine word. A zero result is a
// failure: "<name>: <system message>" wrapping the thread's last error, or
// "<name>: неудача без кода ошибки" when the function left none. The last error
// is cleared before the call, so an earlier call's code is never reported.
template <typename Fn, typename... Args>
base::Result<std::uintptr_t> call(win32::Proc<Fn>& proc, Args... args) {
  auto fn = proc.Find();
  if (!fn) {
    return base::Fail(fn.error());
  }
  SetLastError(0);
  const std::uintptr_t result = asWord((*fn)(args...));
  const DWORD code = GetLastError();
  if (result != 0) {
    return result;
  }
  if (code == 0) {
    return base::Fail(base::Errorf("%s: неудача без кода ошибки", proc.Name()));
  }
  return base::Fail(base::Errorf("%s: %w", proc.Name(), win32::SystemError(code)));
}

// This process's top-level window of the class; windows of the class that other
// processes own (another copy of the program) are skipped.
base::Result<HWND> findOwnWindow(std::string_view className);

// The command of the About item in the system menu; the four low bits of a
// system command are the system's.
inline constexpr UINT_PTR kAboutCommand = 16;

// Whether a message is the About command.
bool isAboutCommand(UINT message, WPARAM wParam);

// What a message of the window tells the hook, if anything.
std::optional<WindowEvent> windowEvent(UINT message, WPARAM wParam);

// The replacement window procedure that the hook installs.
LRESULT CALLBACK hookWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The Win32 window system.
std::unique_ptr<Backend> NewWin32Backend();

}  // namespace zentora::window::detail
