// For tests: sets the process's local time zone while in scope, then restores it.
// Not thread-safe: construct before starting threads.
//
// Zones are named as in the zone database ("Europe/Moscow"). The Windows C
// library knows no such database: there TZ takes a name and a fixed offset
// (and, with a daylight-time name, the United States' clock-change rules), so
// only the zones that can be written that way are available; Supported tells.
#pragma once

#include <cstdlib>
#include <cstring>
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
    set(native(tz));
  }
  ~ScopedLocalZone() {
    if (had_) {
      set(old_.c_str());
    } else {
      unset();
    }
  }
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

  static bool Supported(const char* tz) { return native(tz) != nullptr; }

 private:
#ifdef _WIN32
  static const char* native(const char* tz) {
    static constexpr const char* kZones[][2] = {
        {"UTC", "UTC0"},
        {"Europe/Moscow", "MSK-3"},
        {"Asia/Vladivostok", "VLA-10"},
        {"Asia/Kamchatka", "PET-12"},
        {"Asia/Kolkata", "IST-5:30"},
        {"Pacific/Kiritimati", "LINT-14"},
        {"America/New_York", "EST5EDT"},
        {"America/Los_Angeles", "PST8PDT"},
    };
    for (const auto& [name, value] : kZones) {
      if (std::strcmp(name, tz) == 0) {
        return value;
      }
    }
    return nullptr;
  }
  static void set(const char* value) {
    _putenv_s("TZ", value != nullptr ? value : "");
    _tzset();
  }
  static void unset() {
    _putenv_s("TZ", "");
    _tzset();
  }
#else
  static const char* native(const char* tz) {
    return tz;
  }
  static void set(const char* value) {
    setenv("TZ", value, 1);
    tzset();
  }
  static void unset() {
    unsetenv("TZ");
    tzset();
  }
#endif

  bool had_ = false;
  std::string old_;
};

}  // namespace zentora::models
