// The window program's start and bridge, measured in the real window with the
// real wiring against a local bank stand-in. One run prints one line of JSON:
// milliseconds from process start to the page's DOMContentLoaded and to the
// first service answer the page received, the memory (PSS) of the program and
// of WebKit's processes three seconds after start, and the round trip of a
// bridge call to a trivial method (median and 99th percentile of 1000 calls,
// at the page clock's 1 ms resolution, and their mean).
// bench/window_bench.sh runs it ten times under one X server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "app/testing/bank_server.h"
#include "main/gui.h"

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
      return kb / 1024.0;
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

}  // namespace

int main() {
  const double start = epochMs(Clock::now());
  zentora::app::testing::BankServer bank;
  zentora::app::ServiceOptions service;
  service.bankURL = bank.ServiceURL();

  std::atomic<double> firstAnswer{0};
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
    wait("return document.readyState !== 'loading';");
    // The page asks for both rates at start; the answer shows in the rate field.
    wait("return !document.getElementById('rate-value').classList.contains('loading') && "
         "document.getElementById('rate-value').textContent.trim().length > 1;");
    auto dcl = app.RunInPage(R"(
      const nav = performance.getEntriesByType('navigation')[0];
      return performance.timeOrigin + nav.domContentLoadedEventStart;)",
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
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"domContentLoadedMs\": %.0f, \"firstAnswerMs\": %.0f, \"pssMiB\": {\"program\": %.1f, "
                  "\"webProcess\": %.1f, \"networkProcess\": %.1f, \"other\": %.1f}, \"bridgeMs\": {\"median\": %.3f, "
                  "\"p99\": %.3f, \"mean\": %.3f}}",
                  dcl ? dcl->get<double>() - start : -1.0, firstAnswer.load() - start, ownPss, webPss, netPss,
                  otherPss, trip ? (*trip)[0].get<double>() : -1.0, trip ? (*trip)[1].get<double>() : -1.0,
                  trip ? (*trip)[2].get<double>() : -1.0);
    report = line;
    g_idle_add(
        [](gpointer w) -> gboolean {
          gtk_window_close(static_cast<GtkWindow*>(w));
          return G_SOURCE_REMOVE;
        },
        app.NativeWindow());
  };

  zentora::app::Service svc = zentora::app::NewService(service);
  zentora::shell::Options opts = zentora::gui::WindowOptions(*svc.app, measure);
  // Time stamp of the first answer the page gets from the service.
  auto getRate = opts.methods.at("App.GetRate");
  opts.methods["App.GetRate"] = [getRate, &firstAnswer](const zentora::base::Context& ctx,
                                                        const zentora::shell::Json& args) {
    auto r = getRate(ctx, args);
    double expected = 0;
    firstAnswer.compare_exchange_strong(expected, epochMs(Clock::now()));
    return r;
  };
  opts.methods["App.Ping"] = [](const zentora::base::Context&, const zentora::shell::Json&)
      -> zentora::base::Result<zentora::shell::Json> { return zentora::shell::Json(nullptr); };
  if (auto st = zentora::shell::Run(opts); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", report.c_str());
  return 0;
}
