#include "models/date.h"
#include "models/scoped_zone.h"

#include <gtest/gtest.h>


namespace zentora::models {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

TEST(DateTest, TextsOfADay) {
  const CivilDay d{2024, 3, 5};
  EXPECT_EQ(d.Dotted(), "05.03.2024");
  EXPECT_EQ(d.Slashed(), "05/03/2024");
  EXPECT_EQ(d.ISO(), "2024-03-05");
  EXPECT_EQ((CivilDay{987, 1, 2}.ISO()), "0987-01-02");
  EXPECT_TRUE((CivilDay{2024, 2, 29}.IsValid()));
  EXPECT_FALSE((CivilDay{2023, 2, 29}.IsValid()));
  EXPECT_FALSE((CivilDay{2023, 13, 1}.IsValid()));
}

TEST(DateTest, DayIsTakenInTheDatesOwnZone) {
  ScopedLocalZone zone("Europe/Moscow");  // UTC+3
  const Date utcEvening = Date::StartOf({2024, 3, 14}, Zone::kUTC) + hours(22);
  EXPECT_EQ(utcEvening.Day(), (CivilDay{2024, 3, 14}));
  const Date localSame(utcEvening.instant(), Zone::kLocal);
  EXPECT_EQ(localSame.Day(), (CivilDay{2024, 3, 15}));
}

TEST(DateTest, StartOfLocalDayIsLocalMidnight) {
  ScopedLocalZone zone("Europe/Moscow");
  const Date start = Date::StartOf({2024, 3, 15}, Zone::kLocal);
  EXPECT_EQ(start.instant(), Date::StartOf({2024, 3, 14}, Zone::kUTC).instant() + hours(21));
  EXPECT_EQ((start + hours(23) + minutes(59)).StartOfDay(), start);
  EXPECT_EQ(start.StartOfDay(), start);
}

TEST(DateTest, StartOfDayWhereTheClockSkipsMidnight) {
  // In this zone clocks went from 00:00 to 01:00 on 4 November 2018.
  if (!ScopedLocalZone::Supported("America/Sao_Paulo")) {
    GTEST_SKIP() << "this system's C library has no such zone";
  }
  ScopedLocalZone zone("America/Sao_Paulo");
  const Date start = Date::StartOf({2018, 11, 4}, Zone::kLocal);
  EXPECT_EQ(start.Day(), (CivilDay{2018, 11, 4}));
  EXPECT_EQ(Date(start.instant() - std::chrono::seconds(1), Zone::kLocal).Day(),
            (CivilDay{2018, 11, 3}));
}

TEST(DateTest, StartOfEveryDayInZonesWithClockChanges) {
  for (const char* tz : {"Europe/Moscow", "America/Los_Angeles", "America/Sao_Paulo", "Australia/Lord_Howe",
                         "Pacific/Chatham", "Asia/Tehran", "UTC"}) {
    if (!ScopedLocalZone::Supported(tz)) {
      continue;  // the Windows C library knows fixed offsets and one set of clock-change rules
    }
    ScopedLocalZone zone(tz);
    for (int year : {2018, 2024}) {
      const Date first = Date::StartOf({year, 1, 1}, Zone::kUTC);
      for (int i = 0; i < 366; ++i) {
        const CivilDay day = (first + std::chrono::days(i)).Day();
        const Date start = Date::StartOf(day, Zone::kLocal);
        ASSERT_EQ(start.Day(), day) << tz << " " << day.ISO();
        ASSERT_LT((start - std::chrono::seconds(1)).Day(), day) << tz << " " << day.ISO();
      }
    }
  }
}

TEST(DateTest, ZeroDateAndOrdering) {
  EXPECT_TRUE(Date().IsZero());
  EXPECT_EQ(Date().Day(), (CivilDay{1, 1, 1}));
  const Date a = Date::StartOf({2024, 1, 1}, Zone::kUTC);
  EXPECT_FALSE(a.IsZero());
  EXPECT_NE(a, Date(a.instant(), Zone::kLocal));
  EXPECT_LT(a, a + hours(1));
  EXPECT_EQ(Date::StartOf({9999, 12, 31}, Zone::kUTC).Day(), (CivilDay{9999, 12, 31}));
}

}  // namespace
}  // namespace zentora::models
