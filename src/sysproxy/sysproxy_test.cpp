#include "sysproxy/sysproxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "http/http.h"
#include "http/test_servers.h"
#include "http/transport.h"

namespace zentora::sysproxy {
namespace {

using namespace std::chrono_literals;
using detail::lookupResult;
using detail::resolver;

http::URL mustParse(std::string_view text) {
  auto url = http::URL::Parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : http::URL();
}

// A chosen proxy as "scheme://host:port", or "direct".
std::string text(const std::optional<http::URL>& url) {
  if (!url) {
    return "direct";
  }
  return url->Origin();
}

TEST(ChooseProxyTest, Table) {
  struct Case {
    const char* list;
    const char* scheme;
    const char* want;
  };
  for (const auto& c : {
           Case{"http=p1:8080;https=p2:8443", "https", "p2:8443"},
           Case{"http=p1:8080;https=p2:8443", "http", "p1:8080"},
           Case{"p0:3128", "https", "p0:3128"},
           Case{"p0:3128", "http", "p0:3128"},
           Case{"p0:3128;https=p2:8443", "https", "p2:8443"},
           Case{"p0:3128;https=p2:8443", "http", "p0:3128"},
           Case{"p0:3128 p1:3128", "https", "p0:3128"},
           Case{"DIRECT;p0:3128", "https", ""},
           Case{"direct p0:3128", "https", ""},
           Case{"p0:3128;DIRECT", "https", "p0:3128"},
           Case{"DIRECT;https=p2:8443", "https", ""},
           Case{"https=p2:8443;DIRECT", "https", "p2:8443"},
           Case{"p0:3128;DIRECT;https=p2:8443", "https", "p2:8443"},
           Case{"socks=s1:1080", "https", ""},
           Case{"https=", "https", ""},
           Case{"https=;p0:3128", "https", ""},
           Case{"HTTPS=p2:8443", "https", "p2:8443"},
           Case{"https://p3:443", "https", "https://p3:443"},
           Case{" ;; p1:1 \t;p2:2", "http", "p1:1"},
           Case{"http=p1:1\thttps=p2:2", "https", "p2:2"},
           Case{"https=p2:2=x", "https", "p2:2=x"},
           Case{"", "https", ""},
           Case{"; \t", "https", ""},
       }) {
    SCOPED_TRACE(std::string(c.list) + " for " + c.scheme);
    EXPECT_EQ(detail::chooseProxy(c.list, c.scheme), c.want);
  }
}

TEST(ParseProxyURLTest, Table) {
  struct Case {
    const char* text;
    const char* want;  // the parsed address, or "direct"
  };
  for (const auto& c : {
           Case{"", "direct"},
           Case{"p0:3128", "http://p0:3128"},
           Case{"p2:8443", "http://p2:8443"},
           Case{"https://p3:443", "https://p3:443"},
           Case{"socks5h://s1:1080", "socks5h://s1:1080"},
           // No port is made up here: the transport dials the scheme's own.
           Case{"p0", "http://p0"},
           Case{"https://p3", "https://p3"},
           Case{"socks5://s1", "socks5://s1"},
           Case{"http://", "direct"},
           Case{":8080", "direct"},
           Case{"http://[::1", "direct"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text(detail::parseProxyURL(c.text)), c.want);
  }
}

TEST(BypassedTest, Table) {
  struct Case {
    const char* host;
    const char* list;
    bool want;
  };
  for (const auto& c : {
           Case{"intranet", "<local>", true},
           Case{"intranet", "<LOCAL>", true},
           Case{"intranet.corp", "<local>", false},
           Case{"10.0.0.1", "<local>", false},
           Case{"fe80::1", "<local>", false},
           Case{"::1", "<local>", false},
           Case{"print-server", "<local>", true},
           Case{"a.corp.example", "*.corp.example", true},
           Case{"a.b.corp.example", "*.corp.example", true},
           Case{"corp.example", "*.corp.example", false},
           Case{"anything.example", "*", true},
           Case{"10.1.2.3", "10.*", true},
           Case{"11.1.2.3", "10.*", false},
           Case{"host.example.org", "https://*.example.org:443", true},
           Case{"host.example.org", "*.example.org:8080", true},
           Case{"HOST.example.ORG", "*.EXAMPLE.org", true},
           Case{"a.example", "a.example\tb.example", false},
           Case{"b.example", "a.example\tb.example", false},
           Case{"b.example", "a.example;b.example", true},
           Case{"b.example", "a.example  b.example", true},
           Case{"fe80::1", "[fe80::1]:80", true},
           Case{"fe80::1", "fe80::1", true},
           Case{"fe80::1", "[fe80::1]", false},
           Case{"x.bank.example", "bank.example", false},
           Case{"bank.example", "", false},
           Case{"intranet", "; ;", false},
           // Hosts arrive in their ASCII form; names typed in Cyrillic match them.
           Case{"www.xn--80ab2al.example", "*.банк.example", true},
           Case{"xn--80ab2al.example", "Банк.example:443", true},
           Case{"xn--80ab2al.example", "другой.example", false},
       }) {
    SCOPED_TRACE(std::string(c.host) + " against " + c.list);
    EXPECT_EQ(detail::bypassed(c.host, c.list), c.want);
  }
}

TEST(WildcardMatchTest, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  for (const auto& c : {
           Case{"", "", true},
           Case{"abc", "abc", true},
           Case{"abc", "abd", false},
           Case{"abc", "abcd", false},
           Case{"*", "", true},
           Case{"*", "anything", true},
           Case{"**", "x", true},
           Case{"a*", "abc", true},
           Case{"*c", "abc", true},
           Case{"a*c", "ac", true},
           Case{"a*a", "a", false},
           Case{"a*b*c", "aXbYc", true},
           Case{"a*b*c", "acb", false},
           Case{"a*b*b", "ab", false},
           Case{"*.corp.example", "corp.example", false},
           Case{"*.corp.example", ".corp.example", true},
       }) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(detail::wildcardMatch(c.pattern, c.text), c.want);
  }
}

TEST(CacheKeyTest, SchemeHostPortAndPathOnly) {
  EXPECT_EQ(detail::cacheKey(mustParse("https://bank.example/scripts/XML_daily.asp?date_req=01/02/2024#x")),
            "https://bank.example/scripts/XML_daily.asp");
  EXPECT_EQ(detail::cacheKey(mustParse("https://bank.example:8443/a%20b")),
            "https://bank.example:8443/a%20b");
  EXPECT_EQ(detail::cacheKey(mustParse("http://[::1]:80/")), "http://[::1]:80/");
}

// A lookup whose answers and calls the test controls: it counts calls per
// address, answers with `proxy`/`bypass`, and can be held until released or
// stopped.
struct fakeLookup : std::enable_shared_from_this<fakeLookup> {
  std::mutex mu;
  std::condition_variable changed;
  lookupResult reply;
  bool hold = false;  // calls wait until released or stopped
  int calls = 0;
  int finished = 0;
  int stopped = 0;                // calls that ended because they were asked to stop
  std::vector<std::string> seen;  // the addresses asked for

