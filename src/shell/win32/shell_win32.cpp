// The shell on Windows: one Win32 window holding the system web view, reached
// through its SDK's COM interfaces, and the platform functions the engine
// needs of them; the web view's runtime is found by the SDK's loader DLL
// shipped beside the program. The window and every web-view object are
// touched on the thread that runs Run() only (the web view needs a
// single-threaded apartment with a message loop); the engine's tasks for it
// come through a queue that the window's thread drains when woken by a
// message. Inside the web view's events the shell only decides (cancel,
// handled); whatever may run a message loop of its own (the browser call, the
// system menu, a reload) goes through that queue or the window's messages, to
// run once the event has returned.
#include "shell/win32/webview_sdk.h"
// webview_sdk.h brings <windows.h> first.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/scope_exit.h"
#include "shell/engine.h"
#include "shell/shell.h"
#include "shell/shell_core.h"
#include "shell/win32/shell_win32.h"
#include "shell/win32/webview_com.h"
#include "win32/win32.h"

namespace zentora::shell {
namespace detail {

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

}  // namespace detail

namespace {

using win32com::Com;
using win32com::MakeHandler;
using win32com::Subscribe;
using win32com::TakeText;

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

constexpr UINT kWakeMessage = WM_APP + 1;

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
    return base::Fail(base::Error::Plain(std::string(kRuntimeMissing)));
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

class WinShell final : public Platform {
 public:
  explicit WinShell(const Options& options)
      : options_(options),
        engine_(options, *this, {.url = kWindowsOrigin, .policySource = "'self'"}),
        limits_(engine_.Limits()) {}

  base::Status Run();

  // Queues `fn` for the window's thread and wakes it. Any thread.
  void Post(std::function<void()> fn) override {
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
  // Read when the system asks for them (WM_GETMINMAXINFO).
  void ApplySizeLimits(const SizeLimits& limits) override { limits_ = limits; }
  void Resize(int width, int height) override {
    const SIZE s = outerSize(width, height);
    SetWindowPos(window_, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  bool HasSize(int, int) override { return true; }  // SetWindowPos has resized the window already
  void Centre() override;
  void SendEvent(const std::string& name) override { postJson(Json{{"event", name}}); }
  void OpenURL(const std::string& url, std::function<void(base::Status)> done) override;
  void RunScript(const std::string&, const std::string&,
                 std::function<void(base::Result<Json>)> done) override {
    done(base::Fail(base::Error::Plain("shell: running test scripts in the page is not built on Windows")));
  }
  void Snapshot(const std::string&, std::function<void(base::Status)> done) override {
    done(base::Fail(base::Error::Plain("shell: page snapshots are not built on Windows")));
  }
  void* NativeWindow() override { return window_; }

 private:
  // Runs what is queued for the window's thread. Window's thread only, as is
  // everything below.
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
    if (limits_.minWidth > 0 || limits_.minHeight > 0) {
      const SIZE s = outerSize(limits_.minWidth, limits_.minHeight);
      info->ptMinTrackSize = {limits_.minWidth > 0 ? s.cx : info->ptMinTrackSize.x,
                              limits_.minHeight > 0 ? s.cy : info->ptMinTrackSize.y};
    }
    if (limits_.maxWidth > 0 || limits_.maxHeight > 0) {
      const SIZE s = outerSize(limits_.maxWidth, limits_.maxHeight);
      info->ptMaxTrackSize = {limits_.maxWidth > 0 ? s.cx : info->ptMaxTrackSize.x,
                              limits_.maxHeight > 0 ? s.cy : info->ptMaxTrackSize.y};
    }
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

  // The answer to the call numbered `id`, as the bridge's transport reads it.
  Reply replyTo(Json id) {
    return [this, id = std::move(id)](std::optional<base::Result<std::string>> answer) {
      if (answer && *answer) {
        postJson(Json{{"id", id}, {"result", **answer}});
      } else if (answer) {
        postJson(Json{{"id", id}, {"error", answer->error().Message()}});
      }
    };
  }

  // A message of the page: {id, call}, the call as the bridge writes it.
  void onMessage(std::string_view text) {
    auto outer = detail::ParsePageJson(text);
    if (!outer && !outer.error().Is(detail::ErrMalformedCall)) {
      // Past the limits: the call is answered with that when its id can be told.
      if (auto id = leadingId(text)) {
        engine_.Answer(replyTo(*id), base::Fail(outer.error()));
        return;
      }
    }
    if (!outer || !outer->is_object() || !outer->contains("id") || !(*outer)["id"].is_number() ||
        !outer->contains("call") || !(*outer)["call"].is_string()) {
      engine_.Warn("shell: malformed message from the page");
      return;
    }
    engine_.HandleCall((*outer)["call"].get_ref<const std::string&>(), replyTo((*outer)["id"]));
  }

  // The embedded file for `url`, or a 404; nothing outside the app's origin is served.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri))) {
      return;
    }
    const File* file = engine_.FileFor(TakeText(uri));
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
      std::string headers;
      for (const auto& header : engine_.ResponseHeaders(*file)) {
        headers += header.name + ": " + header.value + "\r\n";
      }
      headers += "Cache-Control: no-store";
      environment_->CreateWebResourceResponse(body.get(), 200, L"OK", wide(headers).c_str(), response.put());
    }
    if (response) {
      args->put_Response(response.get());
    }
  }

