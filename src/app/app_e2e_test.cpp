// The service as the program wires it, against a local stand-in for the bank
// that serves the bank's real documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/testing/value_of.h"
#include "app/app.h"
#include "app/testing/bank_server.h"
#include "app/wiring.h"
#include "converter/money.h"
#include "http/test_servers.h"
#include "models/date.h"

namespace zentora::app {
namespace {

using testing::BankServer;

// Returns the day that many calendar days from now as DD.MM.YYYY. The extra 12 hours aim at
// midday: for 1 the sum is midnight plus 36 hours, noon tomorrow. A clock change of an hour then
// moves the result to 11:00 or 13:00 and not into a neighbouring day.
std::string dayAfterToday(int days) {
  const models::Date today = models::Date::Now().StartOfDay();
  return (today + std::chrono::hours(24 * days + 12)).Day().Dotted();
}

// Stands in for the wait between attempts. It returns success at once, so the next attempt goes
// ahead and a test of a failing bank takes no real seconds.
base::Status noPause(const base::Context&, std::chrono::milliseconds) {
  return base::Ok();
}

// Gives each test its own bank and a service already started against it. Rates cached and queries
// recorded in one test are therefore not seen by the next, and the tests can compare the full list
// of queries.
class AppEndToEndTest : public ::testing::Test {
 protected:
  // Reads the address from bank_, which is already built because it is declared first. Startup
  // must come before the first call, since an app that has not been started answers with an error.
  AppEndToEndTest() : service_(NewService(ServiceOptions{.bankURL = bank_.ServiceURL()})) {
    service_.app->Startup(base::Context::Background());
  }

  App& app() { return *service_.app; }

