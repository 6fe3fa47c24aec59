// The Windows shell on a web view runtime older than the interfaces it asks
// for optionally (the stand-in web view playing one, src/shell/win32/testing):
// the window starts, the page loads and calls are answered; the browser's keys
// and right-click menu stay as that runtime has them. Its own process: the
// stand-in plays one runtime per process.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/shell_win32.h"
#include "shell/win32/testing/standin.h"
#include "win32/win32.h"

namespace zentora::shell {
namespace {

using namespace std::chrono_literals;
using standin::Page;

constexpr auto kAnswerLimit = 30s;  // a bound on waiting, not a measure

// The stand-in beside the test program, loaded before the shell loads it (the
// same module then).
Page* standIn() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  folder.erase(folder.find_last_of(L"\\/") + 1);
  HMODULE loader = LoadLibraryW((folder + detail::kLoaderDllName).c_str());
  auto page = loader == nullptr ? nullptr
                                : reinterpret_cast<standin::StandInPageFn>(reinterpret_cast<void*>(
                                      GetProcAddress(loader, standin::kStandInPageExport)));
  return page == nullptr ? nullptr : page();
}

const unsigned char kIndex[] = {'<', 'p', '>', 'x', '<', '/', 'p', '>'};
const File kFiles[] = {{"index.html", kIndex}};

TEST(ShellOnAnOlderRuntimeTest, StartsAndWorksWithoutTheNewerInterfaces) {
  Page* page = standIn();
  ASSERT_NE(page, nullptr) << "the stand-in web view is not beside the test program";
  page->BeOlderRuntime();

  Options options;
  options.title = "older runtime";
  options.className = "ZentoraOlderRuntimeTest";
  options.files = kFiles;
  options.methods["Test.Echo"] = [](const base::Context&, const Json& args) -> base::Result<Json> {
    return args.at(0);
  };
  std::mutex warningsMu;
  std::vector<std::string> warnings;
  options.warn = [&](std::string_view w) {
    std::lock_guard lock(warningsMu);
    warnings.emplace_back(w);
  };
  bool ran = false;
  options.onStartup = [&](AppContext& ctx) {
    EXPECT_EQ(page->Location(), std::string(kWindowsOrigin) + "/index.html");
    EXPECT_EQ(page->StartPage().status, 200);
    EXPECT_EQ(page->Settings().count("AreBrowserAcceleratorKeysEnabled"), 0u);
    EXPECT_EQ(page->Settings().at("AreDevToolsEnabled"), false);
    // No context-menu event on this runtime: its menu is its own.
    const std::vector<std::string> menu = {"back", "-", "copy"};
    EXPECT_EQ(page->ContextMenu(menu), std::optional(menu));
    page->Post(std::string(kWindowsOrigin) + "/index.html",
               Json{{"id", 1}, {"call", Json{{"method", "Test.Echo"}, {"args", {"ok"}}}.dump()}}.dump());
    EXPECT_NE(page->WaitPosted("\"id\":1,", kAnswerLimit), std::nullopt);
    ran = true;
    PostMessageW(static_cast<HWND>(ctx.NativeWindow()), WM_CLOSE, 0, 0);
  };
  const base::Status status = shell::Run(options);
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(ran);
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(page->Faults(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zentora::shell
