// The window program's start and bridge, measured in the real window with the
// real wiring against a local bank stand-in reached as a user behind a proxy
// reaches the bank: over HTTPS (a certificate trusted next to the system's
// own), through a tunnelling proxy named in HTTPS_PROXY, under a host name
// that only the proxy knows. One run prints one line of JSON: milliseconds
// from process start to the page's DOMContentLoaded (and from the start of the
// page's own navigation to it) and to the first service answer the page
// received; from DOMContentLoaded to the page's first rate
// call, to that call's request line at the bank and to the first rate shown;
// the memory (PSS) of the program and of WebKit's processes three seconds
// after start; and the round trip of a bridge call to a trivial method (median
// and 99th percentile of 1000 calls, at the page clock's 1 ms resolution, and
// their mean).
// With --stored, the bank is out of reach (its address a closed port) and
// today's rate is in the rate store: the first rate shown is the store's.
// With --chart, also the chart of a year of the dollar (09.11.2023 to
// 09.11.2024, about 250 of the dynamic service's records): milliseconds from
// the click on its control to the first frame with the chart drawn, against
// the bank; with --chart --stored, the same year from the rate store, filled
// by an earlier service while the bank was there.
// With --reloads N, also the page loaded N times more in the same window: from
// the start of its navigation to DOMContentLoaded, warm (the mean of the
// middle half of the N).
// bench/window_bench.sh runs it ten times under one X server.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/bank_server.h"
#include "converter/testing/documents.h"
#include "http/test_servers.h"
#include "main/gui.h"
#include "store/store.h"
#include "sysproxy/sysproxy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

double epochMs(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Proportional set size of a process, in MiB.
double pssMiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kb = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kb;
      return static_cast<double>(kb) / 1024.0;
    }
    in.ignore(4096, '\n');
  }
  return 0;
}

// Descendant processes of `root` with their command names.
std::vector<std::pair<int, std::string>> descendants(int root) {
  std::vector<std::pair<int, std::string>> out;
  std::vector<int> parents{root};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) {
        continue;
      }
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, state;
      int ppid = 0;
      stat >> pid >> comm >> state >> ppid;
      if (ppid == parents[i]) {
        const int child = std::stoi(name);
        parents.push_back(child);
        out.emplace_back(child, comm);
      }
    }
  }
  return out;
}

// The chart's year: the period between a reference date and a rate date a year apart.
constexpr const char* kChartFrom = "09.11.2023";
constexpr const char* kChartTo = "09.11.2024";

// The day of the bank's newest document, which the stand-in answers with.
constexpr zentora::models::CivilDay kDocumentDay{2024, 11, 9};

// A day of a request's query, DD/MM/YYYY.
std::optional<zentora::models::CivilDay> slashedDay(const std::string& text) {
  int d = 0, m = 0, y = 0;
  if (std::sscanf(text.c_str(), "%2d/%2d/%4d", &d, &m, &y) != 3) {
    return std::nullopt;
  }
  const zentora::models::CivilDay day{y, m, d};
  return day.IsValid() ? std::optional(day) : std::nullopt;
}

