// App::History and the page's GetHistory: one currency's rates over a period,
// every calendar day with the rate in force, against a bank of made-up
// records, and as the program wires it against the local stand-in for the
// bank with the rate store.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/testing/bank_server.h"
#include "app/testing/dated_rate.h"
#include "app/wiring.h"
#include "cache/lru.h"
#include "store/testing/store_testing.h"

namespace zentora::app {
namespace {

using models::CivilDay;
using namespace std::chrono_literals;

// Short name for the tables below: the day, the nominal and the published value as text.
constexpr auto rate = testing::DatedRateOf;

// A bank of one currency: the daily document of a day lists it under the
// bank's id at the rate in force that day (dated by that rate's day, as the
// bank dates its documents); the dynamic service answers the records within
// the period asked and keeps each period asked. Either can be told to fail.
class PeriodBank {
 public:
  // The records must be given in ascending order of day: the daily lookup keeps the last one that
  // fits, and the period answer returns them in the order given.
  PeriodBank(models::Currency currency, std::vector<models::DatedRate> records)
      : currency_(std::move(currency)), records_(std::move(records)) {}

  // Affects periods alone; the daily documents go on being served. Call it before the app makes
  // requests, since the mutex guards the list of periods and not this error.
  void FailPeriodsWith(base::Error err) { periodFailure_ = std::move(err); }

  // Returns a copy made under the lock, so the caller can read it while requests are still being
  // recorded.
  std::vector<std::string> Periods() const {
    std::lock_guard lock(mu_);
    return periods_;
  }

  // Both functions hold a pointer to this bank, so it must outlive the provider and the converter
  // and app built on it. The tests declare the bank before the app for that reason.
  std::shared_ptr<converter::RateProvider> Provider() {
    return std::make_shared<converter::FetchRatesFunc>(
        [this](const base::Context&, const models::Date& date) -> base::Result<converter::RatesPtr> {
          const models::DatedRate* inForce = nullptr;
          for (const models::DatedRate& r : records_) {
            // There is no early exit, so the last record not after the asked day wins. With
            // records of 06.04 and 09.04, the 8th gets the one of the 6th.
            if (r.Date.Day() <= date.Day()) {
              inForce = &r;
            }
          }
          // Before the first record there is no rate in force, and the daily request fails instead
          // of returning an empty document.
          if (inForce == nullptr) {
            return base::Fail(base::Error::Plain("no document"));
          }
          auto doc = std::make_shared<models::RatesDocument>();
          // Dated by the record and not by the day asked, which is how the app can tell that a
          // rate was carried over.
          doc->Date = models::Date::StartOf(inForce->Date.Day(), date.zone());
          // The id is the same whichever currency the bank was given, so a test of another
          // currency also sees its periods asked under R01820.
          doc->Rates.push_back(models::ListedRate{.ID = "R01820",
                                                  .NumCode = "392",
                                                  .Currency = currency_,
                                                  .Name = "Валюта",
                                                  .Nominal = inForce->Nominal,
                                                  .Value = inForce->Value,
                                                  .VunitRate = std::nullopt});
          return converter::RatesPtr(std::move(doc));
        },
        [this](const base::Context& ctx,
               const models::HistoryQuery& query) -> base::Result<models::RateHistory> {
          {
            std::lock_guard lock(mu_);
            // Noted before the checks below, so a period that is cancelled or fails still counts
            // as asked.
            periods_.push_back(query.ID + " " + query.From.Day().Dotted() + "–" + query.To.Day().Dotted());
          }
          if (ctx.Done()) {
            // The context's own error says why it ended; ErrCanceled fills in if it gives none.
            return base::Fail(ctx.Err().value_or(base::ErrCanceled));
          }
          if (periodFailure_) {
            return base::Fail(*periodFailure_);
          }
          models::RateHistory history{.ID = query.ID, .From = query.From, .To = query.To, .Rates = {}};
          for (const models::DatedRate& r : records_) {
            // Both ends are included, so two periods sharing a day would both return its record.
            if (r.Date.Day() >= query.From.Day() && r.Date.Day() <= query.To.Day()) {
              history.Rates.push_back(r);
            }
          }
          return history;
        });
  }

