#include "cache/lru.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/testing/value_of.h"
#include "cache/testing/fake_clock.h"

namespace zentora::cache {
namespace {

using base::testing::ValueOf;
using testing::FakeClock;

using namespace std::chrono_literals;
using models::CivilDay;
using models::Date;
using models::kEUR;
using models::kUSD;
using models::Zone;

Date day(int d) {
  return Date::StartOf({2024, 3, d}, Zone::kUTC);
}

TEST(LRUCacheTest, KeyIsCodeAndCalendarDayInTheDatesZone) {
  EXPECT_EQ(LRUCache::Key(kUSD, day(15)), "USD:2024-03-15");
  EXPECT_EQ(LRUCache::Key(kUSD, day(15) + 23h + 59min), "USD:2024-03-15");
}

TEST(LRUCacheTest, MissHasNoRateAndNoDate) {
  LRUCache cache(100, 24h);
  EXPECT_FALSE(cache.Get(kUSD, day(15)).has_value());
  cache.Set(kUSD, day(15), {92.5, day(14)});
  EXPECT_FALSE(cache.Get(kEUR, day(15)).has_value());
  EXPECT_FALSE(cache.Get(kUSD, day(16)).has_value());
}

TEST(LRUCacheTest, SameCalendarDayAtAnotherTimeHitsTheSameEntry) {
  LRUCache cache(100, 24h);
  cache.Set(kUSD, day(15) + 1h, {92.5, day(14)});
  auto hit = cache.Get(kUSD, day(15) + 22h);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(ValueOf(hit).rate, 92.5);
  EXPECT_EQ(ValueOf(hit).actualDate, day(14));
  EXPECT_EQ(cache.Size(), 1);
}

TEST(LRUCacheTest, LifetimeBoundaryToTheNanosecond) {
  FakeClock clock;
  LRUCache cache(100, 24h, clock.AsClock());
  cache.Set(kUSD, day(15), {92.5, day(15)});
  cache.Set(kEUR, day(15), {100.5, day(15)});
  clock.Advance(24h);
  EXPECT_TRUE(cache.Get(kUSD, day(15)).has_value());  // exactly the lifetime: still valid
  clock.Advance(1ns);
  EXPECT_FALSE(cache.Get(kUSD, day(15)).has_value());
  EXPECT_EQ(cache.Size(), 1);  // the expired entry was removed on sight; EUR not yet read
}

// The clock stands at 03:00 in Moscow on 15 March. An earlier document for
// that day or a later one may still give way to the day's own, so it is kept
// briefly; what the bank can no longer change is kept for the whole lifetime.
TEST(LRUCacheTest, LifetimeByWhetherTheAnswerIsFinal) {
  struct Case {
    const char* what;
    int requested;
    int document;
    std::chrono::nanoseconds ttl;
    std::chrono::nanoseconds lifetime;
  };
  const Case cases[] = {
      {"today, its own document", 15, 15, 24h, 24h},
      {"today, an earlier document", 15, 14, 24h, 30min},
      {"tomorrow, an earlier document", 16, 15, 24h, 30min},
      {"yesterday, an earlier document", 14, 13, 24h, 24h},
      {"a lifetime shorter than the provisional one bounds both", 15, 14, 10min, 10min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    LRUCache cache(100, c.ttl, clock.AsClock());
    cache.Set(kUSD, day(c.requested), {92.5, day(c.document)});
    clock.Advance(c.lifetime);
    EXPECT_TRUE(cache.Get(kUSD, day(c.requested)).has_value());
    clock.Advance(1ns);
    EXPECT_FALSE(cache.Get(kUSD, day(c.requested)).has_value());
  }
}

TEST(LRUCacheTest, OverwriteTakesTheLifetimeOfTheNewAnswer) {
  FakeClock clock;
  LRUCache cache(100, 24h, clock.AsClock());
  cache.Set(kUSD, day(15), {92.5, day(14)});
  clock.Advance(20min);
  cache.Set(kUSD, day(15), {93.1, day(15)});  // the bank has published the day's own rate
  clock.Advance(23h);
  auto hit = cache.Get(kUSD, day(15));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(ValueOf(hit).rate, 93.1);
}

TEST(LRUCacheTest, ReadsDoNotExtendTheLifetime) {
  FakeClock clock;
  LRUCache cache(100, 24h, clock.AsClock());
  cache.Set(kUSD, day(15), {92.5, day(15)});
  clock.Advance(23h);
  for (int minute = 0; minute < 60; ++minute) {
    ASSERT_TRUE(cache.Get(kUSD, day(15)).has_value()) << minute;
    clock.Advance(1min);
  }
  clock.Advance(1ns);
  EXPECT_FALSE(cache.Get(kUSD, day(15)).has_value());
}

TEST(LRUCacheTest, WallClockChangesNeitherAgeNorRevive) {
  FakeClock clock;
  LRUCache cache(100, 24h, clock.AsClock());
  cache.Set(kUSD, day(15), {92.5, day(15)});
  clock.wall += std::chrono::hours(24 * 365);  // the user moves the calendar a year ahead
  EXPECT_TRUE(cache.Get(kUSD, day(15)).has_value());
}

TEST(LRUCacheTest, EvictsTheLeastRecentlyUsed) {
  LRUCache cache(100, 24h);
  const Date base = Date::StartOf({2020, 1, 1}, Zone::kUTC);
  for (int i = 0; i < 100; ++i) {
    cache.Set(kUSD, base + std::chrono::days(i), {static_cast<double>(i), base});
  }
  ASSERT_TRUE(cache.Get(kUSD, base).has_value());  // day 0 becomes most recent
  cache.Set(kUSD, base + std::chrono::days(100), {100, base});
  EXPECT_EQ(cache.Size(), 100);
  EXPECT_TRUE(cache.Get(kUSD, base).has_value());
  EXPECT_FALSE(cache.Get(kUSD, base + std::chrono::days(1)).has_value());  // the oldest unread
  EXPECT_TRUE(cache.Get(kUSD, base + std::chrono::days(2)).has_value());
}

TEST(LRUCacheTest, OverwriteWhenFullRenewsAndEvictsNothing) {
  FakeClock clock;
  LRUCache cache(3, 24h, clock.AsClock());
  cache.Set(kUSD, day(1), {1, day(1)});
  cache.Set(kUSD, day(2), {2, day(2)});
  cache.Set(kUSD, day(3), {3, day(3)});
  clock.Advance(20h);
  cache.Set(kUSD, day(1), {10, day(1)});  // overwrite: renews the stamp, becomes most recent
  EXPECT_EQ(cache.Size(), 3);
  cache.Set(kUSD, day(4), {4, day(4)});  // evicts day 2, not the overwritten day 1
  EXPECT_FALSE(cache.Get(kUSD, day(2)).has_value());
  clock.Advance(5h);  // day 3 is 25 h old; day 1 was renewed 5 h ago
  EXPECT_FALSE(cache.Get(kUSD, day(3)).has_value());
  auto renewed = cache.Get(kUSD, day(1));
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(ValueOf(renewed).rate, 10);
}

TEST(LRUCacheTest, ClearEmptiesEverything) {
  LRUCache cache(100, 24h);
  cache.Set(kUSD, day(1), {1, day(1)});
  cache.Set(kEUR, day(1), {2, day(1)});
  cache.Clear();
  EXPECT_EQ(cache.Size(), 0);
  EXPECT_FALSE(cache.Get(kUSD, day(1)).has_value());
  EXPECT_FALSE(cache.Get(kEUR, day(1)).has_value());
}

// A Set that reads the clock and then waits for the lock would stamp its
// entry with a time from before the operations that held the lock meanwhile:
// here an entry that is overwritten a day later would end up a day old, and
// expire at once. The clock is read under the lock, so stamps follow the
// order in which the operations took effect.
TEST(LRUCacheTest, StampsFollowTheOrderOfTheLock) {
  FakeClock fake;
  std::mutex mu;  // guards fake and the flags
  std::condition_variable changed;
  bool first = true;
  bool firstInside = false;
  bool gateOpen = false;
  bool secondDone = false;
  Clock clock{[&] {
                std::lock_guard lock(mu);
                return fake.wall;
              },
              [&] {
                std::unique_lock lock(mu);
                const auto now = fake.mono;
                if (std::exchange(first, false)) {
                  // The first reading is held up after it was taken.
                  firstInside = true;
                  changed.notify_all();
                  changed.wait(lock, [&] { return gateOpen; });
                }
                return now;
              }};
  LRUCache cache(100, 24h, clock);
  std::thread slow([&] { cache.Set(kUSD, day(15), {1.0, day(15)}); });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return firstInside; });
    fake.Advance(25h);
  }
  std::thread later([&] {
    cache.Set(kUSD, day(15), {2.0, day(15)});
    std::lock_guard lock(mu);
    secondDone = true;
    changed.notify_all();
  });
  {
    // A Set that reads the clock outside the lock is done by now; one that
    // reads it under the lock waits for the slow one, and this wait ends
    // without it.
    std::unique_lock lock(mu);
    changed.wait_for(lock, 500ms, [&] { return secondDone; });
    gateOpen = true;
    changed.notify_all();
  }
  slow.join();
  later.join();
  const auto hit = cache.Get(kUSD, day(15));
  ASSERT_TRUE(hit.has_value()) << "the entry stored last was stamped 25 hours old";
  EXPECT_EQ(ValueOf(hit).rate, 2.0);
}

TEST(LRUCacheTest, ConcurrentUseKeepsTheBound) {
  LRUCache cache(50, 24h);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const Date d = day(1) + std::chrono::days((i * 7 + t) % 120);
        cache.Set(t % 2 ? kUSD : kEUR, d, {static_cast<double>(i), d});
        cache.Get(kUSD, d);
        EXPECT_LE(cache.Size(), 50);
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_EQ(cache.Size(), 50);
}

}  // namespace
}  // namespace zentora::cache
