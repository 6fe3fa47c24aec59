// A shared library loaded when the program first needs it rather than at its
// start (POSIX only). A run that never uses the network, such as an answer
// from the rate store or --help, is then spared loading the HTTP and TLS
// libraries and the dozens of libraries they bring with them, which is most
// of the time such a run takes.
//
// The library stays loaded until the process ends. Its absence, or a missing
// function, is an error of kind ErrNoLibrary naming the library and the
// loader's reason: what needed it fails (a download), the rest of the program
// goes on.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace zentora::base {

inline constexpr Kind ErrNoLibrary{"не удалось загрузить библиотеку"};

class SharedLibrary {
 public:
  // The library by its file name as the loader finds it ("libcurl.so.4").
  // Loading one already in the process (a dependency of another) hands back
  // that same copy. Safe to call from any thread.
  static Result<SharedLibrary> Load(const char* soname);

  // Sets `function` to the address of the function `name` of the library or
  // of a library it depends on; an error when there is none (a version too
  // old for the program).
  template <typename Function>
  Status Find(const char* name, Function& function) const {
    auto address = symbol(name);
    if (!address) {
      return Fail(address.error());
    }
    // NOLINTNEXTLINE(bugprone-casting-through-void): a loader's symbol is an object pointer by POSIX
    function = reinterpret_cast<Function>(*address);
    return Ok();
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace zentora::base