 private:
  models::Currency currency_;
  std::vector<models::DatedRate> records_;
  // Empty while the dynamic service works; once set, each period is answered with this error.
  std::optional<base::Error> periodFailure_;
  // Mutable so that the const Periods can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> periods_;
};

// Starts an app on the bank, with a new converter and a new cache for each call, so cases do not
// share rates. The context given to Startup is the handle by which a test can cancel later calls,
// as GetHistory takes none of its own.
std::unique_ptr<App> startedApp(PeriodBank& bank, const base::Context& ctx = base::Context::Background()) {
  auto app = NewApp(
      std::make_shared<converter::Converter>(bank.Provider(), std::make_shared<cache::LRUCache>(100, 24h)));
  app->Startup(ctx);
  return app;
}

// "07.04.2024 <06.04.2024 100 60,9432 0,609432": the day, the day its rate
// took effect when carried, nominal, value, value per unit.
std::vector<std::string> texts(const HistoryResponse& r) {
  std::vector<std::string> out;
  for (const HistoryDay& d : r.Days) {
    // Checked for each day that passes through here: the flag must agree with the dates, being set
    // exactly when the rate took effect on another day.
    EXPECT_EQ(d.Carried, d.EffectiveDate != d.Date) << d.Date;
    // The effective day is written just for a carried rate, and a missing value per unit shows as
    // a dash.
    out.push_back(d.Date + (d.Carried ? " <" + d.EffectiveDate : "") + " " + std::to_string(d.Nominal) + " " +
                  d.Value.Text() + " " + (d.UnitValue ? d.UnitValue->Text() : "-"));
  }
  return out;
}

TEST(AppHistoryTest, EveryDayOfThePeriodWithTheRateInForce) {
  struct Case {
    const char* name;
    const char* currency;  // as asked
    // What the bank lists, kept apart from the code as asked so that a row can ask in lower case.
    models::Currency listed;
    std::vector<models::DatedRate> records;
    const char* from;
    const char* to;
    std::vector<std::string> days;
  };
  // The gaps between the days are the point: 7 and 8 April and the days from 29 December to 10
  // January have no record and must be filled from the one before.
  const std::vector<models::DatedRate> yen = {
      rate({2024, 4, 6}, 100, "60,9432"), rate({2024, 4, 9}, 100, "61,1020"),
      rate({2024, 12, 28}, 100, "65,5183"), rate({2025, 1, 11}, 100, "64,1200")};
  // The value per unit is the value divided by that day's nominal, exact and without trailing
  // zeros: 61,1020 / 100 = 0,61102 and 73,8513 / 10000 = 0,00738513. When the first day has no
  // record, the period's answer lacks the rate to carry, and the daily document of that day
  // supplies it.
  const Case cases[] = {
      {"a weekend: Saturday's rate holds on Sunday and Monday",
       "jpy",
       models::Currency("JPY"),
       yen,
       "06.04.2024",
       "09.04.2024",
       {"06.04.2024 100 60,9432 0,609432", "07.04.2024 <06.04.2024 100 60,9432 0,609432",
        "08.04.2024 <06.04.2024 100 60,9432 0,609432", "09.04.2024 100 61,1020 0,61102"}},
      {"a period starting on a Sunday takes the rate from before it",
       "JPY",
       models::Currency("JPY"),
       yen,
       "07.04.2024",
       "07.04.2024",
       {"07.04.2024 <06.04.2024 100 60,9432 0,609432"}},
      {"the New Year holidays: the rate of 28 December holds until 11 January",
       "JPY",
       models::Currency("JPY"),
       yen,
       "31.12.2024",
       "11.01.2025",
       {"31.12.2024 <28.12.2024 100 65,5183 0,655183", "01.01.2025 <28.12.2024 100 65,5183 0,655183",
        "02.01.2025 <28.12.2024 100 65,5183 0,655183", "03.01.2025 <28.12.2024 100 65,5183 0,655183",
        "04.01.2025 <28.12.2024 100 65,5183 0,655183", "05.01.2025 <28.12.2024 100 65,5183 0,655183",
        "06.01.2025 <28.12.2024 100 65,5183 0,655183", "07.01.2025 <28.12.2024 100 65,5183 0,655183",
        "08.01.2025 <28.12.2024 100 65,5183 0,655183", "09.01.2025 <28.12.2024 100 65,5183 0,655183",
        "10.01.2025 <28.12.2024 100 65,5183 0,655183", "11.01.2025 100 64,1200 0,6412"}},
      {"a change of nominal: each day's unit value from its own nominal",
       "UZS",
       models::Currency("UZS"),
       {rate({2023, 12, 27}, 1000, "8,3290"), rate({2023, 12, 28}, 10000, "73,8513")},
       "27.12.2023",
       "29.12.2023",
       {"27.12.2023 1000 8,3290 0,008329", "28.12.2023 10000 73,8513 0,00738513",
        "29.12.2023 <28.12.2023 10000 73,8513 0,00738513"}},
  };
  // A new bank and app for each row, so no cached document of one row can answer another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeriodBank bank(c.listed, c.records);
    const auto app = startedApp(bank);
    const HistoryResponse r = app->GetHistory(c.currency, c.from, c.to);
    ASSERT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.From, c.from);
    EXPECT_EQ(r.To, c.to);
    EXPECT_EQ(texts(r), c.days);
  }
}