  // A process of the web view ended. Without its page's process the window
  // shows a blank or an error page: it is loaded again (its state is lost,
  // the program's is not). Without the browser's process nothing can be shown
  // any more: the window closes and the program ends as when the user closes it.
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      engine_.Warn("shell: the page's process ended; the page is loaded again");
      Post([this] {
        if (engine_.Alive() && view_) {
          view_->Reload();
        }
      });
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      engine_.Warn("shell: the web view's browser process ended; the window closes");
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
        names.push_back(SUCCEEDED(item->get_Name(&name)) ? TakeText(name) : std::string());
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

  // The web view comes up in steps, each waiting for the one before: the
  // environment (the browser's process), then the controller of a web view
  // in the window, then that view is set up and navigated. A failure on the
  // way closes the window and becomes Run's answer.
  base::Status createEnvironment();
  HRESULT createController(HRESULT created, ICoreWebView2Environment* environment);
  HRESULT setUpView(HRESULT created, ICoreWebView2Controller* controller);
  void applySettings();
  void installBridge();
  void addHandlers();
  void navigate();
  // Called inside the web view's completions: the window closes once they have returned.
  void failStart(base::Error error) {
    if (!startError_) {
      startError_ = std::move(error);
    }
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  // Whether a step's completion brought what the step waited for, while
  // the window is open; a failure closes it.
  bool arrived(HRESULT hr, const void* object, std::string_view what) {
    if (!engine_.Alive()) {
      return false;
    }
    if (FAILED(hr) || object == nullptr) {
      failStart(hresultError(what, hr));
      return false;
    }
    return true;
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const Options& options_;
  Engine engine_;
  std::mutex tasksMu_;
  std::deque<std::function<void()>> tasks_;
  HWND window_ = nullptr;
  SizeLimits limits_;
  Loader loader_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> view_;
  Com<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controllerHandler_;
  std::optional<base::Error> startError_;
};

void WinShell::Centre() {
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
               area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WinShell::OpenURL(const std::string& url, std::function<void(base::Status)> done) {
  auto w = win32::ToUtf16(url);
  if (!w) {
    done(base::Fail(w.error()));
    return;
  }
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(window_, L"open", w->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    done(base::Fail(base::Errorf("shell: cannot open the address: %w",
                                 win32::SystemError(static_cast<std::uint32_t>(result)))));
    return;
  }
  done(base::Ok());
}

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
      self->engine_.WindowClosing();
      self->closeView();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Asks for the environment, with the web view's data in the user's folder.
// Waits for it: createController runs when it is there.
base::Status WinShell::createEnvironment() {
  auto folder = userDataFolder();
  if (!folder) {
    return base::Fail(folder.error());
  }
  auto* onEnvironment = MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT hr, ICoreWebView2Environment* environment) {
        return createController(hr, environment);
      });
  const HRESULT hr = loader_.createEnvironment(nullptr, folder->c_str(), nullptr, onEnvironment);
  onEnvironment->Release();
  if (FAILED(hr)) {
    return base::Fail(hresultError("среда веб-представления не создана", hr));
  }
  return base::Ok();
}

// With the environment there, asks for the controller of a web view in the
// window. Waits for it: setUpView runs when it is there.
HRESULT WinShell::createController(HRESULT created, ICoreWebView2Environment* environment) {
  if (!arrived(created, environment, "среда веб-представления не создана")) {
    return S_OK;
  }
  environment_.attach(environment);
  // Held until the environment has handed it on (the SDK then keeps its own).
  *controllerHandler_.put() = MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [this](HRESULT hr, ICoreWebView2Controller* controller) { return setUpView(hr, controller); });
  if (const HRESULT hr = environment_->CreateCoreWebView2Controller(window_, controllerHandler_.get());
      FAILED(hr)) {
    failStart(hresultError("веб-представление не создано", hr));
  }
  return S_OK;
}

// With the web view there, sets it up and navigates; waits for nothing more.
HRESULT WinShell::setUpView(HRESULT created, ICoreWebView2Controller* controller) {
  if (!arrived(created, controller, "веб-представление не создано")) {
    return S_OK;
  }
  controller_.attach(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    failStart(base::Error::Plain("веб-представление не создано"));
    return S_OK;
  }
  applySettings();
  installBridge();
  addHandlers();
  navigate();
  return S_OK;
}

// The background and the browser's features the page has no use for.
void WinShell::applySettings() {
  Com<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(controller2.put())))) {
    const Color& c = options_.background;
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{c.a, c.r, c.g, c.b});
  }
  Com<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(settings.put()))) {
    return;
  }
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  // Reload, print, find, and the rest of the browser's keys would lose the
  // page's state or show a browser's dialog; the clipboard and editing keys
  // stay. An older runtime has no such setting.
  Com<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(
          settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(settings3.put())))) {
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
}

