// Rate download speed: FetchRates-style calls (request, body read within the
// cap, ParseXML) against a local server holding the bank's real document, over
// plain HTTP and over HTTPS (a fresh connection and TLS handshake per call, as
// when the server closes each connection, and over the connection kept from
// the call before), and with a document of nearly 4 MiB over HTTP; and how
// soon a request stuck on a silent server returns once its context is cancelled.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "documents.h"
#include "http/test_servers.h"
#include "http/transport.h"
#include "bank/source.h"

namespace {

using namespace std::chrono_literals;
using zentora::http::testing::LocalServer;
using zentora::models::CivilDay;
using zentora::models::Date;
using zentora::models::Zone;

const Date kDay = Date::StartOf(CivilDay{2024, 11, 9}, Zone::kUTC);

void serve(LocalServer& srv, std::string doc) {
  srv.Server().Get("/scripts/XML_daily.asp",
                   [doc = std::move(doc)](const httplib::Request&, httplib::Response& res) {
                     res.set_content(doc, "application/xml; charset=windows-1251");
                   });
  srv.Start();
}

void run(benchmark::State& state, const std::string& url, std::size_t docSize) {
  zentora::bank::RateSource source({.serviceURL = url, .timeLimit = 10s, .pause = nullptr});
  for (auto _ : state) {
    auto rates = source.FetchRates({}, kDay);
    if (!rates || (*rates)->Rates.empty()) {
      state.SkipWithError(rates ? "no rates" : rates.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(rates);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * docSize));
}

void BM_DownloadHTTP(benchmark::State& state) {
  const std::string doc = zentora::bench::RealDocument();
  LocalServer srv;
  serve(srv, doc);
  run(state, srv.URL("/scripts/XML_daily.asp"), doc.size());
}
BENCHMARK(BM_DownloadHTTP)->Unit(benchmark::kMicrosecond);

// `keepAlive`: whether the server lets the transport keep its connection.
void downloadHTTPS(benchmark::State& state, bool keepAlive) {
  const std::string doc = zentora::bench::RealDocument();
  const auto cert = zentora::http::testing::MakeSelfSignedCertificate();
  LocalServer srv(cert);
  if (keepAlive) {
    srv.AllowKeepAlive();
  }
  serve(srv, doc);
  auto previous = zentora::http::SetDefaultTransport(
      std::make_shared<zentora::http::Transport>(zentora::http::Transport::Options{.caPEM = cert.certPEM}));
  run(state, srv.URL("/scripts/XML_daily.asp"), doc.size());
  // Ends the transport, and with it the kept connection, before the server.
  zentora::http::SetDefaultTransport(previous);
}

void BM_DownloadHTTPS(benchmark::State& state) {
  downloadHTTPS(state, false);
}
BENCHMARK(BM_DownloadHTTPS)->Unit(benchmark::kMicrosecond);

void BM_DownloadHTTPSKeptConnection(benchmark::State& state) {
  downloadHTTPS(state, true);
}
BENCHMARK(BM_DownloadHTTPSKeptConnection)->Unit(benchmark::kMicrosecond);

void BM_DownloadHTTPNearLimit(benchmark::State& state) {
  const std::string doc = zentora::bench::NearLimitDocument();
  LocalServer srv;
  serve(srv, doc);
  run(state, srv.URL("/scripts/XML_daily.asp"), doc.size());
}
BENCHMARK(BM_DownloadHTTPNearLimit)->Unit(benchmark::kMillisecond);

// From cancelling the context to the return of a request stuck on a server
// that never answers.
void BM_CancelLatency(benchmark::State& state) {
  zentora::http::testing::RawServer silent;
  zentora::http::Client client;
  client.transport = std::make_shared<zentora::http::Transport>();
  for (auto _ : state) {
    auto [ctx, cancel] = zentora::base::WithCancel(zentora::base::Context::Background());
    auto req = zentora::http::NewRequest(ctx, "GET", silent.URL("/")).value();
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&, c = cancel] {
      std::this_thread::sleep_for(5ms);
      cancelledAt = std::chrono::steady_clock::now();
      c();
    });
    auto resp = client.Do(req);
    const auto returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    if (resp) {
      state.SkipWithError("the request was answered");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(returnedAt - cancelledAt).count());
  }
}
BENCHMARK(BM_CancelLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
