// The rate download against scripted servers on 127.0.0.1. Pauses between
// attempts are recorded, not slept.
#include "bank/source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "http/test_servers.h"
#include "http/transport.h"
#include "parser/xml.h"

namespace zentora::bank {
namespace {

using namespace std::chrono_literals;
using http::testing::LocalServer;
using http::testing::RawServer;
using models::CivilDay;
using models::Date;
using models::Zone;

const Date kDay = Date::StartOf(CivilDay{2024, 3, 2}, Zone::kUTC);

const std::string kDoc =
    R"(<?xml version="1.0" encoding="windows-1251"?><ValCurs Date="02.03.2024" name="Foreign Currency Market">)"
    R"(<Valute ID="R01235"><NumCode>840</NumCode><CharCode>USD</CharCode><Nominal>1</Nominal>)"
    R"(<Name>US Dollar</Name><Value>91,3336</Value></Valute>)"
    R"(<Valute ID="R01239"><NumCode>978</NumCode><CharCode>EUR</CharCode><Nominal>1</Nominal>)"
    R"(<Name>Euro</Name><Value>98,7213</Value></Valute></ValCurs>)";

base::Context safetyNet() {
  return base::WithTimeout(base::Context::Background(), 20s).first;
}

// Records the pauses asked for and returns at once.
struct pauseRecorder {
  std::vector<std::chrono::milliseconds> seen;
  PauseFunc fn() {
    return [this](const base::Context&, std::chrono::milliseconds d) {
      seen.push_back(d);
      return base::Ok();
    };
  }
};

// The bank's path on a local server, answering each request with the next
// status of the script (the last one repeats); 200 carries `body`.
struct scriptedBank {
  std::vector<int> statuses;
  std::string body;
  std::atomic<int> requests{0};
  std::mutex mu;
  std::string target;  // as sent, of the last request
  std::string agent;
  LocalServer srv;  // last: its threads use the members above

  explicit scriptedBank(std::vector<int> script, std::string doc = kDoc,
                        const std::string& path = "/scripts/XML_daily.asp")
      : statuses(std::move(script)), body(std::move(doc)) {
    srv.Server().Get(path, [this](const httplib::Request& req, httplib::Response& res) {
      const auto n = static_cast<std::size_t>(requests++);
      {
        std::lock_guard lock(mu);
        target = req.target;
        agent = req.get_header_value("User-Agent");
      }
      res.status = statuses[std::min(n, statuses.size() - 1)];
      if (res.status == 200) {
        res.set_content(body, "application/xml; charset=windows-1251");
      }
    });
    srv.Start();
  }

