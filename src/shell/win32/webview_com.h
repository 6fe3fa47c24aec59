// How the Windows shell holds and makes the COM objects of the web view's
// SDK: a reference that releases what it holds, handler objects made from
// functions, a subscription to one of the SDK's events, and text the SDK
// handed out. Windows only; a Com is used on one thread.
#pragma once

#include "shell/win32/webview_sdk.h"
// webview_sdk.h brings <windows.h> first.
#include <functional>
#include <string>

#include "shell/win32/com_object.h"
#include "win32/win32.h"

namespace zentora::shell::win32com {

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
inline std::string TakeText(LPWSTR text) {
  std::string out = win32::ToUtf8(text);
  CoTaskMemFree(text);
  return out;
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
Interface* MakeHandler(Fn fn) {
  using H = typename InvokeOf<decltype(&Interface::Invoke)>::template Type<Interface, Iid>;
  return new H(std::move(fn));
}

// Hands a new handler running `fn` to `add`, one of the SDK's add_ methods
// of `object`, and drops our reference: the SDK keeps its own.
template <typename Interface, const IID& Iid, typename Object, typename Owner, typename Fn>
HRESULT Subscribe(Object* object,
                  HRESULT (STDMETHODCALLTYPE Owner::*add)(Interface*, EventRegistrationToken*), Fn fn) {
  Interface* handler = MakeHandler<Interface, Iid>(std::move(fn));
  EventRegistrationToken token{};
  const HRESULT hr = (object->*add)(handler, &token);
  handler->Release();
  return hr;
}

}  // namespace zentora::shell::win32com
