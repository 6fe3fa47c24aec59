// The rate store as the programs wire it: the service against a local
// stand-in for the bank, the store in a temporary folder.
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>

#include "app/testing/bank_server.h"
#include "store/testing/store_testing.h"

namespace zentora::app {
namespace {

using namespace std::chrono_literals;
using store::testing::TempDir;
using testing::BankServer;
using TimePoint = std::chrono::system_clock::time_point;

// Noon in Moscow (09:00 UTC) of a day.
TimePoint moscowNoon(int y, int m, int d) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + 9h;
}

const RateResponse kUSD9{.Success = true, .Rate = 97.8335, .ActualDate = "09.11.2024", .Error = ""};
const std::string kBankDown = "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.";

// A run of a program with the store in `file`, its bank at `url`.
struct ProgramRun {
  ProgramRun(const std::string& url, const std::filesystem::path& file,
             TimePoint now = moscowNoon(2025, 1, 10), bool offline = false)
      : service(NewService(ServiceOptions{
            .bankURL = url,
            .pause = [](const base::Context&, std::chrono::milliseconds) { return base::Ok(); },
            .useStore = true,
            .storePath = file,
            .offline = offline,
            .now = [now] { return now; },
        })) {
    service.app->Startup(base::Context::Background());
  }
  RateResponse Rate(std::string_view date) { return service.app->GetRate("USD", date); }
  Service service;
};

TEST(StoreWiringTest, ADayOnceFetchedIsAnsweredWithTheBankStopped) {
  TempDir dir;
  const auto file = dir.path() / "Zentora" / "rates.sqlite3";
  std::optional<BankServer> bank(std::in_place);
  const std::string url = bank->ServiceURL();
  {
    ProgramRun first(url, file);
    EXPECT_EQ(first.Rate("09.11.2024"), kUSD9);
    EXPECT_EQ(first.Rate("10.11.2024"), kUSD9);
    EXPECT_EQ(bank->Queries(), (std::vector<std::string>{"09/11/2024", "10/11/2024"}));
  }
  bank.reset();
  ProgramRun later(url, file);
  EXPECT_EQ(later.Rate("09.11.2024"), kUSD9);
  EXPECT_EQ(later.Rate("10.11.2024"), kUSD9);
  EXPECT_EQ(later.service.app->GetRate("EUR", "10.11.2024").Rate, 105.451);
  // A day never fetched still needs the bank.
  EXPECT_EQ(later.Rate("11.11.2024").Error, kBankDown);
}

// An answer the bank may still replace stays out of the store: the next run
// asks the bank again.
TEST(StoreWiringTest, OnlyFinalAnswersAreStored) {
  struct Case {
    const char* name;
    TimePoint now;
    bool stored;
  };
  const Case cases[] = {
      {"asked on the day itself, answered with an earlier document", moscowNoon(2024, 11, 12), false},
      {"asked after the day", moscowNoon(2024, 11, 13), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "rates.sqlite3";
    BankServer bank;
    {
      ProgramRun first(bank.ServiceURL(), file, c.now);
      EXPECT_EQ(first.Rate("12.11.2024"),
                (RateResponse{.Success = true, .Rate = 97.8335, .ActualDate = "09.11.2024", .Error = ""}));
    }
    ProgramRun second(bank.ServiceURL(), file, c.now);
    EXPECT_TRUE(second.Rate("12.11.2024").Success);
    EXPECT_EQ(bank.Queries().size(), c.stored ? 1U : 2U);
  }
}

// Offline: the store alone; a day not stored is said to be so, and the bank
// is never asked.
TEST(StoreWiringTest, OfflineAnswersFromTheStoreAlone) {
  TempDir dir;
  const auto file = dir.path() / "rates.sqlite3";
  BankServer bank;
  ProgramRun(bank.ServiceURL(), file).Rate("09.11.2024");
  ProgramRun offline(bank.ServiceURL(), file, moscowNoon(2025, 1, 10), true);
  EXPECT_EQ(offline.Rate("09.11.2024"), kUSD9);
  EXPECT_EQ(offline.Rate("15.03.2022").Error, "Курс на эту дату не сохранён, а загрузка из сети отключена");
  EXPECT_EQ(bank.Queries(), std::vector<std::string>{"09/11/2024"});
}

// A store that cannot be used leaves the program as it is without one, with
// one line in the log for the whole run.
TEST(StoreWiringTest, AnUnusableStoreIsOneLogLineAndNothingElse) {
  TempDir dir;
  std::ofstream(dir.path() / "Zentora") << "a file where the folder should be";
  BankServer bank;
  ::testing::internal::CaptureStderr();
  {
    ProgramRun run(bank.ServiceURL(), dir.path() / "Zentora" / "rates.sqlite3");
    EXPECT_EQ(run.Rate("09.11.2024"), kUSD9);
    EXPECT_EQ(run.Rate("15.03.2022").Rate, 115.1963);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("хранилище курсов не используется"), std::string::npos) << log;
  EXPECT_EQ(bank.Queries().size(), 2U);
}

// The command line's whole documents go into the store the rates use: a
// document kept whole answers the window's rates too, its codes are offered
// for completion, and offline it is answered without the bank.
TEST(StoreWiringTest, WholeDocumentsShareTheStoreWithTheRates) {
  TempDir dir;
  const auto file = dir.path() / "Zentora" / "rates.sqlite3";
  BankServer bank;
  const models::Date sunday = models::Date::StartOf({2024, 11, 10}, models::Zone::kLocal);
  {
    ProgramRun run(bank.ServiceURL(), file);
    EXPECT_TRUE(run.service.storedCodes({}).empty());
    const auto got = run.service.provider->FetchRates({}, sunday);
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<std::string> codes;
    codes.reserve((*got)->Rates.size());
    for (const models::ListedRate& rate : (*got)->Rates) {
      codes.push_back(rate.Currency.String());
    }
    EXPECT_EQ(run.service.storedCodes({}), codes);
    EXPECT_EQ(run.Rate("10.11.2024"), kUSD9);
  }
  ProgramRun offline(bank.ServiceURL(), file, moscowNoon(2025, 1, 10), true);
  const auto kept = offline.service.provider->FetchRates({}, sunday);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ((*kept)->Date.Day(), (models::CivilDay{2024, 11, 9}));
  EXPECT_GT((*kept)->Rates.size(), 40U);
  const auto missing =
      offline.service.provider->FetchRates({}, models::Date::StartOf({2022, 3, 15}, models::Zone::kLocal));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(store::ErrNotStored));
  EXPECT_EQ(bank.Queries(), std::vector<std::string>{"10/11/2024"});
}

// Without the store the completion has nothing to offer, and the documents
// are the bank's.
TEST(StoreWiringTest, WithoutTheStoreNoCodesAreKept) {
  BankServer bank;
  Service service = NewService(ServiceOptions{.bankURL = bank.ServiceURL()});
  ASSERT_TRUE(service.provider->FetchRates({}, models::Date::StartOf({2024, 11, 9}, models::Zone::kUTC)));
  EXPECT_TRUE(service.storedCodes({}).empty());
}

// The command line's whole documents come from the address the rates do.
TEST(ServiceWiringTest, WholeDocumentsFromTheConfiguredBank) {
  BankServer bank;
  Service service = NewService(ServiceOptions{.bankURL = bank.ServiceURL()});
  ASSERT_NE(service.provider, nullptr);
  auto got = service.provider->FetchRates({}, models::Date::StartOf({2024, 11, 10}, models::Zone::kUTC));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ((*got)->Date.Day(), (models::CivilDay{2024, 11, 9}));
  EXPECT_GT((*got)->Rates.size(), 40U);
  EXPECT_EQ(bank.Queries(), std::vector<std::string>{"10/11/2024"});
}

// Work that would wait for ever is given up when its owner goes, whether the
// owner ends or takes other work, and the owner waits until it has ended.
TEST(BackgroundWorkTest, GivenUpAndJoinedWhenItsOwnerGoesOrTakesOtherWork) {
  std::atomic<int> ended{0};
  const auto waitForTheEnd = [&](const base::Context& ctx) {
    ctx.Wait();
    EXPECT_TRUE(ctx.Err().has_value());
    ended.fetch_add(1);
  };
  {
    BackgroundWork work(waitForTheEnd);
    EXPECT_TRUE(work.Started());
    work = BackgroundWork(waitForTheEnd);
    EXPECT_EQ(ended.load(), 1);  // the first, before the second took its place
    BackgroundWork moved(std::move(work));
    EXPECT_TRUE(moved.Started());
  }
  EXPECT_EQ(ended.load(), 2);
  // Work that has ended on its own is only joined.
  {
    BackgroundWork quick([&](const base::Context&) { ended.fetch_add(1); });
  }
  EXPECT_EQ(ended.load(), 3);
  EXPECT_FALSE(BackgroundWork().Started());
}

}  // namespace
}  // namespace zentora::app
