// The shell apart from its window system: the page's service context handed
// to the start-up hook (AppContext), the page's calls and their limits, the
// link policy, the files served under the page's origin and their policy, and
// the closing order (stop new work, cancel, join, then tear down). A back end
// (gtk/, win32/) makes the window and the web view, implements Platform, and
// hands the engine what the page sends. Engine is thread-safe where AppContext
// is; its other functions run on the window's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "shell/calls.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

namespace zentora::shell {

// The window's size limits in device-independent units; 0: no limit.
struct SizeLimits {
  int minWidth = 0, minHeight = 0;
  int maxWidth = 0, maxHeight = 0;
};

// What a window system must do for the engine. Post and NativeWindow are
// called from any thread, the rest on the window's thread only, and only
// while the window is open.
class Platform {
 public:
  virtual ~Platform() = default;
  // Runs `fn` on the window's thread at a later turn of its loop. A task that
  // is still queued when the loop has ended runs at the close.
  virtual void Post(std::function<void()> fn) = 0;
  virtual void ApplySizeLimits(const SizeLimits& limits) = 0;
  // Asks for a page area of `width` x `height` units.
  virtual void Resize(int width, int height) = 0;
  // Whether the window has that size yet: a window manager may agree later.
  virtual bool HasSize(int width, int height) = 0;
  // Centres the window, its frame included, on the work area of its screen.
  virtual void Centre() = 0;
  // Tells the page's listeners of the program's event `name`.
  virtual void SendEvent(const std::string& name) = 0;
  // Hands an http, https or mailto address to the default browser; `done`
  // gets the outcome later, on the window's thread, perhaps after the close.
  virtual void OpenURL(const std::string& url, std::function<void(base::Status)> done) = 0;
  // Runs `body` as the body of an async function in the page, with `args`
  // (JSON text) readable there as `args`; `done` gets its result, on the
  // window's thread, perhaps after the close.
  virtual void RunScript(const std::string& body, const std::string& args,
                         std::function<void(base::Result<Json>)> done) = 0;
  // Writes what the page shows to a PNG file; `done` as above.
  virtual void Snapshot(const std::string& pngPath, std::function<void(base::Status)> done) = 0;
  // The platform's window object (see AppContext::NativeWindow).
  virtual void* NativeWindow() = 0;
};

// Where a back end serves the page from.
struct PageOrigin {
  std::string_view url;  // "zentora://app": no trailing slash
  // How the Content-Security-Policy names that origin: the web views match
  // the app's own files differently ("zentora:" as a scheme, "'self'").
  std::string_view policySource;
};

// How one call of the page is answered; the back end makes one for each
// call. Called exactly once, on the window's thread: with the call's answer
// (a result's JSON text, or the error), or with none once the window has
// closed and nothing is answered any more (then it only lets go of what it holds).
using Reply = std::function<void(std::optional<base::Result<std::string>> answer)>;

class Engine final : public AppContext {
 public:
  // `options` and `platform` must outlive the engine.
  Engine(const Options& options, Platform& platform, PageOrigin origin);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // AppContext: any thread.
  const base::Context& Context() const override { return ctx_; }
  base::Status SetMaxSize(int width, int height) override;
  base::Status SetMinSize(int width, int height) override;
  base::Status SetSize(int width, int height) override;
  base::Status Centre() override;
  void Warn(std::string_view message) override;
  void Emit(std::string_view name) override;
  base::Status OpenURL(std::string_view url) override;
  base::Result<Json> RunInPage(std::string_view body, const Json& args,
                               std::chrono::milliseconds timeout) override;
  base::Status SaveSnapshot(const std::string& pngPath) override;
  void* NativeWindow() override { return platform_.NativeWindow(); }
  void AtClose(std::function<void()> stop) override { closeStops_.Add(std::move(stop)); }

  // Whether the window still takes work. Any thread.
  bool Alive() const { return alive_->load(); }

  // The script that defines window.backend before any page script runs,
  // over the back end's `transport` (a script expression, see BridgeScript).
  std::string BridgeScript(std::string_view transport) const;
  // The address the window opens with.
  std::string StartURL() const;
  // The window's size limits as last set.
  const SizeLimits& Limits() const { return limits_; }

  // The rest on the window's thread only.

  // Whether `url` is under the page's origin.
  bool IsOwnURL(std::string_view url) const;
  // The embedded file for an address under the page's origin (the start page
  // for the origin itself; query and fragment ignored), or null.
  const File* FileFor(std::string_view url) const;
  // The headers every served file carries: its type, the policy, no sniffing.
  struct Header {
    std::string name, value;
  };
  std::vector<Header> ResponseHeaders(const File& file) const;

  // One message of the page: a call as the bridge writes it. Answered through
  // `reply`, never inside this function's caller's event (a page call that
  // opens the browser waits for the next turn of the loop: the browser's
  // start may run a message loop of its own, which a web view may forbid
  // inside its events).
  void HandleCall(std::string_view text, Reply reply);
  // Answers a call the back end refused itself (past the limits, say).
  void Answer(Reply reply, base::Result<std::string> answer);
  // The page tried to go to `url`, off its origin: a link the user followed
  // goes to the default browser (and the page hears when it could not be
  // opened), anything else is refused and logged.
  void Leave(const std::string& url, bool followedLink);

  // Starts the start-up hook on a thread of its own; once.
  void StartHook();
  // The window is going: new work is refused and everything in flight is
  // cancelled. Any thread; again at Close.
  void WindowClosing();
  // After the window's loop has ended, before the back end tears down: the
  // hook, the stops registered with AtClose and the workers are joined. What
  // is still posted for the window's thread runs after this, seeing the
  // window closed.
  void Close();

 private:
  // Runs `fn` on the window's thread and waits for it; ErrWindowClosed when
  // the window closed first. Not on the window's thread.
  bool onWindowAndWait(const std::function<void()>& fn);
  base::Status onWindow(const std::function<void()>& fn);
  void post(std::function<void()> fn) { platform_.Post(std::move(fn)); }
  // The link policy and the test seam, before the platform's browser call.
  void openURL(const std::string& url, std::function<void(base::Status)> done);

  const Options& options_;
  Platform& platform_;
  PageOrigin origin_;
  base::Context ctx_;
  std::function<void()> cancel_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<Calls> calls_;
  detail::CloseStops closeStops_;
  std::thread startup_;
  SizeLimits limits_;  // the window's thread's
};

// How an address reaches the default browser: the back end's own call unless
// a test put another in its place (null puts it back). `done` gets the
// outcome on the window's thread, now or later. Set it before the window runs.
using URLOpener = void (*)(const std::string& url, std::function<void(base::Status)> done);
void SetURLOpener(URLOpener opener);
}  // namespace zentora::shell
