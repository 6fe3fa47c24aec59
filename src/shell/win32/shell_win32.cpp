// The shell on Windows: one Win32 window holding the system web view, reached
// through its SDK's COM interfaces; the web view's runtime is found by the SDK's
// loader DLL shipped beside the program. The window and every web-view object
// are touched on the thread that runs Run() only (the web view needs a
// single-threaded apartment with a message loop); bound operations run on the
// shell's worker threads and their answers come back through a task queue that
// the window's thread drains when woken by a message. Inside the web view's
// events the shell only decides (cancel, handled); whatever may run a message
// loop of its own (the browser call, the system menu, a reload) goes through
// that queue or the window's messages, to run once the event has returned.
#include "shell/win32/webview_sdk.h"
// webview_sdk.h brings <windows.h> first.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/scope_exit.h"
#include "shell/calls.h"
#include "shell/shell.h"
#include "shell/shell_core.h"
#include "shell/win32/com_object.h"
#include "shell/win32/shell_win32.h"
#include "win32/win32.h"

namespace zentora::shell {
namespace detail {

std::string_view WindowsContentSecurityPolicy() {
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'";
}

bool IsOwnURL(std::string_view url) {
  const std::string root = std::string(kWindowsOrigin) + "/";
  return url.starts_with(root);
}

std::string_view RequestPath(std::string_view url) {
  const std::string root = std::string(kWindowsOrigin) + "/";
  if (!url.starts_with(root)) {
    return {};
  }
  url.remove_prefix(root.size());
  return url.substr(0, url.find_first_of("?#"));
}

std::vector<bool> KeptMenuItems(const std::vector<std::string>& items) {
  // The clipboard and editing entries; everything else the browser offers
  // (back, reload, save as, print, share, inspect, ...) is about a web page
  // and not about this program, and so is any entry a newer runtime adds.
  static constexpr std::string_view kKept[] = {
      "copy",      "cut",   "paste", "pasteAndMatchStyle", "selectAll", "undo", "redo", "copyLinkLocation",
      "copyImage", "emoji",
  };
  std::vector<MenuEntry> entries;
  entries.reserve(items.size());
  for (const std::string& item : items) {
    entries.push_back(
        {.separator = item == kMenuSeparator, .wanted = std::ranges::find(kKept, item) != std::end(kKept)});
  }
  return KeptMenuEntries(entries);
}

namespace {
std::atomic<URLOpener> urlOpener{nullptr};
}  // namespace

void SetURLOpener(URLOpener opener) {
  urlOpener.store(opener);
}

std::string WindowsTransport() {
  // Calls go out as {id, call} through the web view's message channel; the
  // answer comes back as {id, result} (the result's JSON text, parsed by the
  // bridge, never run) or {id, error}, and events as {event}.
  return R"JS((() => {
  const channel = window.chrome.webview;
  const waiting = new Map();
  let last = 0;
  channel.addEventListener("message", (e) => {
    const m = e.data;
    if (m === null || typeof m !== "object") return;
    if (typeof m.event === "string") {
      if (window.__zentoraEmit) window.__zentoraEmit(m.event);
      return;
    }
    const w = waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (typeof m.error === "string") w.reject(new Error(m.error));
    else w.resolve(String(m.result));
  });
  return Object.freeze({
    postMessage(text) {
      return new Promise((resolve, reject) => {
        const id = ++last;
        waiting.set(id, { resolve, reject });
        channel.postMessage(JSON.stringify({ id: id, call: String(text) }));
      });
    },
  });
})())JS";
}

}  // namespace detail

namespace {

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

constexpr UINT kWakeMessage = WM_APP + 1;

// A COM reference that releases what it holds.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void attach(T* p) {
    if (p != nullptr) {
      p->AddRef();
    }
    reset();
    p_ = p;
  }
  void reset() {
    if (p_ != nullptr) {
      p_->Release();
      p_ = nullptr;
    }
  }

 private:
  T* p_ = nullptr;
};

