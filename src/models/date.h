// Dates: a point in time together with the time zone in which it stands for a
// calendar day. The program knows two zones: the computer's local zone (dates
// typed by the user) and UTC. Plain values; safe to copy between threads.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zentora::models {

enum class Zone : std::uint8_t { kUTC, kLocal };

// A day of the proleptic Gregorian calendar.
struct CivilDay {
  int year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  auto operator<=>(const CivilDay&) const = default;

  bool IsValid() const;
  std::string Dotted() const;   // DD.MM.YYYY
  std::string Slashed() const;  // DD/MM/YYYY
  std::string ISO() const;      // YYYY-MM-DD
};

// The day written strictly as DD.MM.YYYY: two digits, a point, two digits, a
// point, four digits, nothing else, and a day that exists. The error says
// what is wrong, in the user's words.
base::Result<CivilDay> ParseDotted(std::string_view text);

// The day `count` days after `day` (before it when negative), by the calendar.
CivilDay AddDays(const CivilDay& day, int count);

// Whether the computer's local time can be told for the whole of `day`: the
// C libraries stop somewhere (Windows' before 1970 and after the year 3000),
// and a local date outside their range cannot be made. Check a day from
// outside before taking its start in the local zone.
bool LocalTimeCovers(const CivilDay& day);

class Date {
 public:
  using Instant = std::chrono::sys_time<std::chrono::microseconds>;

  // The zero date: 1 January of year 1, midnight UTC.
  Date();
  Date(Instant instant, Zone zone) : instant_(instant), zone_(zone) {}

  static Date Now(Zone zone = Zone::kLocal);
  // The first moment of `day` in `zone` (midnight, or the first existing
  // moment of that day where a clock change skips midnight).
  static Date StartOf(const CivilDay& day, Zone zone);

  Instant instant() const { return instant_; }
  Zone zone() const { return zone_; }
  bool IsZero() const;

  // The calendar day of this date in its own zone.
  CivilDay Day() const;
  // The start of this date's calendar day in its own zone.
  Date StartOfDay() const { return StartOf(Day(), zone_); }

  template <class Rep, class Period>
  Date operator+(std::chrono::duration<Rep, Period> d) const {
    return Date(instant_ + std::chrono::duration_cast<std::chrono::microseconds>(d), zone_);
  }
  template <class Rep, class Period>
  Date operator-(std::chrono::duration<Rep, Period> d) const {
    return Date(instant_ - std::chrono::duration_cast<std::chrono::microseconds>(d), zone_);
  }

  // Same instant and same zone.
  bool operator==(const Date&) const = default;
  // Orders by instant, then zone; for use as a map key.
  auto operator<=>(const Date& other) const = default;

 private:
  Instant instant_;
  Zone zone_ = Zone::kUTC;
};

}  // namespace zentora::models
