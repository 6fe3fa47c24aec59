// What the Windows shell decides on its own, apart from any window or web
// view: the app's origin, where the web view's runtime and data are looked
// for, what stays in the page's menu. Windows only; pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zentora::shell {

// The web view serves the embedded files under this origin itself: a host
// under the reserved .invalid domain, which no name server ever answers, so
// no request for it can leave the computer even if one slipped past the shell.
inline constexpr std::string_view kWindowsOrigin = "https://app.zentora.invalid";

// Where the web view's runtime is downloaded.
inline constexpr std::string_view kRuntimeDownloadURL =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// The reason given when the web view's runtime is not installed: what is
// missing and where to get it.
inline constexpr std::string_view kRuntimeMissing =
    "не установлена среда выполнения Microsoft Edge WebView2, без которой окно программы не "
    "открывается; её можно скачать на https://developer.microsoft.com/microsoft-edge/webview2/";
static_assert(kRuntimeMissing.ends_with(kRuntimeDownloadURL));

namespace detail {

// The SDK's loader, shipped beside the program.
inline constexpr const wchar_t* kLoaderDllName = L"WebView2Loader.dll";
// The web view's data folder under the user's local application data.
inline constexpr const wchar_t* kUserDataName = L"Zentora";


// The page's right-click menu as the web view offers it, by the SDK's item
// names with kMenuSeparator for a separator: which items stay. Only the
// clipboard and editing entries do, without separators at either end or two
// in a row.
inline constexpr std::string_view kMenuSeparator = "-";
std::vector<bool> KeptMenuItems(const std::vector<std::string>& items);

}  // namespace detail
}  // namespace zentora::shell
