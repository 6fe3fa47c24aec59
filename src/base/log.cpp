#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/utf8.h"

namespace zentora::base {
namespace {

// Set once, before other threads log; until then the time goes in front of
// each line.
std::string_view programName;
std::atomic<bool> asProgram{false};

void write(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void LogAsProgram(std::string_view program) {
  programName = program;
  asProgram.store(true, std::memory_order_release);
}

void LogLine(std::string_view message) {
  if (asProgram.load(std::memory_order_acquire)) {
    write(std::string(programName) + ": " + CapitalFirst(message) + '\n');
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char stamp[32] = "";
  // A clock outside the C library's range (msvcrt's ends in 3000) gives a
  // line without its time rather than a made-up one.
  if (localtime_r(&now, &tm) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  }
  std::string line(stamp);
  line.append(message);
  line += '\n';
  write(line);
}

}  // namespace zentora::base
