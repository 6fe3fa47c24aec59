// The Client's own logic (redirects, the redirect rule, the time limit) over a
// scripted transport; transport_test.cpp runs it against real servers.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "http/http.h"
#include "http/transport.h"

namespace zentora::http {
namespace {

// A body over a string in memory that counts its closing in a counter shared with the transport.
// The shared_ptr lets a test read the count after the body itself is gone.
class fakeBody final : public Body {
 public:
  fakeBody(std::string data, std::shared_ptr<std::atomic<int>> closes)
      : data_(std::move(data)), closes_(std::move(closes)) {}
  // A body dropped without an explicit Close still counts as closed. The qualified call names the
  // function that runs, since virtual dispatch in a destructor goes no further down than this
  // class.
  ~fakeBody() override { fakeBody::Close(); }
  fakeBody(const fakeBody&) = delete;
  fakeBody& operator=(const fakeBody&) = delete;
  base::Result<std::size_t> Read(char* buf, std::size_t n) override { return data_.Read(buf, n); }
  void Close() override {
    // Close followed by the destructor counts once, so the counter gives the number of closed
    // bodies, not of Close calls.
    if (!closed_) {
      closed_ = true;
      ++*closes_;
    }
  }

 private:
  base::StringReader data_;
  std::shared_ptr<std::atomic<int>> closes_;
  bool closed_ = false;
};

// Answers by path: "302 <location>" redirects, anything else is a 200 body.
class scriptedTransport final : public RoundTripper {
 public:
  std::map<std::string, std::pair<int, std::string>> routes;  // path -> (status, Location or body)
  // Copies of the requests in the order sent, so seen[0] is the caller's own request and seen[1]
  // the first hop after it.
  std::vector<Request> seen;
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);

  base::Result<Response> RoundTrip(const Request& req) override {
    // Recorded before the route lookup, so a request to an unknown path is seen too.
    seen.push_back(req);
    Response resp;
    // The Client does not fill this in itself; tests read it to learn which hop gave the final
    // answer.
    resp.request = req;
    auto it = routes.find(req.url.Path());
    // Only the path is looked up, so one table serves several hosts. A path without a route is
    // answered with a 404 and an empty body, not with a transport error.
    const auto [code, text] = it == routes.end() ? std::pair<int, std::string>{404, ""} : it->second;
    resp.statusCode = code;
    resp.status = std::to_string(code) + " " + std::string(StatusText(code));
    // For a 3xx code the route's text is the Location and the body is empty. An empty text leaves
    // the header out altogether, which is how a redirect without a target is scripted.
    if (code >= 300 && code < 400) {
      if (!text.empty()) {
        resp.header.Set("Location", text);
      }
      resp.body = std::make_unique<fakeBody>("", closes);
    } else {
      resp.body = std::make_unique<fakeBody>(text, closes);
    }
    return resp;
  }
};

Request get(std::string_view url, const base::Context& ctx = {}) {
  return NewRequest(ctx, "GET", url).value();
}

// Two hops, the first to a relative address on the same host and the second to another host, so
// one run covers address resolution, the arguments of the rule and the carrying of headers.
TEST(ClientTest, FollowsRedirectsHopByHopAskingTheRule) {
  auto t = std::make_shared<scriptedTransport>();
  t->routes["/a"] = {301, "/b"};
  t->routes["/b"] = {307, "https://other.example/c"};
  t->routes["/c"] = {200, "done"};
  std::vector<std::pair<std::string, std::size_t>> asked;  // next URL, requests sent so far
  Client c;
  c.transport = t;
  c.checkRedirect = [&](const Request& next, std::span<const Request> via) {
    asked.emplace_back(next.url.String(), via.size());
    // The last entry of via is the request whose answer is the redirect being judged: with one
    // request sent, via.size() is 1 and it must match seen[0].
    EXPECT_EQ(via.back().url.String(), t->seen[via.size() - 1].url.String());
    return base::Ok();
  };
  auto req = get("https://h.example/a");
  req.header.Set("User-Agent", "agent");
  req.header.Set("Authorization", "Bearer t");
  auto resp = c.Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->statusCode, 200);
  EXPECT_EQ(resp->request.url.String(), "https://other.example/c");
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "done");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (std::pair<std::string, std::size_t>{"https://h.example/b", 1}));
  EXPECT_EQ(asked[1], (std::pair<std::string, std::size_t>{"https://other.example/c", 2}));
  ASSERT_EQ(t->seen.size(), 3u);
  for (const auto& r : t->seen) {
    EXPECT_EQ(r.header.Get("User-Agent"), "agent");
  }
  // Credentials stay with the host they were meant for.
  EXPECT_EQ(t->seen[1].header.Get("Authorization"), "Bearer t");
  // The third request goes to other.example, while the caller's request named h.example;
  // User-Agent, checked above, still travels with it.
  EXPECT_FALSE(t->seen[2].header.Has("Authorization"));
  // The final body is still open in resp, so it is not in this count.
  EXPECT_EQ(t->closes->load(), 2);  // both redirect answers closed on the way
}

