#include <dlfcn.h>

#include "base/error.h"
#include "base/shared_library.h"

namespace zentora::base {

Result<SharedLibrary> SharedLibrary::Load(const char* soname) {
  // Every symbol resolved now: a library too old for a function the program
  // calls is told here, not at that call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the loader's message of this thread's last call
    const char* why = dlerror();
    return Fail(Errorf("%w %s: %s", ErrNoLibrary, soname, why != nullptr ? why : "unknown reason"));
  }
  return SharedLibrary(handle, soname);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    return Fail(Errorf("%w %s: it has no function %s: the installed version is too old", ErrNoLibrary, soname_,
                       name));
  }
  return address;
}

}  // namespace zentora::base