// The dynamic service's answer for the period asked: one record per Tuesday
// to Saturday (the days the bank sets a rate), about 250 a year, plausible
// figures.
std::string dynamicAnswer(const httplib::Request& req) {
  const auto first = slashedDay(req.get_param_value("date_req1"));
  const auto last = slashedDay(req.get_param_value("date_req2"));
  const std::string id = req.get_param_value("VAL_NM_RQ");
  if (!first || !last) {
    return {};
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><ValCurs ID=\"" + id +
                    "\" DateRange1=\"" + first->Dotted() + "\" DateRange2=\"" + last->Dotted() +
                    "\" name=\"Foreign Currency Market Dynamic\">";
  int n = 0;
  for (auto d = *first; d <= *last; d = zentora::models::AddDays(d, 1)) {
    const std::chrono::weekday weekday{
        std::chrono::sys_days{std::chrono::year{d.year} / std::chrono::month{static_cast<unsigned>(d.month)} /
                              std::chrono::day{static_cast<unsigned>(d.day)}}};
    if (weekday == std::chrono::Sunday || weekday == std::chrono::Monday) {
      continue;
    }
    char value[16];
    std::snprintf(value, sizeof value, "%d,%04d", 88 + n % 10, (n * 7919) % 10000);
    out += "<Record Date=\"" + d.Dotted() + "\" Id=\"" + id + "\"><Nominal>1</Nominal><Value>" + value +
           "</Value><VunitRate>" + value + "</VunitRate></Record>";
    ++n;
  }
  return out + "</ValCurs>";
}

// The stand-in bank: one HTTPS server that answers every rates request with
// the newest real document and notes when the first request arrived, and its
// dynamic service with a year's worth of records.
struct Bank {
  Bank()
      : cert(zentora::http::testing::MakeSelfSignedCertificate({kHost})),
        document(readFile(std::filesystem::path(zentora::app::testing::BankServer::FixturesFolder()) /
                          "daily-2024-11-09.xml")),
        server(cert) {
    server.Server().Get(
        "/scripts/XML_daily.asp", [this](const httplib::Request& req, httplib::Response& res) {
          double expected = 0;
          firstRequest.compare_exchange_strong(expected, epochMs(Clock::now()));
          // A day before the document's own (the rate in force when a period
          // begins) gets the document restated for that day: a bank never
          // answers an earlier day with a later document.
          const auto asked = slashedDay(req.get_param_value("date_req"));
          if (asked && *asked < kDocumentDay) {
            std::string restated = document;
            const std::string own = "Date=\"" + kDocumentDay.Dotted() + "\"";
            restated.replace(restated.find(own), own.size(), "Date=\"" + asked->Dotted() + "\"");
            res.set_content(restated, "application/xml; charset=windows-1251");
            return;
          }
          res.set_content(document, "application/xml; charset=windows-1251");
        });
    server.Server().Get("/scripts/XML_dynamic.asp", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(dynamicAnswer(req), "application/xml; charset=windows-1251");
    });
    server.AllowKeepAlive();  // as the bank does; the proxy, which ends first, closes the tunnels
    server.Start();
  }

  // A name no resolver knows: only the proxy can reach the bank.
  static constexpr const char* kHost = "bank.zentora.test";
  zentora::http::testing::Certificate cert;
  std::string document;
  std::atomic<double> firstRequest{0};
  zentora::http::testing::LocalServer server;

 private:
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

}  // namespace

