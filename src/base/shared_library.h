// A shared library loaded when the program first needs it rather than at its
// start (POSIX only). A run that never uses the network, such as an answer
// from the rate store or --help, is then spared loading the HTTP and TLS
// libraries and the dozens of libraries they bring with them, which is most
// of the time such a run takes.
//
// The library stays loaded until the process ends. Its absence, or a missing
// function, is a broken installation: the program ends with a message that
// names the library and the loader's reason.
#pragma once

#include <string>
#include <utility>

namespace zentora::base {

class SharedLibrary {
 public:
  // The library by its file name as the loader finds it ("libcurl.so.4").
  // Loading one already in the process (a dependency of another) hands back
  // that same copy. Safe to call from any thread.
  static SharedLibrary Load(const char* soname);

  // The address of a function of the library or of a library it depends on.
  template <typename Function>
  Function Get(const char* name) const {
    // NOLINTNEXTLINE(bugprone-casting-through-void): a loader's symbol is an object pointer by POSIX
    return reinterpret_cast<Function>(symbol(name));
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace zentora::base
