// The WinHTTP lookup against the system's WinHTTP (Wine's, on Linux), with the
// current user's proxy settings written into the registry as the system keeps
// them, and configuration scripts served from 127.0.0.1. The system functions
// are reached through a loader that wraps the real ones, so the tests can count
// the WinHTTP handles opened and closed and the system texts handed out and
// released.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sysproxy/sysproxy_windows.h"

namespace zentora::sysproxy::detail {
namespace {

// ---- The system functions, wrapped -----------------------------------------

struct Record {
  // Guards the whole record. The wrappers hold it only around their own bookkeeping and never
  // across a call to the real function. It isn't recursive, so code that holds it must not call a
  // helper that locks it too.
  std::mutex mu;
  int loads = 0;
  int opens = 0;
  int closes = 0;
  // Multisets, since the heap may hand out the same address again once it has been freed, and each
  // time has to be matched by its own release.
  std::multiset<void*> handedOut;  // texts the query functions returned
  std::multiset<void*> released;   // pointers given to GlobalFree
  std::vector<std::string> lookedUp;
  std::set<std::string> missing;  // functions the loader pretends not to find
  std::wstring agent;
  DWORD accessType = 0;
  // A copy of the structure alone: its AutoConfigURL still points at the caller's text, which may
  // be gone after the call. Read optionsScript for the text.
  std::optional<autoProxyOptions> options;
  std::wstring optionsScript;
  std::wstring url;
};
// Global because the wrappers are plain function pointers with no room for a context. SetUp leaves
// agent, accessType, optionsScript and url as they were, so a test may read those only after a
// call of its own has set them.
Record record;

// Each call adds a reference to the module and none is given back, so the function pointers the
// wrappers keep in statics stay valid until the process ends.
HMODULE realModule(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Fn is the full signature with its calling convention. The wrappers name the mirror structures in
// it, so a mirror whose layout drifted from WinHTTP's would corrupt the call without any compile
// error.
template <typename Fn>
Fn* real(const wchar_t* library, const char* name) {
  return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(realModule(library), name)));
}

// A null text has nothing to release, so it is left out; counting it would upset the comparison in
// TearDown.
void handOut(LPWSTR text) {
  if (text != nullptr) {
    std::lock_guard lock(record.mu);
    record.handedOut.insert(text);
  }
}

BOOL WINAPI wrappedGetIEProxyConfig(ieProxyConfig* config) {
  static auto* fn =
      real<BOOL WINAPI(ieProxyConfig*)>(L"winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser");
  const BOOL ok = fn(config);
  // Taken before the bookkeeping, which locks and allocates and may change the thread's last
  // error; it is put back before returning so that the caller sees the code of the real call.
  const DWORD code = GetLastError();
  // The fields are recorded even when the call fails, so the caller has to pass a zeroed
  // structure: a leftover pointer would count as a text handed out.
  handOut(config->AutoConfigURL);
  handOut(config->Proxy);
  handOut(config->ProxyBypass);
  SetLastError(code);
  return ok;
}

HINTERNET WINAPI wrappedOpen(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  static auto* fn =
      real<HINTERNET WINAPI(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD)>(L"winhttp.dll", "WinHttpOpen");
  HINTERNET handle = fn(agent, access, proxy, bypass, flags);
  const DWORD code = GetLastError();
  {
    std::lock_guard lock(record.mu);
    // A failed open leaves nothing to close, so only real handles count towards the balance with
    // closes.
    record.opens += handle != nullptr ? 1 : 0;
    record.agent = agent;
    record.accessType = access;
  }
  SetLastError(code);
  return handle;
}

BOOL WINAPI wrappedClose(HINTERNET handle) {
  static auto* fn = real<BOOL WINAPI(HINTERNET)>(L"winhttp.dll", "WinHttpCloseHandle");
  {
    std::lock_guard lock(record.mu);
    // Counts attempts, whatever the real function answers, so a second close of the same handle
    // shows up as one close too many.
    ++record.closes;
  }
  return fn(handle);
}

BOOL WINAPI wrappedGetProxyForUrl(HINTERNET handle, LPCWSTR url, autoProxyOptions* options, proxyInfo* info) {
  static auto* fn = real<BOOL WINAPI(HINTERNET, LPCWSTR, autoProxyOptions*, proxyInfo*)>(
      L"winhttp.dll", "WinHttpGetProxyForUrl");
  {
    // Recorded before the real call, so a test can still check what was asked when discovery or
    // the script fails.
    std::lock_guard lock(record.mu);
    record.options = *options;
    record.optionsScript = options->AutoConfigURL != nullptr ? options->AutoConfigURL : L"";
    record.url = url;
  }
  const BOOL ok = fn(handle, url, options, info);
  const DWORD code = GetLastError();
  handOut(info->Proxy);
  handOut(info->ProxyBypass);
  SetLastError(code);
  return ok;
}

HGLOBAL WINAPI wrappedGlobalFree(HGLOBAL memory) {
  static auto* fn = real<HGLOBAL WINAPI(HGLOBAL)>(L"kernel32.dll", "GlobalFree");
  {
    std::lock_guard lock(record.mu);
    // Null would be recorded as well, while handOut skips it, so passing null to GlobalFree makes
    // the final comparison fail.
    record.released.insert(memory);
  }
  return fn(memory);
}

// Two callbacks: the first loads a library, the second finds a function in it. Both report failure
// as null plus an error code. The loader is static, so the reference stays good for every fixture
// that uses it.
const win32::Loader& wrappingLoader() {
  static const win32::Loader loader{
      [](const wchar_t* name, std::uint32_t* error) -> void* {
        {
          std::lock_guard lock(record.mu);
          ++record.loads;
        }
        // Runs after the lock is released, with nothing between it and GetLastError that could
        // overwrite the error code.
        HMODULE module = realModule(name);
        *error = module == nullptr ? GetLastError() : 0;
        return module;
      },
      [](void*, const char* name, std::uint32_t* error) -> void* {
        // Built on the first lookup and keyed by function name alone; the library handle is
        // ignored, which works because no name here is wanted from both libraries.
        // WinHttpSetTimeouts goes straight to the real function, as there is nothing to record
        // about it.
        static const std::map<std::string, void*> wrapped = {
            {"WinHttpGetIEProxyConfigForCurrentUser", reinterpret_cast<void*>(&wrappedGetIEProxyConfig)},
            {"WinHttpOpen", reinterpret_cast<void*>(&wrappedOpen)},
            {"WinHttpSetTimeouts",
             reinterpret_cast<void*>(real<void()>(L"winhttp.dll", "WinHttpSetTimeouts"))},
            {"WinHttpGetProxyForUrl", reinterpret_cast<void*>(&wrappedGetProxyForUrl)},
            {"WinHttpCloseHandle", reinterpret_cast<void*>(&wrappedClose)},
            {"GlobalFree", reinterpret_cast<void*>(&wrappedGlobalFree)},
        };
        std::lock_guard lock(record.mu);
        // Noted before the outcome is known, so a hidden function appears in the list as well.
        record.lookedUp.push_back(name);
        auto it = wrapped.find(name);
        if (record.missing.count(name) != 0 || it == wrapped.end()) {
          *error = ERROR_PROC_NOT_FOUND;
          return nullptr;
        }
        *error = 0;
        return it->second;
      },
  };
  return loader;
}

// ---- The current user's settings ------------------------------------------

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kValue[] = L"DefaultConnectionSettings";

// Bits of the flags field, to be combined: a fixed proxy with a script is 2 | 4 = 6.
enum : DWORD {
  kDirect = 1,
  kFixedProxy = 2,
  kScript = 4,
  kDiscovery = 8,
};

// Lowest byte first, whatever the host's order: 0x46 becomes 46 00 00 00.
void putDword(std::vector<BYTE>& out, DWORD value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<BYTE>(value >> (8 * i)));
  }
}