// Text the SDK handed out (CoTaskMemAlloc'd), as UTF-8.
std::string takeText(LPWSTR text) {
  std::string out = win32::ToUtf8(text);
  CoTaskMemFree(text);
  return out;
}

// The id at the head of a message as the bridge writes it, {"id":12,"call":...},
// read without reading the rest: how a message too long or too deep to be
// read is still answered.
std::optional<Json> leadingId(std::string_view text) {
  constexpr std::string_view kHead = R"({"id":)";
  if (!text.starts_with(kHead)) {
    return std::nullopt;
  }
  text.remove_prefix(kHead.size());
  const std::size_t digits = text.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || digits > 15 || text[digits] != ',') {
    return std::nullopt;
  }
  return Json(std::stoll(std::string(text.substr(0, digits))));
}

std::wstring wide(std::string_view text) {
  auto w = win32::ToUtf16(text);
  return w ? *w : std::wstring();
}

// A callback object of the SDK made from a function: `Interface` is one of
// its handler interfaces with a single Invoke, `Iid` its identifier.
template <typename Interface, const IID& Iid, typename... Args>
class Handler final : public win32com::Object<Interface, Iid> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

template <typename M>
struct InvokeOf;
template <typename C, typename... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(Args...)> {
  template <typename Interface, const IID& Iid>
  using Type = Handler<Interface, Iid, Args...>;
};

// A new handler object (one reference, the caller's) running `fn`.
template <typename Interface, const IID& Iid, typename Fn>
Interface* makeHandler(Fn fn) {
  using H = typename InvokeOf<decltype(&Interface::Invoke)>::template Type<Interface, Iid>;
  return new H(std::move(fn));
}

// Hands `handler` to `subscribe` and drops our reference: the SDK keeps its own.
template <typename Interface, typename Subscribe>
HRESULT withHandler(Interface* handler, Subscribe subscribe) {
  const HRESULT hr = subscribe(handler);
  handler->Release();
  return hr;
}

base::Error hresultError(std::string_view what, HRESULT hr) {
  return base::Errorf("%s: %w", what, win32::SystemError(static_cast<std::uint32_t>(hr)));
}

