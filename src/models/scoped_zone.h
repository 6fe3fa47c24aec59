// For tests: sets the process's local time zone while in scope, then restores it.
// Not thread-safe: construct before starting threads.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace zentora::models {

class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedLocalZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace zentora::models
