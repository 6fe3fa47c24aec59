// Closing the window program on Windows, through its real start-up path
// (gui::Run, with the stand-in web view as the loader beside the test program
// and a local bank): a user's close while a page call waits on a slow bank, a
// refit of the window waits for its turn and the start-up hook still runs ends
// Run with status 0, and no thread the program started is left running.
// Its own process: one window per process (the window features hook it once).
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
// after windows.h
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/bank_server.h"
#include "base/context.h"
#include "main/gui.h"
#include "shell/shell.h"
#include "shell/win32/shell_win32.h"
#include "shell/win32/testing/standin.h"
#include "win32/win32.h"

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;
using shell::Json;

constexpr auto kLimit = 30s;  // a bound on waiting, not a measure

// The file name of the module that holds `address` ("" when none does).
std::string moduleAt(void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCWSTR>(address), &module)) {
    return "";
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::string name = win32::ToUtf8(path);
  if (const auto slash = name.find_last_of("\\/"); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  for (char& c : name) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// The threads of this process by id, each with the module its start routine is
// in ("" when it cannot be read).
std::map<DWORD, std::string> threadsOfThisProcess() {
  using QueryFn = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<QueryFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  constexpr int kStartAddressClass = 9;  // ThreadQuerySetWin32StartAddress
  std::map<DWORD, std::string> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no thread snapshot: " << GetLastError();
    return out;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
      continue;
    }
    void* start = nullptr;
    if (HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID); thread != nullptr) {
      if (query != nullptr) {
        query(thread, kStartAddressClass, &start, sizeof start, nullptr);
      }
      CloseHandle(thread);
    }
    out[entry.th32ThreadID] = moduleAt(start);
  }
  CloseHandle(snapshot);
  return out;
}

// The program's threads: it starts every one as a std::thread, which begins in
// the C runtime (_beginthreadex), and never calls CreateThread itself. The
// system starts service threads of its own as it needs them, in its own
// libraries, and may keep them; the test framework starts a watcher in this
// program file when a check fails on another thread.
bool isOurs(const std::string& module) {
  return module == "msvcrt.dll" || module.empty();
}

TEST(WindowProgramWin32Test, ClosingWhileWorkIsUnderWayEndsWithStatusZeroAndEveryThreadJoined) {
  {
    // The one thread of the process that times contexts out starts with the
    // first deadline and stays until the process ends: started before the count.
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 1h);
    cancel();
  }
  const auto before = threadsOfThisProcess();
  int status = -1;
  bool closed = false;
  {
    // The bank is gone (its threads joined) before the threads are counted.
    app::testing::BankServer bank;
    bank.Hold({"09/11/2024"});
    status = gui::Run({.bankURL = bank.ServiceURL()}, [&](shell::AppContext& ctx) {
      auto& page = shell::standin::LoadedPage();
      page.Post(
          std::string(shell::kWindowsOrigin) + "/index.html",
          Json{{"id", 1}, {"call", Json{{"method", "App.GetRate"}, {"args", {"USD", "09.11.2024"}}}.dump()}}
              .dump());
      // The call is on a worker, waiting for the bank's answer.
      const auto until = std::chrono::steady_clock::now() + kLimit;
      while (bank.Queries().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
      }
      // A change of the screens just before: the window features' refit is
      // then waiting on a thread of its own when the window closes.
      HWND window = FindWindowW(win32::ToUtf16(kWindowClass).value_or(L"").c_str(), nullptr);
      PostMessageW(window, WM_DISPLAYCHANGE, 32, MAKELPARAM(1366, 768));
      // As a user closes it: a message to the program's window, found by its class.
      closed = window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0) != FALSE;
      // The hook itself is still running when the window closes.
      ctx.Context().Wait();
    });
    EXPECT_TRUE(closed) << "the window was not found by its class";
    // The call was under way when the window closed (the bank held it), and
    // its end reached no page: nothing is posted once the window is closing.
    EXPECT_EQ(bank.Queries(), std::vector<std::string>{"09/11/2024"});
    EXPECT_EQ(shell::standin::LoadedPage().WaitPosted("\"id\":1,", 0ms), std::nullopt);
    // The web view was closed while its window was still there, from its own thread.
    EXPECT_EQ(shell::standin::LoadedPage().Faults(), std::vector<std::string>{});
  }
  EXPECT_EQ(status, 0);

  std::vector<std::string> left, system;
  for (const auto& [id, module] : threadsOfThisProcess()) {
    if (!before.contains(id)) {
      (isOurs(module) ? left : system)
          .push_back(std::to_string(id) + " (" + (module.empty() ? "?" : module) + ")");
    }
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "threads of the program still running";
  // Shown for whoever reads the log: what the system started and kept.
  std::printf("threads the system started and kept: %zu\n", system.size());
  for (const auto& s : system) {
    std::printf("  %s\n", s.c_str());
  }
}

}  // namespace
}  // namespace zentora::gui
