/*
 * Goes through UTF-16, which IdnToAscii takes and returns, and calls it twice: first for the size,
 * then for the text.
 */
#include <windows.h>

#include "http/idn.h"
#include "win32/win32.h"

namespace zentora::http {

base::Result<std::string> HostToASCII(std::string_view host) {
  auto wide = win32::ToUtf16(host);
  if (!wide) {
    return base::Fail(wide.error());
  }
  const int length = static_cast<int>(wide->size());
  const int n = IdnToAscii(0, wide->c_str(), length, nullptr, 0);
  if (n <= 0) {
    return base::Fail(base::Errorf("host %q: %w", host, win32::SystemError(GetLastError())));
  }
  // The length passed leaves out the terminator, so n does too; std::wstring adds the one c_str()
  // needs.
  std::wstring ascii(static_cast<std::size_t>(n), L'\0');
  if (IdnToAscii(0, wide->c_str(), length, ascii.data(), n) != n) {
    return base::Fail(base::Errorf("host %q: %w", host, win32::SystemError(GetLastError())));
  }
  return win32::ToUtf8(ascii.c_str());
}

}  // namespace zentora::http