// A POST with a body goes through each redirect code the Client follows. The first three codes
// must turn it into a bare GET, the last two must send it again unchanged.
TEST(ClientTest, RedirectMethodRules) {
  struct Case {
    int code;
    const char* wantMethod;
    const char* wantBody;
  };
  for (const auto& tc : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""},
                         Case{307, "POST", "payload"}, Case{308, "POST", "payload"}}) {
    SCOPED_TRACE(tc.code);
    auto t = std::make_shared<scriptedTransport>();
    t->routes["/form"] = {tc.code, "/next"};
    t->routes["/next"] = {200, "ok"};
    Client c;
    c.transport = t;
    auto req = NewRequest({}, "POST", "http://h.example/form", "payload").value();
    req.header.Set("Content-Type", "text/plain");
    ASSERT_TRUE(c.Do(req).has_value());
    ASSERT_EQ(t->seen.size(), 2u);
    EXPECT_EQ(t->seen[1].method, tc.wantMethod);
    EXPECT_EQ(t->seen[1].body, tc.wantBody);
    // Content-Type describes the body, so it must go exactly when the body goes.
    EXPECT_EQ(t->seen[1].header.Has("Content-Type"), std::string_view(tc.wantBody) == "payload");
  }
}

// Neither answer can be followed: the 302 has no Location, and 304 is not a redirect code even
// though this one carries a Location. Both come back as successful exchanges.
TEST(ClientTest, ReturnsUnfollowableAnswersAsTheyAre) {
  auto t = std::make_shared<scriptedTransport>();
  t->routes["/nolocation"] = {302, ""};
  t->routes["/notmodified"] = {304, "/elsewhere"};
  Client c;
  c.transport = t;
  for (const char* path : {"/nolocation", "/notmodified"}) {
    SCOPED_TRACE(path);
    auto resp = c.Do(get(std::string("http://h.example") + path));
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->request.url.Path(), path);
  }
  // One request for each path: nothing was followed.
  EXPECT_EQ(t->seen.size(), 2u);
}