  detail::systemLookup fn() {
    // The lookup holds the fake alive: it may still be unlocking when a test ends.
    return [self = shared_from_this()](const http::URL& address, const std::stop_token& stop) {
      return self->answerFor(address, stop);
    };
  }
  lookupResult answerFor(const http::URL& address, const std::stop_token& stop) {
    std::unique_lock lock(mu);
    ++calls;
    seen.push_back(address.String());
    changed.notify_all();
    // A short poll of the token, not the wait that takes it: that one stops
    // through a stop callback, which in the MinGW-w64 build can leave this
    // thread waiting for ever.
    while (hold && !stop.stop_requested()) {
      changed.wait_for(lock, 1ms);
    }
    if (hold) {
      ++stopped;
    }
    ++finished;
    changed.notify_all();
    return reply;
  }
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    changed.notify_all();
  }
  void waitCalls(int n) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return calls >= n; });
  }
  void waitFinished(int n) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return finished >= n; });
  }
  int callCount() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::pair<int, int> finishedAndStopped() {
    std::lock_guard lock(mu);
    return {finished, stopped};
  }
};

struct fakeClock {
  std::atomic<std::chrono::steady_clock::duration> elapsed{};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  detail::clockFunc fn() {
    return [this] { return start + elapsed.load(); };
  }
  void advance(std::chrono::steady_clock::duration d) { elapsed = elapsed.load() + d; }
};

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.lookup = lookup_->fn();
    r_.now = clock_.fn();
  }
  void TearDown() override {
    // Lookups still held would outlive the test's state.
    lookup_->release();
  }

  // Shared with the lookup tasks, which may outlive a test that fails early.
  std::shared_ptr<fakeLookup> lookup_ = std::make_shared<fakeLookup>();
  fakeClock clock_;
  resolver r_;
};

