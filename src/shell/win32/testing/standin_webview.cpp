// The stand-in web view (see standin.h): the loader's two functions, and
// objects for the SDK's interfaces that the shell uses; every other method
// answers E_NOTIMPL (the generated stubs).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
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

// The buffer comes from CoTaskMemAlloc because the SDK's callers free returned strings with
// CoTaskMemFree. Text that ToUtf16 gives no value for comes out as an empty string; null means
// only that the allocation failed.
LPWSTR copyOut(const std::string& text) {
  const std::wstring w = win32::ToUtf16(text).value_or(std::wstring());
  // One unit more than the text, for the terminator: "GET" is 3 units, so 4 are allocated, 8 bytes
  // with the 2-byte wchar_t of Windows.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) {
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = L'\0';
  }
  return out;
}

// Puts `p` into an owning slot: takes a reference on the new object and drops the one held on the
// old. A null `p` just empties the slot; callers then name T themselves, since it cannot be
// deduced from nullptr.
template <typename T>
void keep(T*& slot, T* p) {
  // The new object gains its reference before the old one loses its own. If both are the same
  // object and the slot held the last reference, the other order would destroy it before it was
  // stored.
  if (p != nullptr) {
    p->AddRef();
  }
  if (slot != nullptr) {
    slot->Release();
  }
  slot = p;
}

// The request half of a resource event. The method is fixed to GET, so a handler can tell requests
// apart by their address only.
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

// What CreateWebResourceResponse hands to the shell. It holds the content stream by reference and
// reads nothing until read(), so the shell may release its own reference to the stream at once but
// must leave the content in place.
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
  // Drains the stream from where it stands, in pieces of up to 4096 bytes: 5000 bytes, for
  // instance, can come as 4096, then 904, then 0, which ends the loop. The position is not set
  // back, so a second call would find no body left. A null stream gives an empty body, still
  // marked as answered.
  Served read() const {
    Served out{true, status_, headers_, {}};
    if (content_ != nullptr) {
      char buffer[4096];
      ULONG n = 0;
      // A failed read ends the loop just as the end of the stream does; what was read until then
      // is kept as the body.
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

// Carries one request to the shell's handlers and their answer back. The View that raises the
// event keeps its own reference until it has called served(), so the answer outlives the handlers'
// use of the object.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs_Stub,
                                         IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(const std::string& uri) : request_(new Request(uri)) {}
  ~ResourceArgs() override {
    request_->Release();
    keep<ICoreWebView2WebResourceResponse>(response_, nullptr);
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    // As COM asks of a getter, the caller receives a reference of its own and must release it.
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // A later response replaces an earlier one, whose reference is released here, so with several
    // handlers the last answer counts.
    keep(response_, response);
    return S_OK;
  }
  // Every request is reported as a document, whatever its address ends in.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  Served served() const {
    // The cast down holds only for objects made by Environment::CreateWebResourceResponse, the one
    // place here that creates responses. Without a response the default Served has `answered`
    // false.
    return response_ != nullptr ? static_cast<Response*>(response_)->read() : Served{};
  }

 private:
  Request* request_;
  ICoreWebView2WebResourceResponse* response_ = nullptr;
};

// A message event. The text is always available as a string, as if the page had posted a string
// and not an object.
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

// A navigation goes ahead unless a handler cancels it: with no handler subscribed, cancelled()
// stays false. The last put_Cancel wins, so a later handler can undo an earlier one.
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

// The opposite default to a navigation: a request for a window counts as not taken over until a
// handler sets Handled.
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

class PageImpl;
// Declared ahead because Nested, inside the class below, already calls it.
PageImpl& page();

class View;