// The length counts bytes and no terminator follows: "p:8080" becomes 06 00 00 00 and six
// characters, an empty text just four zero bytes.
void putText(std::vector<BYTE>& out, const std::string& text) {
  putDword(out, static_cast<DWORD>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Writes the settings as the system stores them: a binary record of a
// signature, a change counter, the flags, then the fixed proxy list, the bypass
// list and the script address, each as a length and its bytes.
void writeSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                   const std::string& script) {
  // Raised before use, so the first record carries 2 and every later write in the process a
  // different value.
  static DWORD counter = 1;
  std::vector<BYTE> value;
  putDword(value, 0x46);
  putDword(value, ++counter);
  putDword(value, flags);
  putText(value, proxy);
  putText(value, bypass);
  putText(value, script);
  value.resize(value.size() + 32, 0);
  HKEY key = nullptr;
  // ASSERT_EQ returns from this helper only, which is why it must be void; the calling test
  // carries on after a failure here.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kValue, 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// ---- A configuration script server on 127.0.0.1 ---------------------------

class ScriptServer {
 public:
  // Serves the same script to any request, whatever its path. The socket is already listening when
  // the constructor returns, so a client may connect at once and wait in the backlog until serve()
  // accepts it.
  explicit ScriptServer(std::string script) : script_(std::move(script)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then reads the choice back for url().
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener at once. The members declared after thread_
    // are already constructed when the constructor's body runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptServer() {
    // Closing the listener makes the blocked accept fail, which is the only way out of serve();
    // joining first would wait forever.
    closesocket(listener_);
    thread_.join();
    WSACleanup();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) {
        return;
      }
      std::string request;
      char buffer[1024];
      // Searches everything received so far, so an end of header split between two reads is still
      // found. A client that closes early also ends the loop.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
          break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // Noted before the answer is sent, so a test that has the script's result is sure to find
        // the request here. Only the request line is kept.
        std::lock_guard lock(mu_);
        requests_.push_back(request.substr(0, request.find("\r\n")));
      }
      const std::string response =
          "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\nContent-Length: " +
          std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
      send(client, response.data(), static_cast<int>(response.size()), 0);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  std::string script_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// ---- Tests ------------------------------------------------------------------

class WindowsLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the test body calls writeSettings, or the test's own values would be
    // saved as the user's.
    saveSettings();
    std::lock_guard lock(record.mu);
    record.loads = record.opens = record.closes = 0;
    record.handedOut.clear();
    record.released.clear();
    record.lookedUp.clear();
    record.missing.clear();
    record.options.reset();
  }

  void TearDown() override {
    // TearDown also runs after a failed ASSERT in the body, so the user's settings come back then
    // too.
    restoreSettings();
    // Every handle opened was closed once; every text handed out was released once.
    std::lock_guard lock(record.mu);
    EXPECT_EQ(record.closes, record.opens);
    // Compared as multisets, this catches a leak (extra in handedOut), a double release and a
    // release of a foreign pointer (extra in released).
    EXPECT_EQ(record.released, record.handedOut);
  }

  winHttpAPI& api() { return api_; }
  int opens() {
    std::lock_guard lock(record.mu);
    return record.opens;
  }
  std::optional<autoProxyOptions> options() {
    std::lock_guard lock(record.mu);
    return record.options;
  }
  // Call it before the function is first used through api(): a function already found isn't looked
  // up again.
  void hide(const std::string& function) {
    std::lock_guard lock(record.mu);
    record.missing.insert(function);
  }

 private:
  void saveSettings() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      return;
    }
    DWORD size = 0;
    // The first query, without a buffer, only yields the size; the second fills a buffer of that
    // size. When the key or value doesn't exist, saved_ stays empty.
    if (RegQueryValueExW(key, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size, 0);
      RegQueryValueExW(key, kValue, nullptr, nullptr, saved_->data(), &size);
    }
    RegCloseKey(key);
  }
  void restoreSettings() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return;
    }
    if (saved_) {
      RegSetValueExW(key, kValue, 0, REG_BINARY, saved_->data(), static_cast<DWORD>(saved_->size()));
    } else {
      // No value existed before the test, so putting things back means deleting the one it wrote.
      RegDeleteValueW(key, kValue);
    }
    RegCloseKey(key);
  }

  std::optional<std::vector<BYTE>> saved_;
  // api_ keeps references to both libraries, so they must be declared before it. GoogleTest builds
  // a new fixture for each test, so loading and lookups start afresh every time.
  win32::SystemLibrary winhttp_{L"winhttp.dll", wrappingLoader()};
  win32::SystemLibrary kernel32_{L"kernel32.dll", wrappingLoader()};
  winHttpAPI api_{winhttp_, kernel32_};
};