  FetchOptions options(pauseRecorder& pauses) {
    return {.serviceURL = srv.URL("/scripts/XML_daily.asp"),
            .timeLimit = 5s,
            .pause = pauses.fn(),
            .dynamicServiceURL = srv.URL("/scripts/XML_dynamic.asp")};
  }
};

void expectRates(const base::Result<converter::RatesPtr>& got) {
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const auto view = parser::RatesOf(**got);
  ASSERT_TRUE(view.has_value()) << view.error().Message();
  const auto& rates = view->Rates;
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates.at(models::kUSD).Rate, 91.3336);
  EXPECT_EQ(rates.at(models::kEUR).Rate, 98.7213);
  EXPECT_EQ((*got)->Date, kDay);
}

TEST(BuildURLTest, DayInItsOwnZoneWithSlashes) {
  EXPECT_EQ(detail::buildURL(kDay), "https://www.cbr.ru/scripts/XML_daily.asp?date_req=02/03/2024");
  // 23:30 UTC on 1 March is still 1 March in UTC.
  const Date late = Date::StartOf(CivilDay{2024, 3, 1}, Zone::kUTC) + 23h + 30min;
  EXPECT_EQ(detail::buildURL(late, "https://h.example/x"), "https://h.example/x?date_req=01/03/2024");
}

TEST(FetchTest, SendsTheQueryAsWrittenWithOurUserAgent) {
  scriptedBank bank({200});
  pauseRecorder pauses;
  expectRates(RateSource(bank.options(pauses)).FetchRates({}, kDay));
  std::lock_guard lock(bank.mu);
  EXPECT_EQ(bank.target, "/scripts/XML_daily.asp?date_req=02/03/2024");
  EXPECT_EQ(bank.agent, "Zentorix (+https://zentora.example/)");
  EXPECT_TRUE(pauses.seen.empty());
}

TEST(FetchTest, WholeDocumentByTheSameRequestAndRetries) {
  scriptedBank bank({503, 200});
  pauseRecorder pauses;
  auto got = RateSource(bank.options(pauses)).FetchRates({}, kDay);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ((*got)->Rates.size(), 2u);
  EXPECT_EQ((*got)->Rates[0].ID, "R01235");
  EXPECT_EQ((*got)->Rates[1].Value.Text(), "98,7213");
  EXPECT_EQ((*got)->Date, kDay);
  EXPECT_TRUE((*got)->Whole());
  EXPECT_EQ(pauses.seen, (std::vector<std::chrono::milliseconds>{1s}));
  std::lock_guard lock(bank.mu);
  EXPECT_EQ(bank.target, "/scripts/XML_daily.asp?date_req=02/03/2024");
}

TEST(FetchTest, ABrokenEntryIsNotedAndTheRestStands) {
  // An entry of another currency without a value: the dollar and the euro
  // stand, the whole table does not.
  const std::string doc =
      kDoc.substr(0, kDoc.size() - std::string("</ValCurs>").size()) +
      R"(<Valute ID="R01375"><NumCode>156</NumCode><CharCode>CNY</CharCode><Nominal>1</Nominal>)"
      R"(<Name>Yuan</Name><Value></Value></Valute></ValCurs>)";
  scriptedBank bank({200}, doc);
  pauseRecorder pauses;
  auto got = RateSource(bank.options(pauses)).FetchRates({}, kDay);
  expectRates(got);
  const auto whole = (*got)->Whole();
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(base::Is(whole.error(), parser::ErrInvalidRateInXML)) << whole.error().Message();
  EXPECT_EQ(bank.requests.load(), 1);  // a broken document is not asked again
}

TEST(FetchTest, RetriesWithPausesOfOneAndTwoSeconds) {
  scriptedBank bank({503, 503, 200});
  pauseRecorder pauses;
  expectRates(RateSource(bank.options(pauses)).FetchRates({}, kDay));
  EXPECT_EQ(bank.requests.load(), 3);
  EXPECT_EQ(pauses.seen, (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST(FetchTest, GivesUpAfterThreeAttemptsNamingTheLastAnswer) {
  scriptedBank bank({500, 502, 503});
  pauseRecorder pauses;
  auto got = RateSource(bank.options(pauses)).FetchRates({}, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrMaxRetries));
  EXPECT_TRUE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_EQ(got.error().Message(),
            "failed to fetch rates from CBR: max retries exceeded after 3 attempts: "
            "HTTP request failed: 503 503 Service Unavailable");
  EXPECT_EQ(bank.requests.load(), 3);
  EXPECT_EQ(pauses.seen, (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST(FetchTest, ClientErrorsAreNotRetried) {
  for (int status : {400, 404, 429, 499}) {
    SCOPED_TRACE(status);
    scriptedBank bank({status, 200});
    pauseRecorder pauses;
    auto got = RateSource(bank.options(pauses)).FetchRates({}, kDay);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrHTTPStatus));
    EXPECT_FALSE(base::Is(got.error(), ErrMaxRetries));
    EXPECT_EQ(bank.requests.load(), 1);
    EXPECT_TRUE(pauses.seen.empty());
  }
  scriptedBank bank({404});
  pauseRecorder pauses;
  EXPECT_EQ(RateSource(bank.options(pauses)).FetchRates({}, kDay).error().Message(),
            "failed to fetch rates from CBR: invalid HTTP status code: 404 404 Not Found");
}

TEST(FetchTest, AnswersOtherThan200AreRetried) {
  // 204 and 3xx answers that are not followed (no Location, or not a redirect).
  for (int status : {204, 302, 304, 300}) {
    SCOPED_TRACE(status);
    scriptedBank bank({status, status, 200});
    pauseRecorder pauses;
    expectRates(RateSource(bank.options(pauses)).FetchRates({}, kDay));
    EXPECT_EQ(bank.requests.load(), 3);
  }
}

TEST(FetchTest, OversizedBodyIsCutAtTheCapAndNotRetried) {
  scriptedBank bank({200}, std::string(5 * 1024 * 1024, ' '));
  pauseRecorder pauses;
  auto got = RateSource(bank.options(pauses)).FetchRates({}, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), parser::ErrXMLTooLarge));
  EXPECT_NE(got.error().Message().find("received 4194305 bytes (limit 4194304)"), std::string::npos)
      << got.error().Message();
  EXPECT_TRUE(got.error().Message().starts_with("failed to parse CBR XML rates: ")) << got.error().Message();
  EXPECT_EQ(bank.requests.load(), 1);
  EXPECT_TRUE(pauses.seen.empty());
}

TEST(FetchTest, DocumentErrorsAreNotRetried) {
  scriptedBank bank({200}, "<html><body>maintenance</body></html>");
  pauseRecorder pauses;
  auto got = RateSource(bank.options(pauses)).FetchRates({}, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), parser::ErrInvalidXML));
  EXPECT_EQ(bank.requests.load(), 1);
}

