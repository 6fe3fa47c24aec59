// The stand-in web view (see standin.h): the loader's two functions, and
// objects for the SDK's interfaces that the shell uses; every other method
// answers E_NOTIMPL (the generated stubs).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/win32/com_object.h"
#include "shell/win32/testing/standin.h"
#include "shell/win32/testing/webview_stubs.h"
#include "win32/win32.h"

namespace zentora::shell::standin {
namespace {

// A stub of interface `Iid` with its IUnknown.
template <typename Stub, const IID& Iid>
using Object = win32com::Object<Stub, Iid>;

LPWSTR copyOut(const std::string& text) {
  const std::wstring w = win32::ToUtf16(text).value_or(std::wstring());
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) {
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = L'\0';
  }
  return out;
}

template <typename T>
void keep(T*& slot, T* p) {
  if (p != nullptr) {
    p->AddRef();
  }
  if (slot != nullptr) {
    slot->Release();
  }
  slot = p;
}

class Request final
    : public Object<ICoreWebView2WebResourceRequest_Stub, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copyOut(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = copyOut("GET");
    return S_OK;
  }

 private:
  std::string uri_;
};

class Response final
    : public Object<ICoreWebView2WebResourceResponse_Stub, IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string headers)
      : status_(status), headers_(std::move(headers)) {
    keep(content_, content);
  }
  ~Response() override { keep<IStream>(content_, nullptr); }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return S_OK;
  }
  Served read() const {
    Served out{true, status_, headers_, {}};
    if (content_ != nullptr) {
      char buffer[4096];
      ULONG n = 0;
      while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &n)) && n > 0) {
        out.body.append(buffer, n);
      }
    }
    return out;
  }

 private:
  IStream* content_ = nullptr;
  int status_;
  std::string headers_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs_Stub,
                                         IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(const std::string& uri) : request_(new Request(uri)) {}
  ~ResourceArgs() override {
    request_->Release();
    keep<ICoreWebView2WebResourceResponse>(response_, nullptr);
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    keep(response_, response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  Served served() const {
    return response_ != nullptr ? static_cast<Response*>(response_)->read() : Served{};
  }

 private:
  Request* request_;
  ICoreWebView2WebResourceResponse* response_ = nullptr;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs_Stub,
                                        IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = copyOut(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = copyOut(text_);
    return S_OK;
  }

 private:
  std::string source_, text_;
};

// The address and the user's part that both kinds of navigation event carry.
template <typename Stub, const IID& Iid>
class UriArgs : public Object<Stub, Iid> {
 public:
  UriArgs(std::string uri, bool user) : uri_(std::move(uri)), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = copyOut(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user) override {
    *user = user_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::string uri_;
  bool user_;
};

class NavigationArgs final : public UriArgs<ICoreWebView2NavigationStartingEventArgs_Stub,
                                            IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  using UriArgs::UriArgs;
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel != FALSE;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  bool cancel_ = false;
};

class NewWindowArgs final : public UriArgs<ICoreWebView2NewWindowRequestedEventArgs_Stub,
                                           IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  using UriArgs::UriArgs;
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  bool handled_ = false;
};

class Settings final : public Object<ICoreWebView2Settings_Stub, IID_ICoreWebView2Settings> {};

class View;