TEST_F(ResolverTest, OneLookupPerAddressForFiveMinutes) {
  lookup_->reply = {"p0:3128", "", std::nullopt};
  const http::URL first = mustParse("https://bank.example/scripts/XML_daily.asp?date_req=01/02/2024");
  const http::URL otherQuery = mustParse("https://bank.example/scripts/XML_daily.asp?date_req=02/02/2024");
  EXPECT_EQ(text(r_.proxyFor({}, first)), "http://p0:3128");
  EXPECT_EQ(text(r_.proxyFor({}, otherQuery)), "http://p0:3128");
  clock_.advance(299s);
  EXPECT_EQ(text(r_.proxyFor({}, first)), "http://p0:3128");
  EXPECT_EQ(lookup_->callCount(), 1);
  // The lookup is handed the whole address, query included.
  EXPECT_EQ(lookup_->seen.at(0), first.String());

  clock_.advance(1s);  // 300 s after the store: expired
  lookup_->reply = {"p9:3128", "", std::nullopt};
  EXPECT_EQ(text(r_.proxyFor({}, otherQuery)), "http://p9:3128");
  EXPECT_EQ(lookup_->callCount(), 2);
  EXPECT_EQ(text(r_.proxyFor({}, first)), "http://p9:3128");
  EXPECT_EQ(lookup_->callCount(), 2);

  // Another port, path or scheme is another address.
  EXPECT_EQ(text(r_.proxyFor({}, mustParse("https://bank.example:443/scripts/XML_daily.asp"))),
            "http://p9:3128");
  EXPECT_EQ(text(r_.proxyFor({}, mustParse("https://bank.example/other"))), "http://p9:3128");
  EXPECT_EQ(text(r_.proxyFor({}, mustParse("http://bank.example/scripts/XML_daily.asp"))), "http://p9:3128");
  EXPECT_EQ(lookup_->callCount(), 5);
}

TEST_F(ResolverTest, AnswerIsReadForTheAddress) {
  struct Case {
    lookupResult reply;
    const char* address;
    const char* want;
  };
  for (const auto& c : {
           Case{{"http=p1:8080;https=p2:8443", "", std::nullopt}, "https://bank.example/", "http://p2:8443"},
           Case{{"http=p1:8080;https=p2:8443", "", std::nullopt}, "http://bank.example/", "http://p1:8080"},
           Case{{"p0:3128", "*.corp.example", std::nullopt}, "https://a.corp.example/", "direct"},
           Case{{"p0:3128", "<local>", std::nullopt}, "https://intranet/", "direct"},
           Case{{"p0:3128", "<local>", std::nullopt}, "https://bank.example/", "http://p0:3128"},
           Case{{"socks=s1:1080", "", std::nullopt}, "https://bank.example/", "direct"},
           Case{{"", "", std::nullopt}, "https://bank.example/", "direct"},
           Case{
               {"p0:3128", "", base::Error::Plain("settings unreadable")}, "https://bank.example/", "direct"},
       }) {
    SCOPED_TRACE(c.reply.proxy + " / " + c.reply.bypass + " for " + c.address);
    lookup_->reply = c.reply;
    EXPECT_EQ(text(r_.resolve({}, mustParse(c.address))), c.want);
  }
}

TEST_F(ResolverTest, FailedLookupIsCachedDirect) {
  lookup_->reply = {"p0:3128", "", base::Error::Plain("no settings")};
  const http::URL bank = mustParse("https://bank.example/scripts/XML_daily.asp");
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "direct");
  lookup_->reply = {"p0:3128", "", std::nullopt};
  clock_.advance(299s);
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "direct");
  EXPECT_EQ(lookup_->callCount(), 1);
}

