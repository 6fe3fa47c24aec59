// The libcurl transport against real servers on 127.0.0.1.
#include "http/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <thread>

#include "base/env.h"
#include "base/testing/value_of.h"
#include "http/test_servers.h"

namespace zentora::http {
namespace {

using testing::LocalServer;
using testing::RawServer;

// A context that ends by itself, so that a server thread waiting on a test
// that failed early is never stuck for good.
base::Context safetyNet() {
  return base::WithTimeout(base::Context::Background(), std::chrono::seconds(20)).first;
}

Client clientWith(std::shared_ptr<Transport> t) {
  Client c;
  c.transport = std::move(t);
  return c;
}

base::Result<Response> get(const Client& c, const std::string& url, const base::Context& ctx = {}) {
  auto req = NewRequest(ctx, "GET", url);
  if (!req) {
    return base::Fail(req.error());
  }
  return c.Do(*req);
}

TEST(TransportTest, ExchangesWithAServer) {
  std::string seenAgent;  // outlives the server, whose threads write it
  LocalServer srv;
  srv.Server().Get("/hello", [&](const httplib::Request& req, httplib::Response& res) {
    seenAgent = req.get_header_value("User-Agent");
    res.set_header("X-Answer", "42");
    res.set_content("hello there", "text/plain");
  });
  srv.Start();
  auto t = std::make_shared<Transport>();
  auto req = NewRequest({}, "GET", srv.URL("/hello")).value();
  req.header.Set("User-Agent", "Tester (+https://example.test/)");
  auto resp = clientWith(t).Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->statusCode, 200);
  EXPECT_EQ(resp->status, "200 OK");
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->header.Get("x-answer"), "42");
  EXPECT_EQ(base::ReadAtMost(*resp->body, 1000).value(), "hello there");
  char c = 0;
  EXPECT_EQ(resp->body->Read(&c, 1).value(), 0u);  // end of body stays the end
  resp->body->Close();
  EXPECT_TRUE(base::Is(resp->body->Read(&c, 1).error(), ErrBodyClosed));
  EXPECT_EQ(seenAgent, "Tester (+https://example.test/)");
}

TEST(TransportTest, StatusTextHasAStandardPhraseWhenTheServerSentNone) {
  struct Case {
    const char* statusLine;
    int code;
    const char* want;
  };
  for (const auto& tc : {
           Case{"HTTP/1.1 503 Service Unavailable", 503, "503 Service Unavailable"},
           Case{"HTTP/1.1 503", 503, "503 Service Unavailable"},
           Case{"HTTP/1.1 404 ", 404, "404 Not Found"},
           Case{"HTTP/1.1 200 Fine Thanks", 200, "200 Fine Thanks"},
           Case{"HTTP/1.0 299", 299, "299"},
       }) {
    SCOPED_TRACE(tc.statusLine);
    RawServer srv([&](const std::string&) {
      return std::string(tc.statusLine) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    });
    auto resp = get(clientWith(std::make_shared<Transport>()), srv.URL("/"));
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    EXPECT_EQ(resp->statusCode, tc.code);
    EXPECT_EQ(resp->status, tc.want);
  }
}

TEST(TransportTest, InterimAnswersAreSkipped) {
  RawServer srv([](const std::string&) {
    return std::string(
        "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
        "HTTP/1.1 201 Created\r\nX-Final: yes\r\nContent-Length: 4\r\nConnection: close\r\n\r\nmade");
  });
  auto resp = get(clientWith(std::make_shared<Transport>()), srv.URL("/"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->status, "201 Created");
  EXPECT_EQ(resp->header.Get("X-Final"), "yes");
  EXPECT_FALSE(resp->header.Has("Link"));
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "made");
}

TEST(TransportTest, EndlessHeaderIsRefused) {
  RawServer srv([](const std::string&) {
    std::string answer = "HTTP/1.1 200 OK\r\n";
    while (answer.size() < (2u << 20)) {
      answer += "X-Filler: " + std::string(1000, 'f') + "\r\n";
    }
    return answer + "Content-Length: 0\r\n\r\n";
  });
  auto resp = get(clientWith(std::make_shared<Transport>()), srv.URL("/"));
  // libcurl bounds the header as a whole, not only each line.
  ASSERT_FALSE(resp.has_value());
}

