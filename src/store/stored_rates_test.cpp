#include "store/stored_rates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "store/testing/store_testing.h"

namespace zentora::store {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;
using models::Zone;
using TimePoint = std::chrono::system_clock::time_point;

// Noon in Moscow (09:00 UTC) of a day.
TimePoint moscowNoon(int y, int m, int d) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + 9h;
}

Date utcDay(int y, int m, int d) {
  return day(y, m, d, Zone::kUTC);
}

// The bank behind the store, answering every day with the document of
// `answer` (or failing when it is unset), and counting the calls.
struct FakeBank {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::optional<Date>> answer = std::make_shared<std::optional<Date>>();

  std::shared_ptr<converter::RateProvider> Provider() const {
    return std::make_shared<converter::FetchRatesFunc>(
        [calls = calls, answer = answer](const base::Context&,
                                         const Date&) -> base::Result<converter::RatesPtr> {
          ++*calls;
          if (!answer->has_value()) {
            return base::Fail(base::Error::Plain("connection refused"));
          }
          return std::make_shared<const models::RateData>(document(**answer, 97.8335));
        });
  }
};

double usdFrom(const base::Result<converter::RatesPtr>& rates) {
  return rates ? (**rates).Rates.at(models::kUSD).Rate : 0;
}

// Which answers of the bank are kept: final ones only, by the clock the
// provider was given; a later run answers them with the bank gone.
TEST(StoredRatesTest, FinalAnswersAreKeptAndAnsweredWithoutTheBank) {
  struct Case {
    const char* name;
    Date requested;
    Date document;
    TimePoint now;
    bool kept;
  };
  const Case cases[] = {
      {"the day's own document", utcDay(2024, 11, 9), utcDay(2024, 11, 9), moscowNoon(2024, 11, 9), true},
      {"a Sunday, asked on Monday", utcDay(2024, 11, 10), utcDay(2024, 11, 9), moscowNoon(2024, 11, 11),
       true},
      {"a Sunday, asked that Sunday", utcDay(2024, 11, 10), utcDay(2024, 11, 9), moscowNoon(2024, 11, 10),
       false},
      {"tomorrow, before the bank's evening", utcDay(2024, 11, 12), utcDay(2024, 11, 9),
       moscowNoon(2024, 11, 11), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogLines log;
    const fs::path file = dir.path() / "rates.sqlite3";
    FakeBank bank;
    *bank.answer = c.document;
    {
      StoredRates rates(std::make_shared<Store>(options(file, log)), bank.Provider(), [&] { return c.now; });
      EXPECT_EQ(usdFrom(rates.FetchRates({}, c.requested)), 97.8335);
    }
    // The next run, with the bank gone.
    bank.answer->reset();
    StoredRates rates(std::make_shared<Store>(options(file, log)), bank.Provider(), [&] { return c.now; });
    const auto again = rates.FetchRates({}, c.requested);
    EXPECT_EQ(again.has_value(), c.kept);
    EXPECT_EQ(bank.calls->load(), c.kept ? 1 : 2);
    if (c.kept) {
      EXPECT_EQ((**again).Date, c.document);
    }
    EXPECT_EQ(log.Count(), 0U);
  }
}

TEST(StoredRatesTest, AnAnswerBecomesFinalWhenTheClockPassesTheDay) {
  TempDir dir;
  LogLines log;
  FakeBank bank;
  *bank.answer = utcDay(2024, 11, 9);
  TimePoint now = moscowNoon(2024, 11, 10);
  StoredRates rates(std::make_shared<Store>(options(dir.path() / "rates.sqlite3", log)), bank.Provider(),
                    [&] { return now; });
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  EXPECT_EQ(bank.calls->load(), 2);
  now += 24h;
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  EXPECT_EQ(bank.calls->load(), 3);
}

TEST(StoredRatesTest, WithoutTheBankADayNotStoredIsSaidSo) {
  TempDir dir;
  LogLines log;
  auto store = std::make_shared<Store>(options(dir.path() / "rates.sqlite3", log));
  ASSERT_TRUE(store->Save({}, utcDay(2024, 11, 10), document(utcDay(2024, 11, 9), 97.8335)));
  StoredRates offline(store, nullptr, [] { return moscowNoon(2024, 11, 20); });
  EXPECT_EQ(usdFrom(offline.FetchRates({}, utcDay(2024, 11, 10))), 97.8335);
  const auto missing = offline.FetchRates({}, utcDay(2024, 11, 11));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotStored));
  EXPECT_NE(missing.error().Message().find("11.11.2024"), std::string::npos);
  EXPECT_EQ(log.Count(), 0U);
}

// A store that cannot be used (here its folder is a file) changes nothing
// but one line in the log: every answer comes from the bank, and a bank
// failure is the bank's.
TEST(StoredRatesTest, AnUnusableStoreLeavesTheBanksAnswersAsTheyAre) {
  TempDir dir;
  LogLines log;
  std::ofstream(dir.path() / "Zentora") << "not a folder";
  FakeBank bank;
  *bank.answer = utcDay(2024, 11, 9);
  StoredRates rates(std::make_shared<Store>(options(dir.path() / "Zentora" / "rates.sqlite3", log)),
                    bank.Provider(), [] { return moscowNoon(2024, 11, 20); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(usdFrom(rates.FetchRates({}, utcDay(2024, 11, 9))), 97.8335);
  }
  EXPECT_EQ(bank.calls->load(), 3);
  bank.answer->reset();
  const auto failed = rates.FetchRates({}, utcDay(2024, 11, 9));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "connection refused");
  EXPECT_EQ(log.Count(), 1U);
}

}  // namespace
}  // namespace zentora::store
