// IUnknown for a COM object that implements one interface: `Base` is that
// interface (or a class deriving from it), `Iid` its identifier. The object is
// made with one reference, its creator's, and deletes itself on the last
// Release; counting is thread-safe. COM interfaces have no virtual destructor,
// so the deletion goes through this class's own.
#pragma once

#include <windows.h>
// after windows.h
#include <unknwn.h>

#include <atomic>

namespace zentora::shell::win32com {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Base, const IID& Iid>
class Object : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

 protected:
  Object() = default;
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

}  // namespace zentora::shell::win32com