// The body is read from the network as it is read by the caller: a body far
// larger than anything the reader takes is not downloaded, and closing the
// body ends the transfer, which the server sees as a failed write.
TEST(TransportTest, BodyIsStreamedAndClosingEndsTheTransfer) {
  constexpr std::size_t kServerGivesUpAt = 256u << 20;
  constexpr std::size_t kRead = 1u << 20;
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> writeFailed{false};
  base::Event finished;
  LocalServer srv;
  srv.Server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream",
        [&](std::size_t, httplib::DataSink& sink) {
          static const std::string chunk(64 * 1024, 'z');
          if (sent >= kServerGivesUpAt) {
            sink.done();
            return true;
          }
          if (!sink.write(chunk.data(), chunk.size())) {
            writeFailed = true;
            return false;
          }
          sent += chunk.size();
          return true;
        },
        [&](bool) { finished.Set(); });
  });
  srv.Start();
  auto resp = get(clientWith(std::make_shared<Transport>()), srv.URL("/endless"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  auto got = base::ReadAtMost(*resp->body, kRead);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->size(), kRead);
  resp->body->Close();
  ASSERT_TRUE(finished.Wait(safetyNet()));
  EXPECT_TRUE(writeFailed.load());
  // What the server got out is what was read plus socket buffers, not the lot.
  EXPECT_LT(sent.load(), kServerGivesUpAt / 8);
}

// A cancelled request leaves nothing behind for the next one on the same
// transport: that one gets its own answer, not the late one.
TEST(TransportTest, CancellingAbortsWhileWaitingForTheAnswer) {
  base::Event arrived;
  base::Event release;
  LocalServer srv;
  srv.Server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    arrived.Set();
    release.Wait(safetyNet());
    res.set_content("late", "text/plain");
  });
  srv.Server().Get("/next", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("next", "text/plain");
  });
  srv.Start();
  const Client client = clientWith(std::make_shared<Transport>());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::optional<base::Result<Response>> result;
  std::thread caller([&, c = ctx] { result = get(client, srv.URL("/stall"), c); });
  ASSERT_TRUE(arrived.Wait(safetyNet()));
  cancel();
  caller.join();
  const auto& first = base::testing::ValueOf(result);
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(base::Is(first.error(), base::ErrCanceled)) << first.error().Message();

  auto next = get(client, srv.URL("/next"), safetyNet());
  release.Set();
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(base::ReadAtMost(*next->body, 100).value(), "next");
}

TEST(TransportTest, CancellingAbortsAReadInTheMiddleOfTheBody) {
  base::Event release;
  LocalServer srv;
  srv.Server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        return sink.write("first", 5);
      }
      release.Wait(safetyNet());
      sink.done();
      return true;
    });
  });
  srv.Server().Get("/next", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("next", "text/plain");
  });
  srv.Start();
  const Client client = clientWith(std::make_shared<Transport>());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto resp = get(client, srv.URL("/slow"), ctx);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  char buf[16];
  auto first = resp->body->Read(buf, sizeof buf);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(buf, *first), "first");
  std::optional<base::Result<std::size_t>> second;
  std::thread reader([&] { second = resp->body->Read(buf, sizeof buf); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the read start waiting
  cancel();
  reader.join();
  const auto& read = base::testing::ValueOf(second);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(base::Is(read.error(), base::ErrCanceled)) << read.error().Message();

  // The rest of the cut-off body never reaches the next request.
  auto next = get(client, srv.URL("/next"), safetyNet());
  release.Set();
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(base::ReadAtMost(*next->body, 100).value(), "next");
}

TEST(TransportTest, TimeLimitCoversASilentServer) {
  RawServer silent;
  Client c = clientWith(std::make_shared<Transport>());
  c.timeout = std::chrono::milliseconds(50);
  auto resp = get(c, silent.URL("/"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(base::Is(resp.error(), ErrTimeLimit)) << resp.error().Message();
}

TEST(TransportTest, TimeLimitCoversTheBody) {
  base::Event release;
  LocalServer srv;
  srv.Server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        return sink.write("head", 4);
      }
      release.Wait(safetyNet());
      sink.done();
      return true;
    });
  });
  srv.Start();
  // The header must arrive within the limit and the body must not: on a slow
  // machine (sanitizers, load) a short limit may end before the header, so the
  // limit grows until the header makes it.
  Client c = clientWith(std::make_shared<Transport>());
  std::optional<base::Result<std::string>> body;
  for (auto limit = std::chrono::milliseconds(200); !body && limit <= std::chrono::seconds(7); limit *= 2) {
    c.timeout = limit;
    auto resp = get(c, srv.URL("/trickle"));
    if (!resp) {
      ASSERT_TRUE(base::Is(resp.error(), ErrTimeLimit)) << resp.error().Message();
      continue;
    }
    body = base::ReadAtMost(*resp->body, 1000);
  }
  release.Set();
  ASSERT_TRUE(body.has_value());
  const auto& read = base::testing::ValueOf(body);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(base::Is(read.error(), ErrTimeLimit)) << read.error().Message();
}

