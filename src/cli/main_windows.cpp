// zentora-cli on Windows: the arguments arrive as UTF-16 and are handed on as
// UTF-8, like everywhere else in the program; what the program writes is
// UTF-8, shown as such in a console and written as the same bytes as on other
// systems when the output goes to a file or a pipe.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "cli/cli.h"
#include "sysproxy/sysproxy.h"
#include "win32/win32.h"

namespace {

// Writes all of `text` to the standard handle `which`: as UTF-16 to a console,
// whose own code page then does not matter, and as bytes to anything else.
// Returns the system's error code of a write that failed (a full disk, a
// closed pipe), 0 when all was written or there is nowhere to write.
DWORD writeAll(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
    return 0;
  }
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    if (auto wide = zentora::win32::ToUtf16(text)) {
      std::wstring_view rest = *wide;
      while (!rest.empty()) {
        DWORD written = 0;
        const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
        if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) {
          return GetLastError();
        }
        if (written == 0) {
          return ERROR_WRITE_FAULT;
        }
        rest.remove_prefix(written);
      }
      return 0;
    }
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 65536 ? 65536 : static_cast<DWORD>(text.size());
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
      return GetLastError();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;
    }
    text.remove_prefix(written);
  }
  return 0;
}

// Makes the console show UTF-8 bytes that others (the process log) write to
// it, and puts the user's code page back when the program ends.
class ConsoleCodePage {
 public:
  ConsoleCodePage() : old_(GetConsoleOutputCP()) {
    if (old_ != 0 && old_ != CP_UTF8) {
      SetConsoleOutputCP(CP_UTF8);
    }
  }
  ~ConsoleCodePage() {
    if (old_ != 0 && old_ != CP_UTF8) {
      SetConsoleOutputCP(old_);
    }
  }
  ConsoleCodePage(const ConsoleCodePage&) = delete;
  ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;

 private:
  UINT old_;  // 0: no console
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ConsoleCodePage codePage;
  zentora::base::LogAsProgram(zentora::cli::kProgram);
  // A list of payments read from standard input (convert --file -) is bytes,
  // as a file is: no CRLF turned into LF, no Ctrl+Z taken for its end.
  _setmode(_fileno(stdin), _O_BINARY);
  zentora::sysproxy::InstallSystemProxy();
  std::ostringstream out;
  std::ostringstream err;
  int status = zentora::cli::Run(zentora::win32::ArgumentsOf(argc, argv), out, err);
  // An answer that did not reach its file or pipe is a failure, as on other
  // systems: never exit 0 for a result nobody got.
  if (const DWORD failed = writeAll(STD_OUTPUT_HANDLE, out.str()); failed != 0) {
    zentora::cli::ErrorLine(err,
                            "Не удалось вывести результат: " + zentora::win32::SystemError(failed).Message());
    status = zentora::cli::kExitFailure;
  }
  writeAll(STD_ERROR_HANDLE, err.str());
  return status;
}
