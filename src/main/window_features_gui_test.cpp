// The window features in the real shell, under the test's own X server with a
// real window manager that keeps a bar's worth of room at the bottom (so that
// there is a work area): the window opens fitted and centred, follows a change
// of the work area, and its right-click menu offers "О программе", which
// reaches the page as the event "about:open". Closing the window while
// display changes keep refits in flight ends the process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "main/window_features.h"
#include "shell/testing/page_driver.h"
// Xlib's macros (None, Status, ...) last, after the headers they would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace zentora::gui {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0;height:100vh"><p>Зентора</p></body></html>)";

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A window manager for the test's X server, configured to keep `bottom`
// pixels free at the bottom of the screen.
class WindowManager {
 public:
  WindowManager() {
    dir_ = std::filesystem::temp_directory_path() / ("zentora-wm-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    config_ = (dir_ / "rc.xml").string();
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  bool Start(int bottom) {
    writeConfig(bottom);
    const char* argv[] = {"openbox", "--config-file", config_.c_str(), nullptr};
    return posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
  }

  // Has the running manager read its configuration again with another margin.
  bool SetBottom(int bottom) {
    writeConfig(bottom);
    pid_t pid = 0;
    const char* argv[] = {"openbox", "--reconfigure", nullptr};
    if (posix_spawnp(&pid, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  void writeConfig(int bottom) {
    std::ofstream out(config_, std::ios::trunc);
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>)"
        << bottom << R"(</bottom><left>0</left><right>0</right></margins>
  <placement><policy>Smart</policy></placement>
</openbox_config>
)";
  }

  std::filesystem::path dir_;
  std::string config_;
  pid_t pid_ = 0;
};

// The work area the window manager announces on the root window: its height, or -1.
int announcedWorkAreaHeight(Display* display) {
  int height = -1;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), 0,
                         4, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && count >= 4) {
    height = static_cast<int>(reinterpret_cast<long*>(data)[3]);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return height;
}

// The program's window at its design size, showing `files`.
shell::Options windowOptions(std::span<const shell::File> files) {
  shell::Options opts;
  opts.title = "Зентора";
  opts.width = opts.minWidth = opts.maxWidth = detail::kDesignWidth;
  opts.height = opts.minHeight = opts.maxHeight = detail::kDesignHeight;
  opts.resizable = false;
  opts.className = detail::kFeatureWindowClass;
  opts.files = files;
  return opts;
}

struct Geometry {
  int width = 0, height = 0;  // the window's own size
  GdkRectangle frame{};       // with the window manager's frame, on the screen
  GdkRectangle screen{};
  unsigned long xid = 0;
};

Geometry geometry(GtkWindow* window) {
  Geometry g;
  shell::testing::OnWindowThread([&] {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    g.width = gdk_window_get_width(gw);
    g.height = gdk_window_get_height(gw);
    gdk_window_get_frame_extents(gw, &g.frame);
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw), &g.screen);
    g.xid = gdk_x11_window_get_xid(gw);
  });
  return g;
}

std::string describe(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + " in frame " + std::to_string(g.frame.x) +
         "," + std::to_string(g.frame.y) + " " + std::to_string(g.frame.width) + "x" +
         std::to_string(g.frame.height);
}

// The labels of the popped-up menu's items ("-" for a separator); empty while none is shown.
std::vector<std::string> shownMenuItems() {
  std::vector<std::string> labels;
  shell::testing::OnWindowThread([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      if (!gtk_widget_get_mapped(GTK_WIDGET(l->data)) || child == nullptr || !GTK_IS_MENU(child)) {
        continue;
      }
      GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
      for (GList* e = entries; e != nullptr; e = e->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(e->data)) {
          labels.emplace_back("-");
        } else if (GTK_IS_MENU_ITEM(e->data) && gtk_widget_get_visible(GTK_WIDGET(e->data))) {
          const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(e->data));
          labels.emplace_back(label != nullptr ? label : "?");
        }
      }
      g_list_free(entries);
    }
    g_list_free(windows);
  });
  return labels;
}

bool xdotool(const std::string& args) {
  return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
}

void checkWindow(shell::AppContext& app, GtkWindow* window, WindowManager& wm, Display* display,
                 int screenHeight, int kBar);

