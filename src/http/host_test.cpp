/*
 * Checks the host functions with tables of literals, each row giving an input and the expected
 * answer. Rows that should fail sit beside near misses that should pass, so a rule made looser or
 * stricter shows up as a single row. The failure output names the row's input. The prefix table
 * feeds ParseIP's results to InPrefix, so it depends on both.
 */
#include "http/host.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/value_of.h"

namespace zentora::http {
namespace {

using base::testing::ValueOf;

TEST(HostTest, LoopbackTable) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"LOCALHOST", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"[::ffff:127.9.9.9]", true},
      {"sub.localhost", false},
      {"localhost.example", false},
      {"localhost.", false},
      {"l\xc3\xb6"
       "calhost",
       false},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"127.0.0.1.example.com", false},
      {"127.1", false},  // shortened forms are no literals here
      {"0x7f.0.0.1", false},
      {"127.0.0.256", false},
      {"::2", false},
      {"::", false},
      {"::ffff:10.0.0.1", false},
      {"[::1", false},
      {"10.0.0.1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
  }
}

TEST(HostTest, SplitHostPortTable) {
  struct Case {
    const char* text;
    const char* host;  // null: not of the form
    const char* port;
  };
  // An empty port after the colon is accepted, but a missing colon is not. The last rows put
  // brackets where they do not belong.
  const Case cases[] = {
      {"proxy.office:3128", "proxy.office", "3128"},
      {"proxy.office:", "proxy.office", ""},
      {"[fe80::1]:80", "fe80::1", "80"},
      {"[::1]:", "::1", ""},
      {"10.0.0.1:8080", "10.0.0.1", "8080"},
      {"proxy.office", nullptr, nullptr},
      {"fe80::1", nullptr, nullptr},
      {"[fe80::1]", nullptr, nullptr},
      {"[fe80::1]x:80", nullptr, nullptr},
      {"[fe80::1:80", nullptr, nullptr},
      {"ho[st:80", nullptr, nullptr},
      {"host:8]0", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = SplitHostPort(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.has_value());
      // The row has no host or port to compare, and its null pointers must not reach the
      // comparisons below.
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(ValueOf(got).first, c.host);
    EXPECT_EQ(ValueOf(got).second, c.port);
  }
}

TEST(HostTest, AddressesAndPrefixes) {
  const auto v4 = ParseIP("10.1.2.3");
  const auto mapped = ParseIP("[::ffff:10.1.2.3]");
  ASSERT_TRUE(v4 && mapped);
  EXPECT_EQ(ValueOf(v4), ValueOf(mapped));  // one address, two spellings
  // The mapped form is stored as 4 bytes, not 16, which is what lets it match IPv4 prefixes.
  EXPECT_EQ(ValueOf(v4).len, 4);
  EXPECT_EQ(ValueOf(ParseIP("fd12::3")).len, 16);
  EXPECT_FALSE(ParseIP("example.com"));
  EXPECT_FALSE(ParseIP("10.1.2"));

  struct Case {
    const char* ip;
    const char* net;
    int bits;
    bool in;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.0.0.0", 8, true},   {"11.1.2.3", "10.0.0.0", 8, false},
      {"10.1.2.3", "10.1.2.0", 24, true},  {"10.1.3.3", "10.1.2.0", 23, true},
      {"10.1.4.3", "10.1.2.0", 23, false}, {"10.1.2.3", "10.1.2.3", 32, true},
      {"10.1.2.3", "10.1.2.3", 33, false}, {"1.2.3.4", "9.9.9.9", 0, true},
      {"fd12::3", "fd00::", 8, true},      {"fe12::3", "fd00::", 8, false},
      {"10.1.2.3", "::", 0, false},  // families differ
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InPrefix(ValueOf(ParseIP(c.ip)), ValueOf(ParseIP(c.net)), c.bits), c.in)
        << c.ip << " in " << c.net << "/" << c.bits;
  }
}

}  // namespace
}  // namespace zentora::http
