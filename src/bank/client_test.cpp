// The download's HTTP rules: the redirect rule, the status rules, the body
// cap, and redirects over real TLS through the process-wide default transport.
#include "bank/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "bank/source.h"
#include "http/test_servers.h"
#include "http/transport.h"
#include "parser/xml.h"

namespace zentora::bank {
namespace {

using namespace std::chrono_literals;
using http::testing::LocalServer;

http::Request requestFor(std::string_view url) {
  return http::NewRequest({}, "GET", url).value();
}

TEST(CheckRedirectTest, HttpsOnlyAndAtMostNineRedirects) {
  struct Case {
    const char* target;
    std::size_t sent;
    const char* wantError;  // empty: followed
  };
  for (const auto& c : {
           Case{"https://www.example.org/next", 1, ""},
           Case{"HTTPS://www.example.org/next", 9, ""},
           Case{"https://www.example.org/next", 10, "too many redirects"},
           Case{"http://www.example.org/next", 10, "too many redirects"},
           Case{"http://www.example.org/next", 1,
                "refusing redirect to non-HTTPS URL http://www.example.org/next"},
           Case{"http://me:hunter2@www.example.org/", 1,
                "refusing redirect to non-HTTPS URL http://me:***@www.example.org/"},
           Case{"ftp://www.example.org/file", 1,
                "refusing redirect to non-HTTPS URL ftp://www.example.org/file"},
       }) {
    SCOPED_TRACE(std::string(c.target) + " after " + std::to_string(c.sent));
    const std::vector<http::Request> via(c.sent, requestFor("https://www.example.org/"));
    auto got = detail::checkRedirect(requestFor(c.target), via);
    if (std::string_view(c.wantError).empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.wantError);
    }
  }
}

TEST(DoRequestTest, StatusRules) {
  LocalServer srv;
  srv.Server().Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("body", "text/plain");
  });
  srv.Start();
  const http::Client client = detail::newHTTPClient(5s);
  struct Case {
    int status;
    const base::Kind* kind;  // null: success
    const char* message;
  };
  for (const auto& c : {
           Case{200, nullptr, ""},
           Case{201, &ErrHTTPRequest, "HTTP request failed: 201 201 Created"},
           Case{206, &ErrHTTPRequest, "HTTP request failed: 206 206 Partial Content"},
           Case{400, &ErrHTTPStatus, "invalid HTTP status code: 400 400 Bad Request"},
           Case{404, &ErrHTTPStatus, "invalid HTTP status code: 404 404 Not Found"},
           Case{451, &ErrHTTPStatus, "invalid HTTP status code: 451 451 Unavailable For Legal Reasons"},
           Case{500, &ErrHTTPRequest, "HTTP request failed: 500 500 Internal Server Error"},
           Case{503, &ErrHTTPRequest, "HTTP request failed: 503 503 Service Unavailable"},
       }) {
    SCOPED_TRACE(c.status);
    auto got = detail::doRequest({}, client, srv.URL("/status/" + std::to_string(c.status)));
    if (c.kind == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(detail::readBody(*got->body).value(), "body");
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), *c.kind));
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(DoRequestTest, UncreatableRequestHasNoKind) {
  auto got = detail::doRequest({}, detail::newHTTPClient(5s), "::not-a-url::");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("failed to create request: ")) << got.error().Message();
  EXPECT_FALSE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_FALSE(base::Is(got.error(), ErrHTTPStatus));
}

// Hands out an endless stream of bytes and counts what it handed out.
class endlessBody final : public http::Body {
 public:
  std::size_t handedOut = 0;
  bool closed = false;
  std::optional<base::Error> failAfter;  // fail instead of continuing past 1 MiB
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (failAfter && handedOut >= (1u << 20)) {
      return base::Fail(*failAfter);
    }
    std::fill_n(buf, n, 'x');
    handedOut += n;
    return n;
  }
  void Close() override { closed = true; }
};

