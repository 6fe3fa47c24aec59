// For GUI tests of windows of the shell: drives the real page the way a user
// does, with real key presses and pointer clicks sent to the X server
// (xdotool), reads the page's state through the shell's page hook, and saves
// pictures of the window. Used from the shell's start-up thread, never from
// the window's own thread (every call waits for that thread).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/shell.h"

namespace zentora::shell::testing {

class PageDriver {
 public:
  explicit PageDriver(AppContext& app);

  AppContext& App() { return app_; }

  // The value `body` returns in the page (see AppContext::RunInPage); a
  // failure is a test failure and gives null.
  Json Run(std::string_view body, const Json& args = Json::object());
  // Runs `body` until it returns `want`, for at most `limit`. On a time-out
  // the test fails with the last value seen (and `body`).
  bool Await(std::string_view body, const Json& want,
             std::chrono::milliseconds limit = std::chrono::seconds(15));

  // A real click (count 2: a double click) in the middle of the element the
  // CSS selector finds; false when there is none or xdotool fails.
  bool Click(std::string_view selector, int count = 1);
  // Real key presses: each character of `text` in turn, or one named key
  // ("Return", "F1", "ctrl+a").
  bool Type(std::string_view text);
  bool Key(std::string_view name);

  // The text the X clipboard holds now (read by another program, xclip).
  std::string Clipboard();

  // The window's size in pixels, read on the window's thread.
  std::pair<int, int> WindowSize();
  // Saves what the page shows to `name` (a PNG file name) in the artifacts
  // folder; false, with a test failure, when it cannot.
  bool Snapshot(const std::string& folder, const std::string& name);
  // Asks the window to close, as its close button does.
  void CloseWindow();

 private:
  std::string xid();
  // Runs an xdotool `command` and waits until the page has received `events`
  // more events of the kind `event` ("mouseup" or "keydown").
  bool Send(const std::string& command, std::string_view event, int events);

  AppContext& app_;
  std::string xid_;
};

// Runs a command through the shell; true when it exits with status 0.
bool RunCommand(const std::string& command);

// Runs `fn` on the window's thread (GTK's main loop) and waits for it.
void OnWindowThread(const std::function<void()>& fn);

// Asks the window to close, as its close button does; returns at once.
void CloseWindow(AppContext& app);

// Whether `check` holds within ten seconds, asked every 50 ms.
inline bool Eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 200; ++i) {
    if (check()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zentora::shell::testing
