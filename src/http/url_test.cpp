#include "http/url.h"

#include <gtest/gtest.h>

namespace zentora::http {
namespace {

TEST(URLTest, ParsesParts) {
  auto u = URL::Parse("HTTPS://user:secret@Example.com:8443/a/b%20c?x=1&date_req=02/03/2024");
  ASSERT_TRUE(u.has_value()) << u.error().Message();
  EXPECT_EQ(u->Scheme(), "https");
  EXPECT_EQ(u->User(), "user");
  EXPECT_EQ(u->Password(), "secret");
  EXPECT_EQ(u->Host(), "Example.com");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->EffectivePort(), "8443");
  EXPECT_EQ(u->Path(), "/a/b%20c");
  EXPECT_EQ(u->Query(), "x=1&date_req=02/03/2024");
  // The query's slashes go out as written.
  EXPECT_NE(u->String().find("?x=1&date_req=02/03/2024"), std::string::npos) << u->String();

  auto v6 = URL::Parse("http://[::1]:8080");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->Host(), "[::1]");
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->Path(), "/");
  EXPECT_EQ(v6->Password(), std::nullopt);

  auto plain = URL::Parse("https://www.example.org/scripts/x.asp");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->Port(), "");
  EXPECT_EQ(plain->EffectivePort(), "443");
  EXPECT_EQ(plain->Query(), "");
}

// A host typed in Cyrillic is sent in its ASCII form, which is what the name
// lookup, a proxy's CONNECT and the server's certificate know it by.
TEST(URLTest, InternationalHostsInTheirASCIIForm) {
  struct Case {
    const char* text;
    const char* host;
    const char* url;
  };
  const Case cases[] = {
      {"https://банк.рф/scripts/XML_daily.asp", "xn--80ab2al.xn--p1ai",
       "https://xn--80ab2al.xn--p1ai/scripts/XML_daily.asp"},
      {"https://Банк.example:8443/x?date_req=01/02/2024", "xn--80ab2al.example",
       "https://xn--80ab2al.example:8443/x?date_req=01/02/2024"},
      {"http://user:пароль@пример.испытание/", "xn--e1afmkfd.xn--80akhbyknj4f", nullptr},
      {"https://www.example.org/путь", "www.example.org", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = URL::Parse(c.text);
    ASSERT_TRUE(u.has_value()) << u.error().Message();
    EXPECT_EQ(u->Host(), c.host);
    if (c.url != nullptr) {
      EXPECT_EQ(u->String(), c.url);
    }
    EXPECT_NE(u->String().find(c.host), std::string::npos) << u->String();
    auto next = u->Resolve("/other");
    ASSERT_TRUE(next.has_value()) << next.error().Message();
    EXPECT_EQ(next->Host(), c.host);
  }
}

TEST(URLTest, RejectsWhatIsNotAnAbsoluteURL) {
  for (const char* text :
       {"", "www.example.org/path", "/relative", "http://exa mple.org/", "https://[::1/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(URL::Parse(text).has_value());
  }
}

TEST(URLTest, ResolvesReferences) {
  const URL base = URL::Parse("https://a.example:444/dir/page?q=1").value();
  struct Case {
    const char* ref;
    const char* want;
  };
  for (const auto& c : {
           Case{"https://b.example/x", "https://b.example/x"},
           Case{"http://b.example/x", "http://b.example/x"},
           Case{"//c.example/y", "https://c.example/y"},
           Case{"/root", "https://a.example:444/root"},
           Case{"other", "https://a.example:444/dir/other"},
           Case{"../up?z=2", "https://a.example:444/up?z=2"},
       }) {
    SCOPED_TRACE(c.ref);
    auto got = base.Resolve(c.ref);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->String(), c.want);
  }
}

TEST(URLTest, RedactedMasksOnlyThePassword) {
  EXPECT_EQ(URL::Parse("http://bob:hunter2@h.example/p").value().Redacted(), "http://bob:***@h.example/p");
  EXPECT_EQ(URL::Parse("http://bob@h.example/p").value().Redacted(), "http://bob@h.example/p");
  EXPECT_EQ(URL::Parse("https://h.example/p?a=b").value().Redacted(), "https://h.example/p?a=b");
  EXPECT_EQ(URL::Parse("socks5h://bob:p%40ss@s.example:1080").value().Redacted(),
            "socks5h://bob:***@s.example:1080/");
}

// Texts that may not even parse: the password goes, the rest stays to be read.
TEST(URLTest, RedactUserinfoTable) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"http://bob:hunter2@proxy.office:3128/", "http://bob:***@proxy.office:3128/"},
      {"http://bob:hun@ter2@proxy.office", "http://bob:***@proxy.office"},
      {"http://bob:hunter2@proxy office", "http://bob:***@proxy office"},
      {"//bob:hunter2@h.example/x", "//bob:***@h.example/x"},
      {"bob:hunter2@proxy.office:3128", "bob:***@proxy.office:3128"},
      {"http://bob@h.example/", "http://bob@h.example/"},
      {"http://h.example/a:b@c", "http://h.example/a:b@c"},  // after the authority
      {"http://h.example:8080/", "http://h.example:8080/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactUserinfo(c.text), c.want) << c.text;
  }
  // Nor do parse errors quote a password.
  for (const char* bad :
       {"http://bob:hunter2@[::1", "http://bob:hunter2@h.example:99999/", "bob:hunter2@h"}) {
    const auto parsed = URL::Parse(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().Message().find("hunter2"), std::string::npos) << parsed.error().Message();
  }
}

TEST(URLTest, EffectivePortFallsBackToTheSchemesDefault) {
  EXPECT_EQ(URL::Parse("HTTP://proxy.office").value().EffectivePort(), "80");
  EXPECT_EQ(URL::Parse("https://proxy.office:8443").value().EffectivePort(), "8443");
  EXPECT_EQ(URL::Parse("ftp://proxy.office").value().EffectivePort(), "");
}

}  // namespace
}  // namespace zentora::http