TEST(FetchTest, CancellingDuringThePauseEndsTheCallAtOnce) {
  scriptedBank bank({503});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  int pausesAsked = 0;
  FetchOptions opts{.serviceURL = bank.srv.URL("/scripts/XML_daily.asp"),
                    .timeLimit = 5s,
                    .pause = [&, cancelFn = cancel](const base::Context& c, std::chrono::milliseconds d) {
                      ++pausesAsked;
                      cancelFn();  // the user gives up while the first pause runs
                      return SleepWithContext(c, d);
                    }};
  auto got = RateSource(opts).FetchRates(ctx, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "failed to fetch rates from CBR: context canceled");
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled));
  EXPECT_FALSE(base::Is(got.error(), ErrMaxRetries));
  EXPECT_EQ(pausesAsked, 1);
  EXPECT_EQ(bank.requests.load(), 1);
}

TEST(FetchTest, CancellingDuringAnAttemptReturnsTheContextsError) {
  base::Event arrived;
  base::Event release;
  LocalServer srv;
  srv.Server().Get("/scripts/XML_daily.asp", [&](const httplib::Request&, httplib::Response& res) {
    arrived.Set();
    release.Wait(safetyNet());
    res.set_content(kDoc, "application/xml");
  });
  srv.Start();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  pauseRecorder pauses;
  RateSource source({.serviceURL = srv.URL("/scripts/XML_daily.asp"), .timeLimit = 5s, .pause = pauses.fn()});
  std::optional<base::Result<converter::RatesPtr>> got;
  std::thread caller([&, c = ctx] { got = source.FetchRates(c, kDay); });
  ASSERT_TRUE(arrived.Wait(safetyNet()));
  cancel();
  caller.join();
  release.Set();
  ASSERT_TRUE(got.has_value());
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the assertion above returns when it is empty
  const auto& result = *got;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "failed to fetch rates from CBR: context canceled");
  EXPECT_TRUE(pauses.seen.empty());
}

TEST(FetchTest, SilentServerEndsEachAttemptAtTheTimeLimit) {
  RawServer silent;
  pauseRecorder pauses;
  RateSource source(
      {.serviceURL = silent.URL("/scripts/XML_daily.asp"), .timeLimit = 50ms, .pause = pauses.fn()});
  auto got = source.FetchRates({}, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrMaxRetries));
  EXPECT_TRUE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_TRUE(base::Is(got.error(), http::ErrTimeLimit)) << got.error().Message();
  EXPECT_EQ(pauses.seen, (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST(FetchTest, BrokenBodyIsRetried) {
  RawServer truncating([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n<?xml version=");
  });
  pauseRecorder pauses;
  RateSource source(
      {.serviceURL = truncating.URL("/scripts/XML_daily.asp"), .timeLimit = 5s, .pause = pauses.fn()});
  auto got = source.FetchRates({}, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrMaxRetries));
  EXPECT_TRUE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_EQ(truncating.Connections(), 3);
  EXPECT_EQ(pauses.seen.size(), 2u);
}

TEST(FetchTest, AnAddressThatIsNoURLIsRetriedToo) {
  pauseRecorder pauses;
  auto got = RateSource({.serviceURL = "no address at all", .timeLimit = 5s, .pause = pauses.fn()})
                 .FetchRates({}, kDay);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrMaxRetries));
  EXPECT_FALSE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_NE(got.error().Message().find("after 3 attempts: failed to create request: "), std::string::npos)
      << got.error().Message();
  EXPECT_EQ(pauses.seen.size(), 2u);
}

