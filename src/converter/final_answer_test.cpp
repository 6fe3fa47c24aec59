#include "converter/final_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "models/scoped_zone.h"

namespace zentora::converter {
namespace {

using models::CivilDay;
using models::Date;
using models::Zone;

// A moment given by Moscow's wall clock (UTC+3).
std::chrono::system_clock::time_point moscow(int month, int day, int hour, int minute, int second = 0) {
  return std::chrono::sys_days(std::chrono::year(2024) / month / day) + std::chrono::hours(hour - 3) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// March 2024: the 14th is a Thursday, the 16th a Saturday, the 18th a Monday.
// The bank sets a day's rate in the afternoon before, Moscow time; a day
// without a rate of its own (a weekend, a holiday) is answered with the
// latest earlier document.
TEST(IsFinalAnswerTest, ByMoscowsDayWhateverTheComputersZone) {
  struct Case {
    const char* zone;
    const char* what;  // local time of the computer
    std::chrono::system_clock::time_point now;
    int requested;  // day of March, local midnight
    int document;
    bool final;
  };
  const Case cases[] = {
      // UTC+12: the local day begins at 15:00 in Moscow the day before.
      {"Asia/Kamchatka", "Fri 00:10, before the bank publishes Friday", moscow(3, 14, 15, 10), 15, 14, false},
      {"Asia/Kamchatka", "Fri 01:00, Friday published", moscow(3, 14, 16, 0), 15, 15, true},
      {"Asia/Kamchatka", "Fri 08:30, Friday published", moscow(3, 14, 23, 30), 15, 15, true},
      {"Asia/Kamchatka", "Fri 00:10, Thursday's own document", moscow(3, 14, 15, 10), 14, 14, true},
      {"Asia/Kamchatka", "Fri 00:10, Thursday (Moscow's today) answered earlier", moscow(3, 14, 15, 10), 14,
       13, false},
      {"Asia/Kamchatka", "Fri 00:10, Wednesday answered earlier", moscow(3, 14, 15, 10), 13, 12, true},
      {"Asia/Kamchatka", "Sun 08:00, Saturday answered by Friday", moscow(3, 16, 23, 0), 16, 15, false},
      {"Asia/Kamchatka", "Sun 08:00, Sunday answered by Saturday", moscow(3, 16, 23, 0), 17, 16, false},
      {"Asia/Kamchatka", "Mon 08:59:59, Sunday answered by Saturday", moscow(3, 17, 23, 59, 59), 17, 16,
       false},
      {"Asia/Kamchatka", "Mon 09:00, Sunday answered by Saturday", moscow(3, 18, 0, 0), 17, 16, true},
      // Moscow itself.
      {"Europe/Moscow", "Thu 10:00, Thursday's own document", moscow(3, 14, 10, 0), 14, 14, true},
      {"Europe/Moscow", "Thu 10:00, Thursday answered earlier", moscow(3, 14, 10, 0), 14, 13, false},
      {"Europe/Moscow", "Thu 23:59:59, Thursday answered earlier", moscow(3, 14, 23, 59, 59), 14, 13, false},
      {"Europe/Moscow", "Fri 00:00, Thursday answered earlier", moscow(3, 15, 0, 0), 14, 13, true},
      {"Europe/Moscow", "Thu 10:00, Wednesday answered earlier", moscow(3, 14, 10, 0), 13, 12, true},
      {"Europe/Moscow", "Sun 09:00, Saturday answered by Friday", moscow(3, 17, 9, 0), 16, 15, true},
      {"Europe/Moscow", "Sun 09:00, Sunday answered by Saturday", moscow(3, 17, 9, 0), 17, 16, false},
      // Behind Moscow: the local day ends after Moscow's.
      {"America/Los_Angeles", "Thu 10:00, Thursday answered earlier", moscow(3, 14, 20, 0), 14, 13, false},
      {"America/Los_Angeles", "Thu 16:00, Thursday answered earlier", moscow(3, 15, 2, 0), 14, 13, true},
      {"America/Los_Angeles", "Thu 16:00, Thursday's own document", moscow(3, 15, 2, 0), 14, 14, true},
      {"America/Los_Angeles", "Sat 18:00, Saturday answered by Friday", moscow(3, 17, 4, 0), 16, 15, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ", " + c.what);
    if (!models::ScopedLocalZone::Supported(c.zone)) {
      ADD_FAILURE() << "the zone cannot be set on this system";
      continue;
    }
    const models::ScopedLocalZone zone(c.zone);
    const Date requested = Date::StartOf({2024, 3, c.requested}, Zone::kLocal);
    const Date document = Date::StartOf({2024, 3, c.document}, Zone::kLocal);
    EXPECT_EQ(IsFinalAnswer(requested, document, c.now), c.final);
  }
}

}  // namespace
}  // namespace zentora::converter