TEST(ReadBodyTest, StopsOneByteAfterTheLimitAndAlwaysCloses) {
  endlessBody endless;
  auto got = detail::readBody(endless);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 4194305u);
  EXPECT_EQ(endless.handedOut, 4194305u);
  EXPECT_TRUE(endless.closed);

  endlessBody broken;
  broken.failAfter = base::Error::Plain("connection reset by peer");
  auto failed = detail::readBody(broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "connection reset by peer");
  EXPECT_TRUE(broken.closed);
}

const std::string kDoc =
    R"(<?xml version="1.0" encoding="windows-1251"?><ValCurs Date="02.03.2024" name="Foreign Currency Market">)"
    R"(<Valute ID="R01235"><NumCode>840</NumCode><CharCode>USD</CharCode><Nominal>1</Nominal>)"
    R"(<Name>US Dollar</Name><Value>91,3336</Value></Valute></ValCurs>)";

const models::Date kDay = models::Date::StartOf(models::CivilDay{2024, 3, 2}, models::Zone::kUTC);

// A bank on a local HTTPS server whose certificate only the default
// transport, replaced for the test, trusts. /r/N redirects N times before the
// document; /away redirects to plain http. The transport's proxy function
// counts the requests it is asked about.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.Server().Get(R"(/r/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++served_;
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content(kDoc, "application/xml");
      } else {
        res.set_redirect("/r/" + std::to_string(left - 1));
      }
    });
    srv_.Server().Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      ++served_;
      res.set_redirect("http://reader:secret@127.0.0.1:" + std::to_string(srv_.Port()) + "/r/0");
    });
    srv_.Start();
    auto transport = std::make_shared<http::Transport>(http::Transport::Options{.caPEM = cert().certPEM});
    transport->SetProxy(
        [this](const base::Context&, const http::URL&) -> base::Result<std::optional<http::URL>> {
          ++proxyAsked_;
          return std::nullopt;
        });
    previous_ = http::SetDefaultTransport(transport);
  }
  void TearDown() override { http::SetDefaultTransport(previous_); }

  static const http::testing::Certificate& cert() {
    static const auto c = http::testing::MakeSelfSignedCertificate();
    return c;
  }

  base::Result<converter::RatesPtr> fetch(std::string_view path) {
    RateSource source({.serviceURL = srv_.URL(path),
                       .timeLimit = 5s,
                       .pause = [this](const base::Context&, std::chrono::milliseconds) {
                         ++pauses_;
                         return base::Ok();
                       }});
    return source.FetchRates({}, kDay);
  }

  std::atomic<int> served_{0};
  std::atomic<int> proxyAsked_{0};
  int pauses_ = 0;
  std::shared_ptr<http::RoundTripper> previous_;
  LocalServer srv_{cert()};  // last: its threads use the members above
};

TEST_F(RedirectTest, NineRedirectsAreFollowed) {
  auto got = fetch("/r/9");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ((*got)->Find(models::kUSD)->Value.Text(), "91,3336");
  EXPECT_EQ(served_.load(), 10);
  EXPECT_EQ(proxyAsked_.load(), 10);
  EXPECT_EQ(pauses_, 0);
}

TEST_F(RedirectTest, TheTenthRedirectIsRefused) {
  auto got = fetch("/r/10");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrMaxRetries));
  EXPECT_TRUE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_TRUE(got.error().Message().ends_with("too many redirects")) << got.error().Message();
  // Every attempt sent the first request and nine redirects, and no more.
  EXPECT_EQ(served_.load(), 3 * 10);
  EXPECT_EQ(proxyAsked_.load(), 3 * 10);
  EXPECT_EQ(pauses_, 2);
}

TEST_F(RedirectTest, RedirectToPlainHttpIsRefusedWithThePasswordMasked) {
  auto got = fetch("/away");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrHTTPRequest));
  const std::string msg = got.error().Message();
  EXPECT_NE(msg.find("refusing redirect to non-HTTPS URL http://reader:***@127.0.0.1:"), std::string::npos)
      << msg;
  EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
  EXPECT_EQ(served_.load(), 3);  // the plain-http target is never asked
}

}  // namespace
}  // namespace zentora::bank