TEST(TransportTest, ConnectionFailureIsAnError) {
  int port = 0;
  {
    RawServer gone;  // a port that was free a moment ago and is closed now
    port = std::stoi(gone.URL("").substr(std::string("http://127.0.0.1:").size()));
  }
  auto resp =
      get(clientWith(std::make_shared<Transport>()), "http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(resp.has_value());
  EXPECT_NE(resp.error().Message().find("GET http://127.0.0.1:"), std::string::npos)
      << resp.error().Message();
}

TEST(TransportTest, RejectsWhatItCannotSend) {
  auto t = std::make_shared<Transport>();
  auto ftp = NewRequest({}, "GET", "ftp://127.0.0.1/file").value();
  EXPECT_FALSE(t->RoundTrip(ftp).has_value());
  auto smuggle = NewRequest({}, "GET", "http://127.0.0.1:9/").value();
  smuggle.header.Set("X-Evil", "a\r\nHost: elsewhere");
  EXPECT_FALSE(t->RoundTrip(smuggle).has_value());
}

TEST(TransportTest, PostSendsTheBody) {
  std::string got;
  LocalServer srv;
  srv.Server().Post("/submit", [&](const httplib::Request& req, httplib::Response& res) {
    got = req.get_header_value("Content-Type") + "|" + req.body;
    res.set_content("{}", "application/json");
  });
  srv.Start();
  auto req = NewRequest({}, "POST", srv.URL("/submit"), R"({"a":1})").value();
  req.header.Set("Content-Type", "application/json");
  auto resp = clientWith(std::make_shared<Transport>()).Do(req);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(got, R"(application/json|{"a":1})");
}

// An answer that leaves the connection open, with the request's path as its body.
std::string echoPath(const std::string& request) {
  const auto from = request.find(' ') + 1;
  const std::string path = request.substr(from, request.find(' ', from) - from);
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path;
}

base::Result<std::string> fetch(const Client& c, const std::string& method, const std::string& url) {
  auto req = NewRequest(safetyNet(), method, url);
  if (!req) {
    return base::Fail(req.error());
  }
  auto resp = c.Do(*req);
  if (!resp) {
    return base::Fail(resp.error());
  }
  return base::ReadAtMost(*resp->body, 1000);
}

TEST(TransportKeepAliveTest, SequentialRequestsShareOneConnection) {
  RawServer srv(echoPath, RawServer::Mode::KeepOpen);
  const Client client = clientWith(std::make_shared<Transport>());
  for (const char* path : {"/one", "/two", "/three"}) {
    auto body = fetch(client, "GET", srv.URL(path));
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    EXPECT_EQ(*body, path);
  }
  EXPECT_EQ(srv.Connections(), 1);
}

// The server closes each connection after its answer without saying so: the
// connection the transport kept is dead when the next request comes.
TEST(TransportKeepAliveTest, ServerClosingAnIdleConnectionIsNoFailure) {
  RawServer srv(echoPath);
  const Client client = clientWith(std::make_shared<Transport>());
  for (const char* path : {"/one", "/two", "/three"}) {
    auto body = fetch(client, "GET", srv.URL(path));
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    EXPECT_EQ(*body, path);
  }
  EXPECT_EQ(srv.Connections(), 3);
}

// The server takes a request on the connection kept from the one before and
// closes it unanswered, as a server that fails at that moment does. libcurl
// sends such a request again on a new connection: a request that may be
// repeated reaches the server twice, one that must not be repeated once.
TEST(TransportKeepAliveTest, RequestThatMustNotBeRepeatedIsSentOnce) {
  struct Case {
    const char* method;
    int arrivals;
  };
  for (const Case& tc : {Case{"GET", 2}, Case{"POST", 1}, Case{"PATCH", 1}}) {
    SCOPED_TRACE(tc.method);
    std::atomic<int> arrivals{0};
    RawServer srv(
        [&](const std::string& request) {
          if (request.find(" /fail ") == std::string::npos) {
            return echoPath(request);
          }
          ++arrivals;
          return std::string();
        },
        RawServer::Mode::KeepOpen);
    const Client client = clientWith(std::make_shared<Transport>());
    ASSERT_TRUE(fetch(client, "GET", srv.URL("/warm")).has_value());
    EXPECT_FALSE(fetch(client, tc.method, srv.URL("/fail")).has_value());
    EXPECT_EQ(arrivals.load(), tc.arrivals);
    // And the transport goes on as before.
    auto after = fetch(client, tc.method, srv.URL("/after"));
    ASSERT_TRUE(after.has_value()) << after.error().Message();
    EXPECT_EQ(*after, "/after");
  }
}

// Threads share one transport and so pass kept connections between them.
TEST(TransportKeepAliveTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
  constexpr int kThreads = 6;
  constexpr int kEach = 10;
  RawServer srv(echoPath, RawServer::Mode::KeepOpen);
  const Client client = clientWith(std::make_shared<Transport>());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        const std::string path = "/" + std::to_string(i) + "/" + std::to_string(j);
        auto body = fetch(client, j % 3 == 2 ? "POST" : "GET", srv.URL(path));
        if (body && *body == path) {
          ++good;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), kThreads * kEach);
  // Fewer connections than requests: kept ones were used again.
  EXPECT_LT(srv.Connections(), kThreads * kEach);
}

class TLSTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cert_ = new testing::Certificate(testing::MakeSelfSignedCertificate()); }
  static void TearDownTestSuite() {
    delete cert_;
    cert_ = nullptr;
  }
  static std::shared_ptr<Transport> trusting() {
    return std::make_shared<Transport>(Transport::Options{.caPEM = cert_->certPEM});
  }
  static testing::Certificate* cert_;
};
testing::Certificate* TLSTest::cert_ = nullptr;

TEST_F(TLSTest, VerifiesTheServerCertificate) {
  LocalServer srv(*cert_);
  srv.Server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  srv.Start();
  auto ok = get(clientWith(trusting()), srv.URL("/"));
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(base::ReadAtMost(*ok->body, 100).value(), "secure");

  // A client that does not trust the test's certificate refuses the server.
  auto refused = get(clientWith(std::make_shared<Transport>()), srv.URL("/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("certificate"), std::string::npos) << refused.error().Message();
}

TEST_F(TLSTest, AsksTheProxyFunctionForEveryHop) {
  LocalServer srv(*cert_);
  srv.Server().Get("/first",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/second"); });
  srv.Server().Get("/second", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("end", "text/plain");
  });
  srv.Start();
  auto t = trusting();
  std::vector<std::string> asked;
  std::mutex mu;
  t->SetProxy([&](const base::Context&, const URL& target) -> base::Result<std::optional<URL>> {
    std::lock_guard lock(mu);
    asked.push_back(target.Path());
    return std::nullopt;
  });
  auto resp = get(clientWith(t), srv.URL("/first"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "end");
  EXPECT_EQ(asked, (std::vector<std::string>{"/first", "/second"}));
}

TEST_F(TLSTest, HttpsGoesThroughAnHttpProxyByTunnel) {
  LocalServer srv(*cert_);
  srv.Server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("tunnelled", "text/plain");
  });
  srv.AllowKeepAlive();
  srv.Start();
  testing::TunnelProxy proxy;
  auto t = trusting();
  t->SetProxy([&](const base::Context&, const URL&) -> base::Result<std::optional<URL>> {
    return URL::Parse(proxy.URL()).value();
  });
  auto resp = get(clientWith(t), srv.URL("/"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "tunnelled");
  EXPECT_EQ(resp->status, "200 OK");  // the proxy's own answer to CONNECT is not the response
  // Once the first exchange is over, a second one goes through the tunnel already open.
  resp->body->Close();
  auto again = get(clientWith(t), srv.URL("/"));
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(base::ReadAtMost(*again->body, 100).value(), "tunnelled");
  EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(srv.Port())}));
}

