// The window program started as Explorer starts it (no console, no standard
// handles) on a system without the web view's runtime, as under Wine: the
// reason is shown in a message box titled with the program's name, and the
// program exits with status 1 once the user has dismissed it.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "win32/win32.h"

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 30s;  // a bound on waiting, not a measure

// The program file as Windows names it: the build gives the host's path, which
// Wine shows under drive Z:.
std::wstring program() {
  std::string path = ZENTORA_PROGRAM;
  if (path.starts_with("/")) {
    path = "Z:" + path;
  }
  for (char& c : path) {
    c = c == '/' ? '\\' : c;
  }
  return win32::ToUtf16(path).value_or(L"");
}

BOOL CALLBACK collectText(HWND child, LPARAM out) {
  wchar_t text[1024] = {};
  GetWindowTextW(child, text, 1023);
  *reinterpret_cast<std::string*>(out) += win32::ToUtf8(text) + "\n";
  return TRUE;
}

TEST(StartupFailureTest, WithoutConsoleOrStandardErrorTheReasonIsShownInABoxAndTheStatusIsOne) {
  std::wstring commandLine = L"\"" + program() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // all three null, as Explorer leaves them
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                             nullptr, &startup, &process))
      << "cannot start " << win32::ToUtf8(commandLine.c_str()) << ": " << GetLastError();
  CloseHandle(process.hThread);

  HWND box = nullptr;
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (box == nullptr && std::chrono::steady_clock::now() < until &&
         WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    box = FindWindowW(L"#32770", L"Зентора");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(box, nullptr) << "no message box titled with the program's name";
  std::string text;
  EnumChildWindows(box, &collectText, reinterpret_cast<LPARAM>(&text));
  EXPECT_NE(text.find("Ошибка запуска приложения:не установлена среда выполнения Microsoft Edge WebView2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos) << text;
  // Still waiting for the user: the program has not ended behind the box.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::chrono::milliseconds(kLimit).count())),
      static_cast<DWORD>(WAIT_OBJECT_0))
      << "the program did not end once the box was dismissed";
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  EXPECT_EQ(status, 1u);
  CloseHandle(process.hProcess);
}

}  // namespace
}  // namespace zentora::gui