  // Must stay declared above service_: members are built in this order and destroyed in reverse,
  // so the bank is there when its address is read and outlives the service that talks to it.
  BankServer bank_;
  Service service_;
};

TEST_F(AppEndToEndTest, DayWithItsOwnDocument) {
  // The fields are the amount, the currency, the day and the reference day, where an empty last
  // one asks for no comparison. 1234.56 × 97.8335 = 120781.32576, which is rounded to kopecks as
  // 120781.33.
  const ConvertResponse r = app().Convert({1234.56, "USD", "09.11.2024", ""});
  // Compares the whole record. Members not named here, such as those of the reference and the
  // listed quote, must keep their default values, so a stray value in one of them fails the test
  // too.
  EXPECT_EQ(r, (ConvertResponse{
                   .Success = true,
                   .Result = "120 781,33 руб. ($1 234,56 по курсу 97,8335)",
                   .Error = "",
                   .SourceAmount = 1234.56,
                   .TargetAmountRUB = 120781.33,
                   .Rate = 97.8335,
                   .Currency = "USD",
                   .CurrencySymbol = "$",
                   .RequestedDate = "09.11.2024",
                   .ActualDate = "09.11.2024",
                   .DatedResult = "120 781,33 руб. ($1 234,56 по курсу ЦБ РФ 97,8335 на 09.11.2024)",
                   .Rubles = "120781,33",
                   .RateText = "97,8335",
               }));
  // The bank is asked with slashes, day first, while the app's own dates use dots. One entry means
  // that one conversion took one request.
  EXPECT_EQ(bank_.Queries(), std::vector<std::string>{"09/11/2024"});

  // The other currency of the same document comes from the cache.
  const RateResponse eur = app().GetRate("EUR", "09.11.2024");
  EXPECT_EQ(eur, (RateResponse{.Success = true, .Rate = 105.451, .ActualDate = "09.11.2024", .Error = ""}));
  // Still one query after two calls: what is cached is the document of the day with its
  // currencies, not just the dollar's rate.
  EXPECT_EQ(bank_.Queries().size(), 1u);
}

TEST_F(AppEndToEndTest, SundayIsAnsweredBySaturdaysDocument) {
  // The code is given in lower case and must be accepted as EUR. 10.11.2024 is a Sunday, and the
  // bank answers with the document dated the day before.
  const ConvertResponse r = app().Convert({100, "eur", "10.11.2024", ""});
  ASSERT_TRUE(r.Success) << r.Error;
  // The two dates must stay apart: the requested one repeats the user's day, the actual one is
  // taken from the document that supplied the rate.
  EXPECT_EQ(r.RequestedDate, "10.11.2024");
  EXPECT_EQ(r.ActualDate, "09.11.2024");
  EXPECT_EQ(r.Rate, 105.451);
  // The rate is written with four decimals, so 105.451 becomes 105,4510. The short line carries no
  // date, while DatedResult names the document's day and not the Sunday asked for.
  EXPECT_EQ(r.Result, "10 545,10 руб. (€100,00 по курсу 105,4510)");
  EXPECT_EQ(r.DatedResult, "10 545,10 руб. (€100,00 по курсу ЦБ РФ 105,4510 на 09.11.2024)");
  // A single request for the Sunday itself. The step back to Saturday is the bank's answer, not a
  // second request by the program for an earlier day.
  EXPECT_EQ(bank_.Queries(), std::vector<std::string>{"10/11/2024"});
}

TEST_F(AppEndToEndTest, ReferenceDates) {
  {
    // With the same day on both sides the two rates and amounts are equal, so the difference is
    // exactly zero, and HasReference is what tells this from a missing comparison.
    const ConvertResponse r = app().Convert({1234.56, "USD", "09.11.2024", "09.11.2024"});
    EXPECT_TRUE(r.HasReference);
    EXPECT_EQ(r.RefRate, r.Rate);
    EXPECT_EQ(r.RefDiffRUB, 0);
    EXPECT_EQ(r.RefActualDate, "09.11.2024");
    EXPECT_EQ(r.RefError, "");
  }
  {
    // The main day is again the Sunday, so its rate is 97.8335 from Saturday's document. The
    // reference day has a document of its own.
    const ConvertResponse r = app().Convert({1234.56, "USD", "10.11.2024", "15.03.2022"});
    EXPECT_TRUE(r.HasReference);
    EXPECT_EQ(r.RefRate, 115.1963);
    // 1234.56 × 115.1963 = 142216.744128, rounded to 142216.74.
    EXPECT_EQ(r.RefAmountRUB, 142216.74);
    // The main amount minus the reference, so it is negative when the currency was dearer on the
    // reference day. It is taken from the rounded amounts: 120781.33 − 142216.74 = −21435.41,
    // where the unrounded products would give −21435.42.
    EXPECT_EQ(r.RefDiffRUB, -21435.41);
    EXPECT_EQ(r.RefRequestedDate, "15.03.2022");
    EXPECT_EQ(r.RefActualDate, "15.03.2022");
  }
  {
    // A bad reference day must not spoil the conversion itself. Success and the result stay as
    // without a reference, and the complaint goes to RefError instead of Error.
    const std::string future = dayAfterToday(2);
    const ConvertResponse r = app().Convert({1234.56, "USD", "09.11.2024", future});
    EXPECT_TRUE(r.Success);
    EXPECT_EQ(r.TargetAmountRUB, 120781.33);
    EXPECT_EQ(r.Result, "120 781,33 руб. ($1 234,56 по курсу 97,8335)");
    EXPECT_FALSE(r.HasReference);
    EXPECT_EQ(r.RefRequestedDate, future);
    EXPECT_EQ(r.RefError, "Дата не может быть в будущем");
    EXPECT_EQ(r.RefRate, 0);
  }
}

TEST_F(AppEndToEndTest, EveryUserMessageFromARealCause) {
  const std::string tomorrow = dayAfterToday(1);
  struct Case {
    BankServer::Mode mode;
    double amount;
    std::string currency, date, message;
  };
  // The rows with a faulty mode ask a valid question of a failing bank. The rows with kDocuments
  // have a bank that could answer, so their message must come from the check of the input. The
  // amounts lie on either side of the accepted range: 0 and 0.001 fall below the least amount of
  // 0,01, and 1e13 is too large.
  const Case cases[] = {
      {BankServer::Mode::kEmptyDocument, 100, "USD", "09.11.2024",
       "ЦБ РФ не публиковал курсы на выбранную дату"},
      {BankServer::Mode::kBrokenDocument, 100, "USD", "09.11.2024",
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      // A document dated after the day asked for.
      {BankServer::Mode::kNewest, 100, "USD", "08.11.2024",
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {BankServer::Mode::kDollarOnly, 100, "EUR", "09.11.2024",
       "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
      {BankServer::Mode::kNotFound, 100, "USD", "09.11.2024",
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      {BankServer::Mode::kDocuments, 0, "USD", "09.11.2024", "Сумма должна быть положительным числом"},
      {BankServer::Mode::kDocuments, 0.001, "USD", "09.11.2024", "Сумма должна быть не меньше 0,01"},
      {BankServer::Mode::kDocuments, 1e13, "USD", "09.11.2024", "Сумма слишком велика"},
      {BankServer::Mode::kDocuments, 100, "USD", tomorrow, "Дата не может быть в будущем"},
      {BankServer::Mode::kDocuments, 100, "GB1", "09.11.2024", "Неподдерживаемая валюта: GB1"},
      {BankServer::Mode::kDocuments, 100, "USD", "9.11.2024",
       "Неверный формат даты: 9.11.2024. Используйте формат ДД.ММ.ГГГГ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh service each time, so that no cached rate hides the bank.
    Service service = NewService(ServiceOptions{.bankURL = bank_.ServiceURL(), .pause = noPause});
    service.app->Startup(base::Context::Background());
    // The mode has to be set before the call, as it decides what the bank serves for it. The bank
    // is shared by the rows, so each row sets its own.
    bank_.SetMode(c.mode);
    // A refused conversion carries the message and nothing else: the whole record is compared, so
    // the currency, the amount and the dates must be left at their defaults.
    EXPECT_EQ(service.app->Convert({c.amount, c.currency, c.date, ""}), ConvertResponse{.Error = c.message});
  }
}

// The same fault gets the same words for the dollar, a currency the window
// did not know before (the yuan) and a period: one table of messages.
TEST_F(AppEndToEndTest, OneFaultOneMessageForEveryCurrencyAndPeriods) {
  struct Case {
    BankServer::Mode mode;
    std::string message;
  };
  const Case cases[] = {
      {BankServer::Mode::kBrokenDocument, "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {BankServer::Mode::kNotFound, "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      // An answer too large to read, as the window's service has always told it.
      {BankServer::Mode::kTooLarge, "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      {BankServer::Mode::kEmptyDocument, "ЦБ РФ не публиковал курсы на выбранную дату"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The lower-case code must take the same path as the upper-case one and end in the same words.
    for (const char* code : {"USD", "CNY", "cny"}) {
      SCOPED_TRACE(code);
      Service service = NewService(ServiceOptions{.bankURL = bank_.ServiceURL(), .pause = noPause});
      service.app->Startup(base::Context::Background());
      bank_.SetMode(c.mode);
      EXPECT_EQ(service.app->GetRate(code, "09.11.2024").Error, c.message);
      // Asked of the same service right after GetRate failed, so the earlier failure must not
      // change what the second call reports.
      EXPECT_EQ(service.app->Convert({100, code, "09.11.2024", ""}).Error, c.message);
    }
    if (c.mode == BankServer::Mode::kEmptyDocument) {
      continue;  // an empty period is no fault: a period without new rates
    }
    // Here the provider is called directly, without the app, so no Startup is needed. The address
    // of the dynamic service is given, since periods are read from there.
    Service service = NewService(ServiceOptions{
        .bankURL = bank_.ServiceURL(), .dynamicURL = bank_.DynamicServiceURL(), .pause = noPause});
    bank_.SetMode(c.mode);
    const auto local = [](int d) { return models::Date::StartOf({2024, 11, d}, models::Zone::kLocal); };
    const auto history = service.provider->FetchHistory(
        {}, models::HistoryQuery{.ID = "R01375", .From = local(1), .To = local(9)});
    ASSERT_FALSE(history);
    // The provider's error comes without the converter's ErrFetchFailed, so the test adds it in
    // front. Both errors stay wrapped, and UserMessage can still tell a broken answer from a
    // failed connection. The period option must not change the words for these faults.
    EXPECT_EQ(
        UserMessage(base::Errorf("%w: %w", converter::ErrFetchFailed, history.error()), {.period = true}),
        c.message);
  }
  // A currency the day's document does not list: named with the day.
  Service service = NewService(ServiceOptions{.bankURL = bank_.ServiceURL(), .pause = noPause});
  service.app->Startup(base::Context::Background());
  bank_.SetMode(BankServer::Mode::kDollarOnly);
  EXPECT_EQ(service.app->GetRate("EUR", "09.11.2024").Error,
            "ЦБ РФ не публиковал курс этой валюты на выбранную дату");
  // For the yuan the message names the code, the day and a command that lists what is available,
  // while the euro above keeps its own shorter text. Both come from the same missing entry.
  EXPECT_EQ(
      service.app->GetRate("CNY", "09.11.2024").Error,
      "ЦБ РФ не публиковал курс CNY на 09.11.2024. Валюты с курсами на эту дату: zentora-cli currencies "
      "09.11.2024");
  // The list still succeeds on a document with one currency: the missing entry is a fault of the
  // rate asked for, not of the document.
  EXPECT_EQ(service.app->GetCurrencies("09.11.2024").Currencies.size(), 1U);
}

// Any currency of the day's document through the window's calls: the rate
// per one unit, the quote as published, the result line as the command line
// writes it, and the day's list in the bank's order.
TEST_F(AppEndToEndTest, EveryListedCurrencyThroughTheWindowsCalls) {
  Service service = NewService(ServiceOptions{.bankURL = bank_.ServiceURL(), .pause = noPause});
  service.app->Startup(base::Context::Background());
  // The page's way in: a method name and its arguments as a JSON array of strings. Sunday is asked
  // for, and the date in the answer is that of Saturday's document.
  auto list = service.app->CallJSON("GetCurrencies", R"(["10.11.2024"])");
  ASSERT_TRUE(list) << list.error().Message();
  const auto listed = nlohmann::ordered_json::parse(*list);
  EXPECT_EQ(listed["success"], true);
  EXPECT_EQ(listed["date"], "09.11.2024");
  EXPECT_EQ(listed["error"], "");
  // An ASSERT, because the lookups below index into this list and would have nothing to read in an
  // empty one.
  ASSERT_GT(listed["currencies"].size(), 40U);
  std::vector<std::string> codes;
  for (const auto& c : listed["currencies"]) {
    codes.push_back(c["code"].get<std::string>());
  }
  EXPECT_NE(std::find(codes.begin(), codes.end(), "USD"), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "EUR"), codes.end());
  // The codes were collected in the order of the list, so a position found among them is also the
  // position of that currency's record.
  const auto jpy = std::find(codes.begin(), codes.end(), "JPY") - codes.begin();
  const auto& yen = listed["currencies"][static_cast<std::size_t>(jpy)];
  EXPECT_EQ(yen["nominal"], 100);
  EXPECT_EQ(yen["name"], "Японских иен");

  const RateResponse rate = service.app->GetRate("jpy", "10.11.2024");
  ASSERT_TRUE(rate.Success) << rate.Error;
  ASSERT_TRUE(rate.Listed.has_value());
  const ListedQuote& quote = base::testing::ValueOf(rate.Listed);
  EXPECT_EQ(quote.Nominal, 100);
  // The quote keeps the published text for 100 yen, while Rate beside it is the rate for one.
  EXPECT_EQ(quote.Value.Text(), yen["value"].get<std::string>());
  EXPECT_EQ(rate.ActualDate, "09.11.2024");

  // With the yen at 63,8808 for 100, one yen is 0.638808 roubles and 10000 yen make 6388.08.
  // Multiplying by the quoted value without dividing by the nominal would give a hundred times as
  // much.
  const ConvertResponse r = service.app->Convert({10000, "JPY", "10.11.2024", "09.11.2024"});
  ASSERT_TRUE(r.Success) << r.Error;
  // The yen has no sign here, so its code takes the place of one and is written after the amount,
  // where the dollar's sign stands before it.
  EXPECT_EQ(r.CurrencySymbol, "JPY");
  EXPECT_EQ(r.Rate, rate.Rate);
  EXPECT_EQ(r.Result, converter::FormatNumber(r.TargetAmountRUB, 2) + " руб. (10 000,00 JPY по курсу " +
                          yen["value"].get<std::string>() + " за 100 JPY)");
  // The copies name the Saturday's document that the Sunday took.
  EXPECT_EQ(r.DatedResult, converter::FormatNumber(r.TargetAmountRUB, 2) +
                               " руб. (10 000,00 JPY по курсу ЦБ РФ " + yen["value"].get<std::string>() +
                               " за 100 JPY на 09.11.2024)");
  EXPECT_EQ(r.RateText, yen["value"].get<std::string>() + " за 100 JPY");
  // The same amount without separators between the thousands, 6388,08 and not 6 388,08.
  EXPECT_EQ(r.Rubles, converter::FormatNumber(r.TargetAmountRUB, 2, converter::Grouping::kPlain));
  EXPECT_TRUE(r.HasReference);
  // Sunday the 10th and Saturday the 9th are answered by the same document, so the amounts on both
  // sides are equal.
  EXPECT_EQ(r.RefDiffRUB, 0);
  const auto json = ToJSON(r);
  EXPECT_EQ(json["nominal"], 100);
  EXPECT_EQ(json["refValue"], yen["value"]);
  // The dollar's records stay as they were: no quote members.
  EXPECT_FALSE(ToJSON(service.app->GetRate("USD", "10.11.2024")).contains("nominal"));
}

TEST(AppEndToEndDownTest, BankDown) {
  std::string url;
  {
    // The server lives just for this block. Its address is kept after it has stopped, so the
    // service calls a place where nothing answers.
    BankServer gone;
    url = gone.ServiceURL();
  }
  // Declared before the service because its pause callback holds a reference to this vector. The
  // waits double, 1 s and then 2 s, and none follows the last attempt, so three attempts leave two
  // entries.
  std::vector<std::chrono::milliseconds> pauses;
  Service service = NewService(ServiceOptions{
      .bankURL = url,
      .pause =
          [&](const base::Context&, std::chrono::milliseconds d) {
            // Notes the wait instead of sitting through it. Returning success lets the next
            // attempt start.
            pauses.push_back(d);
            return base::Ok();
          },
  });
  service.app->Startup(base::Context::Background());
  EXPECT_EQ(service.app->GetRate("USD", "09.11.2024"),
            RateResponse{.Error = "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."});
  // Three attempts were made.
  EXPECT_EQ(pauses,
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));
}

TEST(AppEndToEndStartTest, CallsBeforeStartupReachNoBank) {
  BankServer bank;
  Service service = NewService(ServiceOptions{.bankURL = bank.ServiceURL()});
  EXPECT_EQ(service.app->Convert({100, "USD", "09.11.2024", ""}),
            ConvertResponse{.Error = "Приложение не инициализировано"});
  EXPECT_EQ(service.app->GetRate("USD", "09.11.2024"),
            RateResponse{.Error = "Приложение не инициализировано"});
  // Both calls above were refused before any request was sent. The refusal is not remembered
  // either: after Startup the same service answers the same question.
  EXPECT_TRUE(bank.Queries().empty());
  service.app->Startup(base::Context::Background());
  EXPECT_TRUE(service.app->GetRate("USD", "09.11.2024").Success);
}

// The stand-in's dynamic service, read by the program's own download and
// reader: what a history command gets from it.
TEST(BankServerDynamicTest, PeriodsFromTheRealDocuments) {
  BankServer bank;
  // The tests below go straight to the provider, so the app inside the service is left without
  // Startup.
  Service service = NewService(
      ServiceOptions{.bankURL = bank.ServiceURL(), .dynamicURL = bank.DynamicServiceURL(), .pause = noPause});
  const auto day = [](int y, int m, int d) { return models::Date::StartOf({y, m, d}, models::Zone::kLocal); };
  // A rate flattened to text, so that a mismatch in the nominal, the value or the value per unit
  // shows up by comparing plain rows.
  struct Row {
    std::string date;
    std::int64_t nominal;
    std::string value;
    std::string unitRate;  // empty: none
    bool operator==(const Row&) const = default;
  };
  struct Case {
    std::string name;
    BankServer::Mode mode;
    models::HistoryQuery query;
    std::vector<Row> rows;
    std::string error;  // empty: success
  };
  // Both ends of a period count: the one from 09.11.2024 to 09.11.2024 still gives a row. There
  // 63,8808 for 100 makes 0,638808 per unit. No rates in the period, an unknown id and an empty
  // answer are successes with no rows, unlike a broken or refused answer.
  const Case cases[] = {
      {"both documents, an old one without VunitRate",
       BankServer::Mode::kDocuments,
       {"R01235", day(2022, 1, 1), day(2024, 12, 31)},
       {{"15.03.2022", 1, "115,1963", ""}, {"09.11.2024", 1, "97,8335", "97,8335"}},
       ""},
      {"a nominal of 100",
       BankServer::Mode::kDocuments,
       {"R01820", day(2024, 11, 9), day(2024, 11, 9)},
       {{"09.11.2024", 100, "63,8808", "0,638808"}},
       ""},
      {"a period without a document",
       BankServer::Mode::kDocuments,
       {"R01235", day(2023, 1, 1), day(2023, 12, 31)},
       {},
       ""},
      {"an id no document lists",
       BankServer::Mode::kDocuments,
       {"R99999", day(2022, 1, 1), day(2024, 12, 31)},
       {},
       ""},
      {"an empty answer",
       BankServer::Mode::kEmptyDocument,
       {"R01235", day(2022, 1, 1), day(2024, 12, 31)},
       {},
       ""},
      {"a broken answer",
       BankServer::Mode::kBrokenDocument,
       {"R01235", day(2022, 1, 1), day(2024, 12, 31)},
       {},
       "failed to parse CBR XML rate history"},
      {"a broken answer, the daily documents whole",
       BankServer::Mode::kBrokenPeriod,
       {"R01235", day(2022, 1, 1), day(2024, 12, 31)},
       {},
       "failed to parse CBR XML rate history"},
      {"not found",
       BankServer::Mode::kNotFound,
       {"R01235", day(2022, 1, 1), day(2024, 12, 31)},
       {},
       "failed to fetch rate history from CBR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One bank and one provider serve all the rows. Several rows ask the same period of the dollar
    // and expect different outcomes, so an answer kept from an earlier row would fail a later one.
    bank.SetMode(c.mode);
    const auto history = service.provider->FetchHistory(base::Context::Background(), c.query);
    if (!c.error.empty()) {
      ASSERT_FALSE(history);
      // Just the start is compared, since the cause may follow it. A failed result has no history
      // to read, hence the jump to the next row.
      EXPECT_TRUE(history.error().Message().starts_with(c.error)) << history.error().Message();
      continue;
    }
    ASSERT_TRUE(history) << history.error().Message();
    std::vector<Row> rows;
    for (const models::DatedRate& r : history->Rates) {
      // A record may lack the value per unit. It is then written as an empty text and not worked
      // out from the value and the nominal.
      rows.push_back(
          {r.Date.Day().Dotted(), r.Nominal, r.Value.Text(), r.VunitRate ? r.VunitRate->Text() : ""});
    }
    EXPECT_EQ(rows, c.rows);
  }
  const auto queries = bank.DynamicQueries();
  // As many requests as rows: neither the broken answers nor the refused one led to a further
  // request.
  ASSERT_EQ(queries.size(), std::size(cases));
  // Index 1 is the row with the nominal of 100, so a new row put above it moves this index. A
  // period of one day is sent with the same day at both ends.
  EXPECT_EQ(queries[1], (BankServer::DynamicQuery{"09/11/2024", "09/11/2024", "R01820"}));
}

}  // namespace
}  // namespace zentora::app
