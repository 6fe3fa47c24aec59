// The Linux lookup against GNOME's proxy settings, kept for this process only
// in GSettings' memory backend and read back through GIO's real resolver.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/value_of.h"
#include "sysproxy/sysproxy.h"

namespace zentora::sysproxy {
namespace {

using base::testing::ValueOf;

// GIO chooses its settings backend and its proxy resolver once, on first use:
// the environment that picks the in-memory settings and GNOME's resolver is
// in place before any test runs.
const bool kEnvironmentReady = [] {
  ::setenv("GSETTINGS_BACKEND", "memory", 1);   // NOLINT(concurrency-mt-unsafe): before main
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);  // NOLINT(concurrency-mt-unsafe)
  ::unsetenv("GIO_USE_PROXY_RESOLVER");         // NOLINT(concurrency-mt-unsafe)
  return true;
}();

http::URL mustParse(std::string_view text) {
  auto url = http::URL::Parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : http::URL();
}

struct proxySetting {
  const char* scheme;  // "http", "https", "socks"
  const char* host;
  int port;
};

// Puts GNOME's proxy settings in place and lets the resolver see the change.
void setDesktopProxy(const char* mode, std::initializer_list<proxySetting> proxies,
                     std::initializer_list<const char*> ignoreHosts = {"localhost", "127.0.0.0/8", "::1"}) {
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(proxy, "mode", mode);
  std::vector<const char*> ignored(ignoreHosts);
  ignored.push_back(nullptr);
  g_settings_set_strv(proxy, "ignore-hosts", ignored.data());
  for (const char* scheme : {"http", "https", "socks"}) {
    GSettings* child = g_settings_get_child(proxy, scheme);
    g_settings_set_string(child, "host", "");
    g_settings_set_int(child, "port", 0);
    for (const auto& p : proxies) {
      if (std::string_view(p.scheme) == scheme) {
        g_settings_set_string(child, "host", p.host);
        g_settings_set_int(child, "port", p.port);
      }
    }
    g_object_unref(child);
  }
  GSettings* http = g_settings_get_child(proxy, "http");
  g_settings_set_boolean(http, "use-authentication", FALSE);
  g_object_unref(http);
  g_object_unref(proxy);
  // Change notices reach the resolver through the default main context.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void setAuthentication(const char* user, const char* password) {
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_boolean(http, "use-authentication", TRUE);
  g_settings_set_string(http, "authentication-user", user);
  g_settings_set_string(http, "authentication-password", password);
  g_object_unref(http);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(SystemProxyLinuxTest, DesktopSettingsBecomeProxyLists) {
  ASSERT_TRUE(kEnvironmentReady);
  struct Case {
    const char* mode;
    std::initializer_list<proxySetting> proxies;
    const char* address;
    const char* wantList;
  };
  for (const auto& c : {
           Case{"none", {{"https", "p.example", 3128}}, "https://bank.example/x?date_req=1", "DIRECT"},
           Case{"manual",
                {{"https", "127.0.0.1", 3128}},
                "https://bank.example/x?date_req=1",
                "http://127.0.0.1:3128"},
           Case{"manual", {{"https", "127.0.0.1", 3128}}, "http://bank.example/", "DIRECT"},
           Case{"manual", {{"http", "hp.example", 8080}}, "http://bank.example/", "http://hp.example:8080"},
           Case{"manual",
                {{"socks", "s.example", 1080}},
                "https://bank.example/",
                "socks5h://s.example:1080;socks4a://s.example:1080;socks4://s.example:1080"},
           Case{"manual", {{"https", "127.0.0.1", 3128}}, "https://a.corp.example/", "DIRECT"},
       }) {
    SCOPED_TRACE(std::string(c.mode) + " for " + c.address);
    setDesktopProxy(c.mode, c.proxies, {"*.corp.example"});
    const detail::lookupResult got = detail::systemProxy(mustParse(c.address), {});
    if (got.err) {
      ADD_FAILURE() << got.err->Message();
    }
    EXPECT_EQ(got.proxy, c.wantList);
    EXPECT_EQ(got.bypass, "");
  }
}

TEST(SystemProxyLinuxTest, ResolverTakesTheDesktopsProxy) {
  setDesktopProxy("manual", {{"https", "127.0.0.1", 3128}, {"socks", "s.example", 1080}});
  detail::resolver r(detail::systemProxy);
  const auto https = r.proxyFor({}, mustParse("https://bank.example/scripts/XML_daily.asp"));
  ASSERT_TRUE(https.has_value());
  EXPECT_EQ(ValueOf(https).String(), "http://127.0.0.1:3128/");
  // An address the settings send to the SOCKS proxy, which resolves the name.
  const auto other = r.proxyFor({}, mustParse("http://bank.example/"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(ValueOf(other).Scheme(), "socks5h");
  EXPECT_EQ(ValueOf(other).Host(), "s.example");
  // The ignored hosts of the settings go direct.
  EXPECT_FALSE(r.proxyFor({}, mustParse("https://localhost/")).has_value());
}

TEST(SystemProxyLinuxTest, CredentialsDoNotBreakTheList) {
  setDesktopProxy("manual", {{"http", "hp.example", 8080}});
  setAuthentication("user", "p=w;x y");
  const detail::lookupResult got = detail::systemProxy(mustParse("http://bank.example/"), {});
  ASSERT_FALSE(got.err.has_value());
  EXPECT_EQ(got.proxy.find_first_of("=; \t"), std::string::npos) << got.proxy;
  const auto chosen = detail::parseProxyURL(detail::chooseProxy(got.proxy, "http"));
  ASSERT_TRUE(chosen.has_value()) << got.proxy;
  EXPECT_EQ(ValueOf(chosen).Host(), "hp.example");
  EXPECT_EQ(ValueOf(chosen).User(), "user");
}

}  // namespace
}  // namespace zentora::sysproxy