constexpr const char* kAddress = "https://www.cbr.ru/scripts/XML_daily.asp?date_req=02/03/2024";

TEST_F(WindowsLookupTest, FixedSettingsComeBackUnchangedWithoutAWinHttpHandle) {
  writeSettings(kDirect | kFixedProxy, "http=p1:8080;https=p2:8443", "<local>;*.corp.example", "");
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  EXPECT_EQ(lists->proxy, "http=p1:8080;https=p2:8443");
  EXPECT_EQ(lists->bypass, "<local>;*.corp.example");
  EXPECT_EQ(opens(), 0);
  // Taken only after opens(), which locks the same mutex, and released at the end of the body,
  // before TearDown needs it.
  std::lock_guard lock(record.mu);
  EXPECT_EQ(std::count(record.lookedUp.begin(), record.lookedUp.end(), "WinHttpOpen"), 0);
  EXPECT_EQ(record.handedOut.size(), 2u);  // the two lists, released (checked after the test)
}

TEST_F(WindowsLookupTest, ReadsTheSettingsAsTheyAre) {
  writeSettings(kFixedProxy | kScript | kDiscovery, "p:8080", "<local>",
                "http://wpad.corp.example/proxy.pac");
  // Reading applies no precedence: all four settings come back side by side, and choosing between
  // them is left to systemProxyFor.
  auto settings = readIEConfig(api());
  ASSERT_TRUE(settings.has_value()) << settings.error().Message();
  EXPECT_TRUE(settings->autoDetect);
  EXPECT_EQ(settings->autoConfigURL, "http://wpad.corp.example/proxy.pac");
  EXPECT_EQ(settings->proxy, "p:8080");
  EXPECT_EQ(settings->bypass, "<local>");
}