TEST(ClientTest, RefusedRedirectFailsTheExchange) {
  static constexpr base::Kind kNo{"no thanks"};
  auto t = std::make_shared<scriptedTransport>();
  // The target carries a user name and password, so that the check below can tell whether the
  // error text leaks them.
  t->routes["/a"] = {302, "http://u:pw@h.example/b"};
  Client c;
  c.transport = t;
  c.checkRedirect = [](const Request&, std::span<const Request>) { return base::Fail(kNo); };
  c.timeout = std::chrono::minutes(5);  // ending the unused limit is no time-out
  auto resp = c.Do(get("https://h.example/a"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(base::Is(resp.error(), kNo));
  // Failing releases the limit, which ends its context as cancelled; that end must not be taken
  // for a time-out.
  EXPECT_FALSE(base::Is(resp.error(), ErrTimeLimit)) << resp.error().Message();
  EXPECT_EQ(resp.error().Message().find("pw"), std::string::npos) << resp.error().Message();
  EXPECT_EQ(t->seen.size(), 1u);
  // The redirect's body is closed before the rule is asked, so a refusal leaves none open.
  EXPECT_EQ(t->closes->load(), 1);
}

// The chain of 20 redirects is longer than the rule allows. Requests go to /0 up to /9; the tenth
// answer brings via to 10 entries, and the rule refuses /10 before it is sent.
TEST(ClientTest, DefaultRuleStopsAfterTenRedirects) {
  auto t = std::make_shared<scriptedTransport>();
  for (int i = 0; i < 20; ++i) {
    t->routes["/" + std::to_string(i)] = {302, "/" + std::to_string(i + 1)};
  }
  Client c;
  c.transport = t;
  auto resp = c.Do(get("http://h.example/0"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_NE(resp.error().Message().find("stopped after 10 redirects"), std::string::npos);
  EXPECT_EQ(t->seen.size(), 10u);
}

TEST(ClientTest, BadLocationFails) {
  auto t = std::make_shared<scriptedTransport>();
  t->routes["/a"] = {302, "http://[broken"};
  // The bracket is never closed, so resolving the address fails and the error has to name the
  // header it came from.
  Client c;
  c.transport = t;
  auto resp = c.Do(get("http://h.example/a"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_NE(resp.error().Message().find("Location"), std::string::npos);
}

// Waits for the request's context to end, as a transport stuck on a silent
// server does, and reports its reason.
class stuckTransport final : public RoundTripper {
 public:
  base::Result<Response> RoundTrip(const Request& req) override {
    req.ctx.Wait();
    // Wrapping with %w keeps the context's reason within reach of base::Is.
    return base::Fail(base::Errorf("stuck: %w", req.ctx.Err().value_or(base::ErrCanceled)));
  }
};

// The same stuck transport is ended in two ways: first by the Client's 20 ms limit, then by the
// caller's cancel under a limit too long to matter.
TEST(ClientTest, TimeLimitIsReportedApartFromTheCallersOwnEnd) {
  Client c;
  c.transport = std::make_shared<stuckTransport>();
  c.timeout = std::chrono::milliseconds(20);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto limited = c.Do(get("http://h.example/", ctx));
  ASSERT_FALSE(limited.has_value());
  EXPECT_TRUE(base::Is(limited.error(), ErrTimeLimit)) << limited.error().Message();
  // The limit sits on a context derived from the caller's, so its end leaves the caller's context
  // running.
  EXPECT_FALSE(ctx.Done());

  c.timeout = std::chrono::minutes(5);
  // Cancelled before the exchange starts, so Wait returns at once and the five minutes are never
  // spent.
  cancel();
  auto cancelled = c.Do(get("http://h.example/", ctx));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::Is(cancelled.error(), base::ErrCanceled));
  EXPECT_FALSE(base::Is(cancelled.error(), ErrTimeLimit));
}

// A Client without a transport looks up the default one in each Do, so a replacement reaches
// clients that already exist.
TEST(ClientTest, NoTransportMeansTheDefaultOneAtSendTime) {
  EXPECT_TRUE(DefaultTransportIsStandard());
  EXPECT_EQ(DefaultTransport(), std::static_pointer_cast<RoundTripper>(StandardTransport()));
  auto t = std::make_shared<scriptedTransport>();
  t->routes["/x"] = {200, "from the replacement"};
  Client c;  // built before the replacement
  auto previous = SetDefaultTransport(t);
  EXPECT_FALSE(DefaultTransportIsStandard());
  auto resp = c.Do(get("http://h.example/x"));
  // The default is process-wide, so it is put back before the ASSERT below, which would leave the
  // test early on failure and let the replacement reach later tests.
  SetDefaultTransport(previous);
  EXPECT_TRUE(DefaultTransportIsStandard());
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "from the replacement");
}

TEST(ClientTest, NewRequestChecksMethodAndAddress) {
  EXPECT_TRUE(NewRequest({}, "GET", "https://h.example/").has_value());
  // A space is no token character; the empty method and the address without a scheme below must
  // fail as well.
  EXPECT_FALSE(NewRequest({}, "G ET", "https://h.example/").has_value());
  EXPECT_FALSE(NewRequest({}, "", "https://h.example/").has_value());
  EXPECT_FALSE(NewRequest({}, "GET", "h.example/").has_value());
}

TEST(StatusTextTest, KnownAndUnknownCodes) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(503), "Service Unavailable");
  EXPECT_EQ(StatusText(404), "Not Found");
  // A code outside the table gives an empty text, not an error.
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace zentora::http