// The record as the page receives it: every member, in order, exact
// decimal-comma texts.
TEST(AppHistoryTest, ThePagesCallAnswersTheRecordAsJSON) {
  PeriodBank bank(models::Currency("JPY"),
                  {rate({2024, 4, 6}, 100, "60,9432"), rate({2024, 4, 9}, 100, "61,1020")});
  const auto app = startedApp(bank);
  auto answer = app->CallJSON("GetHistory", R"(["jpy", "07.04.2024", "09.04.2024"])");
  ASSERT_TRUE(answer) << answer.error().Message();
  // Compared as text and not as parsed JSON, so the order of the members and the form of the
  // numbers are fixed too. The code asked as "jpy" comes back as "JPY", while the values stay
  // strings to keep every digit.
  EXPECT_EQ(*answer,
            R"({"success":true,"error":"","currency":"JPY","from":"07.04.2024","to":"09.04.2024","days":[)"
            R"({"date":"07.04.2024","effectiveDate":"06.04.2024","carried":true,"nominal":100,)"
            R"("value":"60,9432","unitValue":"0,609432"},)"
            R"({"date":"08.04.2024","effectiveDate":"06.04.2024","carried":true,"nominal":100,)"
            R"("value":"60,9432","unitValue":"0,609432"},)"
            R"({"date":"09.04.2024","effectiveDate":"09.04.2024","carried":false,"nominal":100,)"
            R"("value":"61,1020","unitValue":"0,61102"}]})");

  // A period that runs backwards is still an answered call: the record says success false, repeats
  // what was asked and has an empty list of days.
  auto refused = app->CallJSON("GetHistory", R"(["JPY", "09.04.2024", "07.04.2024"])");
  ASSERT_TRUE(refused);
  EXPECT_EQ(
      *refused,
      R"({"success":false,"error":"Начало периода 09.04.2024 позже его конца 07.04.2024: сначала )"
      R"(укажите более раннюю дату","currency":"JPY","from":"09.04.2024","to":"07.04.2024","days":[]})");

  // Here the call itself is malformed, with an argument missing, a number or an array in place of
  // a string. That fails CallJSON instead of producing a record.
  for (const char* args : {R"(["JPY", "07.04.2024"])", R"(["JPY", "07.04.2024", 9042024])",
                           R"([["JPY"], "07.04.2024", "09.04.2024"])"}) {
    EXPECT_FALSE(app->CallJSON("GetHistory", args)) << args;
  }
}

// A period longer than one request is asked for in pieces that meet without
// a gap or an overlap, and its days run on across the seam.
TEST(AppHistoryTest, ALongPeriodIsAskedForInPieces) {
  // The records of 1 and 2 July 2010 lie on the two sides of the seam, so a piece that began a day
  // late would lose one and a shared day would fetch one twice.
  PeriodBank bank(models::Currency("JPY"),
                  {rate({2000, 7, 1}, 1, "28,2000"), rate({2010, 7, 1}, 100, "34,4400"),
                   rate({2010, 7, 2}, 100, "34,6100"), rate({2012, 12, 29}, 100, "35,7000")});
  const auto app = startedApp(bank);
  const HistoryResponse r = app->GetHistory("JPY", "01.07.2000", "31.12.2012");
  ASSERT_TRUE(r.Success) << r.Error;
  // The first piece runs ten years to the same date, and the next begins on the day after it.
  EXPECT_EQ(bank.Periods(),
            (std::vector<std::string>{"R01820 01.07.2000–01.07.2010", "R01820 02.07.2010–31.12.2012"}));
  const std::vector<std::string> days = texts(r);
  // From 01.07.2000 to 01.07.2010 there are 3652 days, with the leap days of 2004 and 2008.
  // Another 914 lead to 31.12.2012, and counting both ends gives 4567.
  ASSERT_EQ(days.size(), 4567U);  // every calendar day of the twelve and a half years
  EXPECT_EQ(days.front(), "01.07.2000 1 28,2000 28,2");
  // The last day before the first change: a rate set almost ten years earlier is still carried.
  EXPECT_EQ(days[3651], "30.06.2010 <01.07.2000 1 28,2000 28,2");
  EXPECT_EQ(days[3652], "01.07.2010 100 34,4400 0,3444");
  // The first day of the second piece, with its own rate and not the one carried over from the
  // first.
  EXPECT_EQ(days[3653], "02.07.2010 100 34,6100 0,3461");
  EXPECT_EQ(days.back(), "31.12.2012 <29.12.2012 100 35,7000 0,357");
}