TEST_F(WindowsLookupTest, AScriptThatNamesAProxy) {
  ScriptServer server(
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"www.cbr.ru\") return \"PROXY p1:80; PROXY p2:80\";\n"
      "  return \"DIRECT\";\n"
      "}\n");
  // The fixed list differs from every answer of the script, so the result shows which source was
  // used.
  writeSettings(kFixedProxy | kScript, "fixed:3128", "<local>", server.url());
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  // Windows answers with the whole list, Wine with its first entry.
  EXPECT_TRUE(lists->proxy == "p1:80;p2:80" || lists->proxy == "p1:80") << lists->proxy;
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /proxy.pac HTTP/1.1"});

  std::lock_guard lock(record.mu);
  EXPECT_EQ(record.agent, L"Zentorix");
  EXPECT_EQ(record.accessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NO_PROXY));
  ASSERT_TRUE(record.options.has_value());
  EXPECT_EQ(record.options->Flags, static_cast<DWORD>(WINHTTP_AUTOPROXY_CONFIG_URL));
  EXPECT_EQ(record.options->AutoDetectFlags, 0u);
  EXPECT_EQ(record.options->AutoLogon, TRUE);
  // One text is wide and the other narrow, so only lengths are compared; the address is plain
  // ASCII, one unit per character.
  EXPECT_EQ(record.optionsScript.size(), server.url().size());
  EXPECT_EQ(record.url, L"https://www.cbr.ru/scripts/XML_daily.asp?date_req=02/03/2024");
}

TEST_F(WindowsLookupTest, AScriptThatAnswersDirectOverridesTheFixedProxy) {
  ScriptServer server("function FindProxyForURL(url, host) { return \"DIRECT\"; }\n");
  writeSettings(kFixedProxy | kScript, "fixed:3128", "<local>", server.url());
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  // An empty answer from a script that ran is a decision, not a failure, so "fixed:3128" must not
  // appear.
  EXPECT_EQ(lists->proxy, "");
  EXPECT_EQ(lists->bypass, "");
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WindowsLookupTest, DiscoveryThatFindsNothingFallsBackToTheFixedLists) {
  writeSettings(kFixedProxy | kDiscovery, "fixed:3128", "<local>", "");
  // Asked directly first, because systemProxyFor hides this error behind the fixed lists.
  auto direct = proxyFromScript(api(), kAddress, true, "");
  ASSERT_FALSE(direct.has_value());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(direct.error().Message().rfind("WinHttpGetProxyForUrl: ", 0), 0u) << direct.error().Message();
  ASSERT_TRUE(options().has_value());
  EXPECT_EQ(options()->Flags, static_cast<DWORD>(WINHTTP_AUTOPROXY_AUTO_DETECT));
  EXPECT_EQ(options()->AutoDetectFlags,
            static_cast<DWORD>(WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A));

  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  EXPECT_EQ(lists->proxy, "fixed:3128");
  EXPECT_EQ(lists->bypass, "<local>");
  // One handle from the direct call and one from systemProxyFor.
  EXPECT_EQ(opens(), 2);
}

TEST_F(WindowsLookupTest, ScriptAndDiscoveryTogether) {
  ScriptServer server("function FindProxyForURL(url, host) { return \"PROXY s1:8080\"; }\n");
  writeSettings(kFixedProxy | kScript | kDiscovery, "fixed:3128", "", server.url());
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  ASSERT_TRUE(options().has_value());
  // WINHTTP_AUTOPROXY_AUTO_DETECT (1) with WINHTTP_AUTOPROXY_CONFIG_URL (2); below, DHCP (1) with
  // DNS_A (2).
  EXPECT_EQ(options()->Flags, 3u);
  EXPECT_EQ(options()->AutoDetectFlags, 3u);
  // Discovery finds nothing here. Windows then asks the script; Wine 8 gives
  // up, and the fixed list answers.
  EXPECT_TRUE(lists->proxy == "s1:8080" || lists->proxy == "fixed:3128") << lists->proxy;
}

