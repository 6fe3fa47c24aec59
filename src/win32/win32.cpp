/*
 * Converts texts between UTF-8 and UTF-16, turns system error codes into error values, and
 * resolves functions of system libraries through a replaceable pair of function pointers. A lookup
 * goes from Find to Module, which loads on the first call, and then to the loader's find. Failures
 * leave the loader as codes and reach the caller as messages built by SystemError, which itself
 * relies on ToUtf8.
 */
#include "win32/win32.h"

#include <windows.h>

#include <utility>

namespace zentora::win32 {

base::Result<std::wstring> ToUtf16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return base::Fail(ErrNulInText);
  }
  // MultiByteToWideChar treats a length of zero as an error, so the empty text is answered here.
  if (text.empty()) {
    return std::wstring();
  }
  const int length = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), n);
  return out;
}

std::string ToUtf8(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') {
    return {};
  }
  // With -1 the count includes the terminating NUL: "A" gives 2, so 1 or less means no text or a
  // failure.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) {
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

std::vector<std::string> ArgumentsOf(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(ToUtf8(argv[i]));
  }
  return args;
}

base::Error SystemError(std::uint32_t code, void* module) {
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  if (module != nullptr) {
    flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the cast
  // below; LocalFree must release it.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) {
    message = ToUtf8(text);
  }
  if (text != nullptr) {
    LocalFree(text);
  }
  // Messages end with a full stop and a line break; inside a chain of
  // "function: reason" they read better without.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) {
    message = base::Format("Windows error %d", code);
  }
  return base::Error::Plain(std::move(message));
}

namespace {

void* systemLoad(const wchar_t* name, std::uint32_t* error) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  *error = module == nullptr ? GetLastError() : 0;
  return module;
}

void* systemFind(void* module, const char* name, std::uint32_t* error) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(module), name);
  *error = address == nullptr ? GetLastError() : 0;
  return reinterpret_cast<void*>(address);
}

}  // namespace

const Loader& SystemLoader() {
  static const Loader loader{systemLoad, systemFind};
  return loader;
}

// Keeps the name's pointer and a reference to the loader, so both must outlive the library.
SystemLibrary::SystemLibrary(const wchar_t* name, const Loader& loader)
    : wideName_(name), name_(ToUtf8(name)), loader_(loader) {}

base::Result<void*> SystemLibrary::Module() {
  std::call_once(once_, [this] {
    std::uint32_t code = 0;
    module_ = loader_.load(wideName_, &code);
    if (module_ == nullptr) {
      error_ = base::Errorf("failed to load %s: %w", name_, SystemError(code));
    }
  });
  // Both fields are written only inside call_once, which every caller has passed by now, so
  // reading them needs no lock.
  if (error_) {
    return base::Fail(*error_);
  }
  return module_;
}

base::Result<void*> SystemLibrary::Find(const char* name) {
  // A failed load is passed on as it is, without the function's name, and the loader's find is not
  // reached.
  auto module = Module();
  if (!module) {
    return module;
  }
  std::uint32_t code = 0;
  void* address = loader_.find(*module, name, &code);
  if (address == nullptr) {
    return base::Fail(base::Errorf("failed to find %s in %s: %w", name, name_, SystemError(code)));
  }
  return address;
}

}  // namespace zentora::win32
