// zentora-cli on Windows: the arguments arrive as UTF-16 and are handed on as
// UTF-8, like everywhere else in the program; what the program writes is
// UTF-8, shown as such in a console and written as the same bytes as on other
// systems when the output goes to a file or a pipe, as it is made.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <streambuf>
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

// The length of `text` without a UTF-8 sequence cut short at its end: a
// console is written whole characters, so the rest of one waits for the
// next piece.
std::size_t wholeCharacters(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto byte = static_cast<unsigned char>(text[n - back]);
    if ((byte & 0xC0U) == 0x80U) {
      continue;  // a continuation byte: its lead is further back
    }
    std::size_t length = 1;
    if ((byte & 0xE0U) == 0xC0U) {
      length = 2;
    } else if ((byte & 0xF0U) == 0xE0U) {
      length = 3;
    } else if ((byte & 0xF8U) == 0xF0U) {
      length = 4;
    }
    return back < length ? n - back : n;
  }
  return n;
}

// The errno value of a failed write, so that the message names the reason as
// it does on other systems ("No space left on device").
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// What the program writes to a standard handle, handed on as it comes in
// pieces of 64 KiB: a long answer (a list of payments) never sits whole in
// memory. A write that fails ends the stream (its failbit), with errno set,
// and what follows is dropped.
class HandleBuffer final : public std::streambuf {
 public:
  explicit HandleBuffer(DWORD which) : which_(which) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;
  ~HandleBuffer() override { pass(/*all=*/true); }

 protected:
  int_type overflow(int_type ch) override {
    if (!pass(/*all=*/false)) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return pass(/*all=*/true) ? 0 : -1; }

 private:
  bool pass(bool all) {
    const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t ready = all ? held.size() : wholeCharacters(held);
    if (failed_ == 0 && ready > 0) {
      failed_ = writeAll(which_, held.substr(0, ready));
      if (failed_ != 0) {
        errno = errnoOf(failed_);
      }
    }
    const std::size_t rest = held.size() - ready;
    std::memmove(buffer_.data(), held.data() + ready, rest);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(rest));
    return failed_ == 0;
  }

  DWORD which_;
  DWORD failed_ = 0;
  std::array<char, 65536> buffer_{};
};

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
  // The answer goes out as it is made; the program's checks of its stream
  // (an answer that did not reach its file or pipe is a failure, never exit
  // 0) see the failed write there. Messages follow the answer, as before.
  HandleBuffer outBuffer(STD_OUTPUT_HANDLE);
  std::ostream out(&outBuffer);
  std::ostringstream err;
  const int status = zentora::cli::Run(zentora::win32::ArgumentsOf(argc, argv), out, err);
  out.flush();
  writeAll(STD_ERROR_HANDLE, err.str());
  return status;
}
