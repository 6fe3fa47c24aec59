#include "converter/final_answer.h"

namespace zentora::converter {
namespace {

// Moscow has kept UTC+3 all year round since October 2014, and only today's
// day in Moscow matters here. The program's dates know no zone but UTC and
// the computer's own, and the Windows C library has no zone database to ask
// for another, so a fixed offset is the plain way to Moscow's calendar.
constexpr std::chrono::hours kMoscowOffset{3};

models::CivilDay moscowDay(std::chrono::system_clock::time_point now) {
  const auto instant = std::chrono::floor<std::chrono::microseconds>(now) + kMoscowOffset;
  return models::Date(instant, models::Zone::kUTC).Day();
}

}  // namespace

bool IsFinalAnswer(const models::Date& requested, const models::Date& document,
                   std::chrono::system_clock::time_point now) {
  const models::CivilDay day = requested.Day();
  return document.Day() == day || day < moscowDay(now);
}

}  // namespace zentora::converter