// The folder of the running program, with a trailing backslash.
std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return {};
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The web view's loader, from the program's own folder only (never the
// current folder or the search path), and the runtime it finds.
struct Loader {
  HMODULE module = nullptr;
  CreateEnvironmentFn createEnvironment = nullptr;
};

base::Result<Loader> loadLoader() {
  const std::wstring path = programFolder() + detail::kLoaderDllName;
  HMODULE module =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return base::Fail(base::Errorf("не загружена библиотека %s рядом с программой: %w",
                                   win32::ToUtf8(detail::kLoaderDllName),
                                   win32::SystemError(GetLastError())));
  }
  Loader loader{module, reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
                            GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")))};
  auto version = reinterpret_cast<BrowserVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (loader.createEnvironment == nullptr || version == nullptr) {
    return base::Fail(base::Errorf("библиотека %s не та: в ней нет функций загрузчика веб-представления",
                                   win32::ToUtf8(detail::kLoaderDllName)));
  }
  LPWSTR found = nullptr;
  const HRESULT hr = version(nullptr, &found);
  if (FAILED(hr) || found == nullptr) {
    if (found != nullptr) {
      CoTaskMemFree(found);
    }
    return base::Fail(base::Error::Plain(std::string(detail::kRuntimeMissing)));
  }
  CoTaskMemFree(found);
  return loader;
}

// Where the web view keeps its data: the user's local application data, under
// the program's name; never beside the program, whose folder may be read-only.
base::Result<std::wstring> userDataFolder() {
  PWSTR local = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
  if (FAILED(hr)) {
    if (local != nullptr) {
      CoTaskMemFree(local);
    }
    return base::Fail(hresultError("нет папки локальных данных пользователя", hr));
  }
  std::wstring folder = std::wstring(local) + L"\\" + detail::kUserDataName;
  CoTaskMemFree(local);
  return folder;
}

class WinShell;

class WinAppContext final : public AppContext {
 public:
  explicit WinAppContext(WinShell* shell) : shell_(shell) {}
  const base::Context& Context() const override;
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
  void* NativeWindow() override;
  void AtClose(std::function<void()> stop) override;

 private:
  WinShell* shell_;
};

class WinShell {
 public:
  explicit WinShell(const Options& options) : options_(options), appContext_(this) {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
  }

  base::Status Run();

  // Queues `fn` for the window's thread and wakes it. Any thread.
  void post(std::function<void()> fn) {
    HWND window = nullptr;
    {
      std::lock_guard lock(tasksMu_);
      tasks_.push_back(std::move(fn));
      window = window_;
    }
    if (window != nullptr) {
      PostMessageW(window, kWakeMessage, 0, 0);
    }
  }

  // Runs what is queued for the window's thread. Window's thread only.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(tasksMu_);
        if (tasks_.empty()) {
          return;
        }
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      fn();
    }
  }

  // Runs `fn` on the window's thread and waits for it; false when the window
  // closed first. Not on the window's thread.
  bool onWindowAndWait(const std::function<void()>& fn) {
    return detail::RunOnWindowAndWait([this](std::function<void()> task) { post(std::move(task)); }, alive_,
                                      ctx_, fn);
  }

  base::Status onWindow(const std::function<void()>& fn) {
    return onWindowAndWait(fn) ? base::Ok() : base::Fail(ErrWindowClosed);
  }

  void warn(std::string_view message) const {
    if (options_.warn) {
      options_.warn(message);
    } else {
      base::LogLine(message);
    }
  }

  // Window's thread only, from here on.

  UINT dpi() const { return window_ != nullptr ? GetDpiForWindow(window_) : 96; }
  int scaled(int dips) const { return MulDiv(dips, static_cast<int>(dpi()), 96); }

  // The outer size of a window whose page area is `width` x `height` units.
  SIZE outerSize(int width, int height) const {
    RECT r{0, 0, scaled(width), scaled(height)};
    AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)), dpi());
    return {r.right - r.left, r.bottom - r.top};
  }

  void limits(MINMAXINFO* info) const {
    if (window_ == nullptr) {
      return;  // asked while the window is being made: its size is set right after
    }
    if (minWidth_ > 0 || minHeight_ > 0) {
      const SIZE s = outerSize(minWidth_, minHeight_);
      info->ptMinTrackSize = {minWidth_ > 0 ? s.cx : info->ptMinTrackSize.x,
                              minHeight_ > 0 ? s.cy : info->ptMinTrackSize.y};
    }
    if (maxWidth_ > 0 || maxHeight_ > 0) {
      const SIZE s = outerSize(maxWidth_, maxHeight_);
      info->ptMaxTrackSize = {maxWidth_ > 0 ? s.cx : info->ptMaxTrackSize.x,
                              maxHeight_ > 0 ? s.cy : info->ptMaxTrackSize.y};
    }
  }

  void setSize(int width, int height) {
    const SIZE s = outerSize(width, height);
    SetWindowPos(window_, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void centre() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info)) {
      return;
    }
    RECT r{};
    GetWindowRect(window_, &r);
    const RECT& area = info.rcWork;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    SetWindowPos(window_, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void fitView() {
    if (controller_) {
      RECT r{};
      GetClientRect(window_, &r);
      controller_->put_Bounds(r);
    }
  }

  // Keys go to the page only while the web view has the focus, and the
  // window keeps it for itself when it is activated.
  void focusView() {
    if (controller_ && window_ != nullptr && IsIconic(window_) == FALSE) {
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  // The web view is closed while its parent window still exists, as it must be.
  void closeView() {
    if (controller_) {
      controller_->Close();
    }
    view_.reset();
    controller_.reset();
  }

  void postJson(const Json& message) {
    if (view_) {
      view_->PostWebMessageAsJson(wide(message.dump(-1, ' ', false, Json::error_handler_t::replace)).c_str());
    }
  }

  void emit(const std::string& name) { postJson(Json{{"event", name}}); }

  base::Status openURL(const std::string& url) {
    if (!detail::IsExternalURL(url)) {
      return base::Fail(base::Errorf("shell: only http, https and mailto addresses are opened: %q", url));
    }
    if (const detail::URLOpener opener = detail::urlOpener.load(); opener != nullptr) {
      return opener(url);
    }
    auto w = win32::ToUtf16(url);
    if (!w) {
      return base::Fail(w.error());
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(window_, L"open", w->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
      return base::Fail(base::Errorf("shell: cannot open the address: %w",
                                     win32::SystemError(static_cast<std::uint32_t>(result))));
    }
    return base::Ok();
  }

  void answer(const Json& id, base::Result<std::string> result) {
    auto alive = alive_;
    post([this, alive, id, result = std::move(result)] {
      if (!alive->load()) {
        return;
      }
      if (result) {
        postJson(Json{{"id", id}, {"result", *result}});
      } else {
        postJson(Json{{"id", id}, {"error", result.error().Message()}});
      }
    });
  }

  void onMessage(std::string_view text) {
    auto outer = detail::ParsePageJson(text);
    if (!outer && !outer.error().Is(detail::ErrMalformedCall)) {
      // Past the limits: the call is answered with that when its id can be told.
      if (auto id = leadingId(text)) {
        answer(*id, base::Fail(outer.error()));
        return;
      }
    }
    if (!outer || !outer->is_object() || !outer->contains("id") || !(*outer)["id"].is_number() ||
        !outer->contains("call") || !(*outer)["call"].is_string()) {
      warn("shell: malformed message from the page");
      return;
    }
    const Json id = (*outer)["id"];
    auto call = detail::ParseCall((*outer)["call"].get_ref<const std::string&>());
    if (!call) {
      answer(id, base::Fail(call.error()));
      return;
    }
    const std::string& method = call->method;
    Json& args = call->args;
    if (method == "openURL") {
      // The browser is started after the message's handler has returned: it
      // may run a message loop of its own, which the web view forbids inside
      // its events.
      const std::string url = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
      auto alive = alive_;
      post([this, alive, id, url] {
        if (!alive->load()) {
          return;
        }
        auto st = openURL(url);
        if (!st) {
          warn(st.error().Message());
        }
        answer(id, st ? base::Result<std::string>("null") : base::Fail(st.error()));
      });
      return;
    }
    calls_->Start(method, std::move(args),
                  [this, id](base::Result<std::string> out) { answer(id, std::move(out)); });
  }

  // The embedded file for `url`, or a 404; nothing outside the app's origin is served.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri))) {
      return;
    }
    const std::string url = takeText(uri);
    const File* file = nullptr;
    if (detail::IsOwnURL(url)) {
      const std::string_view path = detail::RequestPath(url);
      file = detail::FindFile(options_.files, path.empty() ? std::string_view(options_.startPage) : path);
    }
    Com<IStream> body;
    Com<ICoreWebView2WebResourceResponse> response;
    if (file == nullptr) {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
      IStream* stream = SHCreateMemStream(file->data.data(), static_cast<UINT>(file->data.size()));
      if (stream == nullptr) {
        return;
      }
      *body.put() = stream;
      const std::string type(detail::ContentType(file->path));
      const std::string headers =
          "Content-Type: " + (type.starts_with("text/") ? type + "; charset=utf-8" : type) +
          "\r\nContent-Security-Policy: " + std::string(detail::WindowsContentSecurityPolicy()) +
          "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
      environment_->CreateWebResourceResponse(body.get(), 200, L"OK", wide(headers).c_str(), response.put());
    }
    if (response) {
      args->put_Response(response.get());
    }
  }

  // Only the app's own pages are shown; a link the user followed out of the
  // page goes to the default browser, anything else is refused. Called inside
  // the web view's events, which have decided already: the browser starts
  // once the event's handler has returned (see onMessage).
  void leave(const std::string& url, bool userInitiated) {
    if (userInitiated && detail::IsExternalURL(url)) {
      auto alive = alive_;
      post([this, alive, url] {
        if (!alive->load()) {
          return;
        }
        if (auto st = openURL(url); !st) {
          warn(st.error().Message());
          emit(std::string(kLinkFailedEvent));
        }
      });
      return;
    }
    warn(base::Format("shell: navigation refused: %q", url));
  }

  // A process of the web view ended. Without its page's process the window
  // shows a blank or an error page: it is loaded again (its state is lost,
  // the program's is not). Without the browser's process nothing can be shown
  // any more: the window closes and the program ends as when the user closes it.
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto alive = alive_;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      warn("shell: the page's process ended; the page is loaded again");
      post([this, alive] {
        if (alive->load() && view_) {
          view_->Reload();
        }
      });
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      warn("shell: the web view's browser process ended; the window closes");
      PostMessageW(window_, WM_CLOSE, 0, 0);
    }
  }

  // The web view keeps Alt+Space for itself while it has the focus; the
  // window's system menu (with the About item) is opened as the system would.
  void acceleratorKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) {
      return;
    }
    if (kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN && key == VK_SPACE) {
      args->put_Handled(TRUE);
      // Posted: the menu runs a message loop of its own, not allowed inside the event.
      PostMessageW(window_, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
    }
  }

  // The page's right-click menu keeps what the GTK shell's keeps; a menu left
  // empty is not shown at all.
  static void tidyMenu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Com<ICoreWebView2ContextMenuItemCollection> items;
    UINT32 count = 0;
    if (FAILED(args->get_MenuItems(items.put())) || FAILED(items->get_Count(&count))) {
      return;
    }
    std::vector<std::string> names;
    for (UINT32 i = 0; i < count; ++i) {
      Com<ICoreWebView2ContextMenuItem> item;
      COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
      LPWSTR name = nullptr;
      if (FAILED(items->GetValueAtIndex(i, item.put())) || FAILED(item->get_Kind(&kind))) {
        names.emplace_back();  // unknown: dropped
      } else if (kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR) {
        names.emplace_back(detail::kMenuSeparator);
      } else {
        names.push_back(SUCCEEDED(item->get_Name(&name)) ? takeText(name) : std::string());
      }
    }
    const std::vector<bool> keep = detail::KeptMenuItems(names);
    bool any = false;
    for (UINT32 i = count; i-- > 0;) {
      if (!keep[i]) {
        items->RemoveValueAtIndex(i);
      }
      any = any || keep[i];
    }
    if (!any) {
      args->put_Handled(TRUE);  // handled by showing nothing
    }
  }

  base::Status startView(HWND window);
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const Options& options_;
  WinAppContext appContext_;
  base::Context ctx_;
  std::function<void()> cancel_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex tasksMu_;
  std::deque<std::function<void()>> tasks_;
  HWND window_ = nullptr;
  Loader loader_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controllerHandler_;
  std::optional<base::Error> startError_;
  std::thread startup_;
  std::unique_ptr<Calls> calls_;
  detail::CloseStops closeStops_;
  int minWidth_ = 0, minHeight_ = 0, maxWidth_ = 0, maxHeight_ = 0;
};

