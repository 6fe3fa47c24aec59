// The current user's Windows proxy settings for a request address, read through
// WinHTTP: the fixed proxy and bypass lists, and, when the settings ask for
// automatic discovery or name a configuration script, WinHTTP's evaluation of
// them for the address. winhttp.dll and kernel32.dll come from the system
// directory only; each function is looked up when first needed. Every WinHTTP
// handle is closed and every text the system hands out is released on every
// path. Windows only. Thread-safe: each call has its own handle and shares nothing.
#pragma once

#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "win32/win32.h"

namespace zentora::sysproxy::detail {

inline constexpr base::Kind ErrNoScript{"сценарий прокси не задан"};

// Mirrors of the WinHTTP records; texts are NUL-terminated UTF-16 or null.
struct ieProxyConfig {
  BOOL AutoDetect;
  LPWSTR AutoConfigURL;
  LPWSTR Proxy;
  LPWSTR ProxyBypass;
};
struct proxyInfo {
  DWORD AccessType;
  LPWSTR Proxy;
  LPWSTR ProxyBypass;
};
struct autoProxyOptions {
  DWORD Flags;
  DWORD AutoDetectFlags;
  LPCWSTR AutoConfigURL;
  LPVOID Reserved;
  DWORD Reserved2;
  BOOL AutoLogon;
};

// The system functions of the lookup, over two system libraries (replaceable
// in tests through the libraries' loaders).
struct winHttpAPI {
  winHttpAPI(win32::SystemLibrary& winhttpDll, win32::SystemLibrary& kernel32Dll);

  win32::SystemLibrary& winhttp;
  win32::SystemLibrary& kernel32;
  win32::Proc<BOOL WINAPI(ieProxyConfig*)> WinHttpGetIEProxyConfigForCurrentUser;
  win32::Proc<HINTERNET WINAPI(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD)> WinHttpOpen;
  win32::Proc<BOOL WINAPI(HINTERNET, int, int, int, int)> WinHttpSetTimeouts;
  win32::Proc<BOOL WINAPI(HINTERNET, LPCWSTR, autoProxyOptions*, proxyInfo*)> WinHttpGetProxyForUrl;
  win32::Proc<BOOL WINAPI(HINTERNET)> WinHttpCloseHandle;
  win32::Proc<HGLOBAL WINAPI(HGLOBAL)> GlobalFree;
};

// The process's functions, from the system's winhttp.dll and kernel32.dll.
winHttpAPI& systemAPI();

// The current user's settings.
struct ieSettings {
  bool autoDetect = false;
  std::string autoConfigURL;
  std::string proxy;
  std::string bypass;
};

struct proxyLists {
  std::string proxy;
  std::string bypass;
};

// The lookup for a request address given as text (scheme, host, path, query):
// the script's or discovery's answer when the settings ask for one and it
// succeeds (even when it is direct: two empty texts), else the fixed lists.
// Fails only when the settings cannot be read.
base::Result<proxyLists> systemProxyFor(winHttpAPI& api, std::string_view address);

base::Result<ieSettings> readIEConfig(winHttpAPI& api);

// WinHTTP's answer for the address from the configuration script and/or
// automatic discovery: the named proxy's lists, or two empty texts for any
// other answer (direct).
base::Result<proxyLists> proxyFromScript(winHttpAPI& api, std::string_view address, bool discovery,
                                         std::string_view scriptAddress);

// Releases a text the system allocated; null is ignored.
void globalFree(winHttpAPI& api, void* pointer);

}  // namespace zentora::sysproxy::detail