// libcurl dials 1080 for a proxy without a port whatever its scheme (443 for
// https ones); the transport writes the scheme's own port out instead.
TEST(TransportProxyTest, ProxyWithoutAPortGetsItsSchemesDefault) {
  struct Case {
    const char* proxy;
    const char* port;
  };
  const Case cases[] = {
      {"http://proxy.office", "80"},           {"http://alice:s3cret@proxy.office/", "80"},
      {"https://proxy.office", "443"},         {"socks4://proxy.office", "1080"},
      {"socks4a://proxy.office", "1080"},      {"socks5://proxy.office", "1080"},
      {"socks5h://proxy.office", "1080"},      {"http://proxy.office:3128", "3128"},
      {"socks5h://proxy.office:9050", "9050"}, {"http://[fd00::1]", "80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const URL proxy = URL::Parse(c.proxy).value();
    const auto handed = URL::Parse(detail::proxyAddress(proxy));
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->Port(), c.port);
    EXPECT_EQ(handed->Scheme(), proxy.Scheme());
    EXPECT_EQ(handed->Host(), proxy.Host());
    EXPECT_EQ(handed->User(), proxy.User());
    EXPECT_EQ(handed->Password(), proxy.Password());
  }
  // A scheme the transport cannot use is handed over as it is, for libcurl to refuse.
  EXPECT_EQ(detail::proxyAddress(URL::Parse("ftp://proxy.office/").value()), "ftp://proxy.office/");
}

// However a request through a proxy with a password fails, its message shows
// the user name and never the password, also where libcurl quotes the address.
TEST(TransportProxyTest, ErrorsNeverShowTheProxyPassword) {
  std::string port;
  {
    RawServer gone;  // a port that was free a moment ago and is closed now
    port = URL::Parse(gone.URL("/")).value().Port();
  }
  struct Case {
    std::string proxy;
    bool quoted;  // whether libcurl's message quotes the proxy address
  };
  const Case cases[] = {
      {"ftp://alice:s3cret@127.0.0.1:" + port, true},  // a scheme libcurl refuses
      {"http://alice:s3%2Fcret@127.0.0.1:" + port, false},
      {"socks5h://alice:s3cret@127.0.0.1:" + port, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto t = std::make_shared<Transport>();
    t->SetProxy([&](const base::Context&, const URL&) -> base::Result<std::optional<URL>> {
      return URL::Parse(c.proxy).value();
    });
    auto resp = get(clientWith(t), "http://bank.zentora.invalid/x");
    ASSERT_FALSE(resp.has_value());
    const std::string msg = resp.error().Message();
    EXPECT_EQ(msg.find("s3"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("cret"), std::string::npos) << msg;
    if (c.quoted) {
      EXPECT_NE(msg.find("alice:***@127.0.0.1"), std::string::npos) << msg;
    }
  }
}

TEST(TransportProxyTest, ProxyFunctionErrorFailsTheRequest) {
  static constexpr base::Kind kLookup{"lookup broke"};
  auto t = std::make_shared<Transport>();
  t->SetProxy([](const base::Context&, const URL&) -> base::Result<std::optional<URL>> {
    return base::Fail(kLookup);
  });
  auto resp = get(clientWith(t), "http://127.0.0.1:9/");
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(base::Is(resp.error(), kLookup));
}

// A proxy choice that waits (on a slow desktop lookup, say) ends with the
// request that asked for it.
TEST(TransportProxyTest, ProxyFunctionWaitsNoLongerThanTheRequest) {
  base::Event asked;
  auto t = std::make_shared<Transport>();
  t->SetProxy([&](const base::Context& ctx, const URL&) -> base::Result<std::optional<URL>> {
    asked.Set();
    if (!ctx.WaitFor(std::chrono::seconds(20))) {
      return base::Fail(base::Error::Plain("the proxy choice never learnt that the request ended"));
    }
    return base::Fail(*ctx.Err());
  });
  auto [ctx, cancel] = base::WithCancel({});
  std::jthread canceller([&asked, cancel = cancel] {
    asked.Wait();
    cancel();
  });
  auto resp = get(clientWith(t), "http://127.0.0.1:9/", ctx);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(base::Is(resp.error(), base::ErrCanceled)) << resp.error().Message();
}

// Sets environment variables for one test and puts the old values back.
class scopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  }
  ~scopedEnv() {
    for (const auto& [name, old] : std::views::reverse(saved_)) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
      } else {
        ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A plain HTTP proxy: answers every request itself and records its target.
struct recordingProxy {
  std::mutex mu;
  std::vector<std::string> targets;
  LocalServer srv;  // last: its threads use the members above
  recordingProxy() {
    srv.Server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      targets.push_back(req.target);
      res.set_content("via proxy", "text/plain");
    });
    srv.Start();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return targets;
  }
};

