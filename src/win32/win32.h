// What every Windows layer of the program needs from the system besides its own
// functions: system libraries loaded from the Windows system directory only (never
// from the program's folder or the search path), their functions looked up by name
// on first use and kept for the life of the process, system error codes as error
// values, and UTF-8 <-> UTF-16 texts. Windows only. Thread-safe: racing first uses
// of a library or a function end with one load and one lookup.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zentora::win32 {

// A text for the system could not be made: it holds a NUL character, which a
// NUL-terminated UTF-16 string cannot carry.
inline constexpr base::Kind ErrNulInText{"text contains a NUL character"};

// The UTF-16 form of a UTF-8 text (invalid bytes become U+FFFD).
base::Result<std::wstring> ToUtf16(std::string_view text);
// The UTF-8 form of a NUL-terminated UTF-16 text; a null pointer gives "".
std::string ToUtf8(const wchar_t* text);
// A program's arguments after its name, as wmain receives them, in UTF-8: the
// narrow ones of main would pass through the ANSI code page, which has no
// letters for most of the world.
std::vector<std::string> ArgumentsOf(int argc, wchar_t** argv);

// The system's message for an error code (from `module`'s message table first,
// when given), as a plain error.
base::Error SystemError(std::uint32_t code, void* module = nullptr);

// How a library is loaded and a function found; replaced in tests. Each returns
// null and sets `*error` to the system error code on failure.
struct Loader {
  void* (*load)(const wchar_t* name, std::uint32_t* error);
  void* (*find)(void* module, const char* name, std::uint32_t* error);
};
// LoadLibraryExW(LOAD_LIBRARY_SEARCH_SYSTEM32) and GetProcAddress.
const Loader& SystemLoader();

// A library of the Windows system directory, loaded on first use and never unloaded.
class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name, const Loader& loader = SystemLoader());
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // The module handle; the failure of the first load is every call's answer.
  base::Result<void*> Module();
  // Looks a function up (uncached; Proc keeps the answer).
  base::Result<void*> Find(const char* name);
  const std::string& Name() const { return name_; }

 private:
  const wchar_t* wideName_;
  std::string name_;
  const Loader& loader_;
  std::once_flag once_;
  void* module_ = nullptr;
  std::optional<base::Error> error_;
};

// A function of a SystemLibrary with its own signature, looked up on first use.
template <typename Fn>
class Proc {
 public:
  Proc(SystemLibrary& library, const char* name) : library_(library), name_(name) {}
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  // The function; the failure of the first lookup is every call's answer.
  base::Result<Fn*> Find() {
    std::call_once(once_, [this] {
      auto address = library_.Find(name_);
      if (address) {
        fn_ = reinterpret_cast<Fn*>(*address);
      } else {
        error_ = address.error();
      }
    });
    if (error_) {
      return base::Fail(*error_);
    }
    return fn_;
  }
  std::string_view Name() const { return name_; }

 private:
  SystemLibrary& library_;
  const char* name_;
  std::once_flag once_;
  Fn* fn_ = nullptr;
  std::optional<base::Error> error_;
};

}  // namespace zentora::win32
