// The settings lookup on Windows: the current user's Internet proxy settings
// through WinHTTP (see sysproxy_windows.h).
#include "sysproxy/sysproxy_windows.h"

#include <cstddef>

#include "sysproxy/sysproxy.h"

namespace zentora::sysproxy::detail {
namespace {

// The records are handed to WinHTTP as its own structures.
static_assert(sizeof(ieProxyConfig) == sizeof(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG));
static_assert(offsetof(ieProxyConfig, ProxyBypass) ==
              offsetof(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG, lpszProxyBypass));
static_assert(sizeof(proxyInfo) == sizeof(WINHTTP_PROXY_INFO));
static_assert(offsetof(proxyInfo, ProxyBypass) == offsetof(WINHTTP_PROXY_INFO, lpszProxyBypass));
static_assert(sizeof(autoProxyOptions) == sizeof(WINHTTP_AUTOPROXY_OPTIONS));
static_assert(offsetof(autoProxyOptions, AutoLogon) ==
              offsetof(WINHTTP_AUTOPROXY_OPTIONS, fAutoLogonIfChallenged));

constexpr wchar_t kAgentName[] = L"Zentorix";
constexpr int kTimeoutMs = 3000;

// The error of a failed WinHTTP call: its name and the thread's last error,
// worded from WinHTTP's own messages where it has them.
base::Error callError(winHttpAPI& api, std::string_view name, DWORD code) {
  auto module = api.winhttp.Module();
  return base::Errorf("%s: %w", name, win32::SystemError(code, module ? *module : nullptr));
}

// Texts the system allocated, released when the record goes out of scope.
class SystemTexts {
 public:
  explicit SystemTexts(winHttpAPI& api) : api_(api) {}
  ~SystemTexts() {
    for (LPWSTR text : texts_) {
      globalFree(api_, text);
    }
  }
  SystemTexts(const SystemTexts&) = delete;
  SystemTexts& operator=(const SystemTexts&) = delete;
  void add(LPWSTR text) {
    if (text != nullptr && count_ < std::size(texts_)) {
      texts_[count_++] = text;
    }
  }