TEST_F(ResolverTest, LateLookupGoesDirectAndStaysDirectForFiveMinutes) {
  // The bound stands for 5 s and the held lookup for one of 6 s: the lookup
  // cannot answer before the resolver has given up on it.
  r_.timeout = 20ms;
  lookup_->reply = {"p0:3128", "", std::nullopt};
  lookup_->hold = true;
  const http::URL bank = mustParse("https://bank.example/scripts/XML_daily.asp");
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "direct");

  // Its answer, once it comes, is dropped: the address stays direct.
  lookup_->release();
  lookup_->waitFinished(1);
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "direct");
  clock_.advance(299s);
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "direct");
  EXPECT_EQ(lookup_->callCount(), 1);

  clock_.advance(1s);
  r_.timeout = detail::kLookupTimeLimit;
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "http://p0:3128");
  EXPECT_EQ(lookup_->callCount(), 2);
}

// A request that ends (the window closed, the user went on) stops waiting for
// a hanging lookup at once, whatever the time limit, and keeps no answer.
TEST_F(ResolverTest, EndedRequestStopsWaitingAndKeepsNothing) {
  r_.timeout = std::chrono::hours(1);  // only the request's end can cut the wait short
  lookup_->reply = {"p0:3128", "", std::nullopt};
  lookup_->hold = true;
  const http::URL bank = mustParse("https://bank.example/scripts/XML_daily.asp");
  auto [ctx, cancel] = base::WithCancel({});
  std::jthread canceller([lookup = lookup_, cancel = cancel] {
    lookup->waitCalls(1);
    cancel();
  });
  EXPECT_EQ(text(r_.proxyFor(ctx, bank)), "direct");

  lookup_->release();
  lookup_->waitFinished(1);
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "http://p0:3128");
  EXPECT_EQ(lookup_->callCount(), 2);
}

TEST_F(ResolverTest, ConcurrentMissesEachLookUpWithoutHoldingTheLock) {
  lookup_->reply = {"p0:3128", "", std::nullopt};
  const http::URL cached = mustParse("https://cached.example/");
  EXPECT_EQ(text(r_.proxyFor({}, cached)), "http://p0:3128");

  lookup_->hold = true;
  const http::URL bank = mustParse("https://bank.example/scripts/XML_daily.asp");
  std::string got[2];
  std::thread a([&] { got[0] = text(r_.proxyFor({}, bank)); });
  std::thread b([&] { got[1] = text(r_.proxyFor({}, bank)); });
  // Both misses are looking up at once...
  lookup_->waitCalls(3);
  // ...and meanwhile a cached address is answered: no lock is held.
  EXPECT_EQ(text(r_.proxyFor({}, cached)), "http://p0:3128");
  lookup_->release();
  a.join();
  b.join();
  EXPECT_EQ(got[0], "http://p0:3128");
  EXPECT_EQ(got[1], "http://p0:3128");
  EXPECT_EQ(text(r_.proxyFor({}, bank)), "http://p0:3128");
  EXPECT_EQ(lookup_->callCount(), 3);
}

TEST(ResolverLifetimeTest, HangingLookupsAreStoppedAndJoinedAtDestruction) {
  auto lookup = std::make_shared<fakeLookup>();
  lookup->reply = {"p0:3128", "", std::nullopt};
  lookup->hold = true;
  {
    resolver r(lookup->fn());
    r.timeout = 20ms;
    EXPECT_EQ(text(r.proxyFor({}, mustParse("https://bank.example/"))), "direct");
    EXPECT_EQ(text(r.proxyFor({}, mustParse("https://other.example/"))), "direct");
    lookup->waitCalls(2);
    // Both lookups outran their wait and hang on: nothing has ended them yet.
    EXPECT_EQ(lookup->finishedAndStopped(), std::make_pair(0, 0));
  }
  // The resolver is gone and so are its threads: both were asked to stop and
  // had ended by then. A thread left running would still be holding here.
  EXPECT_EQ(lookup->finishedAndStopped(), std::make_pair(2, 2));
}

