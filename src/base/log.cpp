#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace zentora::base {

void LogLine(std::string_view message) {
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
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace zentora::base
