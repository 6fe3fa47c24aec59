/*
 * Both RunCLI overloads go through run(), which builds one quoted command line, starts the child
 * with its output and error sent to files in a fresh folder, waits without a time limit, and reads
 * the files into an Outcome. Text is converted to UTF-16 on the way in, while the captured output
 * comes back as raw bytes. A child that cannot be started is reported to the running test and
 * leaves the status at -1.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/testing/run_cli.h"
#include "win32/win32.h"

namespace zentora::cli::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::wstring wide(const std::string& text) {
  auto w = win32::ToUtf16(text);
  return w ? *w : std::wstring();
}

// One argument as the C runtime's command-line parser reads it back: quoted,
// with the backslashes before a quote (and before the closing quote) doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      // Backslashes not followed by a quote are literal and keep their number. Before a quote, one
      // backslash becomes three: a\"b is written "a\\\"b".
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE inheritableFile(const std::filesystem::path& path) {
  // TRUE makes the handle inheritable; without it the child could not write through it.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

Outcome run(const std::vector<std::string>& args, const std::wstring* environment) {
  // The process id separates concurrent test processes, the counter the runs within one.
  static int counter = 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("zentora-cli-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  Outcome outcome;
  HANDLE out = inheritableFile(dir / "out");
  HANDLE err = inheritableFile(dir / "err");
  std::wstring line;
  appendQuoted(line, wide(ZENTORA_CLI_PATH));
  for (const auto& a : args) {
    line += L' ';
    appendQuoted(line, wide(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const std::wstring exe = wide(ZENTORA_CLI_PATH);
  // CreateProcessW may modify the command line, hence the writable line.data(). Handle inheritance
  // must be TRUE for the redirected files, and CREATE_UNICODE_ENVIRONMENT tells it that the block
  // is UTF-16. A null environment passes on this process's own.
  const BOOL started = CreateProcessW(
      exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
      environment != nullptr ? const_cast<wchar_t*>(environment->c_str()) : nullptr, nullptr, &si, &pi);
  // The child has its own inherited handles by now, so these copies can go whether or not it
  // started.
  CloseHandle(out);
  CloseHandle(err);
  if (!started) {
    ADD_FAILURE() << "cannot start " << ZENTORA_CLI_PATH << " (" << GetLastError() << ")";
  } else {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    outcome.status = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    outcome.out = slurp(dir / "out");
    outcome.err = slurp(dir / "err");
  }
  // With an error_code, a folder that cannot be deleted does not throw and the outcome is still
  // returned.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return outcome;
}

}  // namespace

Outcome RunCLI(const std::vector<std::string>& args) {
  return run(args, nullptr);
}

Outcome RunCLI(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  // A block of NUL-terminated "NAME=value" entries, ended by one more NUL.
  std::wstring block;
  for (const auto& entry : environment) {
    block += wide(entry);
    block += L'\0';
  }
  // For an empty list this NUL and the string's own terminator together form the empty block.
  block += L'\0';
  return run(args, &block);
}

// Windows has no /dev/full, and a write into a closed pipe fails there without
// a signal: the dead-end tests run on POSIX systems only.
Outcome RunCLIInto(DeadEnd /*deadEnd*/, const std::vector<std::string>& /*args*/) {
  ADD_FAILURE() << "output dead ends are tested on POSIX systems only";
  return {};
}

}  // namespace zentora::cli::testing