TEST(ResolverWithoutLookupTest, AlwaysDirect) {
  resolver r;
  EXPECT_EQ(text(r.proxyFor({}, mustParse("https://bank.example/"))), "direct");
}

// Sets environment variables for one test and puts the old values back.
class scopedEnv {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): the test's own thread only
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
  }
  ~scopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
      } else {
        ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
      }
    }
  }

 private:
  void remember(const char* name) {
    if (saved_.contains(name)) {
      return;
    }
    const char* old = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                           "http_proxy",  "NO_PROXY",    "no_proxy"};

// A path no earlier request of this process has used, so that no answer the
// process-wide resolver cached before decides.
std::string freshPath() {
  static std::atomic<int> counter{0};
  return "/fresh" + std::to_string(++counter);
}

// Proxy with the process-wide resolver's lookup replaced by a fake one.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      env_.unset(name);
    }
    saved_ = detail::processResolver().lookup;
    detail::processResolver().lookup = lookup_->fn();
  }
  void TearDown() override {
    lookup_->release();
    detail::processResolver().lookup = saved_;
  }

  scopedEnv env_;
  std::shared_ptr<fakeLookup> lookup_ = std::make_shared<fakeLookup>();
  detail::systemLookup saved_;
};

TEST_F(ProxyTest, EnvironmentDecidesAloneWhenSet) {
  lookup_->reply = {"looked-up:9", "", std::nullopt};
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* address;
    const char* want;
    bool lookedUp;
  };
  const std::vector<Case> cases = {
      {{}, "https://bank.example/", "http://looked-up:9", true},
      {{{"HTTPS_PROXY", ""}}, "https://bank.example/", "http://looked-up:9", true},
      {{{"HTTPS_PROXY", "http://envp:3128"}}, "https://bank.example/", "http://envp:3128", false},
      {{{"https_proxy", "low:1"}}, "https://bank.example/", "http://low:1", false},
      {{{"HTTPS_PROXY", "up:1"}, {"https_proxy", "low:2"}}, "https://bank.example/", "http://up:1", false},
      {{{"HTTP_PROXY", "hp:8080"}}, "https://bank.example/", "direct", false},
      {{{"http_proxy", "hp:8080"}}, "https://bank.example/", "direct", false},
      {{{"HTTP_PROXY", "hp:8080"}}, "http://bank.example/", "http://hp:8080", false},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "bank.example"}}, "https://bank.example/", "direct", false},
      {{{"HTTPS_PROXY", "p:1"}, {"no_proxy", "example"}}, "https://www.bank.example/", "direct", false},
      {{{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other.example"}}, "https://bank.example/", "http://p:1", false},
      {{{"HTTPS_PROXY", "p:1"}}, "https://127.0.0.1:8443/", "direct", false},
      {{{"HTTPS_PROXY", "http://[broken"}}, "https://bank.example/", "direct", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(i) + ": " + c.address);
    scopedEnv caseEnv;
    for (const auto& [name, value] : c.env) {
      caseEnv.set(name, value);
    }
    const http::URL address = mustParse(std::string(c.address) + freshPath());
    const int before = lookup_->callCount();
    const auto chosen = Proxy({}, address);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().Message();
    EXPECT_EQ(text(*chosen), c.want);
    EXPECT_EQ(lookup_->callCount() > before, c.lookedUp);
  }
}

TEST_F(ProxyTest, LoopbackGoesDirectWithoutLookup) {
  lookup_->reply = {"looked-up:9", "", std::nullopt};
  for (const char* address : {"https://localhost/", "https://LocalHost:8443/", "https://127.0.0.1/",
                              "https://127.1.2.3/", "https://[::1]:8443/", "http://[::ffff:127.0.0.1]/"}) {
    const auto chosen = Proxy({}, mustParse(address));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(text(*chosen), "direct") << address;
  }
  EXPECT_EQ(lookup_->callCount(), 0);
  EXPECT_EQ(text(*Proxy({}, mustParse("https://sub.localhost" + freshPath()))), "http://looked-up:9");
  EXPECT_EQ(lookup_->callCount(), 1);
}

// A default transport put in by someone else.
class otherTransport final : public http::RoundTripper {
 public:
  base::Result<http::Response> RoundTrip(const http::Request&) override {
    return base::Fail(base::Error::Plain("not used"));
  }
};

TEST(InstallSystemProxyTest, ReplacedDefaultTransportIsLeftAloneWithOneLine) {
  auto other = std::make_shared<otherTransport>();
  auto previous = http::SetDefaultTransport(other);
  std::vector<std::string> lines;
  InstallSystemProxy([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(http::DefaultTransport(), other);
  http::SetDefaultTransport(previous);
  EXPECT_EQ(lines, std::vector<std::string>{"выбор прокси не включён: http::DefaultTransport подменён"});
}

// The standard default transport asks Proxy once it is installed: a request
// for the bank's host goes through the proxy that the settings name, by a
// CONNECT tunnel, and a loopback address goes direct.
TEST_F(ProxyTest, StandardTransportSendsThroughTheChosenProxy) {
  const http::testing::Certificate cert = http::testing::MakeSelfSignedCertificate({"bank.zentora.test"});
  const std::string certFile =
      (std::filesystem::path(::testing::TempDir()) / ("sysproxy-ca-" + std::to_string(::getpid()) + ".pem"))
          .string();
  { std::ofstream(certFile) << cert.certPEM; }
  env_.set("SSL_CERT_FILE", certFile.c_str());
  http::testing::LocalServer bank(cert);
  bank.Server().Get("/scripts/XML_daily.asp", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("rates", "text/xml");
  });
  bank.Start();
  http::testing::TunnelProxy proxy(bank.Port());
  lookup_->reply = {"127.0.0.1:" + std::to_string(proxy.Port()), "", std::nullopt};

  std::vector<std::string> lines;
  InstallSystemProxy([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_TRUE(lines.empty());

  const auto get = [](const std::string& url) -> std::string {
    auto req = http::NewRequest(base::Context::Background(), "GET", url);
    if (!req) {
      return req.error().Message();
    }
    auto resp = http::Client{}.Do(*req);
    if (!resp) {
      return resp.error().Message();
    }
    auto body = base::ReadAtMost(*resp->body, 1024);
    return resp->status + " " + (body ? *body : body.error().Message());
  };
  // The bank's port, which no earlier request of this process has used.
  const std::string bankHost = "bank.zentora.test:" + std::to_string(bank.Port());
  EXPECT_EQ(get("https://" + bankHost + "/scripts/XML_daily.asp?date_req=09/11/2024"), "200 OK rates");
  EXPECT_EQ(proxy.Targets(), std::vector<std::string>{bankHost});
  EXPECT_EQ(get(bank.URL("/scripts/XML_daily.asp")), "200 OK rates");
  EXPECT_EQ(proxy.Targets().size(), 1U);
  EXPECT_EQ(lookup_->callCount(), 1);
  std::filesystem::remove(certFile);
}

// The desktop's settings may name a proxy with a user name and password: the
// request carries them to the proxy, and no error text shows the password.
TEST_F(ProxyTest, DesktopProxyPasswordStaysOutOfErrors) {
  InstallSystemProxy([](std::string_view) {});
  struct Case {
    std::string proxyList;
    bool quoted;  // whether the transport's message quotes the proxy address
  };
  const Case cases[] = {
      {"ftp://alice:s3cret@127.0.0.1:9", true},  // a scheme the transport cannot use
      {"http=alice:s3cret@127.0.0.1:9", false},
      {"socks5h://alice:s3cret@127.0.0.1:9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxyList);
    lookup_->reply = {c.proxyList, "", std::nullopt};
    auto req = http::NewRequest(base::Context::Background(), "GET", "http://bank.zentora.test" + freshPath());
    ASSERT_TRUE(req.has_value());
    auto resp = http::Client{}.Do(*req);
    ASSERT_FALSE(resp.has_value());
    const std::string msg = resp.error().Message();
    EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
    if (c.quoted) {
      EXPECT_NE(msg.find("alice:***@127.0.0.1"), std::string::npos) << msg;
    }
  }
}

}  // namespace
}  // namespace zentora::sysproxy