TEST(TransportProxyTest, StartsWithTheEnvironmentRules) {
  recordingProxy proxy;
  scopedEnv env;
  env.set("HTTP_PROXY", proxy.srv.URL(""));
  env.set("NO_PROXY", "");
  auto resp = get(clientWith(std::make_shared<Transport>()), "http://rates.zentora.invalid/x?y=1");
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "via proxy");
  EXPECT_EQ(proxy.seen(), (std::vector<std::string>{"http://rates.zentora.invalid/x?y=1"}));
}

TEST(TransportProxyTest, LibcurlNeverReadsTheEnvironmentItself) {
  recordingProxy proxy;
  LocalServer target;
  target.Server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  target.Start();
  scopedEnv env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.set(name, proxy.srv.URL(""));
  }
  // The proxy function says direct; so it is, whatever the environment says.
  auto t = std::make_shared<Transport>();
  t->SetProxy(nullptr);
  auto resp = get(clientWith(t), target.URL("/"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(base::ReadAtMost(*resp->body, 100).value(), "direct");

  // And a chosen proxy is used even where NO_PROXY would exempt the host.
  env.set("NO_PROXY", "*");
  env.set("no_proxy", "*");
  t->SetProxy([&](const base::Context&, const URL&) -> base::Result<std::optional<URL>> {
    return URL::Parse(proxy.srv.URL("")).value();
  });
  auto proxied = get(clientWith(t), target.URL("/"));
  ASSERT_TRUE(proxied.has_value()) << proxied.error().Message();
  EXPECT_EQ(base::ReadAtMost(*proxied->body, 100).value(), "via proxy");
  EXPECT_EQ(proxy.seen().size(), 1u);
}

// A file with these contents in the test's temporary folder, removed after.
class tempFile {
 public:
  explicit tempFile(const std::string& name)
      : path_(std::filesystem::path(::testing::TempDir()) / (name + "." + std::to_string(::getpid()))) {}
  ~tempFile() { std::filesystem::remove(path_); }
  tempFile(const tempFile&) = delete;
  tempFile& operator=(const tempFile&) = delete;
  void write(const std::string& text) const { std::ofstream(path_, std::ios::trunc) << text; }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The certificates are read once per transport and kept: a later change to
// the file does not reach a transport that has read it, while SSL_CERT_FILE
// naming another file does. Whatever was read, an untrusted server is refused.
TEST_F(TLSTest, TrustedCertificatesAreReadOnceAndFollowSSLCertFile) {
  LocalServer srv(*cert_);
  srv.Server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  srv.AllowKeepAlive();  // a kept connection must not outlive the certificates it was verified against
  srv.Start();
  const testing::Certificate other = testing::MakeSelfSignedCertificate();
  tempFile first("trust-first.pem");
  tempFile second("trust-second.pem");
  first.write(cert_->certPEM);
  second.write(other.certPEM);
  scopedEnv env;
  env.set("SSL_CERT_FILE", first.path());

  const Client client = clientWith(std::make_shared<Transport>());
  for (int i = 0; i < 2; ++i) {
    auto ok = get(client, srv.URL("/"));
    ASSERT_TRUE(ok.has_value()) << ok.error().Message();
    EXPECT_EQ(base::ReadAtMost(*ok->body, 100).value(), "ok");
    // Spoilt after the first exchange: the transport has what it read.
    first.write("not a certificate");
  }

  env.set("SSL_CERT_FILE", second.path());
  auto refused = get(client, srv.URL("/"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Message().find("certificate"), std::string::npos) << refused.error().Message();

  // A file that cannot be read fails the request, naming the file.
  env.set("SSL_CERT_FILE", first.path());
  auto unreadable = get(clientWith(std::make_shared<Transport>()), srv.URL("/"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_NE(unreadable.error().Message().find(first.path()), std::string::npos)
      << unreadable.error().Message();
}

// The file SSL_CERT_FILE names is read by its UTF-8 name, a folder in
// Cyrillic included (on Windows libcurl would open it through the ANSI code
// page); a missing or oversized file is refused, naming the file.
TEST(TransportCertificateFileTest, ReadByItsUtf8NameWithinABound) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    base::PathFromUtf8("zentora-сертификаты-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(dir / base::PathFromUtf8("корневой.pem"), std::ios::binary) << pem;
  std::ofstream(dir / "huge.pem", std::ios::binary) << std::string(detail::kMaxCertificateFileBytes + 1, 'x');
  const std::string folder = base::PathToUtf8(dir);

  EXPECT_EQ(detail::readCertificateFile(folder + "/корневой.pem").value_or("failed"), pem);
  for (const std::string& name : {folder + "/нет.pem", folder + "/huge.pem"}) {
    const auto refused = detail::readCertificateFile(name);
    ASSERT_FALSE(refused) << name;
    EXPECT_NE(refused.error().Message().find(name), std::string::npos) << refused.error().Message();
  }
  std::filesystem::remove_all(dir);
}

// Many first requests at once over TLS, each on its own thread and
// connection, all verify against the one store.
TEST_F(TLSTest, ConcurrentFirstRequestsShareOneStore) {
  LocalServer srv(*cert_);
  srv.Server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  srv.Start();
  const Client client = clientWith(trusting());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto resp = get(client, srv.URL("/"), safetyNet());
      if (resp && base::ReadAtMost(*resp->body, 100).value_or("") == "ok") {
        ++good;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), 8);
}

// Prepare asks the proxy function for the address and reads the trusted
// certificates only where TLS will be needed; it sends nothing.
TEST(TransportPrepareTest, AsksTheProxyAndReadsCertificatesForTLSOnly) {
  RawServer silent;  // would count a connection
  tempFile bad("trust-bad.pem");
  bad.write("not a certificate");
  scopedEnv env;
  env.set("SSL_CERT_FILE", bad.path());
  auto t = std::make_shared<Transport>();
  std::vector<std::string> asked;
  t->SetProxy([&](const base::Context&, const URL& target) -> base::Result<std::optional<URL>> {
    asked.push_back(target.String());
    return std::nullopt;
  });

  EXPECT_TRUE(t->Prepare({}, URL::Parse(silent.URL("/plain")).value()).has_value());
  const auto https = URL::Parse("https://bank.zentora.invalid/scripts/XML_daily.asp").value();
  const auto failed = t->Prepare({}, https);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().Message().find(bad.path()), std::string::npos) << failed.error().Message();
  EXPECT_EQ(asked, (std::vector<std::string>{silent.URL("/plain"), https.String()}));
  EXPECT_EQ(silent.Connections(), 0);

  static constexpr base::Kind kLookup{"lookup broke"};
  t->SetProxy([](const base::Context&, const URL&) -> base::Result<std::optional<URL>> {
    return base::Fail(kLookup);
  });
  const auto lookup = t->Prepare({}, https);
  ASSERT_FALSE(lookup.has_value());
  EXPECT_TRUE(base::Is(lookup.error(), kLookup));
}

}  // namespace
}  // namespace zentora::http
