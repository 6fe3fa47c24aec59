#include <windows.h>

#include <string>

#include "base/about.h"
#include "base/log.h"
#include "main/startup_failure.h"
#include "shell/win32/shell_win32.h"
#include "win32/win32.h"

namespace zentora::gui {
namespace {

// Whether what the process writes to standard error reaches anyone: a window
// program started from Explorer has no such handle at all.
bool hasStandardError() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  return err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void ReportStartupFailure(std::string_view reason) {
  const std::string line = std::string(kStartupFailure) + std::string(reason);
  base::LogLine(line);
  if (hasStandardError()) {
    return;
  }
  // Most failures to start come from the web view's runtime: where to get
  // it is said even when the reason does not.
  std::string text = line;
  if (text.find(shell::kRuntimeDownloadURL) == std::string::npos) {
    text +=
        "\n\nСреда выполнения Microsoft Edge WebView2: " + std::string(shell::kRuntimeDownloadURL);
  }
  MessageBoxW(nullptr, win32::ToUtf16(text).value_or(L"").c_str(),
              win32::ToUtf16(base::kProductName).value_or(L"").c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace zentora::gui