TEST(AppHistoryTest, RefusalsAndFailuresAreRecordsWithTheUsersWords) {
  // 36 hours after midnight is noon tomorrow, so a clock change cannot turn it into today or the
  // day after.
  const std::string tomorrow = (models::Date::Now().StartOfDay() + 36h).Day().Dotted();
  struct Case {
    const char* name;
    std::string currency;
    std::string from;
    std::string to;
    bool bankFails;
    std::string error;  // the start of the message
    // Counts requests for periods. Zero shows that the call was refused or had failed before the
    // dynamic service was reached; lookups of the daily document are not counted.
    std::size_t periodsAsked;
  };
  // The rows show the order of the work. A bad date, order, range or code is refused first. The
  // daily document of the first day is read next, so XAU and 01.04.2024, a day before the bank's
  // first record, fail there with no period asked. Only the last row reaches the dynamic service.
  const Case cases[] = {
      {"a malformed first day", "JPY", "1.04.2024", "09.04.2024", false,
       "Неверная дата начала периода «1.04.2024»: ", 0},
      {"a malformed last day", "JPY", "06.04.2024", "31.04.2024", false,
       "Неверная дата конца периода «31.04.2024»: ", 0},
      {"an empty day", "JPY", "", "09.04.2024", false, "Неверная дата начала периода «»: ", 0},
      {"the first day after the last", "JPY", "09.04.2024", "06.04.2024", false,
       "Начало периода 09.04.2024 позже его конца 06.04.2024: сначала укажите более раннюю дату", 0},
      {"a last day to come", "JPY", "06.04.2024", tomorrow, false,
       "Конец периода " + tomorrow + " ещё не наступил", 0},
      {"before the bank's first day", "JPY", "30.06.1992", "09.04.2024", false,
       "ЦБ РФ устанавливает курсы с 01.07.1992, а период начинается 30.06.1992", 0},
      {"a code that is no code", "J1Y", "06.04.2024", "09.04.2024", false, "Неподдерживаемая валюта: J1Y", 0},
      {"a code the bank does not list", "XAU", "06.04.2024", "09.04.2024", false,
       "ЦБ РФ не публиковал курс XAU на 06.04.2024. Валюты с курсами на эту дату: zentora-cli currencies "
       "06.04.2024",
       0},
      {"a period before any document", "JPY", "01.04.2024", "09.04.2024", false,
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.", 0},
      {"the dynamic service failing", "JPY", "06.04.2024", "09.04.2024", true,
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeriodBank bank(models::Currency("JPY"), {rate({2024, 4, 6}, 100, "60,9432")});
    if (c.bankFails) {
      bank.FailPeriodsWith(base::Error::Plain("connection refused"));
    }
    const auto app = startedApp(bank);
    // History and not GetHistory, because it returns the cause beside the record that the page
    // would get.
    const App::HistoryOutcome got = app->History(c.currency, c.from, c.to);
    EXPECT_FALSE(got.response.Success);
    // The start is enough, as a malformed date is followed by further words on what is wrong with
    // it.
    EXPECT_TRUE(got.response.Error.starts_with(c.error)) << got.response.Error;
    EXPECT_TRUE(got.response.Days.empty());
    // The dates are repeated as they were typed, even when they are malformed or empty.
    EXPECT_EQ(got.response.From, c.from);
    EXPECT_EQ(got.response.To, c.to);
    EXPECT_EQ(bank.Periods().size(), c.periodsAsked);
    // A failure of the bank keeps its cause, for the command line's --verbose.
    EXPECT_EQ(got.cause.has_value(),
              c.bankFails || c.error.starts_with("Не удалось") || c.error.starts_with("ЦБ РФ не публиковал"));
  }
}

TEST(AppHistoryTest, ACancelledCallEndsWithoutAnAnswer) {
  PeriodBank bank(models::Currency("JPY"), {rate({2024, 4, 6}, 100, "60,9432")});
  const auto [ctx, cancel] = base::WithCancel({});
  const auto app = startedApp(bank, ctx);
  // Cancelled after Startup and before the call, so the app must go on watching the context it was
  // started with.
  cancel();
  const HistoryResponse r = app->GetHistory("JPY", "06.04.2024", "09.04.2024");
  EXPECT_FALSE(r.Success);
  EXPECT_TRUE(r.Days.empty());
  // The wording is left open; what matters is that the record is a failure with some message and
  // no days.
  EXPECT_FALSE(r.Error.empty());
}

TEST(AppHistoryTest, CallsBeforeStartupReachNoBank) {
  PeriodBank bank(models::Currency("JPY"), {rate({2024, 4, 6}, 100, "60,9432")});
  // Built by hand and not with startedApp, which would call Startup.
  const auto app = NewApp(
      std::make_shared<converter::Converter>(bank.Provider(), std::make_shared<cache::LRUCache>(100, 24h)));
  // Even this refusal repeats the currency and the period as asked, unlike a refused conversion,
  // which carries the message alone.
  EXPECT_EQ(app->GetHistory("JPY", "06.04.2024", "09.04.2024"),
            (HistoryResponse{.Error = "Приложение не инициализировано",
                             .Currency = "JPY",
                             .From = "06.04.2024",
                             .To = "09.04.2024"}));
  EXPECT_TRUE(bank.Periods().empty());
}

// As the window wires it: the local bank's real documents and the periods
// added to it, one request for the document of the first day and one for the
// period; once stored, the period answers with the bank stopped.
TEST(AppHistoryTest, AStoredPeriodAnswersWithTheBankStopped) {
  // Declared first so that the directory is still there while the services below use the store
  // file in it.
  const store::testing::TempDir dir;
  // Held in an optional so that the test can stop the bank halfway by emptying it.
  std::optional<testing::BankServer> bank(std::in_place);
  bank->AddRecords("R01820", {rate({2024, 11, 12}, 100, "64,0010"), rate({2024, 11, 13}, 100, "64,5529")});
  // Copied out now because the second run needs the address after the bank is gone.
  const std::string url = bank->ServiceURL();
  // Builds a new service on each call and drops it at the end, so nothing held in memory passes
  // from one run to the next. What the second run knows must come from the store file that both
  // use.
  const auto run = [&] {
    Service service = NewService(ServiceOptions{
        .bankURL = url,
        .pause = [](const base::Context&, std::chrono::milliseconds) { return base::Ok(); },
        .useStore = true,
        .storePath = dir.path() / "rates.sqlite3",
    });
    service.app->Startup(base::Context::Background());
    return service.app->GetHistory("JPY", "10.11.2024", "14.11.2024");
  };
  const HistoryResponse first = run();
  ASSERT_TRUE(first.Success) << first.Error;
  // The 10th is a Sunday and takes Saturday's rate from the daily document, which also covers the
  // 11th. The 12th and 13th have the added records, and the 14th carries that of the 13th.
  EXPECT_EQ(texts(first),
            (std::vector<std::string>{"10.11.2024 <09.11.2024 100 63,8808 0,638808",
                                      "11.11.2024 <09.11.2024 100 63,8808 0,638808",
                                      "12.11.2024 100 64,0010 0,64001", "13.11.2024 100 64,5529 0,645529",
                                      "14.11.2024 <13.11.2024 100 64,5529 0,645529"}));
  // The period went to the dynamic service beside the daily one.
  EXPECT_EQ(bank->Queries(), std::vector<std::string>{"10/11/2024"});
  // The whole period went out as a single request, under the yen's id.
  EXPECT_EQ(bank->DynamicQueries(),
            (std::vector<testing::BankServer::DynamicQuery>{{"10/11/2024", "14/11/2024", "R01820"}}));

  // From here on a request to the bank would fail and turn the answer into an error.
  bank.reset();
  // Equal as a whole record, carried days included. The 14th has no record of its own, so the
  // store must also let the app know that the period was already asked for that far.
  EXPECT_EQ(run(), first);
}

}  // namespace
}  // namespace zentora::app