TEST_F(WindowsLookupTest, NoSettingsAtAllAreTwoEmptyTexts) {
  writeSettings(kDirect, "", "", "");
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  EXPECT_EQ(lists->proxy, "");
  EXPECT_EQ(lists->bypass, "");
  EXPECT_EQ(opens(), 0);
}

TEST_F(WindowsLookupTest, AScriptThatCannotBeFetchedFallsBackToTheFixedLists) {
  std::string url;
  {
    // Lives just long enough for the system to choose a port, which gives a well-formed address
    // that refuses connections.
    ScriptServer gone("");
    url = gone.url();
  }  // nothing listens there any more
  writeSettings(kFixedProxy | kScript, "fixed:3128", "", url);
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  EXPECT_EQ(lists->proxy, "fixed:3128");
  EXPECT_EQ(lists->bypass, "");
}

TEST_F(WindowsLookupTest, TextsWithANulCharacterAreRefusedAndTheHandleIsClosed) {
  // The length is given because a view made from the bare literal would end at the NUL: 8
  // characters before it, the NUL itself and 7 after it make 16.
  auto badScript = proxyFromScript(api(), kAddress, false, std::string_view("http://a\0b/p.pac", 16));
  ASSERT_FALSE(badScript.has_value());
  EXPECT_TRUE(base::Is(badScript.error(), win32::ErrNulInText));
  auto badAddress = proxyFromScript(api(), std::string_view("https://a\0b/", 12), true, "");
  ASSERT_FALSE(badAddress.has_value());
  EXPECT_TRUE(base::Is(badAddress.error(), win32::ErrNulInText));
  // The handle is opened before the texts are converted, so the refusal has to close it on its way
  // out.
  EXPECT_EQ(opens(), 2);  // and both closed (checked after the test)
}

TEST_F(WindowsLookupTest, NeitherScriptNorDiscoveryIsAnError) {
  auto none = proxyFromScript(api(), kAddress, false, "");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "сценарий прокси не задан");
}

TEST_F(WindowsLookupTest, MissingFunctions) {
  writeSettings(kFixedProxy | kScript, "fixed:3128", "", "http://127.0.0.1:9/none.pac");
  // Without WinHttpOpen the script cannot be asked: the fixed lists answer.
  hide("WinHttpOpen");
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_TRUE(lists.has_value()) << lists.error().Message();
  EXPECT_EQ(lists->proxy, "fixed:3128");
  // The direct call shows the error that systemProxyFor has just covered with the fixed list.
  auto open = proxyFromScript(api(), kAddress, true, "");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().Message(), "failed to find WinHttpOpen in winhttp.dll: " +
                                        win32::SystemError(ERROR_PROC_NOT_FOUND).Message());
}

TEST_F(WindowsLookupTest, SettingsThatCannotBeReadFailTheLookup) {
  // No settings are written, as they can't be read anyway; without them there are no fixed lists
  // to fall back on, so the error reaches the caller.
  hide("WinHttpGetIEProxyConfigForCurrentUser");
  auto lists = systemProxyFor(api(), kAddress);
  ASSERT_FALSE(lists.has_value());
  EXPECT_EQ(lists.error().Message(), "failed to find WinHttpGetIEProxyConfigForCurrentUser in winhttp.dll: " +
                                         win32::SystemError(ERROR_PROC_NOT_FOUND).Message());
  EXPECT_EQ(opens(), 0);
}

TEST_F(WindowsLookupTest, LibrariesComeFromTheSystemDirectoryOnce) {
  writeSettings(kDirect | kFixedProxy, "p:8080", "", "");
  // All three rounds share one api(), so a repeated load or lookup would show in the counts below.
  // GlobalFree is needed because the proxy text has to be released.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(systemProxyFor(api(), kAddress).has_value());
  }
  std::lock_guard lock(record.mu);
  EXPECT_EQ(record.loads, 2);  // winhttp.dll and kernel32.dll
  // Each function looked up when first needed, and only once.
  EXPECT_EQ(record.lookedUp,
            (std::vector<std::string>{"WinHttpGetIEProxyConfigForCurrentUser", "GlobalFree"}));
}

}  // namespace
}  // namespace zentora::sysproxy::detail
