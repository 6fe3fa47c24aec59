// The program under a Wayland compositor (scripts/weston-run-test starts one,
// headless, with one output of the size CTest asks for): the real wiring, the
// real page and a local bank. The window, title bar and shadow included, fits
// the output; the page's right-click menu offers "О программе", which reaches
// the page; the page shows the bank's rate and draws the chart of a period;
// a changed output and a monitor plugged in or out reach the display watch;
// and the log stays empty: every window feature found the window.
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/bank_server.h"
#include "main/gui.h"
#include "shell/testing/page_driver.h"
#include "window/window.h"

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::testing::OnWindowThread;
using shell::testing::PageDriver;

// Sends what the process writes to its standard error (the program's log) to
// a file while it lives, and gives it back, also echoing it for the reader.
class LogCapture {
 public:
  LogCapture() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    file_ = std::tmpfile();
    if (saved_ >= 0 && file_ != nullptr) {
      dup2(fileno(file_), STDERR_FILENO);
    }
  }
  ~LogCapture() { Stop(); }

  std::string Stop() {
    if (saved_ < 0) {
      return text_;
    }
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    if (file_ != nullptr) {
      if (std::fseek(file_, 0, SEEK_SET) == 0) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
          text_.append(buffer, n);
        }
      } else {
        text_ = "(the captured error output could not be read back)\n";
      }
      std::fclose(file_);
      file_ = nullptr;
    }
    std::fwrite(text_.data(), 1, text_.size(), stderr);
    return text_;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

struct Geometry {
  bool wayland = false;
  int width = 0, height = 0;  // the window's own content (the page)
  int surfaceHeight = 0;      // with GTK's title bar and shadow
  GdkRectangle output{};      // the window's monitor, in the window's units
  int scale = 0;              // device pixels per unit, of the window's monitor
};

Geometry geometry(GtkWindow* window) {
  Geometry g;
  OnWindowThread([&] {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    g.wayland = GDK_IS_WAYLAND_DISPLAY(gdk_window_get_display(gw)) != FALSE;
    gtk_window_get_size(window, &g.width, &g.height);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    g.surfaceHeight = frame.height;
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)) {
      gdk_monitor_get_geometry(monitor, &g.output);
      g.scale = gdk_monitor_get_scale_factor(monitor);
    }
  });
  return g;
}

std::string describe(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + ", surface " +
         std::to_string(g.surfaceHeight) + " high, output " + std::to_string(g.output.width) + "x" +
         std::to_string(g.output.height) + " at scale " + std::to_string(g.scale);
}

// The menu the page would pop up for a right click on an entry field (a
// browser's navigation entries and Copy), as the program's handlers leave it:
// labels of its own items, "copy" for the Copy entry, "-" for a separator.
// `about` receives the About item's action.
std::vector<std::string> rightClickMenu(GtkWidget* view, GAction** about) {
  std::vector<std::string> items;
  OnWindowThread([&] {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                              WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_COPY}) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    gboolean suppressed = FALSE;
    g_signal_emit_by_name(view, "context-menu", menu, nullptr, nullptr, &suppressed);
    if (suppressed) {
      items.emplace_back("(no menu)");
    }
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (webkit_context_menu_item_is_separator(item)) {
        items.emplace_back("-");
      } else if (webkit_context_menu_item_get_stock_action(item) == WEBKIT_CONTEXT_MENU_ACTION_COPY) {
        items.emplace_back("copy");
      } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* shown = webkit_context_menu_item_get_action(item);
        items.emplace_back(
            shown != nullptr && gtk_action_get_label(shown) != nullptr ? gtk_action_get_label(shown) : "?");
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (GAction* action = webkit_context_menu_item_get_gaction(item)) {
          *about = G_ACTION(g_object_ref(action));
        }
      }
    }
    g_object_unref(menu);
  });
  return items;
}

