// zentora-cli history as a user runs it: the real program in a process of its
// own against the local stand-in for the bank, whose dynamic service answers
// from the bank's real daily documents (15.03.2022 and 09.11.2024).
#include "cli/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/testing/bank_server.h"
#include "cli/options.h"
#include "cli/testing/run_cli.h"
#include "models/date.h"
#include "store/testing/store_testing.h"

namespace zentora::cli {
namespace {

using app::testing::BankServer;
using testing::Outcome;
using testing::RunCLI;

TEST(HistoryAddressTest, DynamicServiceBesideTheDailyOne) {
  struct Case {
    const char* bankURL;
    const char* dynamicURL;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/scripts/XML_daily.asp", "http://127.0.0.1:8080/scripts/XML_dynamic.asp"},
      {"https://mirror.example/cbr/", "https://mirror.example/cbr/XML_dynamic.asp"},
      {"https://mirror.example", "https://mirror.example/XML_dynamic.asp"},
      {"https://mirror.example/daily", "https://mirror.example/XML_dynamic.asp"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bankURL);
    EXPECT_EQ(detail::dynamicURLBeside(c.bankURL), c.dynamicURL);
  }
}

class HistoryTest : public ::testing::Test {
 protected:
  // The rate store is left alone: each run asks the local bank.
  std::vector<std::string> withBank(std::vector<std::string> args) {
    args.insert(args.begin(), {"--no-store", "--bank-url", bank_.ServiceURL()});
    return args;
  }
  BankServer bank_;
};

TEST_F(HistoryTest, RecordsOfAPeriodInOneRequest) {
  const Outcome o = RunCLI(withBank({"history", "usd", "15.03.2022", "30.11.2024"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Дата        Номинал      Курс  Изменение\n"
            "15.03.2022        1  115,1963\n"
            "09.11.2024        1   97,8335   -17,3628\n");
  EXPECT_EQ(o.err, "");
  // The daily document of the first day names the id; one request for the period.
  EXPECT_EQ(bank_.Queries(), std::vector<std::string>{"15/03/2022"});
  EXPECT_EQ(bank_.DynamicQueries(),
            (std::vector<BankServer::DynamicQuery>{{"15/03/2022", "30/11/2024", "R01235"}}));
}

TEST_F(HistoryTest, TheFirstLineChangesFromTheRateInForceBeforeThePeriod) {
  // 16.03.2022 has no document of its own: the rate of 15.03.2022 was in force.
  const Outcome o = RunCLI(withBank({"history", "JPY", "16.03.2022", "10.11.2024"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Дата        Номинал     Курс  Изменение\n"
            "09.11.2024      100  63,8808   -35,5678\n");
}

TEST_F(HistoryTest, EveryDayCarriesTheLastRate) {
  const Outcome o = RunCLI(withBank({"history", "JPY", "08.11.2024", "12.11.2024", "--every-day", "--csv"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "day,effective_date,carried,nominal,value,change\r\n"
            "2024-11-08,2022-03-15,да,100,99.4486,0.0000\r\n"
            "2024-11-09,2024-11-09,нет,100,63.8808,-35.5678\r\n"
            "2024-11-10,2024-11-09,да,100,63.8808,0.0000\r\n"
            "2024-11-11,2024-11-09,да,100,63.8808,0.0000\r\n"
            "2024-11-12,2024-11-09,да,100,63.8808,0.0000\r\n");
}

TEST_F(HistoryTest, APeriodWithoutANewRateSaysWhichOneHeld) {
  const Outcome o = RunCLI(withBank({"history", "EUR", "01.01.2023", "31.12.2023", "--json"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "[]\n");
  EXPECT_EQ(
      o.err,
      "zentora-cli: С 01.01.2023 по 31.12.2023 ЦБ РФ не устанавливал новых курсов EUR; действовал курс от 15.03.2022: "
      "127,2343\n");
}

TEST_F(HistoryTest, RefusalsAndFailures) {
  const std::string tomorrow = (models::Date::Now().StartOfDay() + std::chrono::hours(36)).Day().Dotted();
  struct Case {
    const char* name;
    BankServer::Mode mode;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error, after the program's name
    bool asksBank;
  };
  const Case cases[] = {
      {"FROM after TO",
       BankServer::Mode::kDocuments,
       {"history", "USD", "30.11.2024", "15.03.2022"},
       1,
       "Начало периода 30.11.2024 позже его конца 15.03.2022",
       false},
      {"a TO to come",
       BankServer::Mode::kDocuments,
       {"history", "USD", "15.03.2022", tomorrow},
       1,
       "Конец периода " + tomorrow + " ещё не наступил",
       false},
      {"before the bank's first day",
       BankServer::Mode::kDocuments,
       {"history", "USD", "01.01.1991", "15.03.2022"},
       1,
       "ЦБ РФ устанавливает курсы с 01.07.1992",
       false},
      {"a malformed date",
       BankServer::Mode::kDocuments,
       {"history", "USD", "1.3.22", "15.03.2022"},
       2,
       "Неверная дата «1.3.22»: ",
       false},
      {"a day that does not exist",
       BankServer::Mode::kDocuments,
       {"history", "USD", "15.03.2022", "2024-02-30"},
       2,
       "Неверная дата «2024-02-30»: дня 30.02.2024 не существует\n",
       false},
      {"a code that is no code",
       BankServer::Mode::kDocuments,
       {"history", "US", "15.03.2022", "30.11.2024"},
       1,
       "Неверный код валюты «US»",
       false},
      {"a code the document does not list",
       BankServer::Mode::kDocuments,
       {"history", "XAU", "15.03.2022", "30.11.2024"},
       1,
       "ЦБ РФ не публиковал курс XAU на 15.03.2022. Валюты с курсами на эту дату: zentora-cli "
       "currencies 15.03.2022\n",
       true},
      {"a broken daily document",
       BankServer::Mode::kBrokenDocument,
       {"history", "USD", "15.03.2022", "30.11.2024"},
       1,
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже.\n",
       true},
      {"a broken period",
       BankServer::Mode::kBrokenPeriod,
       {"history", "USD", "15.03.2022", "30.11.2024"},
       1,
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже.\n",
       true},
      {"no answer",
       BankServer::Mode::kNotFound,
       {"history", "USD", "15.03.2022", "30.11.2024"},
       1,
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.\n",
       true},
      {"a word missing",
       BankServer::Mode::kDocuments,
       {"history", "USD", "15.03.2022"},
       2,
       "Команде history нужны ",
       false},
      {"--every-day elsewhere",
       BankServer::Mode::kDocuments,
       {"rate", "USD", "15.03.2022", "--every-day"},
       2,
       "Параметр --every-day относится только к history",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bank_.SetMode(c.mode);
    const std::size_t asked = bank_.Queries().size();
    const Outcome o = RunCLI(withBank(c.args));
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("zentora-cli: " + c.err)) << o.err;
    EXPECT_EQ(bank_.Queries().size() > asked, c.asksBank);
  }
}

// With the rate store (in a folder of the test's own), a period asked once is
// answered again without the network.
TEST_F(HistoryTest, AStoredPeriodIsAnsweredOffline) {
  const store::testing::TempDir home;
  const std::vector<std::string> environment = {"XDG_CACHE_HOME=" + home.path().string(),
                                                "LOCALAPPDATA=" + home.path().string()};
  const std::vector<std::string> args = {"history", "USD", "15.03.2022", "30.11.2024", "--json"};
  std::vector<std::string> fromBank = args;
  fromBank.insert(fromBank.begin(), {"--bank-url", bank_.ServiceURL()});
  const Outcome first = RunCLI(fromBank, environment);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, R"([{"date":"2022-03-15","nominal":1,"value":"115.1963","change":null},)"
                       R"({"date":"2024-11-09","nominal":1,"value":"97.8335","change":"-17.3628"}])"
                       "\n");
  const std::size_t asked = bank_.Queries().size() + bank_.DynamicQueries().size();

  // The answers of a bank address other than the bank's own are kept for
  // that address alone: the store of the bank's own rates is never made.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Zentora" / "rates.sqlite3"));
  std::vector<std::string> offline = fromBank;
  offline.insert(offline.begin(), "--offline");
  const Outcome again = RunCLI(offline, environment);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  // Nor do they answer for the bank's own address.
  std::vector<std::string> official = args;
  official.insert(official.begin(), "--offline");
  EXPECT_EQ(RunCLI(official, environment).status, 1);

  // A period beginning before the stored one was never fetched: said so,
  // with how to fetch it.
  const Outcome other =
      RunCLI({"--offline", "--bank-url", bank_.ServiceURL(), "history", "USD", "14.03.2022", "30.11.2024"},
             environment);
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err,
            "zentora-cli: Курсы за этот период сохранены не полностью, а загрузка из сети отключена\n"
            "zentora-cli: Чтобы получить их из ЦБ РФ и сохранить, запустите команду без --offline.\n");
  EXPECT_EQ(bank_.Queries().size() + bank_.DynamicQueries().size(), asked);
}

// A stored period answers any day and any shorter period inside it, with
// the network off, as the bank would have.
TEST_F(HistoryTest, DaysAndShorterPeriodsInsideAStoredPeriodAreAnsweredOffline) {
  const store::testing::TempDir home;
  const std::vector<std::string> environment = {"XDG_CACHE_HOME=" + home.path().string(),
                                                "LOCALAPPDATA=" + home.path().string()};
  const std::vector<std::string> bank = {"--bank-url", bank_.ServiceURL()};
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), bank.begin(), bank.end());
    return RunCLI(args, environment);
  };
  ASSERT_EQ(run({"history", "USD", "01.11.2024", "30.11.2024"}).status, 0);
  const std::size_t asked = bank_.Queries().size() + bank_.DynamicQueries().size();

  const Outcome day = run({"--offline", "rate", "USD", "22.11.2024"});
  EXPECT_EQ(day.status, 0) << day.err;
  EXPECT_EQ(day.out, "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n");
  const Outcome inside = run({"--offline", "history", "USD", "05.11.2024", "20.11.2024", "--json"});
  EXPECT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.out, R"([{"date":"2024-11-09","nominal":1,"value":"97.8335","change":"-17.3628"}])"
                        "\n");
  // A currency whose period is not kept is not, nor is the whole table.
  const Outcome euro = run({"--offline", "rate", "EUR", "22.11.2024"});
  EXPECT_EQ(euro.status, 1);
  EXPECT_TRUE(euro.err.starts_with("zentora-cli: Курс на эту дату не сохранён")) << euro.err;
  EXPECT_EQ(run({"--offline", "currencies", "22.11.2024"}).status, 1);
  EXPECT_EQ(bank_.Queries().size() + bank_.DynamicQueries().size(), asked);
}

TEST_F(HistoryTest, OutputThatCannotBeWrittenExitsOne) {
  using testing::DeadEnd;
  using testing::RunCLIInto;
  for (const DeadEnd deadEnd : {DeadEnd::kFullDisk, DeadEnd::kClosedPipe}) {
    for (const char* format : {"--csv", "--json", "--verbose"}) {
      SCOPED_TRACE(format);
      const Outcome o = RunCLIInto(
          deadEnd, withBank({"history", "USD", "15.03.2022", "30.11.2024", "--every-day", format}));
      EXPECT_EQ(o.status, 1);
      // A table longer than the stream's buffer fails while it is written:
      // the system's reason is told all the same.
      EXPECT_TRUE(o.err.starts_with("zentora-cli: Не удалось вывести результат: ")) << o.err;
    }
  }
}

TEST_F(HistoryTest, VerboseNamesTheCause) {
  bank_.SetMode(BankServer::Mode::kBrokenPeriod);
  const Outcome o = RunCLI(withBank({"--verbose", "history", "USD", "15.03.2022", "30.11.2024"}));
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("  подробности: failed to parse CBR XML rate history"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace zentora::cli