LRESULT CALLBACK WinShell::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (self == nullptr) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  switch (message) {
    case kWakeMessage:
      self->drain();
      return 0;
    case WM_GETMINMAXINFO:
      self->limits(reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_SIZE:
      self->fitView();
      return 0;
    case WM_SETFOCUS:
      self->focusView();
      return 0;
    case WM_ACTIVATE: {
      const LRESULT done = DefWindowProcW(window, message, wparam, lparam);
      if (LOWORD(wparam) != WA_INACTIVE) {
        self->focusView();
      }
      return done;
    }
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DESTROY:
      // No new work from here on; what is in flight is cancelled; the web
      // view goes while its window is still there.
      self->alive_->store(false);
      self->cancel_();
      self->closeView();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Creates the web view in `window`; once it is there, configures it, loads the
// start page and starts the start-up hook. A failure on the way closes the
// window and becomes Run's answer.
base::Status WinShell::startView(HWND window) {
  auto folder = userDataFolder();
  if (!folder) {
    return base::Fail(folder.error());
  }
  // Called inside the web view's completions: the window closes once they have returned.
  const auto fail = [this](base::Error error) {
    if (!startError_) {
      startError_ = std::move(error);
    }
    PostMessageW(window_, WM_CLOSE, 0, 0);
  };
  auto* onController = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this, fail](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        if (!alive_->load()) {
          return S_OK;
        }
        if (FAILED(hr) || controller == nullptr) {
          fail(hresultError("веб-представление не создано", hr));
          return S_OK;
        }
        controller_.attach(controller);
        if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
          fail(base::Error::Plain("веб-представление не создано"));
          return S_OK;
        }
        Com<ICoreWebView2Controller2> controller2;
        if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                                  reinterpret_cast<void**>(controller2.put())))) {
          const Color& c = options_.background;
          controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
        }
        Com<ICoreWebView2Settings> settings;
        if (SUCCEEDED(view_->get_Settings(settings.put()))) {
          settings->put_AreDevToolsEnabled(FALSE);
          settings->put_AreHostObjectsAllowed(FALSE);
          settings->put_IsStatusBarEnabled(FALSE);
          settings->put_IsZoomControlEnabled(FALSE);
          settings->put_IsWebMessageEnabled(TRUE);
          // Reload, print, find, and the rest of the browser's keys would
          // lose the page's state or show a browser's dialog; the clipboard
          // and editing keys stay. An older runtime has no such setting.
          Com<ICoreWebView2Settings3> settings3;
          if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                                 reinterpret_cast<void**>(settings3.put())))) {
            settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
          }
        }
        const std::string bridge = detail::BridgeScript(options_.methods, detail::WindowsTransport());
        withHandler(
            makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                [this](HRESULT added, LPCWSTR) -> HRESULT {
                  if (FAILED(added)) {
                    // Without it the page has no window.backend: say why, the window stays.
                    warn(hresultError("shell: the bridge script is not installed", added).Message());
                  }
                  return S_OK;
                }),
            [&](auto* h) { return view_->AddScriptToExecuteOnDocumentCreated(wide(bridge).c_str(), h); });
        const std::wstring filter = wide(std::string(detail::kWindowsOrigin) + "/*");
        view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        EventRegistrationToken token{};
        withHandler(makeHandler<ICoreWebView2WebResourceRequestedEventHandler,
                                IID_ICoreWebView2WebResourceRequestedEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                          serve(args);
                          return S_OK;
                        }),
                    [&](auto* h) { return view_->add_WebResourceRequested(h, &token); });
        withHandler(makeHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                          LPWSTR source = nullptr;
                          LPWSTR text = nullptr;
                          if (FAILED(args->get_Source(&source)) || !detail::IsOwnURL(takeText(source))) {
                            return S_OK;  // only the app's own page may call
                          }
                          if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
                            onMessage(takeText(text));
                          }
                          return S_OK;
                        }),
                    [&](auto* h) { return view_->add_WebMessageReceived(h, &token); });
        withHandler(makeHandler<ICoreWebView2NavigationStartingEventHandler,
                                IID_ICoreWebView2NavigationStartingEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                          LPWSTR uri = nullptr;
                          BOOL user = FALSE;
                          if (FAILED(args->get_Uri(&uri))) {
                            args->put_Cancel(TRUE);
                            return S_OK;
                          }
                          const std::string url = takeText(uri);
                          if (detail::IsOwnURL(url)) {
                            return S_OK;
                          }
                          args->put_Cancel(TRUE);
                          args->get_IsUserInitiated(&user);
                          leave(url, user != FALSE);
                          return S_OK;
                        }),
                    [&](auto* h) { return view_->add_NavigationStarting(h, &token); });
        withHandler(makeHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                IID_ICoreWebView2NewWindowRequestedEventHandler>(
                        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                          // No second window, ever: the address goes to the default browser.
                          args->put_Handled(TRUE);
                          LPWSTR uri = nullptr;
                          BOOL user = FALSE;
                          if (SUCCEEDED(args->get_Uri(&uri))) {
                            args->get_IsUserInitiated(&user);
                            leave(takeText(uri), user != FALSE);
                          }
                          return S_OK;
                        }),
                    [&](auto* h) { return view_->add_NewWindowRequested(h, &token); });
        withHandler(
            makeHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                  if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                    processFailed(kind);
                  }
                  return S_OK;
                }),
            [&](auto* h) { return view_->add_ProcessFailed(h, &token); });
        Com<ICoreWebView2_11> view11;
        if (SUCCEEDED(view_->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put())))) {
          withHandler(makeHandler<ICoreWebView2ContextMenuRequestedEventHandler,
                                  IID_ICoreWebView2ContextMenuRequestedEventHandler>(
                          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
                            tidyMenu(args);
                            return S_OK;
                          }),
                      [&](auto* h) { return view11->add_ContextMenuRequested(h, &token); });
        }
        withHandler(makeHandler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                                IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
                        [this](ICoreWebView2Controller*,
                               ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
                          acceleratorKey(args);
                          return S_OK;
                        }),
                    [&](auto* h) { return controller_->add_AcceleratorKeyPressed(h, &token); });
        fitView();
        controller_->put_IsVisible(TRUE);
        view_->Navigate(wide(std::string(detail::kWindowsOrigin) + "/" + options_.startPage).c_str());
        focusView();
        if (options_.onStartup) {
          try {
            startup_ = std::thread([this] { options_.onStartup(appContext_); });
          } catch (const std::system_error& e) {
            warn(base::Format("shell: the start-up hook is not run: no thread for it: %s", e.what()));
          }
        }
        return S_OK;
      });
  // Held until the environment's handler has handed it on (the SDK then keeps its own).
  controllerHandler_.reset();
  *controllerHandler_.put() = onController;
  auto* onEnvironment = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this, window, fail, onController](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        if (!alive_->load()) {
          return S_OK;
        }
        if (FAILED(hr) || environment == nullptr) {
          fail(hresultError("среда веб-представления не создана", hr));
          return S_OK;
        }
        environment_.attach(environment);
        if (const HRESULT created = environment_->CreateCoreWebView2Controller(window, onController);
            FAILED(created)) {
          fail(hresultError("веб-представление не создано", created));
        }
        return S_OK;
      });
  const HRESULT hr = loader_.createEnvironment(nullptr, folder->c_str(), nullptr, onEnvironment);
  onEnvironment->Release();
  if (FAILED(hr)) {
    return base::Fail(hresultError("среда веб-представления не создана", hr));
  }
  return base::Ok();
}