// window.backend in every document, before the page's scripts. Its
// completion only says whether it was installed.
void WinShell::installBridge() {
  const std::string bridge = engine_.BridgeScript(detail::BridgeFile("windows-transport.js"));
  auto* onAdded = MakeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [this](HRESULT added, LPCWSTR) -> HRESULT {
        if (FAILED(added)) {
          // Without it the page has no window.backend: say why, the window stays.
          engine_.Warn(hresultError("shell: the bridge script is not installed", added).Message());
        }
        return S_OK;
      });
  view_->AddScriptToExecuteOnDocumentCreated(wide(bridge).c_str(), onAdded);
  onAdded->Release();
}

// The page's files, its messages, where it may go, its processes, its menu
// and keys.
void WinShell::addHandlers() {
  view_->AddWebResourceRequestedFilter(wide(std::string(kWindowsOrigin) + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  Subscribe<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
      view_.get(), &ICoreWebView2::add_WebResourceRequested,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        serve(args);
        return S_OK;
      });
  Subscribe<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
      view_.get(), &ICoreWebView2::add_WebMessageReceived,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        LPWSTR source = nullptr;
        LPWSTR text = nullptr;
        if (FAILED(args->get_Source(&source)) || !engine_.IsOwnURL(TakeText(source))) {
          return S_OK;  // only the app's own page may call
        }
        if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
          onMessage(TakeText(text));
        }
        return S_OK;
      });
  Subscribe<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
      view_.get(), &ICoreWebView2::add_NavigationStarting,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        BOOL user = FALSE;
        if (FAILED(args->get_Uri(&uri))) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        const std::string url = TakeText(uri);
        if (engine_.IsOwnURL(url)) {
          return S_OK;
        }
        args->put_Cancel(TRUE);
        args->get_IsUserInitiated(&user);
        engine_.Leave(url, user != FALSE);
        return S_OK;
      });
  Subscribe<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
      view_.get(), &ICoreWebView2::add_NewWindowRequested,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // No second window, ever: the address goes to the default browser.
        args->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        BOOL user = FALSE;
        if (SUCCEEDED(args->get_Uri(&uri))) {
          args->get_IsUserInitiated(&user);
          engine_.Leave(TakeText(uri), user != FALSE);
        }
        return S_OK;
      });
  Subscribe<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
      view_.get(), &ICoreWebView2::add_ProcessFailed,
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
          processFailed(kind);
        }
        return S_OK;
      });
  Com<ICoreWebView2_11> view11;  // an older runtime has no such menu event
  if (SUCCEEDED(view_->QueryInterface(IID_ICoreWebView2_11, reinterpret_cast<void**>(view11.put())))) {
    Subscribe<ICoreWebView2ContextMenuRequestedEventHandler,
              IID_ICoreWebView2ContextMenuRequestedEventHandler>(
        view11.get(), &ICoreWebView2_11::add_ContextMenuRequested,
        [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
          tidyMenu(args);
          return S_OK;
        });
  }
  Subscribe<ICoreWebView2AcceleratorKeyPressedEventHandler,
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler>(
      controller_.get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
      [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
        acceleratorKey(args);
        return S_OK;
      });
}

// Shows the view over the window, loads the start page and starts the
// start-up hook, which does not wait for the page.
void WinShell::navigate() {
  fitView();
  controller_->put_IsVisible(TRUE);
  view_->Navigate(wide(engine_.StartURL()).c_str());
  focusView();
  engine_.StartHook();
}

base::Status WinShell::Run() {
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
  Resize(options_.width, options_.height);
  Centre();
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  if (auto started = createEnvironment(); !started) {
    startError_ = started.error();
    DestroyWindow(window);
  }

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  // The window is gone and its messages are no longer handled: the engine's
  // closing order, then what is still queued for the window's thread runs
  // (it sees the window closed) and the web view's environment is let go
  // (the web view itself went with the window).
  engine_.Close();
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

}  // namespace

base::Status Run(const Options& options) {
  // The web view needs a single-threaded apartment, which ends only once the
  // shell and every COM reference it held are gone.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) {
    return base::Fail(hresultError("shell: COM is not available", com));
  }
  base::ScopeExit uninitialize([] { CoUninitialize(); });
  return WinShell(options).Run();
}

}  // namespace zentora::shell