TEST(SleepTest, WaitsOrEndsWithTheContext) {
  EXPECT_TRUE(SleepWithContext({}, 1ms).has_value());

  auto [done, cancelDone] = base::WithCancel(base::Context::Background());
  cancelDone();
  EXPECT_TRUE(base::Is(SleepWithContext(done, 1h).error(), base::ErrCanceled));

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  auto slept = SleepWithContext(ctx, 1h);
  canceller.join();
  ASSERT_FALSE(slept.has_value());
  EXPECT_TRUE(base::Is(slept.error(), base::ErrCanceled));

  auto [timed, release] = base::WithTimeout(base::Context::Background(), 10ms);
  EXPECT_TRUE(base::Is(SleepWithContext(timed, 1h).error(), base::ErrDeadlineExceeded));
  release();
}

// FetchRates itself, with the bank's real address, through a default
// transport that stands in for the network.
class stringBody final : public http::Body {
 public:
  explicit stringBody(std::string s) : r_(std::move(s)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override { return r_.Read(buf, n); }
  void Close() override {}

 private:
  base::StringReader r_;
};

// Answers every request with one document and keeps the addresses asked.
class fakeBank final : public http::RoundTripper {
 public:
  explicit fakeBank(std::string doc) : doc_(std::move(doc)) {}
  std::vector<std::string> asked;
  base::Result<http::Response> RoundTrip(const http::Request& req) override {
    asked.push_back(req.url.String());
    http::Response resp;
    resp.statusCode = 200;
    resp.status = "200 OK";
    resp.request = req;
    resp.body = std::make_unique<stringBody>(doc_);
    return resp;
  }

 private:
  std::string doc_;
};

TEST(FetchRatesTest, AsksTheBankThroughTheDefaultTransport) {
  auto bank = std::make_shared<fakeBank>(kDoc);
  auto previous = http::SetDefaultTransport(bank);
  auto got = FetchRates({}, kDay);
  http::SetDefaultTransport(previous);
  expectRates(got);
  EXPECT_EQ(bank->asked,
            (std::vector<std::string>{"https://www.cbr.ru/scripts/XML_daily.asp?date_req=02/03/2024"}));
}

// ---- one currency over a period ----------------------------------------------------

const std::string kDynamicDoc =
    R"(<?xml version="1.0" encoding="windows-1251"?>)"
    R"(<ValCurs ID="R01235" DateRange1="02.04.2024" DateRange2="16.04.2024" name="Foreign Currency Market Dynamic">)"
    R"(<Record Date="05.04.2024" Id="R01235"><Nominal>1</Nominal><Value>92,5665</Value></Record>)"
    R"(<Record Date="06.04.2024" Id="R01235"><Nominal>1</Nominal><Value>92,4155</Value></Record></ValCurs>)";

const models::HistoryQuery kQuery{.ID = "R01235",
                                  .From = Date::StartOf(CivilDay{2024, 4, 2}, Zone::kUTC),
                                  .To = Date::StartOf(CivilDay{2024, 4, 16}, Zone::kUTC)};

struct scriptedDynamicBank : scriptedBank {
  explicit scriptedDynamicBank(std::vector<int> script, std::string doc = kDynamicDoc)
      : scriptedBank(std::move(script), std::move(doc), "/scripts/XML_dynamic.asp") {}
};

void expectHistory(const base::Result<models::RateHistory>& got) {
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->Rates.size(), 2u);
  EXPECT_EQ(got->Rates[0].Value.Text(), "92,5665");
  EXPECT_EQ(got->Rates[1].Date, Date::StartOf(CivilDay{2024, 4, 6}, Zone::kUTC));
}