// The one page of the process, and the window-thread runner it uses.
class PageImpl final : public Page {
 public:
  bool Created() override {
    std::lock_guard lock(mu_);
    return view_ != nullptr;
  }
  std::string Location() override {
    std::lock_guard lock(mu_);
    return location_;
  }
  Served StartPage() override {
    std::lock_guard lock(mu_);
    return startPage_;
  }
  Served Fetch(const std::string& url) override;
  void Post(const std::string& source, const std::string& text) override;
  std::optional<std::string> WaitPosted(const std::string& needle, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& m : posted_) {
        if (m.find(needle) != std::string::npos) {
          found = m;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool Navigate(const std::string& url, bool userInitiated) override;
  bool OpenWindow(const std::string& url, bool userInitiated) override;
  std::vector<std::string> Scripts() override {
    std::lock_guard lock(mu_);
    return scripts_;
  }
  std::string UserDataFolder() override {
    std::lock_guard lock(mu_);
    return userDataFolder_;
  }

  // Runs `fn` on the window's thread (through a message-only window made
  // there) and waits; nothing runs once the web view is closed.
  void onWindow(const std::function<void()>& fn) {
    HWND runner = nullptr;
    {
      std::lock_guard lock(mu_);
      runner = runner_;
    }
    if (runner != nullptr) {
      SendMessageW(runner, WM_APP, 0, reinterpret_cast<LPARAM>(&fn));
    }
  }

  void created(View* view);  // window's thread
  void closed();             // window's thread

  std::mutex mu_;
  std::condition_variable cv_;
  View* view_ = nullptr;
  HWND runner_ = nullptr;
  std::string location_;
  Served startPage_;
  std::vector<std::string> posted_;
  std::vector<std::string> scripts_;
  std::string userDataFolder_;
};

PageImpl& page() {
  static auto* instance = new PageImpl();
  return *instance;
}

class View final : public Object<ICoreWebView2_Stub, IID_ICoreWebView2> {
 public:
  ~View() override {
    for (auto* list : {&resources_, &messages_, &navigations_, &windows_}) {
      for (IUnknown* h : *list) {
        h->Release();
      }
    }
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    {
      std::lock_guard lock(page().mu_);
      page().scripts_.push_back(win32::ToUtf8(script));
    }
    if (handler != nullptr) {
      handler->Invoke(S_OK, L"standin-script");
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filters_.push_back(win32::ToUtf8(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return add(resources_, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add(messages_, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add(navigations_, h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add(windows_, h, token);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::string url = win32::ToUtf8(uri);
    if (!navigate(url, false)) {
      return S_OK;
    }
    Served served = fetch(url);
    std::lock_guard lock(page().mu_);
    page().location_ = url;
    page().startPage_ = std::move(served);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    {
      std::lock_guard lock(page().mu_);
      page().posted_.push_back(win32::ToUtf8(json));
    }
    page().cv_.notify_all();
    return S_OK;
  }

  // Window's thread only.
  Served fetch(const std::string& url) {
    bool filtered = false;
    for (const auto& f : filters_) {
      filtered = filtered || (f.ends_with("*") ? url.starts_with(f.substr(0, f.size() - 1)) : url == f);
    }
    if (!filtered) {
      return {};
    }
    auto* args = new ResourceArgs(url);
    for (IUnknown* h : resources_) {
      static_cast<ICoreWebView2WebResourceRequestedEventHandler*>(h)->Invoke(this, args);
    }
    Served out = args->served();
    args->Release();
    return out;
  }
  void message(const std::string& source, const std::string& text) {
    auto* args = new MessageArgs(source, text);
    for (IUnknown* h : messages_) {
      static_cast<ICoreWebView2WebMessageReceivedEventHandler*>(h)->Invoke(this, args);
    }
    args->Release();
  }
  bool navigate(const std::string& url, bool user) {
    auto* args = new NavigationArgs(url, user);
    for (IUnknown* h : navigations_) {
      static_cast<ICoreWebView2NavigationStartingEventHandler*>(h)->Invoke(this, args);
    }
    const bool go = !args->cancelled();
    args->Release();
    return go;
  }
  bool newWindow(const std::string& url, bool user) {
    auto* args = new NewWindowArgs(url, user);
    for (IUnknown* h : windows_) {
      static_cast<ICoreWebView2NewWindowRequestedEventHandler*>(h)->Invoke(this, args);
    }
    const bool handled = args->handled();
    args->Release();
    return handled;
  }

 private:
  template <typename H>
  HRESULT add(std::vector<IUnknown*>& list, H* handler, EventRegistrationToken* token) {
    handler->AddRef();
    list.push_back(handler);
    token->value = static_cast<std::int64_t>(list.size());
    return S_OK;
  }

  std::vector<std::string> filters_;
  std::vector<IUnknown*> resources_, messages_, navigations_, windows_;
};

Served PageImpl::Fetch(const std::string& url) {
  Served out;
  onWindow([&] { out = view_->fetch(url); });
  return out;
}

void PageImpl::Post(const std::string& source, const std::string& text) {
  onWindow([&] { view_->message(source, text); });
}

bool PageImpl::Navigate(const std::string& url, bool userInitiated) {
  bool go = false;
  onWindow([&] { go = view_->navigate(url, userInitiated); });
  return go;
}

bool PageImpl::OpenWindow(const std::string& url, bool userInitiated) {
  bool handled = false;
  onWindow([&] { handled = view_->newWindow(url, userInitiated); });
  return handled;
}

LRESULT CALLBACK runnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void PageImpl::created(View* view) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &runnerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZentoraStandInRunner";
  RegisterClassW(&wc);
  HWND runner =
      CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  std::lock_guard lock(mu_);
  keep(view_, view);
  runner_ = runner;
}

void PageImpl::closed() {
  HWND runner = nullptr;
  View* view = nullptr;
  {
    std::lock_guard lock(mu_);
    std::swap(runner, runner_);
    std::swap(view, view_);
  }
  if (runner != nullptr) {
    DestroyWindow(runner);
  }
  if (view != nullptr) {
    view->Release();
  }
}

class Controller final : public Object<ICoreWebView2Controller_Stub, IID_ICoreWebView2Controller> {
 public:
  Controller() : view_(new View()) { page().created(view_); }
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    page().closed();
    return S_OK;
  }

 private:
  View* view_;
};

class Environment final : public Object<ICoreWebView2Environment_Stub, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    auto* controller = new Controller();
    handler->Invoke(S_OK, controller);
    controller->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, win32::ToUtf8(headers));
    return S_OK;
  }
};

}  // namespace
}  // namespace zentora::shell::standin

using zentora::shell::standin::Environment;
using zentora::shell::standin::page;

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  *version = zentora::shell::standin::copyOut("0.0.0.0 stand-in");
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  {
    std::lock_guard lock(page().mu_);
    page().userDataFolder_ = zentora::win32::ToUtf8(userDataFolder);
  }
  auto* environment = new Environment();
  handler->Invoke(S_OK, environment);
  environment->Release();
  return S_OK;
}

__declspec(dllexport) zentora::shell::standin::Page* StandInPage() {
  return &page();
}

}  // extern "C"