base::Status WinShell::Run() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    return base::Fail(hresultError("shell: COM is not available", com));
  }
  base::ScopeExit uninitialize([] { CoUninitialize(); });
  auto loader = loadLoader();
  if (!loader) {
    return base::Fail(loader.error());
  }
  loader_ = *loader;

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring className = wide(options_.className.empty() ? "ZentoraShell" : options_.className);
  const Color& c = options_.background;
  HBRUSH background = CreateSolidBrush(RGB(c.r, c.g, c.b));
  base::ScopeExit dropBrush([background] { DeleteObject(background); });
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &WinShell::windowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = background;
  wc.lpszClassName = className.c_str();
  if (RegisterClassExW(&wc) == 0) {
    return base::Fail(
        base::Errorf("shell: the window class is not registered: %w", win32::SystemError(GetLastError())));
  }
  base::ScopeExit unregister([&] { UnregisterClassW(className.c_str(), instance); });

  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!options_.resizable) {
    style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  }
  minWidth_ = options_.minWidth;
  minHeight_ = options_.minHeight;
  maxWidth_ = options_.maxWidth;
  maxHeight_ = options_.maxHeight;
  HWND window =
      CreateWindowExW(0, className.c_str(), wide(options_.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (window == nullptr) {
    return base::Fail(
        base::Errorf("shell: the window is not created: %w", win32::SystemError(GetLastError())));
  }
  {
    std::lock_guard lock(tasksMu_);
    window_ = window;
  }
  calls_ = std::make_unique<Calls>(options_.methods, ctx_, options_.workers, options_.waitingCalls,
                                   [this](std::string_view message) { warn(message); });
  setSize(options_.width, options_.height);
  centre();
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  if (auto started = startView(window); !started) {
    startError_ = started.error();
    DestroyWindow(window);
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // The window is gone and its messages are no longer handled, so nothing
  // below may wait for them. First no new work, then everything in flight is
  // cancelled, then every thread that may use the shell is joined (the
  // start-up hook, those its stops own, the workers). Last, what is still
  // queued for the window's thread runs (it sees alive_ false) and the web
  // view's environment is let go (the web view itself went with the window).
  alive_->store(false);
  cancel_();
  if (startup_.joinable()) {
    startup_.join();
  }
  closeStops_.Run();
  calls_.reset();
  {
    std::lock_guard lock(tasksMu_);
    window_ = nullptr;
  }
  drain();
  environment_.reset();
  controllerHandler_.reset();
  if (startError_) {
    return base::Fail(*startError_);
  }
  return base::Ok();
}

const base::Context& WinAppContext::Context() const {
  return shell_->ctx_;
}

base::Status WinAppContext::SetMaxSize(int width, int height) {
  return shell_->onWindow([&] {
    shell_->maxWidth_ = width;
    shell_->maxHeight_ = height;
  });
}

base::Status WinAppContext::SetMinSize(int width, int height) {
  return shell_->onWindow([&] {
    shell_->minWidth_ = width;
    shell_->minHeight_ = height;
  });
}

base::Status WinAppContext::SetSize(int width, int height) {
  return shell_->onWindow([&] { shell_->setSize(width, height); });
}

base::Status WinAppContext::Centre() {
  return shell_->onWindow([&] { shell_->centre(); });
}

void WinAppContext::Warn(std::string_view message) {
  shell_->warn(message);
}

void WinAppContext::Emit(std::string_view name) {
  std::string copy(name);
  auto alive = shell_->alive_;
  WinShell* shell = shell_;
  shell_->post([shell, alive, copy] {
    if (alive->load()) {
      shell->emit(copy);
    }
  });
}

base::Status WinAppContext::OpenURL(std::string_view url) {
  std::optional<base::Status> outcome;
  std::string copy(url);
  if (!shell_->onWindowAndWait([&] { outcome = shell_->openURL(copy); }) || !outcome) {
    return base::Fail(ErrWindowClosed);
  }
  return *outcome;
}

base::Result<Json> WinAppContext::RunInPage(std::string_view, const Json&, std::chrono::milliseconds) {
  return base::Fail(base::Error::Plain("shell: running test scripts in the page is not built on Windows"));
}

base::Status WinAppContext::SaveSnapshot(const std::string&) {
  return base::Fail(base::Error::Plain("shell: page snapshots are not built on Windows"));
}

void* WinAppContext::NativeWindow() {
  return shell_->window_;
}

void WinAppContext::AtClose(std::function<void()> stop) {
  shell_->closeStops_.Add(std::move(stop));
}

}  // namespace

base::Status Run(const Options& options) {
  WinShell shell(options);
  return shell.Run();
}

}  // namespace zentora::shell