TEST(BuildDynamicURLTest, PeriodAndIdAsWritten) {
  EXPECT_EQ(*detail::buildDynamicURL(kQuery),
            "https://www.cbr.ru/scripts/XML_dynamic.asp?date_req1=02/04/2024&date_req2=16/04/"
            "2024&VAL_NM_RQ=R01235");
  // Each day in its own date's zone; one day is a period too.
  const Date late = Date::StartOf(CivilDay{2024, 4, 1}, Zone::kUTC) + 23h + 30min;
  EXPECT_EQ(*detail::buildDynamicURL({.ID = "R01020A", .From = late, .To = late}, "https://h.example/d"),
            "https://h.example/d?date_req1=01/04/2024&date_req2=01/04/2024&VAL_NM_RQ=R01020A");

  struct Case {
    models::HistoryQuery query;
    const char* message;
  };
  const Case cases[] = {
      {{.ID = "", .From = kQuery.From, .To = kQuery.To}, "invalid rate history request: currency id \"\""},
      {{.ID = "R01235&date_req1=01/01/2000", .From = kQuery.From, .To = kQuery.To},
       "invalid rate history request: currency id \"R01235&date_req1=01/01/2000\""},
      {{.ID = "R 01235", .From = kQuery.From, .To = kQuery.To},
       "invalid rate history request: currency id \"R 01235\""},
      {{.ID = "R01235", .From = kQuery.To, .To = kQuery.From},
       "invalid rate history request: 16.04.2024 is after 02.04.2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto got = detail::buildDynamicURL(c.query);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidHistoryQuery));
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(HistoryAddressTest, DynamicServiceBesideTheDailyOne) {
  struct Case {
    const char* bankURL;
    const char* dynamicURL;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/scripts/XML_daily.asp", "http://127.0.0.1:8080/scripts/XML_dynamic.asp"},
      {"https://mirror.example/cbr/", "https://mirror.example/cbr/XML_dynamic.asp"},
      {"https://mirror.example", "https://mirror.example/XML_dynamic.asp"},
      {"https://mirror.example/daily", "https://mirror.example/XML_dynamic.asp"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bankURL);
    EXPECT_EQ(DynamicURLBeside(c.bankURL), c.dynamicURL);
  }
}

TEST(FetchHistoryTest, OneRequestWithTheQueryAsWritten) {
  scriptedDynamicBank bank({200});
  pauseRecorder pauses;
  expectHistory(RateSource(bank.options(pauses)).FetchHistory({}, kQuery));
  EXPECT_EQ(bank.requests.load(), 1);
  std::lock_guard lock(bank.mu);
  EXPECT_EQ(bank.target,
            "/scripts/XML_dynamic.asp?date_req1=02/04/2024&date_req2=16/04/2024&VAL_NM_RQ=R01235");
  EXPECT_EQ(bank.agent, "Zentorix (+https://zentora.example/)");
  EXPECT_TRUE(pauses.seen.empty());
}

TEST(FetchHistoryTest, SameRetryRulesAsTheDailyDocument) {
  {
    scriptedDynamicBank bank({503, 503, 200});
    pauseRecorder pauses;
    expectHistory(RateSource(bank.options(pauses)).FetchHistory({}, kQuery));
    EXPECT_EQ(pauses.seen, (std::vector<std::chrono::milliseconds>{1s, 2s}));
  }
  {
    scriptedDynamicBank bank({500, 502, 503});
    pauseRecorder pauses;
    auto got = RateSource(bank.options(pauses)).FetchHistory({}, kQuery);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrMaxRetries));
    EXPECT_EQ(got.error().Message(),
              "failed to fetch rate history from CBR: max retries exceeded after 3 attempts: "
              "HTTP request failed: 503 503 Service Unavailable");
    EXPECT_EQ(bank.requests.load(), 3);
  }
  {
    scriptedDynamicBank bank({404, 200});
    pauseRecorder pauses;
    auto got = RateSource(bank.options(pauses)).FetchHistory({}, kQuery);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(),
              "failed to fetch rate history from CBR: invalid HTTP status code: 404 404 Not Found");
    EXPECT_EQ(bank.requests.load(), 1);
    EXPECT_TRUE(pauses.seen.empty());
  }
}