 private:
  winHttpAPI& api_;
  LPWSTR texts_[3] = {};
  std::size_t count_ = 0;
};

// A WinHTTP handle, closed exactly once when it goes out of scope.
class Handle {
 public:
  Handle(BOOL(WINAPI* close)(HINTERNET), HINTERNET handle) : close_(close), handle_(handle) {}
  ~Handle() { close_(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  BOOL(WINAPI* close_)(HINTERNET);
  HINTERNET handle_;
};

}  // namespace

winHttpAPI::winHttpAPI(win32::SystemLibrary& winhttpDll, win32::SystemLibrary& kernel32Dll)
    : winhttp(winhttpDll),
      kernel32(kernel32Dll),
      WinHttpGetIEProxyConfigForCurrentUser(winhttp, "WinHttpGetIEProxyConfigForCurrentUser"),
      WinHttpOpen(winhttp, "WinHttpOpen"),
      WinHttpSetTimeouts(winhttp, "WinHttpSetTimeouts"),
      WinHttpGetProxyForUrl(winhttp, "WinHttpGetProxyForUrl"),
      WinHttpCloseHandle(winhttp, "WinHttpCloseHandle"),
      GlobalFree(kernel32, "GlobalFree") {}

winHttpAPI& systemAPI() {
  static win32::SystemLibrary winhttp(L"winhttp.dll");
  static win32::SystemLibrary kernel32(L"kernel32.dll");
  static winHttpAPI api(winhttp, kernel32);
  return api;
}

void globalFree(winHttpAPI& api, void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  if (auto release = api.GlobalFree.Find()) {
    (*release)(pointer);
  }
}

base::Result<ieSettings> readIEConfig(winHttpAPI& api) {
  auto get = api.WinHttpGetIEProxyConfigForCurrentUser.Find();
  if (!get) {
    return base::Fail(get.error());
  }
  ieProxyConfig config{};
  SetLastError(0);
  const BOOL ok = (*get)(&config);
  const DWORD code = GetLastError();
  SystemTexts texts(api);
  texts.add(config.AutoConfigURL);
  texts.add(config.Proxy);
  texts.add(config.ProxyBypass);
  if (!ok) {
    return base::Fail(callError(api, api.WinHttpGetIEProxyConfigForCurrentUser.Name(), code));
  }
  ieSettings settings;
  settings.autoDetect = config.AutoDetect != 0;
  settings.autoConfigURL = win32::ToUtf8(config.AutoConfigURL);
  settings.proxy = win32::ToUtf8(config.Proxy);
  settings.bypass = win32::ToUtf8(config.ProxyBypass);
  return settings;
}

base::Result<proxyLists> proxyFromScript(winHttpAPI& api, std::string_view address, bool discovery,
                                         std::string_view scriptAddress) {
  auto open = api.WinHttpOpen.Find();
  if (!open) {
    return base::Fail(open.error());
  }
  // Found before the handle is opened, so that every handle opened is closed.
  auto close = api.WinHttpCloseHandle.Find();
  if (!close) {
    return base::Fail(close.error());
  }
  SetLastError(0);
  HINTERNET raw =
      (*open)(kAgentName, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (raw == nullptr) {
    return base::Fail(callError(api, api.WinHttpOpen.Name(), GetLastError()));
  }
  const Handle session(*close, raw);

  if (auto setTimeouts = api.WinHttpSetTimeouts.Find()) {
    (*setTimeouts)(session.get(), kTimeoutMs, kTimeoutMs, kTimeoutMs, kTimeoutMs);
  }

  autoProxyOptions options{};
  options.AutoLogon = TRUE;  // the user's logon credentials, if the script's server asks
  std::wstring script;
  if (!scriptAddress.empty()) {
    auto wide = win32::ToUtf16(scriptAddress);
    if (!wide) {
      return base::Fail(wide.error());
    }
    script = std::move(*wide);
    options.Flags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.AutoConfigURL = script.c_str();
  }
  if (discovery) {
    options.Flags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.AutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (options.Flags == 0) {
    return base::Fail(ErrNoScript);
  }

  auto url = win32::ToUtf16(address);
  if (!url) {
    return base::Fail(url.error());
  }
  auto getProxy = api.WinHttpGetProxyForUrl.Find();
  if (!getProxy) {
    return base::Fail(getProxy.error());
  }
  proxyInfo info{};
  SetLastError(0);
  const BOOL ok = (*getProxy)(session.get(), url->c_str(), &options, &info);
  const DWORD code = GetLastError();
  SystemTexts texts(api);
  texts.add(info.Proxy);
  texts.add(info.ProxyBypass);
  if (!ok) {
    return base::Fail(callError(api, api.WinHttpGetProxyForUrl.Name(), code));
  }
  if (info.AccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    return proxyLists{};  // the script chose a direct connection
  }
  return proxyLists{win32::ToUtf8(info.Proxy), win32::ToUtf8(info.ProxyBypass)};
}

base::Result<proxyLists> systemProxyFor(winHttpAPI& api, std::string_view address) {
  auto settings = readIEConfig(api);
  if (!settings) {
    return base::Fail(settings.error());
  }
  if (settings->autoDetect || !settings->autoConfigURL.empty()) {
    // A failed script or discovery falls back to the fixed lists.
    if (auto answer = proxyFromScript(api, address, settings->autoDetect, settings->autoConfigURL)) {
      return *answer;
    }
  }
  return proxyLists{settings->proxy, settings->bypass};
}

// The synchronous WinHTTP lookup has no way to be called off from here; the
// time-outs set on its session bound it instead, so `stop` is not read.
lookupResult systemProxy(const http::URL& address, const std::stop_token& /*stop*/) {
  // Scheme, host (with the port) and path with the query; a user name or
  // password in the address never goes to a configuration script.
  std::string text = address.Origin() + address.Path();
  if (!address.Query().empty()) {
    text += '?' + address.Query();
  }
  lookupResult result;
  auto lists = systemProxyFor(systemAPI(), text);
  if (!lists) {
    result.err = lists.error();
    return result;
  }
  result.proxy = std::move(lists->proxy);
  result.bypass = std::move(lists->bypass);
  return result;
}

}  // namespace zentora::sysproxy::detail
