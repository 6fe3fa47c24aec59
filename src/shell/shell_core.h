// The pure parts of the shell, apart from any window system: the reading of
// the page's messages within their limits, the bridge's scripts, the policy
// of the served files, the stops registered with AtClose, and a task run on
// the window's thread and waited for. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "shell/shell.h"

namespace zentora::shell {
namespace bridge {

// The bridge's scripts, embedded at build time from frontend/bridge/ (they
// are not the page's files: nothing serves them to the page).
std::span<const File> Files();

}  // namespace bridge

namespace detail {

// A message the page posts is read only within these limits: its length, and
// how deep its arrays and objects nest. The page's own calls are a few hundred
// bytes, three levels deep. The JSON library copies and writes a value by
// recursion, so a message nested a million deep would overflow the stack of
// whichever thread handled it; the length is checked first, before anything
// reads the text as JSON.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr int kMaxMessageDepth = 32;

inline constexpr base::Kind ErrMessageTooLong{"shell: the call is too long"};
inline constexpr base::Kind ErrMessageTooDeep{"shell: the call is nested too deep"};
inline constexpr base::Kind ErrMalformedCall{"shell: malformed call"};

// JSON text from the page, within the limits above; ErrMalformedCall for
// anything that is not JSON.
base::Result<Json> ParsePageJson(std::string_view text);

// One call of the page: {"method": name, "args": [...]}; args missing or not
// an array read as no arguments.
struct PageCall {
  std::string method;
  Json args;
};
base::Result<PageCall> ParseCall(std::string_view text);

// The text of one of the bridge's scripts by its file name ("bridge.js").
std::string_view BridgeFile(std::string_view name);
// The script that defines window.backend before any page script runs, over
// `transport`: a script expression for an object whose postMessage(text)
// returns a Promise of the answer's text (the text of a transport's file).
std::string BridgeScript(const std::map<std::string, Method>& methods, std::string_view transport);

// The Content-Security-Policy every served file carries: nothing but the
// app's own files, named by `ownFiles` as the web view matches them; no
// inline script.
std::string ContentSecurityPolicy(std::string_view ownFiles);

// The stops of AppContext::AtClose: they run once, latest first, when the
// window has closed; one added after that runs at once, on the adding thread.
// In this header: test doubles of the shell use it without linking a shell.
class CloseStops {
 public:
  void Add(std::function<void()> stop) {
    {
      std::lock_guard lock(mu_);
      if (!closed_) {
        stops_.push_back(std::move(stop));
        return;
      }
    }
    stop();
  }

  void Run() {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      stops.swap(stops_);
    }
    for (const auto& stop : std::views::reverse(stops)) {
      stop();
    }
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::function<void()>> stops_;
};

// Hands the window's thread a task, from any thread.
using PostToWindow = std::function<void(std::function<void()>)>;

// Runs `fn` on the window's thread through `post` and waits for it. False,
// with `fn` not run or its outcome not to be trusted, when the window stopped
// taking work (`alive` false) or `ctx` ended first. Never on the window's
// thread: that would wait for itself.
bool RunOnWindowAndWait(const PostToWindow& post, const std::shared_ptr<std::atomic<bool>>& alive,
                        const base::Context& ctx, const std::function<void()>& fn);

// An entry of the page's right-click menu as the web view offers it.
struct MenuEntry {
  bool separator = false;
  bool wanted = false;  // an entry the shell keeps (separators: not read)
};

// Which entries of the menu stay: the wanted ones, and the separators between
// them, none at either end and never two in a row.
std::vector<bool> KeptMenuEntries(const std::vector<MenuEntry>& entries);

}  // namespace detail
}  // namespace zentora::shell