TEST(FetchHistoryTest, DocumentErrorsAreNotRetried) {
  struct Case {
    std::string doc;
    const base::Kind* kind;
  };
  std::string otherCurrency = kDynamicDoc;
  otherCurrency.replace(otherCurrency.find("ID=\"R01235\""), 11, "ID=\"R01239\"");
  const Case cases[] = {
      {otherCurrency, &parser::ErrWrongCurrencyInXML},
      {"<ValCurs>Error in parameters</ValCurs>", &parser::ErrWrongCurrencyInXML},
      {"<html><body>maintenance</body></html>", &parser::ErrInvalidXML},
      {std::string(5 * 1024 * 1024, ' '), &parser::ErrXMLTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind->text);
    scriptedDynamicBank bank({200}, c.doc);
    pauseRecorder pauses;
    auto got = RateSource(bank.options(pauses)).FetchHistory({}, kQuery);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), *c.kind)) << got.error().Message();
    EXPECT_TRUE(got.error().Message().starts_with("failed to parse CBR XML rate history: "));
    EXPECT_EQ(bank.requests.load(), 1);
    EXPECT_TRUE(pauses.seen.empty());
  }
}

TEST(FetchHistoryTest, ABadQuerySendsNothing) {
  scriptedDynamicBank bank({200});
  pauseRecorder pauses;
  auto got = RateSource(bank.options(pauses))
                 .FetchHistory({}, {.ID = "R01235", .From = kQuery.To, .To = kQuery.From});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrInvalidHistoryQuery));
  EXPECT_EQ(bank.requests.load(), 0);
}

TEST(FetchHistoryTest, RedirectsOnlyWithinHttps) {
  LocalServer srv;
  std::atomic<int> requests = 0;
  srv.Server().Get("/scripts/XML_dynamic.asp", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_redirect("http://127.0.0.1:1/elsewhere");
  });
  srv.Start();
  pauseRecorder pauses;
  RateSource source({.serviceURL = srv.URL("/scripts/XML_daily.asp"),
                     .timeLimit = 5s,
                     .pause = pauses.fn(),
                     .dynamicServiceURL = srv.URL("/scripts/XML_dynamic.asp")});
  auto got = source.FetchHistory({}, kQuery);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrHTTPRequest));
  EXPECT_NE(got.error().Message().find("refusing redirect to non-HTTPS URL http://127.0.0.1:1/elsewhere"),
            std::string::npos)
      << got.error().Message();
  EXPECT_EQ(requests.load(), 3);
}

TEST(FetchHistoryTest, CancellingDuringThePauseEndsTheCallAtOnce) {
  scriptedDynamicBank bank({503});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  pauseRecorder unused;
  FetchOptions opts = bank.options(unused);
  opts.pause = [cancelFn = cancel](const base::Context& c, std::chrono::milliseconds d) {
    cancelFn();
    return SleepWithContext(c, d);
  };
  auto got = RateSource(opts).FetchHistory(ctx, kQuery);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "failed to fetch rate history from CBR: context canceled");
  EXPECT_EQ(bank.requests.load(), 1);
}

TEST(FetchHistoryTest, AsksTheBankThroughTheDefaultTransport) {
  auto bank = std::make_shared<fakeBank>(kDynamicDoc);
  auto previous = http::SetDefaultTransport(bank);
  auto got = FetchHistory({}, kQuery);
  http::SetDefaultTransport(previous);
  expectHistory(got);
  EXPECT_EQ(bank->asked, (std::vector<std::string>{
                             "https://www.cbr.ru/scripts/"
                             "XML_dynamic.asp?date_req1=02/04/2024&date_req2=16/04/2024&VAL_NM_RQ=R01235"}));
}

// Usable as the converter's provider as it is.
static_assert(std::is_constructible_v<converter::FetchRatesFunc::Fn, decltype(&FetchRates)>);

}  // namespace
}  // namespace zentora::bank
