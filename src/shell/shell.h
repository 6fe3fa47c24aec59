// The web-view shell: runs the program's one window with the embedded page,
// exposes bound operations to the page's scripts as Promise-returning calls
// (JSON in, JSON out, never script), and gives the start-up hook a context for
// window operations, warnings, events to the page and opening addresses in the
// default browser. Run() must be called on the process's main thread; the
// AppContext handed to the hook may be used from any thread until Run()
// returns. When the window closes, Run() keeps one order: new work is refused
// (window operations and page calls answer ErrWindowClosed at once), the
// context of everything in flight ends, every thread that may still use the
// shell is joined (the start-up hook, what AtClose registered, the workers),
// and only then is the shell torn down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "shell/files.h"

namespace zentora::shell {

inline constexpr base::Kind ErrWindowClosed{"shell: the window is closed"};

// Records keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

// One bound operation. `args` is the JSON array of the call's arguments; the
// result goes back to the page as JSON. An error rejects the page's Promise
// with the error's message. Runs on a worker thread of the shell, several at
// once; `ctx` ends when the window closes.
using Method = std::function<base::Result<Json>(const base::Context& ctx, const Json& args)>;

struct Color {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

class AppContext;

struct Options {
  std::string title;
  int width = 800;  // device-independent units
  int height = 600;
  int minWidth = 0, minHeight = 0;  // 0: no limit
  int maxWidth = 0, maxHeight = 0;
  bool resizable = true;
  Color background;
  std::string className;  // the window's class, by which the program finds it
  std::span<const File> files;
  std::string startPage = "index.html";
  // Bound operations by their page name, "Object.Method" (e.g. "App.Convert"):
  // the page calls window.backend.Object.Method(...).
  std::map<std::string, Method> methods;
  // Called once, on a thread of its own, after the window exists and the web
  // view has started; it does not wait for the page.
  std::function<void(AppContext&)> onStartup;
  // Where warnings go (default: the process log on standard error).
  std::function<void(std::string_view)> warn;
  // At most this many bound operations run at once, each on a thread of its
  // own (started as calls need them); more wait in a queue. A call may block
  // on a slow network for long, so the cap is well above what a user starts.
  int workers = 32;
  // Past that cap, at most this many calls wait for a worker; one beyond them
  // is answered with an error at once. The page has a handful of calls under
  // way at most, so only a runaway script meets the bound, and what it can
  // make the program hold stays bounded: each waiting call keeps its
  // arguments (a message is at most 64 KiB), 16 MiB for all of them.
  int waitingCalls = 256;
};

// The event the page gets when a link the user followed out of the page (an
// ordinary link, such as a mail link) could not be opened in another program.
// Calls of window.backend.openURL learn of a failure from their own Promise.
inline constexpr std::string_view kLinkFailedEvent = "link:failed";

// Handed to the start-up hook; valid until Run() returns. Thread-safe: window
// operations are carried out on the window's thread and waited for; once the
// window has closed they return ErrWindowClosed at once.
class AppContext {
 public:
  virtual ~AppContext() = default;
  // Ends when the window closes.
  virtual const base::Context& Context() const = 0;
  // Sizes in device-independent units.
  virtual base::Status SetMaxSize(int width, int height) = 0;
  virtual base::Status SetMinSize(int width, int height) = 0;
  virtual base::Status SetSize(int width, int height) = 0;
  virtual base::Status Centre() = 0;
  virtual void Warn(std::string_view message) = 0;
  // Calls every page listener of `name` (window.backend.on), with no data.
  virtual void Emit(std::string_view name) = 0;
  // Opens an http, https or mailto address in the default browser.
  virtual base::Status OpenURL(std::string_view url) = 0;
  // Runs `body` as the body of an async function in the page, with `args`
  // (a JSON object) readable there as `args`, and returns what it
  // returns (awaited, as JSON). For tests and diagnostics.
  virtual base::Result<Json> RunInPage(std::string_view body, const Json& args,
                                       std::chrono::milliseconds timeout) = 0;
  // Writes what the page shows to a PNG file. For tests and diagnostics.
  virtual base::Status SaveSnapshot(const std::string& pngPath) = 0;
  // The platform's window object (GtkWindow* with the GTK backend).
  virtual void* NativeWindow() = 0;
  // Runs `stop` once the window has closed and Context() has ended, on the
  // thread that runs Run(), before the shell is torn down: where threads that
  // use this AppContext are stopped and joined. Such threads must not wait
  // for the window's thread then (its waits have ended). Stops run in the
  // reverse order of registration; one registered after the close runs at once.
  virtual void AtClose(std::function<void()> stop) = 0;
};

// Runs the window until it is closed. Fails at once when the window cannot be
// created (no display, for instance).
base::Status Run(const Options& options);

namespace detail {

// The scheme and host under which the embedded files are served.
inline constexpr std::string_view kScheme = "zentora";
inline constexpr std::string_view kOrigin = "zentora://app";

// The content type for a file name, by its extension.
std::string_view ContentType(std::string_view path);
// The file for a request path ("/index.html"), or null.
const File* FindFile(std::span<const File> files, std::string_view path);
// Whether an address may be handed to the default browser.
bool IsExternalURL(std::string_view url);

}  // namespace detail
}  // namespace zentora::shell
