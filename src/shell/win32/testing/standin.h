// For tests: the control of a stand-in for the system web view. The stand-in
// is a DLL named as the SDK's loader and put beside a test program, so that
// the shell loads it as it would load the real loader; instead of a browser it
// hands out objects that implement the SDK's interfaces the shell uses, and it
// behaves as a minimal page: it loads the start page through the shell's
// resource handler, sends the page's messages to the shell and keeps what the
// shell posts back, and reports navigations and new-window requests. A test
// reaches it through the DLL's StandInPage export. Thread-safe: every call
// runs the shell's handlers on the window's thread and waits for them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zentora::shell::standin {

struct Served {
  bool answered = false;  // false: no handler of the shell took the request
  int status = 0;
  std::string headers;  // "Name: value" lines joined by CR LF
  std::string body;
};

class Page {
 public:
  virtual ~Page() = default;
  // Whether the shell has created the web view (and not closed it).
  virtual bool Created() = 0;
  // The address the shell navigated to last, and what the resource handler
  // answered for it.
  virtual std::string Location() = 0;
  virtual Served StartPage() = 0;
  // A request of the page for `url`, through the shell's resource handler.
  virtual Served Fetch(const std::string& url) = 0;
  // A message the page posts (window.chrome.webview.postMessage), from a
  // document at `source`.
  virtual void Post(const std::string& source, const std::string& text) = 0;
  // Waits up to `limit` for a message the shell has posted to the page that
  // contains `needle`; the first such one.
  virtual std::optional<std::string> WaitPosted(const std::string& needle,
                                                std::chrono::milliseconds limit) = 0;
  // A navigation of the page; true when the shell let it go ahead.
  virtual bool Navigate(const std::string& url, bool userInitiated) = 0;
  // A request for a new window; true when the shell took it over.
  virtual bool OpenWindow(const std::string& url, bool userInitiated) = 0;
  // The scripts the shell asked to run in every document before its own.
  virtual std::vector<std::string> Scripts() = 0;
  // The data folder the shell gave the web view.
  virtual std::string UserDataFolder() = 0;
};

using StandInPageFn = Page* (*)();
inline constexpr const char* kStandInPageExport = "StandInPage";

}  // namespace zentora::shell::standin
