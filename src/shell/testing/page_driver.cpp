#include "shell/testing/page_driver.h"

#include "base/utf8.h"

// Before X11's headers, whose macros clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
// clang-format on
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace zentora::shell::testing {
namespace {

using namespace std::chrono_literals;

// Single quotes around an argument for /bin/sh.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

bool RunCommand(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

PageDriver::PageDriver(AppContext& app) : app_(app) {}

Json PageDriver::Run(std::string_view body, const Json& args) {
  auto r = app_.RunInPage(body, args, 20s);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message()) << "\n" << body;
  return r ? *r : Json();
}

bool PageDriver::Await(std::string_view body, const Json& want, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  Json last;
  std::string error;
  while (true) {
    auto r = app_.RunInPage(body, Json::object(), 10s);
    if (r) {
      last = *r;
      if (last == want) {
        return true;
      }
    } else {
      error = r.error().Message();
    }
    if (std::chrono::steady_clock::now() >= end) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "waited in vain for " << want.dump() << "\nlast seen: " << last.dump() << " " << error
                << "\n"
                << body;
  return false;
}

void OnWindowThread(const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>* fn;
    std::promise<void> done;
  } call{&fn, {}};
  auto done = call.done.get_future();
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->fn)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

std::string PageDriver::xid() {
  if (xid_.empty()) {
    auto* window = static_cast<GtkWidget*>(app_.NativeWindow());
    unsigned long id = 0;
    OnWindowThread([&] { id = gdk_x11_window_get_xid(gtk_widget_get_window(window)); });
    xid_ = std::to_string(id);
    // No window manager gives the window the keyboard: take it, as a click would.
    RunCommand("xdotool windowfocus " + xid_);
  }
  return xid_;
}

bool PageDriver::Click(std::string_view selector, int count) {
  const Json centre = Run(R"(
    const element = document.querySelector(args.selector);
    if (!element) return null;
    const box = element.getBoundingClientRect();
    return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];)",
                          {{"selector", selector}});
  if (!centre.is_array()) {
    ADD_FAILURE() << "nothing to click: " << selector;
    return false;
  }
  // The web view fills the window, so page and window coordinates agree.
  const std::string id = xid();
  return Send("xdotool mousemove --window " + id + " " + std::to_string(centre[0].get<int>()) + " " +
                  std::to_string(centre[1].get<int>()) + " click --repeat " + std::to_string(count) +
                  " --delay 60 1",
              // Only the first click is sure to be counted: a button that the first one
              // disables gets no mouse events from the second.
              "mouseup", 1);
}

// Through the X server's test extension, as a keyboard would, to the window
// that has the focus (xdotool's --window would send synthetic events instead).
bool PageDriver::Type(std::string_view text) {
  xid();
  int characters = 0;
  for (std::size_t at = 0; at < text.size();
       at += std::max<std::size_t>(1, base::DecodeUtf8(text, at).size)) {
    ++characters;
  }
  return Send("xdotool type --delay 60 -- " + quoted(text), "keydown", characters);
}

bool PageDriver::Key(std::string_view name) {
  xid();
  return Send("xdotool key --delay 60 " + quoted(name), "keydown", 1);
}

// xdotool returns once the X server has the events, which is before the page
// has them: a check made right after could see the page as it was, and a late
// click could land in the middle of the next step. So the page counts the
// pointer releases and the key presses (modifier keys aside) that reach it, and
// an action is over when its events have been counted.
bool PageDriver::Send(const std::string& command, std::string_view event, int events) {
  const Json before = Run(R"(
    if (!window.driverInput) {
      const counts = {mouseup: 0, keydown: 0};
      window.driverInput = counts;
      window.addEventListener('mouseup', () => ++counts.mouseup, true);
      window.addEventListener('keydown', (e) => {
        if (!['Shift', 'Control', 'Alt', 'AltGraph', 'Meta'].includes(e.key)) ++counts.keydown;
      }, true);
    }
    return window.driverInput[args.event];)",
                          {{"event", event}});
  if (!before.is_number_integer() || !RunCommand(command)) {
    return false;
  }
  return Await("return window.driverInput." + std::string(event) +
                   " >= " + std::to_string(before.get<int>() + events) + ";",
               true);
}

std::string PageDriver::Clipboard() {
  std::string text;
  // The program owns the selection and answers from its own thread, which
  // keeps running meanwhile; the limit only guards against a silent owner.
  if (FILE* p = popen("timeout 10 xclip -selection clipboard -o 2>/dev/null", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
      text.append(buffer, n);
    }
    pclose(p);
  }
  return text;
}

std::pair<int, int> PageDriver::WindowSize() {
  int w = 0;
  int h = 0;
  auto* window = static_cast<GtkWindow*>(app_.NativeWindow());
  OnWindowThread([&] { gtk_window_get_size(window, &w, &h); });
  return {w, h};
}

bool PageDriver::Snapshot(const std::string& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  auto saved = app_.SaveSnapshot(path);
  EXPECT_TRUE(saved.has_value()) << path << ": " << (saved ? "" : saved.error().Message());
  return saved.has_value();
}

void CloseWindow(AppContext& app) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        gtk_window_close(static_cast<GtkWindow*>(data));
        return G_SOURCE_REMOVE;
      },
      app.NativeWindow());
}

void PageDriver::CloseWindow() {
  testing::CloseWindow(app_);
}

}  // namespace zentora::shell::testing
