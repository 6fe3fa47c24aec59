#include "models/date.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

namespace zentora::models {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

std::string formatDay(const char* pattern, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, pattern, a, b, c);
  return buf;
}

// The C library guards its zone data with a lock of its own that race
// detectors cannot see; one lock of ours around every local-time call keeps
// them, and any code that changes TZ at run time, in step.
std::mutex& localTimeMutex() {
  static std::mutex mu;
  return mu;
}

// Empty where the C library cannot give the local time of `t`: msvcrt's
// stops before 1970 and after the year 3000, and leaves the fields untouched.
std::optional<std::tm> tryLocalTm(std::time_t t) {
  std::tm tm{};
  std::lock_guard lock(localTimeMutex());
  if (localtime_r(&t, &tm) == nullptr) {
    return std::nullopt;
  }
  return tm;
}

// Only for instants inside a day that LocalTimeCovers has accepted: every
// local date comes from such a day.
std::tm localTm(std::time_t t) {
  if (auto tm = tryLocalTm(t)) {
    return *tm;
  }
  base::InternalFault("models: the C library has no local time for this instant");
}

std::time_t utcMidnightOf(const CivilDay& day) {
  return std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(day.year) / day.month / day.day))
      .time_since_epoch()
      .count();
}

// Far enough on either side of a day's UTC midnight to reach its local
// midnight and its last moment in any zone.
constexpr std::time_t kZoneReach = 26 * 3600;

// How far the local clock is ahead of UTC at `t`, from the local calendar
// fields themselves: not every C library has a field for it.
std::time_t localOffset(std::time_t t) {
  const std::tm tm = localTm(t);
  const auto localDays = std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) /
                                               std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)) /
                                               std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
  const std::time_t localSeconds = std::chrono::sys_seconds(localDays).time_since_epoch().count() +
                                   tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return localSeconds - t;
}

const Date::Instant kZeroInstant = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);

}  // namespace

bool CivilDay::IsValid() const {
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                     std::chrono::day(day))
      .ok();
}

std::string CivilDay::Dotted() const {
  return formatDay("%02d.%02d.%04d", day, month, year);
}
std::string CivilDay::Slashed() const {
  return formatDay("%02d/%02d/%04d", day, month, year);
}
std::string CivilDay::ISO() const {
  return formatDay("%04d-%02d-%02d", year, month, day);
}

CivilDay AddDays(const CivilDay& day, int count) {
  using namespace std::chrono;
  const year_month_day moved{sys_days{year{day.year} / day.month / day.day} + days{count}};
  return {static_cast<int>(moved.year()), static_cast<int>(static_cast<unsigned>(moved.month())),
          static_cast<int>(static_cast<unsigned>(moved.day()))};
}

bool LocalTimeCovers(const CivilDay& day) {
  if (!day.IsValid()) {
    return false;
  }
  const std::time_t utcMidnight = utcMidnightOf(day);
  // Every local moment of the day lies between these two instants; the C
  // libraries' ranges have no holes.
  return tryLocalTm(utcMidnight - kZoneReach).has_value() &&
         tryLocalTm(utcMidnight + 2 * kZoneReach).has_value();
}

base::Result<CivilDay> ParseDotted(std::string_view text) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  bool shape = text.size() == 10 && text[2] == '.' && text[5] == '.';
  for (std::size_t i = 0; shape && i < text.size(); ++i) {
    shape = i == 2 || i == 5 || isDigit(text[i]);
  }
  if (!shape) {
    return base::Fail(base::Errorf("ожидается ДД.ММ.ГГГГ, получено %q", text));
  }
  const auto number = [&](std::size_t from, std::size_t len) {
    int n = 0;
    for (std::size_t i = from; i < from + len; ++i) {
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  const CivilDay day{number(6, 4), number(3, 2), number(0, 2)};
  if (day.month < 1 || day.month > 12) {
    return base::Fail(base::Errorf("месяц %d вне диапазона", day.month));
  }
  if (!day.IsValid()) {
    return base::Fail(base::Errorf("дня %s не существует", text));
  }
  return day;
}

Date::Date() : instant_(kZeroInstant) {}

bool Date::IsZero() const {
  return instant_ == kZeroInstant && zone_ == Zone::kUTC;
}

Date Date::Now(Zone zone) {
  return Date(floor<microseconds>(std::chrono::system_clock::now()), zone);
}

CivilDay Date::Day() const {
  if (zone_ == Zone::kUTC) {
    const std::chrono::year_month_day ymd(floor<std::chrono::days>(instant_));
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
  }
  const std::tm tm = localTm(floor<seconds>(instant_).time_since_epoch().count());
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Date Date::StartOf(const CivilDay& day, Zone zone) {
  if (zone == Zone::kUTC) {
    const auto days = std::chrono::sys_days(std::chrono::year(day.year) / day.month / day.day);
    return Date(Instant(days), zone);
  }
  const auto localDay = [](std::time_t t) {
    const std::tm tm = localTm(t);
    return CivilDay{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  };
  // Midnight UTC shifted by the zone's offset at that moment; another round
  // settles an offset that changes in between. (mktime would do it too, but it reloads
  // the zone rules from disk on every call.)
  const std::time_t utcMidnight = utcMidnightOf(day);
  std::time_t t = utcMidnight;
  for (int round = 0; round < 3; ++round) {
    const std::time_t next = utcMidnight - localOffset(t);
    if (next == t) {
      break;
    }
    t = next;
  }
  const std::tm check = localTm(t);
  if (localDay(t) != day || check.tm_hour != 0 || check.tm_min != 0 || check.tm_sec != 0) {
    // A clock change moved midnight: find the first second of the day.
    std::time_t lo = utcMidnight - kZoneReach;  // the day before, in any zone
    std::time_t hi = utcMidnight + kZoneReach;  // the day after, in any zone
    while (hi - lo > 1) {
      const std::time_t mid = lo + (hi - lo) / 2;
      (localDay(mid) < day ? lo : hi) = mid;
    }
    t = hi;
  }
  return Date(Instant(duration_cast<microseconds>(seconds(t))), zone);
}

}  // namespace zentora::models