int main(int argc, char** argv) try {
  const double start = epochMs(Clock::now());
  const auto given = [&](std::string_view flag) {
    return std::find(argv + 1, argv + argc, flag) != argv + argc;
  };
  const bool stored = given("--stored");
  const bool chart = given("--chart");
  int reloads = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--reloads") {
      reloads = std::stoi(argv[i + 1]);
    }
  }
  Bank bank;
  zentora::http::testing::TunnelProxy proxy(bank.server.Port());
  // The system's trust store with the bank's certificate added, so that the
  // first connection loads as many certificates as a user's does.
  const std::filesystem::path caFile =
      std::filesystem::temp_directory_path() / ("window_bench_ca." + std::to_string(getpid()) + ".pem");
  {
    std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    std::ofstream out(caFile, std::ios::binary);
    out << system.rdbuf() << '\n' << bank.cert.certPEM;
  }
  // Before the window starts any thread that might read the environment.
  setenv("HTTPS_PROXY", proxy.URL().c_str(), 1);
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  zentora::sysproxy::InstallSystemProxy();

  zentora::app::ServiceOptions service;
  service.bankURL = "https://" + std::string(Bank::kHost) + ":" + std::to_string(bank.server.Port()) +
                    "/scripts/XML_daily.asp";

  std::atomic<double> firstAnswer{0};
  std::atomic<double> firstCallAtService{0};
  std::atomic<double> historyCalled{0};
  std::atomic<double> historyAnswered{0};
  std::string report;
  const auto measure = [&](zentora::shell::AppContext& app) {
    const auto wait = [&](std::string_view body) {
      for (int i = 0; i < 300; ++i) {
        auto r = app.RunInPage(body, zentora::shell::Json::object(), 10s);
        if (r && *r == true) {
          return true;
        }
        std::this_thread::sleep_for(20ms);
      }
      return false;
    };
    // Once the page's own document is there (not the blank one before it),
    // notes when the page posts its first rate call and when the first rate
    // appears; the page asks for it 300 ms after DOMContentLoaded, long after
    // this is in place.
    wait(R"(
      if (location.protocol !== 'zentora:') return false;
      if (!window.__bench) {
        const bench = window.__bench = { firstCall: -1, rateShown: -1 };
        const handler = window.webkit.messageHandlers.zentora;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (text) => {
          if (bench.firstCall < 0 && String(text).includes('"App.GetRate"')) {
            bench.firstCall = performance.timeOrigin + performance.now();
          }
          return post(text);
        };
        const watch = () => {
          const value = document.getElementById('rate-value');
          new MutationObserver(() => {
            if (bench.rateShown < 0 && /[0-9]/.test(value.textContent)) {
              bench.rateShown = performance.timeOrigin + performance.now();
            }
          }).observe(value, { childList: true, characterData: true, subtree: true });
        };
        if (document.getElementById('rate-value')) watch();
        else document.addEventListener('DOMContentLoaded', watch);
      }
      return document.readyState !== 'loading';)");
    // The page asks for both rates at start; the answer shows in the rate field.
    wait(
        "return !document.getElementById('rate-value').classList.contains('loading') && "
        "document.getElementById('rate-value').textContent.trim().length > 1;");
    auto times = app.RunInPage(R"(
      const nav = performance.getEntriesByType('navigation')[0];
      return [performance.timeOrigin + nav.domContentLoadedEventStart, window.__bench.firstCall,
              window.__bench.rateShown, nav.domContentLoadedEventStart];)",
                               zentora::shell::Json::object(), 10s);
    std::this_thread::sleep_for(3s);
    double ownPss = pssMiB(getpid());
    double webPss = 0;
    double netPss = 0;
    double otherPss = 0;
    for (const auto& [pid, comm] : descendants(getpid())) {
      const double pss = pssMiB(pid);
      if (comm.find("WebProcess") != std::string::npos || comm.find("WebKitWebProces") != std::string::npos) {
        webPss += pss;
      } else if (comm.find("Network") != std::string::npos) {
        netPss += pss;
      } else {
        otherPss += pss;
      }
    }
    auto trip = app.RunInPage(R"(
      const times = [];
      const all = performance.now();
      for (let i = 0; i < 1000; i++) {
        const t = performance.now();
        await window.backend.App.Ping();
        times.push(performance.now() - t);
      }
      const mean = (performance.now() - all) / 1000;
      times.sort((a, b) => a - b);
      return [times[500], times[990], mean];)",
                              zentora::shell::Json::object(), 60s);
    // The chart of a year, the two dates typed in first and their previews
    // settled, so that the chart's call is the only one under way.
    double chartMs = -1;
    double chartPaintedMs = -1;  // to the frame after it, by when it is painted
    // From the click to the call at the service, and the service's own time.
    std::pair<double, double> chartServiceMs{-1, -1};
    if (chart) {
      auto drawn = app.RunInPage(R"(
        for (const [id, date] of [['date-input', args.to], ['ref-date-input', args.from]]) {
          const field = document.getElementById(id);
          field.value = date;
          field.dispatchEvent(new Event('input', {bubbles: true}));
        }
        await new Promise((resolve) => setTimeout(resolve, 1500));
        const start = performance.now();
        document.getElementById('chart-btn').click();
        // The page has built the dialog while idle after start-up; it opens loading, or drawn
        // when the answer came first.
        const settled = () => {
          const modal = document.getElementById('chart-modal');
          return modal !== null && modal.open && modal.dataset.state !== 'loading';
        };
        await new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if (settled()) {
              observer.disconnect();
              resolve();
            }
          });
          observer.observe(document.body, {subtree: true, childList: true, attributes: true,
                                           attributeFilter: ['data-state', 'open']});
        });
        const modal = document.getElementById('chart-modal');
        // The frame that draws it, and the next one, which comes once it is painted.
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const elapsed = performance.now() - start;
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const painted = performance.now() - start;
        return [modal.dataset.state, modal.querySelectorAll('.chart-line').length, elapsed, performance.timeOrigin + start,
                modal.querySelector('.chart-state').textContent, painted];)",
                                 zentora::shell::Json{{"from", kChartFrom}, {"to", kChartTo}}, 30s);
      if (drawn && (*drawn)[0] == "drawn" && (*drawn)[1] == 1) {
        chartMs = (*drawn)[2].get<double>();
        chartPaintedMs = (*drawn)[5].get<double>();
        const double clicked = (*drawn)[3].get<double>();
        chartServiceMs = {historyCalled.load() - clicked, historyAnswered.load() - historyCalled.load()};
      } else {
        std::fprintf(stderr, "window_bench: the chart was not drawn: %s\n",
                     drawn ? drawn->dump().c_str() : "no answer");
      }
    }
    // The page loaded again and again in the same window, each time from the start of its
    // navigation to DOMContentLoaded: warm, so that the page's own cost shows without the
    // noise of the processes starting.
    std::vector<double> reloadDcl;
    for (int i = 0; i < reloads; ++i) {
      if (!app.RunInPage("window.__reloading = true; setTimeout(() => location.reload(), 0); return true;",
                         zentora::shell::Json::object(), 10s) ||
          !wait("return location.protocol === 'zentora:' && !window.__reloading && "
                "document.readyState === 'complete';")) {
        break;
      }
      auto t =
          app.RunInPage("return performance.getEntriesByType('navigation')[0].domContentLoadedEventStart;",
                        zentora::shell::Json::object(), 10s);
      if (t) {
        reloadDcl.push_back(t->get<double>());
      }
    }
    // The mean of the middle half: the page's clock steps by whole milliseconds.
    double reloadDclMs = -1;
    if (reloadDcl.size() >= 4) {
      std::sort(reloadDcl.begin(), reloadDcl.end());
      const auto first = reloadDcl.begin() + static_cast<std::ptrdiff_t>(reloadDcl.size() / 4);
      const auto last = reloadDcl.end() - static_cast<std::ptrdiff_t>(reloadDcl.size() / 4);
      double sum = 0;
      for (auto it = first; it != last; ++it) {
        sum += *it;
      }
      reloadDclMs = sum / static_cast<double>(last - first);
    }
    const double dcl = times ? (*times)[0].get<double>() : -1.0;
    const double pageCall = times ? (*times)[1].get<double>() : -1.0;
    const double rateShown = times ? (*times)[2].get<double>() : -1.0;
    // From the start of the page's navigation: its own files fetched, parsed and run, without the
    // start of the program and of WebKit's processes, which vary far more from run to run.
    const double pageDcl = times ? (*times)[3].get<double>() : -1.0;
    const auto sinceDcl = [&](double t) { return dcl > 0 && t > 0 ? t - dcl : -1.0; };
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "{\"domContentLoadedMs\": %.0f, \"pageDomContentLoadedMs\": %.1f, \"firstAnswerMs\": %.0f, "
        "\"afterDomContentLoadedMs\": "
        "{\"firstCall\": %.1f, \"callAtService\": %.1f, \"bankRequest\": %.1f, \"rateShown\": %.1f}, "
        "\"pssMiB\": {\"program\": %.1f, \"webProcess\": %.1f, \"networkProcess\": %.1f, \"other\": %.1f}, "
        "\"bridgeMs\": {\"median\": %.3f, \"p99\": %.3f, \"mean\": %.3f}, \"chartMs\": %.1f, "
        "\"chartPaintedMs\": %.1f, \"chartServiceMs\": [%.1f, %.1f], \"reloadDomContentLoadedMs\": %.2f}",
        dcl > 0 ? dcl - start : -1.0, pageDcl, firstAnswer.load() - start, sinceDcl(pageCall),
        sinceDcl(firstCallAtService.load()), sinceDcl(bank.firstRequest.load()), sinceDcl(rateShown), ownPss,
        webPss, netPss, otherPss, trip ? (*trip)[0].get<double>() : -1.0,
        trip ? (*trip)[1].get<double>() : -1.0, trip ? (*trip)[2].get<double>() : -1.0, chartMs,
        chartPaintedMs, chartServiceMs.first, chartServiceMs.second, reloadDclMs);
    report = line;
    g_idle_add(
        [](gpointer w) -> gboolean {
          gtk_window_close(static_cast<GtkWindow*>(w));
          return G_SOURCE_REMOVE;
        },
        app.NativeWindow());
  };

  const std::filesystem::path storeDir =
      std::filesystem::temp_directory_path() / ("window_bench_store." + std::to_string(getpid()));
  if (stored) {
    service.useStore = true;
    service.storePath = storeDir / "rates.sqlite3";
    {
      zentora::store::Options options;
      options.path = service.storePath;
      zentora::store::Store keep(std::move(options));
      const auto today = zentora::models::Date::Now().StartOfDay();
      const auto data = zentora::converter::testing::Document(
          today, {{zentora::models::kUSD, 97.8335, 1}, {zentora::models::kEUR, 105.451, 1}});
      if (!keep.Save({}, today, data)) {
        throw std::runtime_error("the store could not be filled");
      }
    }
    if (chart) {
      // The year asked for once while the bank was there, as an earlier run of the window would.
      const zentora::app::Service earlier = zentora::app::NewService(service);
      earlier.app->Startup(zentora::base::Context::Background());
      const auto year = earlier.app->GetHistory("USD", kChartFrom, kChartTo);
      if (!year.Success) {
        throw std::runtime_error("the store could not be filled with the year: " + year.Error);
      }
      bank.firstRequest = 0;  // the window's own requests are the ones timed
    }
    zentora::http::testing::LocalServer gone;
    gone.Start();
    service.bankURL = gone.URL("/scripts/XML_daily.asp");
  }
  zentora::app::Service svc = zentora::app::NewService(service);
  zentora::app::StartWarmUp(svc);
  zentora::shell::Options opts = zentora::gui::WindowOptions(*svc.app, measure);
  // Time stamps of the first rate call reaching the service and of the first
  // answer the page gets from it.
  auto getRate = opts.methods.at("App.GetRate");
  opts.methods["App.GetRate"] = [getRate, &firstAnswer, &firstCallAtService](
                                    const zentora::base::Context& ctx, const zentora::shell::Json& args) {
    double expected = 0;
    firstCallAtService.compare_exchange_strong(expected, epochMs(Clock::now()));
    auto r = getRate(ctx, args);
    expected = 0;
    firstAnswer.compare_exchange_strong(expected, epochMs(Clock::now()));
    return r;
  };
  auto getHistory = opts.methods.at("App.GetHistory");
  opts.methods["App.GetHistory"] = [getHistory, &historyCalled, &historyAnswered](
                                       const zentora::base::Context& ctx, const zentora::shell::Json& args) {
    historyCalled = epochMs(Clock::now());
    auto r = getHistory(ctx, args);
    historyAnswered = epochMs(Clock::now());
    return r;
  };
  opts.methods["App.Ping"] = [](const zentora::base::Context&,
                                const zentora::shell::Json&) -> zentora::base::Result<zentora::shell::Json> {
    return zentora::shell::Json(nullptr);
  };
  const auto status = zentora::shell::Run(opts);
  std::filesystem::remove(caFile);
  std::filesystem::remove_all(storeDir);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", report.c_str());
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "window_bench: %s\n", e.what());
  return 1;
}