// The one page of the process, and the window-thread runner it uses.
class PageImpl final : public Page {
 public:
  bool Created() override {
    // The getters lock and return copies, since tests call them from their own thread while the
    // window's thread may be changing the same members.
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
  // Messages stay in posted_ after a match, so a call also finds one that came before it, at once,
  // and the same needle finds the same message again. An empty needle matches the first message.
  // When the limit passes without a match the result is empty.
  std::optional<std::string> WaitPosted(const std::string& needle, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    // The condition is checked before the first wait and after each wake-up, always with the lock
    // held, so a message posted between the check and the wait cannot be missed.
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
  int Loads() override {
    std::lock_guard lock(mu_);
    return loads_;
  }
  int FocusMoves() override {
    std::lock_guard lock(mu_);
    return focusMoves_;
  }
  std::map<std::string, bool> Settings() override {
    std::lock_guard lock(mu_);
    return settings_;
  }
  bool Key(int kind, unsigned virtualKey) override;
  std::optional<std::vector<std::string>> ContextMenu(const std::vector<std::string>& items) override;
  void FailProcess(int kind) override;
  int HandlerDepth() override { return depth_.load(); }
  std::vector<std::string> Faults() override {
    std::lock_guard lock(mu_);
    return faults_;
  }
  // Takes effect on later QueryInterface calls only; newer interfaces the shell has already
  // obtained go on working. To act out an older runtime it must be called before the shell asks
  // for them.
  void BeOlderRuntime() override { older_.store(true); }

  // Takes mu_ itself, so it must be called without the lock, and so must wrongThread and later,
  // which report through it.
  void fault(std::string what) {
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(what));
  }

  // Whether the caller is on the thread that created the environment; a
  // call from any other is noted as `what` and refused.
  bool wrongThread(const char* what) {
    // creator_ is set in started(), before the environment and everything reached through it
    // exist, so objects in the shell's hands are always checked against a real thread.
    if (GetCurrentThreadId() == creator_.load()) {
      return false;
    }
    fault(std::string(what) + " called from another thread");
    return true;
  }

  // Runs `fn` later, from the message loop of the creator's thread, as the
  // web view delivers its completions.
  void later(std::function<void()> fn) {
    HWND runner = nullptr;
    {
      std::lock_guard lock(mu_);
      runner = runner_;
    }
    auto* heap = new std::function<void()>(std::move(fn));
    // With no runner window, or when posting fails, nobody else will take the function, so it is
    // deleted here and the loss is noted; the completion then never arrives.
    if (runner == nullptr || PostMessageW(runner, WM_APP + 1, 0, reinterpret_cast<LPARAM>(heap)) == FALSE) {
      delete heap;
      fault("a completion could not be posted");
    }
  }

  // Held while a handler of the shell runs.
  class Nested {
   public:
    Nested() { ++page().depth_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    ~Nested() { --page().depth_; }
  };

  void started();  // the creator's thread, at the environment's creation

  // Runs `fn` on the window's thread (through a message-only window made
  // there) and waits; nothing runs once the web view is closed.
  void onWindow(const std::function<void()>& fn) {
    HWND runner = nullptr;
    {
      std::lock_guard lock(mu_);
      runner = view_ != nullptr ? runner_ : nullptr;
    }
    // Sent after the lock is released: `fn` runs the shell's handlers, which may call back into
    // methods that take mu_.
    if (runner != nullptr) {
      SendMessageW(runner, WM_APP, 0, reinterpret_cast<LPARAM>(&fn));
    }
  }

  void created(View* view);  // window's thread
  void closed();             // window's thread

  // Guards the plain members below; the atomics are read without it. It is not recursive, so
  // Invoke is never called with it held: a handler that posts a message or reloads would lock it
  // again on the same thread.
  std::mutex mu_;
  std::condition_variable cv_;
  // An owned reference, next to the controller's own. Null before the controller is made and again
  // after Close, which is what Created() and onWindow go by.
  View* view_ = nullptr;
  HWND runner_ = nullptr;
  // Also an owned reference, but one that Close does not clear; onWindow checks view_ first, so
  // Key does not reach a closed controller.
  ICoreWebView2Controller* controller_ = nullptr;
  std::string location_;
  Served startPage_;
  std::vector<std::string> posted_;
  std::vector<std::string> scripts_;
  std::string userDataFolder_;
  int loads_ = 0;
  int focusMoves_ = 0;
  std::map<std::string, bool> settings_;
  std::vector<std::string> faults_;
  // Changed on the window's thread and read by tests from others, hence atomic.
  std::atomic<int> depth_{0};
  std::atomic<DWORD> creator_{0};
  std::atomic<bool> older_{false};
};

PageImpl& page() {
  // Created on first use and never deleted, so it stays valid for callers that still hold the
  // pointer from StandInPage while static objects are being destroyed at exit.
  static auto* instance = new PageImpl();
  return *instance;
}

// Answers QueryInterface for every interface of an object's line (the newer
// ones extend the older), as `self`; none of them as an older runtime.
template <typename Self>
bool answerLine(Self* self, REFIID riid, void** out, std::initializer_list<const IID*> line) {
  // Checked at each query, so the switch also covers objects that exist already. The false answer
  // sends the caller on to Object's own QueryInterface, which knows the base interface.
  if (page().older_.load()) {
    return false;
  }
  for (const IID* iid : line) {
    if (IsEqualIID(riid, *iid)) {
      *out = self;
      // A successful QueryInterface hands the caller a reference to release.
      self->AddRef();
      return true;
    }
  }
  return false;
}

// Implements the newest settings interface but is declared under the oldest; the versions between
// are answered by answerLine, so they can be withdrawn together. What is put goes into the page's
// map, not into this object.
class Settings final : public Object<ICoreWebView2Settings3_Stub, IID_ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (answerLine(this, riid, out, {&IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3})) {
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return put("AreDevToolsEnabled", on); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) override {
    return put("AreHostObjectsAllowed", on);
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return put("IsStatusBarEnabled", on); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override {
    return put("IsZoomControlEnabled", on);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override {
    return put("IsWebMessageEnabled", on);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    return put("AreDefaultContextMenusEnabled", on);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) override {
    return put("AreBrowserAcceleratorKeysEnabled", on);
  }

 private:
  // The name serves twice: as the key in the map and as the call named in a fault. A repeated put
  // overwrites, and a setting the shell never put is absent from the map, which differs from
  // false.
  HRESULT put(const char* name, BOOL on) {
    if (page().wrongThread(name)) {
      return RPC_E_WRONG_THREAD;
    }
    std::lock_guard lock(page().mu_);
    page().settings_[name] = on != FALSE;
    return S_OK;
  }
};

// One menu entry. A separator is held as "-" but shown to the shell with the name "other" and the
// separator kind, so a shell must look at the kind to recognise it; name() still gives the test
// "-".
class MenuItem final : public Object<ICoreWebView2ContextMenuItem_Stub, IID_ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::string name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
    *name = copyOut(name_ == "-" ? "other" : name_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) override {
    *kind = name_ == "-" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                         : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return S_OK;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The live list that the shell's handler edits. Each item is held with the reference from its
// creation, released on removal or in the destructor; an item the shell has fetched lives on
// through the shell's own reference.
class MenuItems final
    : public Object<ICoreWebView2ContextMenuItemCollection_Stub, IID_ICoreWebView2ContextMenuItemCollection> {
 public:
  explicit MenuItems(const std::vector<std::string>& names) {
    items_.reserve(names.size());
    for (const auto& n : names) {
      items_.push_back(new MenuItem(n));
    }
  }
  ~MenuItems() override {
    for (auto* item : items_) {
      item->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override {
    if (index >= items_.size()) {
      return E_INVALIDARG;
    }
    items_[index]->AddRef();
    *item = items_[index];
    return S_OK;
  }
  // Later items move down by one: after index 0 is removed from "cut", "-", "copy", the separator
  // is at 0 and "copy" at 1. A caller removing several must go from the end, or stay at the same
  // index after a removal.
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items_.size()) {
      return E_INVALIDARG;
    }
    items_[index]->Release();
    items_.erase(items_.begin() + index);
    return S_OK;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto* item : items_) {
      out.push_back(item->name());
    }
    return out;
  }

 private:
  std::vector<MenuItem*> items_;
};

// Carries the menu through the handlers. The handlers and shown() work on the same collection, so
// removals are visible as soon as the event has been raised.
class MenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs_Stub,
                                     IID_ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  explicit MenuArgs(const std::vector<std::string>& names) : items_(new MenuItems(names)) {}
  ~MenuArgs() override { items_->Release(); }
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** items) override {
    items_->AddRef();
    *items = items_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  // Handled wins over whatever is left in the list. An empty optional means that the shell
  // suppressed the menu, while an empty list means that it removed each entry but let the menu go
  // on.
  std::optional<std::vector<std::string>> shown() const {
    if (handled_) {
      return std::nullopt;
    }
    return items_->names();
  }

 private:
  MenuItems* items_;
  bool handled_ = false;
};

// One key event. Handlers read the kind and the key and may set Handled; the key's lParam is
// always 0, so repeat counts and scan codes are not available to them.
class KeyArgs final : public Object<ICoreWebView2AcceleratorKeyPressedEventArgs_Stub,
                                    IID_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  KeyArgs(int kind, unsigned key) : kind_(kind), key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(kind_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    *lparam = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  int kind_;
  unsigned key_;
  bool handled_ = false;
};

// Passes the number on as the SDK's enumeration without checking it, so a test can report any
// kind.
class ProcessArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs_Stub, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

// Handlers the shell subscribed, kept with a reference each.
class Subscribers {
 public:
  Subscribers() = default;
  Subscribers(const Subscribers&) = delete;
  Subscribers& operator=(const Subscribers&) = delete;
  ~Subscribers() {
    for (IUnknown* h : list_) {
      h->Release();
    }
  }
  template <typename H>
  HRESULT add(H* handler, EventRegistrationToken* token) {
    handler->AddRef();
    list_.push_back(handler);
    // The token is the position counted from 1: the first handler gets 1, the second 2. Nothing
    // here looks a token up again.
    token->value = static_cast<std::int64_t>(list_.size());
    return S_OK;
  }
  // Calls each handler's Invoke with `args`, as the web view raises an event.
  template <typename H, typename... Args>
  void raise(Args... args) {
    const PageImpl::Nested nested;
    for (IUnknown* h : list_) {
      static_cast<H*>(h)->Invoke(args...);
    }
  }

 private:
  std::vector<IUnknown*> list_;
};

// The web view itself, with two sides: the interface methods are the shell's and refuse other
// threads, while the lower-case methods are the test's, reached through PageImpl::onWindow. Each
// of those builds an event object, raises it and reads the handlers' decision from it before
// releasing it.
class View final : public Object<ICoreWebView2_11_Stub, IID_ICoreWebView2> {
 public:
  View() : settings_(new Settings()) {}
  ~View() override { settings_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (answerLine(this, riid, out,
                   {&IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4, &IID_ICoreWebView2_5,
                    &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8, &IID_ICoreWebView2_9,
                    &IID_ICoreWebView2_10, &IID_ICoreWebView2_11})) {
      return S_OK;
    }
    return Object::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (page().wrongThread("get_Settings")) {
      return RPC_E_WRONG_THREAD;
    }
    settings_->AddRef();
    *settings = settings_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (page().wrongThread("AddScriptToExecuteOnDocumentCreated")) {
      return RPC_E_WRONG_THREAD;
    }
    {
      // The script is recorded at once, so Scripts() shows it even before the completion arrives,
      // or when no handler was given.
      std::lock_guard lock(page().mu_);
      page().scripts_.push_back(win32::ToUtf8(script));
    }
    if (handler != nullptr) {
      // The shell may drop its reference as soon as this call returns, and the completion runs
      // later, so the handler is kept alive until it has been invoked.
      handler->AddRef();
      page().later([handler] {
        {
          const PageImpl::Nested nested;
          handler->Invoke(S_OK, L"standin-script");
        }
        handler->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    if (page().wrongThread("AddWebResourceRequestedFilter")) {
      return RPC_E_WRONG_THREAD;
    }
    // No lock: filters_ is touched only on the window's thread, here and in fetch.
    filters_.push_back(win32::ToUtf8(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return page().wrongThread("add_WebResourceRequested") ? RPC_E_WRONG_THREAD : resources_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return page().wrongThread("add_WebMessageReceived") ? RPC_E_WRONG_THREAD : messages_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return page().wrongThread("add_NavigationStarting") ? RPC_E_WRONG_THREAD : navigations_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return page().wrongThread("add_NewWindowRequested") ? RPC_E_WRONG_THREAD : windows_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) override {
    return page().wrongThread("add_ProcessFailed") ? RPC_E_WRONG_THREAD : failures_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return page().wrongThread("add_ContextMenuRequested") ? RPC_E_WRONG_THREAD : menus_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (page().wrongThread("Navigate")) {
      return RPC_E_WRONG_THREAD;
    }
    load(win32::ToUtf8(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (page().wrongThread("Reload")) {
      return RPC_E_WRONG_THREAD;
    }
    // The address is copied out under the lock and loaded after it, because load raises events and
    // takes the lock itself. A reload therefore goes through the navigation handlers again and
    // counts in loads_.
    std::string location;
    {
      std::lock_guard lock(page().mu_);
      location = page().location_;
    }
    load(location);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (page().wrongThread("PostWebMessageAsJson")) {
      return RPC_E_WRONG_THREAD;
    }
    {
      std::lock_guard lock(page().mu_);
      page().posted_.push_back(win32::ToUtf8(json));
    }
    // Wakes every waiter, since several may wait for different needles and each must look for its
    // own. posted_ has already been changed under the lock, so they see the new message.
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
    resources_.raise<ICoreWebView2WebResourceRequestedEventHandler>(this, args);
    // Read before the release below, which may destroy the event object and the response with it.
    Served out = args->served();
    args->Release();
    return out;
  }
  void message(const std::string& source, const std::string& text) {
    auto* args = new MessageArgs(source, text);
    messages_.raise<ICoreWebView2WebMessageReceivedEventHandler>(this, args);
    args->Release();
  }
  // Only raises the event and reports whether it may go ahead; loading is left to load(). With no
  // handler the answer is true.
  bool navigate(const std::string& url, bool user) {
    auto* args = new NavigationArgs(url, user);
    navigations_.raise<ICoreWebView2NavigationStartingEventHandler>(this, args);
    const bool go = !args->cancelled();
    args->Release();
    return go;
  }
  bool newWindow(const std::string& url, bool user) {
    auto* args = new NewWindowArgs(url, user);
    windows_.raise<ICoreWebView2NewWindowRequestedEventHandler>(this, args);
    const bool handled = args->handled();
    args->Release();
    return handled;
  }
  std::optional<std::vector<std::string>> contextMenu(const std::vector<std::string>& items) {
    auto* args = new MenuArgs(items);
    menus_.raise<ICoreWebView2ContextMenuRequestedEventHandler>(this, args);
    auto shown = args->shown();
    args->Release();
    return shown;
  }
  void processFailed(int kind) {
    auto* args = new ProcessArgs(kind);
    failures_.raise<ICoreWebView2ProcessFailedEventHandler>(this, args);
    args->Release();
  }

 private:
  // What Navigate and Reload share, in a browser's order: first the navigation event, then the
  // request. If a handler cancels, nothing is fetched or recorded and loads_ stays as it was.
  void load(const std::string& url) {
    if (!navigate(url, false)) {
      return;
    }
    Served served = fetch(url);
    // Taken only now, after both events: their handlers may call methods that lock mu_. Address,
    // answer and count then change together, so no getter sees one load's address while loads_
    // still lacks it.
    std::lock_guard lock(page().mu_);
    page().location_ = url;
    page().startPage_ = std::move(served);
    ++page().loads_;
  }

  Settings* settings_;
  std::vector<std::string> filters_;
  Subscribers resources_, messages_, navigations_, windows_, failures_, menus_;
};

// Owns the view and stands between it and the parent window. Creating one makes the view known to
// the page at once, before the shell hears of the controller, so a handler of the completion
// already finds the web view created.
class Controller final : public Object<ICoreWebView2Controller_Stub, IID_ICoreWebView2Controller> {
 public:
  explicit Controller(HWND parent) : parent_(parent), view_(new View()) { page().created(view_); }
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (page().wrongThread("get_CoreWebView2")) {
      return RPC_E_WRONG_THREAD;
    }
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  // The bounds are not kept; the call is there for its thread check, as is put_IsVisible below.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override {
    return page().wrongThread("put_Bounds") ? RPC_E_WRONG_THREAD : S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override {
    return page().wrongThread("put_IsVisible") ? RPC_E_WRONG_THREAD : S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (page().wrongThread("MoveFocus")) {
      return RPC_E_WRONG_THREAD;
    }
    std::lock_guard lock(page().mu_);
    ++page().focusMoves_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* token) override {
    return page().wrongThread("add_AcceleratorKeyPressed") ? RPC_E_WRONG_THREAD : keys_.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (page().wrongThread("Close")) {
      return RPC_E_WRONG_THREAD;
    }
    // The shell must close the controller while the parent window still exists. Otherwise the call
    // fails before closed() is reached, and the page goes on reporting the web view as created.
    if (IsWindow(parent_) == FALSE) {
      page().fault("Close called after the parent window was destroyed");
      return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    }
    page().closed();
    return S_OK;
  }

  // Window's thread only.
  bool key(int kind, unsigned virtualKey) {
    auto* args = new KeyArgs(kind, virtualKey);
    keys_.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(this, args);
    const bool handled = args->handled();
    args->Release();
    return handled;
  }

 private:
  HWND parent_;
  View* view_;
  Subscribers keys_;
};

// Made by the exported creation function and passed to its completion; from here the shell obtains
// the controller and the responses to its resource requests.
class Environment final : public Object<ICoreWebView2Environment_Stub, IID_ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (page().wrongThread("CreateCoreWebView2Controller")) {
      return RPC_E_WRONG_THREAD;
    }
    handler->AddRef();
    // The controller is built inside the completion, not in this call, so Created() stays false
    // until the window's thread has handled the message. View and controller are set within that
    // one message, before the shell's handler is invoked.
    page().later([parent, handler] {
      auto* controller = new Controller(parent);
      {
        std::lock_guard lock(page().mu_);
        keep<ICoreWebView2Controller>(page().controller_, controller);
      }
      {
        const PageImpl::Nested nested;
        handler->Invoke(S_OK, controller);
      }
      // Drops the reference from creation. The page keeps its own, and the controller also lives
      // on through any the shell took in its handler.
      controller->Release();
      handler->Release();
    });
    return S_OK;
  }
  // The reason phrase is ignored, and the headers are kept as the shell wrote them, for the test
  // to inspect. The reference from creation goes to the caller.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (page().wrongThread("CreateWebResourceResponse")) {
      return RPC_E_WRONG_THREAD;
    }
    *response = new Response(content, status, win32::ToUtf8(headers));
    return S_OK;
  }
};

// Defined here because it needs the complete View. If the web view is not there, onWindow runs
// nothing and the default result, unanswered, is returned; the functions below fall back in the
// same way.
Served PageImpl::Fetch(const std::string& url) {
  Served out;
  onWindow([&] { out = view_->fetch(url); });
  return out;
}

void PageImpl::Post(const std::string& source, const std::string& text) {
  onWindow([&] { view_->message(source, text); });
}

// Asks the handlers but loads nothing, unlike the shell's own Navigate: Location, StartPage and
// Loads do not change.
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

bool PageImpl::Key(int kind, unsigned virtualKey) {
  bool handled = false;
  // controller_ is stored as the interface; the cast is valid because CreateCoreWebView2Controller
  // stores only Controller objects there.
  onWindow([&] { handled = static_cast<Controller*>(controller_)->key(kind, virtualKey); });
  return handled;
}

std::optional<std::vector<std::string>> PageImpl::ContextMenu(const std::vector<std::string>& items) {
  // Starts as the full list, so without a web view the items come back untouched and not as a
  // suppressed menu.
  std::optional<std::vector<std::string>> shown = items;
  onWindow([&] { shown = view_->contextMenu(items); });
  return shown;
}

void PageImpl::FailProcess(int kind) {
  onWindow([&] { view_->processFailed(kind); });
}

// Runs functions on the thread that owns the runner window. WM_APP carries a borrowed pointer,
// since the sender waits and keeps ownership; WM_APP + 1 carries one the message owns, as its
// sender has long gone on.
LRESULT CALLBACK runnerProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == WM_APP + 1) {
    // Takes ownership before the call, so the function and what it captured are freed once it has
    // run.
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    (*fn)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Must run on the thread that asks for the environment: a window's messages are delivered to the
// thread that created it, which is what makes later and onWindow land there.
void PageImpl::started() {
  creator_.store(GetCurrentThreadId());
  WNDCLASSW wc{};
  wc.lpfnWndProc = &runnerProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZentoraStandInRunner";
  // The result is not needed: for a second environment in the same process the class already
  // exists, registration fails, and the window is made from the class registered first.
  RegisterClassW(&wc);
  HWND runner =
      CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  std::lock_guard lock(mu_);
  runner_ = runner;
}

void PageImpl::created(View* view) {
  std::lock_guard lock(mu_);
  keep(view_, view);
}

// Takes the pointer out under the lock and releases it outside. The controller being closed still
// has its own reference, so the view survives this; what ends is the test's access, as Created()
// turns false and onWindow runs nothing. A second Close finds null and changes nothing.
void PageImpl::closed() {
  View* view = nullptr;
  {
    std::lock_guard lock(mu_);
    std::swap(view, view_);
  }
  if (view != nullptr) {
    view->Release();
  }
}

}  // namespace
}  // namespace zentora::shell::standin

using zentora::shell::standin::Environment;
using zentora::shell::standin::page;
using zentora::shell::standin::PageImpl;

extern "C" {

// Reports a version whichever folder is asked about, so a shell that checks for an installed
// runtime first finds one. The caller frees the string.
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
  // Has to come before later(), which posts to the runner window made here; without that window
  // the completion would be dropped and noted as a fault.
  page().started();
  handler->AddRef();
  // The shell gets S_OK now and the environment only once its message loop runs, so a shell that
  // waits for it without handling messages would wait forever.
  page().later([handler] {
    auto* environment = new Environment();
    {
      const PageImpl::Nested nested;
      handler->Invoke(S_OK, environment);
    }
    environment->Release();
    handler->Release();
  });
  return S_OK;
}

// extern "C" keeps the name unmangled, so GetProcAddress finds it as kStandInPageExport spells it.
// The page belongs to the DLL: callers must not delete it or use it after the DLL is unloaded.
__declspec(dllexport) zentora::shell::standin::Page* StandInPage() {
  return &page();
}

}  // extern "C"