TEST(WaylandGuiTest, FitsTheOutputOffersAboutShowsRatesAndLogsNothing) {
  ASSERT_EQ(g_getenv("DISPLAY"), nullptr) << "run under scripts/weston-run-test";
  ASSERT_STREQ(g_getenv("GDK_BACKEND"), "wayland");
  app::testing::BankServer bank;
  app::ServiceOptions service;
  service.bankURL = bank.ServiceURL();
  std::atomic<bool> driven{false};
  // Outlive the window: the watch's hook stays on it until it is destroyed,
  // and a refit task may still run after the test's part is done.
  std::shared_ptr<window::Platform> watch;
  auto refits = std::make_shared<std::atomic<int>>(0);
  LogCapture log;

  const int status = gui::Run(std::move(service), [&](shell::AppContext& app) {
    PageDriver page(app);
    auto* window = static_cast<GtkWindow*>(app.NativeWindow());
    if (!page.Await("return location.href + ' ' + document.readyState;", "zentora://app/index.html complete",
                    30s)) {
      page.CloseWindow();
      return;
    }

    // Fitted: the page as high as the output leaves room for next to what
    // GTK draws around it, never more than the design height; the whole
    // surface on the output.
    Geometry g = geometry(window);
    EXPECT_TRUE(g.wayland);
    ASSERT_GT(g.output.height, 0) << "the window is on no output";
    // The output is at the scale the run asked for, or a run "at scale 2"
    // would prove nothing about scale 2.
    if (const char* scale = g_getenv("ZENTORA_TEST_SCALE")) {
      EXPECT_EQ(std::to_string(g.scale), scale);
    }
    EXPECT_TRUE(shell::testing::Eventually([&] {
      g = geometry(window);
      const int decoration = g.surfaceHeight - g.height;
      return decoration >= 0 && g.height == std::min(kWindowHeight, g.output.height - decoration);
    })) << describe(g);
    EXPECT_LE(g.surfaceHeight, g.output.height) << describe(g);
    EXPECT_EQ(g.width, kWindowWidth);
    if (g.output.height < kWindowHeight) {
      EXPECT_LT(g.height, kWindowHeight) << describe(g);
    }
    std::printf("window under Wayland: %s\n", describe(g).c_str());

    // The display watch hears of a changed output through its GDK monitor
    // (Wayland has nothing else to tell): a new size or a new scale each
    // give a refit. A second watch of the same window counts them. (Early,
    // so that the program's own refits are over before the window closes.)
    watch = window::NewSystemPlatform(app.Context());
    EXPECT_TRUE(watch->WatchScreen(kWindowClass, [refits] { ++*refits; }).has_value());
    for (const char* property : {"geometry", "workarea", "scale-factor"}) {
      const int before = refits->load();
      OnWindowThread([&] {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
        g_object_notify(G_OBJECT(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)),
                        property);
      });
      EXPECT_TRUE(shell::testing::Eventually([&] { return refits->load() > before; })) << property;
    }
    // A monitor plugged in is a change, and from then on its own changes are
    // heard too; unplugging it is a change. (A headless compositor cannot
    // plug one in: a stand-in monitor goes through GDK's signals.)
    GdkMonitor* plugged = nullptr;
    OnWindowThread([&] {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
      plugged = GDK_MONITOR(g_object_new(GDK_TYPE_MONITOR, "display", display, nullptr));
    });
    // The display's signals, and the plugged monitor's "workarea" in between.
    for (const char* step : {"monitor-added", "workarea", "monitor-removed"}) {
      const int before = refits->load();
      OnWindowThread([&] {
        if (g_str_has_prefix(step, "monitor-") != FALSE) {
          g_signal_emit_by_name(gtk_widget_get_display(GTK_WIDGET(window)), step, plugged);
        } else {
          g_object_notify(G_OBJECT(plugged), step);
        }
      });
      EXPECT_TRUE(shell::testing::Eventually([&] { return refits->load() > before; })) << step;
    }
    OnWindowThread([&] { g_object_unref(plugged); });

    // The bank's rate on the start screen.
    EXPECT_TRUE(page.Await(
        R"(return document.getElementById('rate-value').textContent.replace(/[\u00a0\u202f]/g, ' ');)",
        "97,8335 ₽"));

    // The right-click menu: the browser's entries gone, Copy kept, and
    // "О программе" after a separator; choosing it reaches the page, each time.
    GAction* about = nullptr;
    EXPECT_EQ(rightClickMenu(gtk_bin_get_child(GTK_BIN(window)), &about),
              (std::vector<std::string>{"copy", "-", "О программе"}));
    if (about != nullptr) {
      page.Run(
          "window.abouts = 0; window.backend.on('about:open', () => { window.abouts++; }); return true;");
      for (int n = 1; n <= 2; ++n) {
        OnWindowThread([&] { g_action_activate(about, nullptr); });
        EXPECT_TRUE(page.Await("return window.abouts;", n)) << "choice " << n;
      }
      OnWindowThread([&] { g_object_unref(about); });
    }

    // The chart of the period between the bank's two days, drawn inside the
    // output (no pointer or keys to send here: the page's own events).
    page.Run(R"(
      document.getElementById('about-modal').close();
      for (const [id, date] of [['date-input', '09.11.2024'], ['ref-date-input', '15.03.2022']]) {
        const field = document.getElementById(id);
        field.value = date;
        field.dispatchEvent(new Event('input', {bubbles: true}));
      }
      document.getElementById('chart-btn').click();
      return 0;)");
    EXPECT_TRUE(
        page.Await(R"(
      const modal = document.getElementById('chart-modal');
      if (modal.dataset.state !== 'drawn') return modal.dataset.state;
      const box = modal.getBoundingClientRect();
      return [modal.querySelector('.chart-period').textContent,
              modal.querySelector('.chart-readout').textContent.replace(/[\u00a0\u202f]/g, ' '),
              box.top >= 0 && box.bottom <= window.innerHeight, modal.scrollHeight <= modal.clientHeight];)",
                   shell::Json({"15.03.2022 — 09.11.2024", "сб, 09.11.2024: 97,8335 ₽", true, true})));
    driven = true;
    page.CloseWindow();
  });
  const std::string text = log.Stop();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(driven.load());
  // The program's log lines begin with the date and time; a healthy start writes none.
  std::istringstream lines(text);
  const std::regex logLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} .*)");
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(std::regex_match(line, logLine)) << line;
  }
}

}  // namespace
}  // namespace zentora::gui