TEST(WindowFeaturesGuiTest, FitsTheWorkAreaFollowsItAndOffersAbout) {
  constexpr int kBar = 40;
  // One connection for the whole test: an X server with no client left resets,
  // and refuses connections meanwhile.
  Display* display = nullptr;
  ASSERT_TRUE(shell::testing::Eventually([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  ASSERT_LT(screenHeight - kBar, detail::kDesignHeight)
      << "this test wants a screen too low for the design height";
  WindowManager wm;
  ASSERT_TRUE(wm.Start(kBar)) << "openbox is missing (scripts/setup installs it)";
  ASSERT_TRUE(shell::testing::Eventually([&] {
    return announcedWorkAreaHeight(display) == screenHeight - kBar;
  })) << "the window manager announces no work area";

  const shell::File files[] = {{"index.html", bytes(kIndex)}};
  std::mutex warnMu;
  std::vector<std::string> warnings;
  std::atomic<bool> checked{false};

  shell::Options opts = windowOptions(files);
  opts.warn = [&](std::string_view m) {
    std::lock_guard lock(warnMu);
    warnings.emplace_back(m);
  };
  opts.onStartup = [&](shell::AppContext& app) {
    StartWindowFeatures(app);
    auto* window = static_cast<GtkWindow*>(app.NativeWindow());
    checkWindow(app, window, wm, display, screenHeight, kBar);
    checked = true;
    shell::testing::CloseWindow(app);
  };

  auto status = shell::Run(opts);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_TRUE(checked.load());
  XCloseDisplay(display);
  std::lock_guard lock(warnMu);
  EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
}

void checkWindow(shell::AppContext& app, GtkWindow* window, WindowManager& wm, Display* display,
                 int screenHeight, int kBar) {
  // Opened fitted into the work area (frame included) and centred in it.
  const int work = screenHeight - kBar;
  Geometry g;
  ASSERT_TRUE(shell::testing::Eventually([&] {
    g = geometry(window);
    return g.frame.height == work && g.frame.y == 0 &&
           g.frame.x == g.screen.x + (g.screen.width - g.frame.width) / 2;
  })) << describe(g);
  EXPECT_EQ(g.width, detail::kDesignWidth);
  EXPECT_EQ(g.height, work - (g.frame.height - g.height));
  EXPECT_LT(g.height, detail::kDesignHeight);
  const int decoration = g.frame.height - g.height;

  // Moved down a little by the user, then the bar grows: the window gets
  // lower and goes up into the smaller work area.
  ASSERT_TRUE(xdotool("windowmove " + std::to_string(g.xid) + " " + std::to_string(g.frame.x) + " 30"));
  ASSERT_TRUE(shell::testing::Eventually([&] {
    g = geometry(window);
    return g.frame.y >= 30;
  })) << describe(g);
  ASSERT_TRUE(wm.SetBottom(100));
  ASSERT_TRUE(
      shell::testing::Eventually([&] { return announcedWorkAreaHeight(display) == screenHeight - 100; }));
  ASSERT_TRUE(shell::testing::Eventually([&] {
    g = geometry(window);
    return g.frame.height == screenHeight - 100 && g.frame.y == 0;
  })) << describe(g);
  EXPECT_EQ(g.height, screenHeight - 100 - decoration);
  EXPECT_EQ(g.width, detail::kDesignWidth);

  // The bar shrinks back: the window grows again, still inside.
  ASSERT_TRUE(wm.SetBottom(kBar));
  ASSERT_TRUE(shell::testing::Eventually([&] {
    g = geometry(window);
    return g.frame.height == work;
  })) << describe(g);
  EXPECT_EQ(g.frame.y, 0);

  // The right-click menu: only "О программе" is left on the page's empty
  // area, and choosing it reaches the page's listeners, each time.
  ASSERT_TRUE(shell::testing::Eventually([&] {
    auto r = app.RunInPage("return location.href + ' ' + document.readyState;", shell::Json::object(), 10s);
    return r && *r == "zentora://app/index.html complete";
  }));
  auto subscribed = app.RunInPage(
      "window.abouts = 0; window.backend.on('about:open', () => { window.abouts++; }); return true;",
      shell::Json::object(), 10s);
  ASSERT_TRUE(subscribed.has_value()) << subscribed.error().Message();
  for (int n = 1; n <= 2; ++n) {
    const std::string xid = std::to_string(g.xid);
    ASSERT_TRUE(xdotool("mousemove --window " + xid + " 150 300 click 3"));
    std::vector<std::string> items;
    ASSERT_TRUE(shell::testing::Eventually([&] {
      items = shownMenuItems();
      return !items.empty();
    })) << "no menu popped up";
    EXPECT_EQ(items, std::vector<std::string>{"О программе"});
    ASSERT_TRUE(xdotool("key Up Return"));
    EXPECT_TRUE(shell::testing::Eventually([&] {
      auto r = app.RunInPage("return window.abouts;", shell::Json::object(), 10s);
      return r && *r == n;
    })) << "choice "
        << n;
  }
}

// Closing the window while display changes keep refits in flight: each run
// is a process of its own (the window features are once per process), which
// floods the root window with work-area changes, says "closing" and closes its
// window at a moment that varies from run to run. The process must end by
// itself, with status 0; the time from "closing" to its end is printed.
constexpr const char* kCloseRunEnv = "ZENTORA_CLOSE_DURING_REFITS";

void closeDuringRefits(std::chrono::milliseconds floodFor) {
  const shell::File files[] = {{"index.html", bytes(kIndex)}};
  shell::Options opts = windowOptions(files);
  opts.onStartup = [&](shell::AppContext& app) {
    StartWindowFeatures(app);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    const Atom workArea = XInternAtom(display, "_NET_WORKAREA", False);
    const long width = DisplayWidth(display, DefaultScreen(display));
    const long height = DisplayHeight(display, DefaultScreen(display));
    const long areas[2][4] = {{0, 0, width, height - 40}, {0, 0, width, height - 160}};
    const auto until = std::chrono::steady_clock::now() + floodFor;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      XChangeProperty(display, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(areas[i % 2]), 4);
      XFlush(display);
      std::this_thread::sleep_for(3ms);
    }
    std::printf("closing\n");
    std::fflush(stdout);
    shell::testing::CloseWindow(app);
    // Changes go on while the window closes, until its life has ended.
    for (int i = 0; !app.Context().Done(); ++i) {
      XChangeProperty(display, root, workArea, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(areas[i % 2]), 4);
      XFlush(display);
      std::this_thread::sleep_for(3ms);
    }
    XCloseDisplay(display);
  };
  auto status = shell::Run(opts);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
}

struct RunOutcome {
  bool closing = false;     // the run said it closes its window
  bool ended = false;       // and it ended by itself
  int status = -1;          // its exit status
  double closeToEndMs = 0;  // from "closing" to its end
  std::string output;
};

RunOutcome runClosingProcess(int floodMs) {
  RunOutcome out;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.push_back(std::string(kCloseRunEnv) + "=" + std::to_string(floodMs));
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=WindowFeaturesGuiTest.ClosingDuringRefitsEndsTheProcess";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return out;
  }
  fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point closingAt;
  for (;;) {
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) {
      out.output.append(buf, static_cast<std::size_t>(n));
    }
    const auto now = std::chrono::steady_clock::now();
    if (!out.closing && out.output.find("closing\n") != std::string::npos) {
      out.closing = true;
      closingAt = now;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      out.ended = true;
      out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (out.closing) {
        out.closeToEndMs = std::chrono::duration<double, std::milli>(now - closingAt).count();
      }
      break;
    }
    // A hang, not slowness: a run that has not ended this long after closing never will.
    if ((out.closing && now - closingAt > 20s) || (!out.closing && now - start > 120s)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  close(pipeFds[0]);
  return out;
}

TEST(WindowFeaturesGuiTest, ClosingDuringRefitsEndsTheProcess) {
  if (const char* flood = std::getenv(kCloseRunEnv)) {
    closeDuringRefits(std::chrono::milliseconds(std::atoi(flood)));
    return;
  }
  // A window manager, so that the work area on the root window counts.
  Display* display = nullptr;
  ASSERT_TRUE(shell::testing::Eventually([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }));
  WindowManager wm;
  ASSERT_TRUE(wm.Start(40)) << "openbox is missing (scripts/setup installs it)";
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  ASSERT_TRUE(
      shell::testing::Eventually([&] { return announcedWorkAreaHeight(display) == screenHeight - 40; }));

  constexpr int kRuns = 8;
  double slowest = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int floodMs = 300 + (run * 137) % 700;
    const RunOutcome out = runClosingProcess(floodMs);
    ASSERT_TRUE(out.closing) << "run " << run << " never closed its window:\n" << out.output;
    ASSERT_TRUE(out.ended) << "run " << run << " hangs after closing its window:\n" << out.output;
    EXPECT_EQ(out.status, 0) << "run " << run << ":\n" << out.output;
    slowest = std::max(slowest, out.closeToEndMs);
    std::printf("run %d: closed after %d ms of display changes, ended %.0f ms after closing\n", run, floodMs,
                out.closeToEndMs);
  }
  std::printf("slowest end after closing: %.0f ms\n", slowest);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace zentora::gui
