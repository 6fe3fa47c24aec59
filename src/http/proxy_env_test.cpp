/*
 * Checks the proxy rules at two levels. The exemption list is tested first as a pure function,
 * from a table of lists, hosts and ports, with no environment involved. The other tests set real
 * environment variables and ask which proxy a target address gets. The environment belongs to the
 * whole process, so their fixture clears the six proxy variables before each test, and settings of
 * the machine cannot decide a result.
 */
#include "http/proxy_env.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/env.h"
#include "http/transport.h"

namespace zentora::http {
namespace {

TEST(ProxyEnvTest, NoProxyEntries) {
  struct Case {
    const char* list;
    const char* host;
    const char* port;
    bool want;
  };
  for (const auto& c : {
           Case{"*", "anything.example", "443", true},
           Case{"example.com", "example.com", "443", true},
           Case{"example.com", "www.example.com", "443", true},
           Case{"example.com", "badexample.com", "443", false},
           Case{".example.com", "example.com", "443", true},
           Case{"*.example.com", "a.b.example.com", "443", true},
           Case{"other.org, Example.COM", "WWW.example.com", "443", true},
           Case{"example.com:8443", "example.com", "443", false},
           Case{"example.com:443", "example.com", "443", true},
           Case{"10.0.0.0/8", "10.1.2.3", "80", true},
           Case{"10.0.0.0/8", "11.1.2.3", "80", false},
           Case{"192.168.1.5", "192.168.1.5", "80", true},
           Case{"192.168.1.5", "192.168.1.6", "80", false},
           Case{"[fe80::1]:80", "fe80::1", "80", true},
           Case{"fd00::/8", "fd12::3", "443", true},
           Case{"", "example.com", "443", false},
           Case{" , ,", "example.com", "443", false},
       }) {
    // Names the failing row, since every row reports from the same EXPECT_EQ.
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(detail::noProxyMatches(c.list, c.host, c.port), c.want);
  }
}

class ProxyFromEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      saved_.emplace_back(name, base::GetEnv(name));
      ASSERT_TRUE(base::SetEnv(name, std::nullopt));
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      // EXPECT rather than ASSERT, so that one failure does not keep the remaining variables from
      // being handled.
      EXPECT_TRUE(base::SetEnv(name, value));
    }
  }
  // ASSERT_TRUE returns from this helper only; after a failure the calling test still goes on.
  static void set(const char* name, const char* value) { ASSERT_TRUE(base::SetEnv(name, value)); }

  // Folds the three outcomes into one string, so a test needs a single comparison: "error: " and
  // the message, the proxy's address, or "direct" for no proxy.
  static std::string choose(const char* url) {
    auto got = ProxyFromEnvironment(URL::Parse(url).value());
    if (!got) {
      return "error: " + got.error().Message();
    }
    const std::optional<URL>& proxy = *got;
    return proxy ? proxy->String() : "direct";
  }

  static constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                           "http_proxy",  "NO_PROXY",    "no_proxy"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ProxyFromEnvironmentTest, ChoosesByScheme) {
  EXPECT_EQ(choose("https://bank.example/x"), "direct");
  set("HTTP_PROXY", "p1:8080");
  EXPECT_EQ(choose("https://bank.example/x"), "direct");  // only the http variable is set
  EXPECT_EQ(choose("http://bank.example/x"), "http://p1:8080/");
  set("https_proxy", "http://p2:3128");
  EXPECT_EQ(choose("https://bank.example/x"), "http://p2:3128/");
  set("HTTPS_PROXY", "https://p3:443");
  EXPECT_EQ(choose("https://bank.example/x"), "https://p3:443/");  // upper case first
}

TEST_F(ProxyFromEnvironmentTest, ExemptHosts) {
  set("HTTPS_PROXY", "p2:3128");
  // Loopback targets go direct although no exemption list is set yet.
  EXPECT_EQ(choose("https://localhost/x"), "direct");
  EXPECT_EQ(choose("https://127.0.0.1:8443/x"), "direct");
  EXPECT_EQ(choose("https://[::1]/x"), "direct");
  set("no_proxy", "internal.example");
  EXPECT_EQ(choose("https://svc.internal.example/x"), "direct");
  EXPECT_EQ(choose("https://bank.example/x"), "http://p2:3128/");
  set("NO_PROXY", "bank.example");  // upper case first
  EXPECT_EQ(choose("https://bank.example/x"), "direct");
  // The two lists are not merged: once NO_PROXY has text, the entry in no_proxy no longer counts.
  EXPECT_EQ(choose("https://svc.internal.example/x"), "http://p2:3128/");
}

TEST_F(ProxyFromEnvironmentTest, BadValueIsAnErrorThatHidesTheValue) {
  set("HTTPS_PROXY", "http://user:secret@[bad");
  // The unclosed bracket makes the address invalid, while the password before it is what the
  // message must not repeat.
  const std::string got = choose("https://bank.example/x");
  EXPECT_TRUE(got.starts_with("error: ")) << got;
  EXPECT_EQ(got.find("secret"), std::string::npos) << got;
}

// The values are UTF-8 on every system: on Windows they are not read through
// the ANSI code page, which cannot hold a Cyrillic password or host.
TEST_F(ProxyFromEnvironmentTest, NonAsciiValuesArriveIntact) {
  set("HTTPS_PROXY", "http://иван:пароль@p2:3128");
  EXPECT_EQ(choose("https://bank.example/x"), "http://иван:пароль@p2:3128/");
  set("NO_PROXY", "банк.example");
  // The list's "банк" is converted to its ASCII form before the comparison, and "example" stays as
  // it is.
  EXPECT_EQ(choose("https://банк.example/x"), "direct");
}

}  // namespace
}  // namespace zentora::http
