// What the Windows shell decides on its own, apart from any window or web
// view: the app's origin and what is served under it, how the page's calls
// reach the program, where the web view's runtime and data are looked for.
// Windows only; pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zentora::shell::detail {

// The web view serves the embedded files under this origin itself: a host
// under the reserved .invalid domain, which no name server ever answers, so
// no request for it can leave the computer even if one slipped past the shell.
inline constexpr std::string_view kWindowsOrigin = "https://app.zentora.invalid";

// The SDK's loader, shipped beside the program.
inline constexpr const wchar_t* kLoaderDllName = L"WebView2Loader.dll";
// The web view's data folder under the user's local application data.
inline constexpr const wchar_t* kUserDataName = L"Zentora";

// Where the web view's runtime is downloaded.
inline constexpr std::string_view kRuntimeDownloadURL =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// The reason given when the web view's runtime is not installed: what is
// missing and where to get it.
inline constexpr std::string_view kRuntimeMissing =
    "не установлена среда выполнения Microsoft Edge WebView2, без которой окно программы не "
    "открывается; её можно скачать на https://developer.microsoft.com/microsoft-edge/webview2/";
static_assert(kRuntimeMissing.ends_with(kRuntimeDownloadURL));

// Whether `url` is under the app's origin.
bool IsOwnURL(std::string_view url);
// The path of an own URL relative to the origin, without query or fragment
// ("" for the origin itself and for any other URL).
std::string_view RequestPath(std::string_view url);
// The Content-Security-Policy every served file carries: the app's own files only.
std::string_view WindowsContentSecurityPolicy();
// The bridge's transport over the web view's message channel.
std::string WindowsTransport();

// The page's right-click menu as the web view offers it, by the SDK's item
// names with kMenuSeparator for a separator: which items stay. Only the
// clipboard and editing entries do, without separators at either end or two
// in a row.
inline constexpr std::string_view kMenuSeparator = "-";
std::vector<bool> KeptMenuItems(const std::vector<std::string>& items);

// How an address reaches the default browser: the shell's own call
// (ShellExecuteW) unless a test put another in its place; null puts it back.
// Set it before the window runs.
using URLOpener = base::Status (*)(const std::string& url);
void SetURLOpener(URLOpener opener);

}  // namespace zentora::shell::detail
