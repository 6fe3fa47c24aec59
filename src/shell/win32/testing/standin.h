// For tests: the control of a stand-in for the system web view. The stand-in
// is a DLL named as the SDK's loader and put beside a test program, so that
// the shell loads it as it would load the real loader; instead of a browser it
// hands out objects that implement the SDK's interfaces the shell uses, and it
// behaves as a minimal page: it loads the start page through the shell's
// resource handler, sends the page's messages to the shell and keeps what the
// shell posts back, and reports navigations and new-window requests. A test
// reaches it through the DLL's StandInPage export. Thread-safe: every call
// runs the shell's handlers on the window's thread and waits for them.
//
// It keeps the real web view's rules where a shell could break them unseen:
// completions arrive through the window thread's message loop, never inside
// the call that asked for them; a call from a thread other than the one that
// created the environment is refused and noted; closing the controller after
// its parent window is gone fails and is noted. What it notes is in Faults().
#pragma once

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/win32/shell_win32.h"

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

  // How many times the start page was loaded (navigations to it and reloads).
  virtual int Loads() = 0;
  // How many times the shell moved keyboard focus into the web view.
  virtual int FocusMoves() = 0;
  // The settings the shell put, by their name in the SDK without put_.
  virtual std::map<std::string, bool> Settings() = 0;
  // A key the web view sees before the page (the accelerator-key event, `kind`
  // one of the kinds above); true when the shell marked it handled.
  virtual bool Key(int kind, unsigned virtualKey) = 0;
  // The page's right-click menu as the browser would offer it (the SDK's item
  // names, "-" for a separator), after the shell's handlers: what is left, or
  // nothing when the shell asked for no menu at all.
  virtual std::optional<std::vector<std::string>> ContextMenu(const std::vector<std::string>& items) = 0;
  // A process of the web view ended (`kind` one of the kinds above).
  virtual void FailProcess(int kind) = 0;
  // How deep the window's thread is in handlers of the shell the web view
  // called (0 when it runs none): what the shell does at a depth above 0 runs
  // inside the web view's event, where a nested message loop is forbidden.
  virtual int HandlerDepth() = 0;
  // What the shell did against the web view's rules, one line each.
  virtual std::vector<std::string> Faults() = 0;
  // From now on, a runtime older than the interfaces the shell asks for
  // optionally: the web view answers as ICoreWebView2 alone (no context-menu
  // event) and its settings as ICoreWebView2Settings alone (no browser keys).
  virtual void BeOlderRuntime() = 0;
};

// The SDK's numbers for key events (COREWEBVIEW2_KEY_EVENT_KIND) and process
// failures (COREWEBVIEW2_PROCESS_FAILED_KIND), for tests that do not read its header.
inline constexpr int kKeyDown = 0;
inline constexpr int kSystemKeyDown = 2;
inline constexpr int kBrowserProcessExited = 0;
inline constexpr int kRenderProcessExited = 1;
inline constexpr int kRenderProcessUnresponsive = 2;

using StandInPageFn = Page* (*)();
inline constexpr const char* kStandInPageExport = "StandInPage";

// The stand-in that the shell of this process has loaded as its web view
// loader; throws when none is loaded or the loaded one is not the stand-in.
inline Page& LoadedPage() {
  HMODULE loader = GetModuleHandleW(::zentora::shell::detail::kLoaderDllName);
  auto page = loader == nullptr ? nullptr
                                : reinterpret_cast<StandInPageFn>(
                                      reinterpret_cast<void*>(GetProcAddress(loader, kStandInPageExport)));
  if (page == nullptr) {
    throw std::runtime_error("the loaded loader is not the stand-in");
  }
  return *page();
}

}  // namespace zentora::shell::standin
