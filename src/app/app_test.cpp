/*
 * Runs the app's operations against an in-memory bank and recorded star calls, and compares whole
 * response records, so a field filled by mistake fails a test as surely as a wrong one. The
 * fixture puts a real converter with its cache on top of the fake bank, which lets a test follow a
 * request from its raw text to the bank and back to the message or figure shown. Rates are given
 * only after Startup has stored a context, so most fixture tests begin with that call. The
 * remaining tests check date parsing, the choice of error message and the exact JSON text without
 * the fixture.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cache/lru.h"
#include "converter/money.h"
#include "converter/testing/documents.h"
#include "models/scoped_zone.h"
#include "parser/dynamic.h"
#include "parser/xml.h"
#include "store/store.h"
#include "telegram/telegram.h"

namespace zentora::app {
namespace {

using base::Context;
using models::CivilDay;
using models::Date;
using models::Zone;
using namespace std::chrono_literals;

// Aims at noon and not at midnight, so that a day of 23 or 25 hours cannot shift the answer to a
// neighbouring date. For days = 1 it adds 36 hours to today's midnight, which is 12:00 tomorrow,
// or 11:00 or 13:00 when the clocks change in between.
std::string dayAfterToday(int days) {
  const Date today = Date::Now().StartOfDay();
  return (today + std::chrono::hours(24 * days + 12)).Day().Dotted();
}

// A bank that publishes documents on some days and answers any other day with
// the latest earlier document, as the real one does. It records the contexts
// it was called with, and can be told to fail.
class FakeBank {
 public:
  // Each currency maps to its published value and the nominal that value is for, so {9000.1, 100}
  // means 9000.1 rubles for 100 units. Publishing the same day again replaces that day's whole
  // document.
  void Publish(CivilDay day, std::map<models::Currency, std::pair<double, std::int64_t>> rates) {
    std::lock_guard lock(mu_);
    days_[day] = std::move(rates);
  }
  // The failure stays in force for later calls, and it takes precedence over ReturnNothing and
  // over published days.
  void FailWith(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }
  // Makes the provider answer with success but a null document, a case the converter has to tell
  // apart from an error.
  void ReturnNothing() {
    std::lock_guard lock(mu_);
    returnNull_ = true;
  }
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<bool> DoneSeen() const {
    std::lock_guard lock(mu_);
    return doneSeen_;
  }

  // The returned provider keeps a plain pointer to this bank, so the bank must outlive every
  // converter and app built on it. Tests keep to this by declaring the bank before the app, which
  // is then destroyed first.
  std::shared_ptr<converter::RateProvider> Provider() {
    return std::make_shared<converter::FetchRatesFunc>(
        [this](const Context& ctx, const Date& date) { return fetch(ctx, date); });
  }

 private:
  // The call is counted and its context noted before anything can fail, so Calls and DoneSeen
  // include refused calls. An ended context is checked next, ahead of the configured failures, so
  // cancellation shows up even for a day that has a document.
  base::Result<converter::RatesPtr> fetch(const Context& ctx, const Date& date) {
    std::lock_guard lock(mu_);
    ++calls_;
    doneSeen_.push_back(ctx.Done());
    if (ctx.Done()) {
      return base::Fail(ctx.Err().value_or(base::ErrCanceled));
    }
    if (failure_) {
      return base::Fail(*failure_);
    }
    if (returnNull_) {
      return converter::RatesPtr();
    }
    // upper_bound finds the first day after the one asked for, and the step back gives the latest
    // day that is not after it. With documents on 15, 16, 20 and 22 March, asking for the 18th
    // finds the 20th and steps back to the 16th, while asking for the 20th finds the 22nd and
    // gives the 20th itself. If the result is begin(), there is nothing earlier to step back to,
    // which also covers a bank with no documents.
    auto it = days_.upper_bound(date.Day());
    if (it == days_.begin()) {
      return base::Fail(base::Error::Plain("no document"));
    }
    --it;
    std::vector<converter::testing::Published> rates;
    for (const auto& [currency, rate] : it->second) {
      rates.push_back({currency, rate.first, rate.second});
    }
    // The document carries its own day, not the requested one, in the zone of the request. That is
    // how ActualDate can differ from RequestedDate in the responses.
    return converter::testing::DocumentPtr(Date::StartOf(it->first, date.zone()), rates);
  }

  mutable std::mutex mu_;
  std::map<CivilDay, std::map<models::Currency, std::pair<double, std::int64_t>>> days_;
  std::optional<base::Error> failure_;
  bool returnNull_ = false;
  int calls_ = 0;
  std::vector<bool> doneSeen_;
};

// Notes what the star operations were given. The operations write under the mutex, but the tests
// read the fields without it, which relies on SendStar having finished its calls by the time it
// returns.
struct StarCalls {
  std::mutex mu;
  int configuredCalls = 0;
  int userIDCalls = 0;
  int sendCalls = 0;
  std::string sentUserID;
  std::string sentVersion;
  bool sentContextDone = false;
  bool userIDContextDone = false;
};

// Builds operations that record each call and then give the preset answer. The lambdas share
// ownership of the record and hold copies of the answers, so they stay valid after this function
// returns and give the same answer on every call. By default all three steps succeed.
StarOperations fakeStar(
    const std::shared_ptr<StarCalls>& calls, bool configured = true,
    base::Result<std::string> userID = std::string("3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
    base::Status sendResult = base::Ok()) {
  return StarOperations{
      .isStarConfigured =
          [calls, configured] {
            std::lock_guard lock(calls->mu);
            ++calls->configuredCalls;
            return configured;
          },
      .getUserID =
          [calls, userID](const Context& ctx) {
            std::lock_guard lock(calls->mu);
            ++calls->userIDCalls;
            calls->userIDContextDone = ctx.Done();
            return userID;
          },
      .sendStarFunc =
          [calls, sendResult](const Context& ctx, const std::string& id, const std::string& version) {
            std::lock_guard lock(calls->mu);
            ++calls->sendCalls;
            calls->sentUserID = id;
            calls->sentVersion = version;
            calls->sentContextDone = ctx.Done();
            return sendResult;
          },
  };
}

// The main figures of $1 234,56 on 15.03.2024, a day with its own document.
const ConvertResponse kDollarsOnTheFifteenth{
    .Success = true,
    .Result = "114 213,34 руб. ($1 234,56 по курсу 92,5134)",
    .SourceAmount = 1234.56,
    .TargetAmountRUB = 114213.34,
    .Rate = 92.5134,
    .Currency = "USD",
    .CurrencySymbol = "$",
    .RequestedDate = "15.03.2024",
    .ActualDate = "15.03.2024",
    .DatedResult = "114 213,34 руб. ($1 234,56 по курсу ЦБ РФ 92,5134 на 15.03.2024)",
    .Rubles = "114213,34",
    .RateText = "92,5134",
};

// Every test gets a new fixture, so the call counts start at zero and no rate is cached from
// another test. Members are destroyed in reverse order, so bank_ must stay declared before app_,
// whose provider points to it.
class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    // The gaps between the days are deliberate input for the tests: 17, 18, 19 and 21 March have
    // no document and fall back to an earlier one, and nothing precedes the 15th. Changing a rate
    // here changes the expected sums throughout the tests below.
    bank_.Publish({2024, 3, 15}, {{models::kUSD, {92.5134, 1}}, {models::kEUR, {100.2345, 1}}});
    bank_.Publish({2024, 3, 16}, {{models::kUSD, {90.5, 1}}, {models::kEUR, {99.0, 1}}});
    bank_.Publish({2024, 3, 20}, {{models::kUSD, {92.0, 1}}});  // no euro that day
    bank_.Publish({2024, 3, 22}, {{models::kUSD, {9000.1, 100}}, {models::kEUR, {98.7654, 1}}});
    app_ = NewApp(newConverter(), fakeStar(star_));
  }

  // Each call makes a new cache over the same bank, so apps built in one test do not share cached
  // rates.
  std::shared_ptr<converter::Converter> newConverter() {
    return std::make_shared<converter::Converter>(bank_.Provider(),
                                                  std::make_shared<cache::LRUCache>(100, 24h));
  }

  FakeBank bank_;
  std::shared_ptr<StarCalls> star_ = std::make_shared<StarCalls>();
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, CallsBeforeStartupAreRefused) {
  const ConvertResponse convert = app_->Convert({1234.56, "USD", "15.03.2024", "16.03.2024"});
  EXPECT_EQ(convert, ConvertResponse{.Error = "Приложение не инициализировано"});
  const RateResponse rate = app_->GetRate("USD", "15.03.2024");
  EXPECT_EQ(rate, RateResponse{.Error = "Приложение не инициализировано"});
  // The count shows that the refusal comes before the provider is reached. The successful call
  // after Startup then shows that an early refusal leaves no lasting mark on the app.
  EXPECT_EQ(bank_.Calls(), 0);

  app_->Startup(Context::Background());
  EXPECT_TRUE(app_->Convert({1234.56, "USD", "15.03.2024", ""}).Success);
}

TEST_F(AppTest, StartupKeepsTheFirstContext) {
  app_->Startup(Context::Background());
  auto [cancelled, cancel] = base::WithCancel(Context::Background());
  cancel();
  // Had this second context replaced the first, the bank would have seen an ended context and the
  // rate call would fail. The single false in DoneSeen shows that one call arrived, with the live
  // context.
  app_->Startup(cancelled);
  EXPECT_TRUE(app_->GetRate("USD", "15.03.2024").Success);
  EXPECT_EQ(bank_.DoneSeen(), std::vector<bool>{false});
}

TEST_F(AppTest, RacingStartupStoresOneOfTheContextsWhileCallsRun) {
  constexpr int kThreads = 6;
  std::vector<std::pair<Context, std::function<void()>>> contexts;
  contexts.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    contexts.push_back(base::WithCancel(Context::Background()));
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // Sized before the threads start, so each thread writes only its own element and needs no lock.
  std::vector<RateResponse> answers(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The threads spin until all have been created, which makes their Startup calls overlap as
      // much as possible. Each thread calls Startup before GetRate, so a context is already stored
      // by the time it asks, whichever thread won.
      while (!go.load()) {
      }
      app_->Startup(contexts[i].first);
      answers[i] = app_->GetRate("EUR", "16.03.2024");
    });
  }
  go = true;
  for (auto& t : threads) {
    t.join();
  }
  for (const auto& a : answers) {
    EXPECT_TRUE(a.Success) << a.Error;
  }
  // Whichever context was stored, it is one of those given: ending them all
  // ends the one the service uses.
  for (auto& c : contexts) {
    c.second();
  }
  // The date and currency differ from those the threads asked for, so their cached answer cannot
  // serve this call. The bank does have a dollar rate for 20 March, so the failure can only come
  // from the ended context.
  const RateResponse after = app_->GetRate("USD", "20.03.2024");
  EXPECT_FALSE(after.Success);
  EXPECT_EQ(after.Error, "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.");
}

TEST_F(AppTest, ConvertFillsTheMainFigures) {
  app_->Startup(Context::Background());
  // The code is accepted in lower case with spaces around it, and the response gives it back as
  // USD. The whole record is compared, so the reference fields must also stay at their defaults
  // when the reference date is empty.
  const ConvertResponse r = app_->Convert({1234.56, " usd ", "15.03.2024", ""});
  EXPECT_EQ(r, kDollarsOnTheFifteenth);

  // The amount is rounded to cents first; euros carry their own symbol.
  const ConvertResponse eur = app_->Convert({10.005, "eur", "15.03.2024", ""});
  // The order of rounding shows in the result: 10.01 * 100.2345 gives 1003.35, while the unrounded
  // 10.005 would give 1002.85.
  EXPECT_EQ(eur.SourceAmount, 10.01);
  EXPECT_EQ(eur.CurrencySymbol, "€");
  EXPECT_EQ(eur.Currency, "EUR");
  EXPECT_EQ(eur.TargetAmountRUB, 1003.35);  // 10.01 * 100.2345 = 1003.347345

  EXPECT_EQ(eur.Rubles, "1003,35");
  EXPECT_EQ(eur.RateText, "100,2345");

  // A nominal of 100 is divided out.
  const ConvertResponse nominal = app_->Convert({1, "USD", "22.03.2024", ""});
  // 9000.1 for 100 dollars is 90.001 for one. The rate keeps its third decimal, while the ruble
  // amount is rounded to cents, so 1 dollar gives 90.00.
  EXPECT_EQ(nominal.Rate, 90.001);
  EXPECT_EQ(nominal.TargetAmountRUB, 90.0);
  EXPECT_EQ(nominal.Rubles, "90,00");
}

TEST_F(AppTest, DayWithoutItsOwnDocumentUsesTheEarlierOne) {
  app_->Startup(Context::Background());
  const ConvertResponse r = app_->Convert({100, "USD", "18.03.2024", ""});
  ASSERT_TRUE(r.Success) << r.Error;
  EXPECT_EQ(r.RequestedDate, "18.03.2024");
  // The 18th falls back to the document of the 16th. The response keeps both dates, and the dated
  // text names the day the rate is really from.
  EXPECT_EQ(r.ActualDate, "16.03.2024");
  EXPECT_EQ(r.Rate, 90.5);
  EXPECT_EQ(r.DatedResult, "9 050,00 руб. ($100,00 по курсу ЦБ РФ 90,5000 на 16.03.2024)");

  const RateResponse rate = app_->GetRate("EUR", "17.03.2024");
  EXPECT_EQ(rate, (RateResponse{.Success = true, .Rate = 99.0, .ActualDate = "16.03.2024", .Error = ""}));
}

TEST_F(AppTest, ReferenceFigures) {
  app_->Startup(Context::Background());
  const std::string future = dayAfterToday(1);

  struct Case {
    std::string refDate;
    bool hasReference;
    double refRate, refAmount, refDiff;
    std::string refActual, refError;
  };
  // The difference is the main amount less the reference amount, taken between sums already
  // rounded to cents: for 17 March, 1234.56 * 90.5 = 111727.68, and 114213.34 - 111727.68 =
  // 2485.66. An empty date means no reference was asked for and gives no error. The date in 2000
  // precedes every published document, so the bank fails and the download message appears.
  const Case cases[] = {
      {"", false, 0, 0, 0, "", ""},
      {"15.03.2024", true, 92.5134, 114213.34, 0, "15.03.2024", ""},
      {"17.03.2024", true, 90.5, 111727.68, 2485.66, "16.03.2024", ""},
      {"22.03.2024", true, 90.001, 111111.63, 3101.71, "22.03.2024", ""},
      {future, false, 0, 0, 0, "", "Дата не может быть в будущем"},
      {"1.3.2024", false, 0, 0, 0, "", "Неверный формат референсной даты: 1.3.2024"},
      {" 15.03.2024", false, 0, 0, 0, "", "Неверный формат референсной даты:  15.03.2024"},
      {"01.01.2000", false, 0, 0, 0, "",
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refDate);
    const ConvertResponse r = app_->Convert({1234.56, "USD", "15.03.2024", c.refDate});
    // A failed reference must not harm the main conversion, so every row starts from the same
    // successful record and changes only the reference fields. RefRequestedDate repeats the text
    // as received, even when that text was refused.
    ConvertResponse want = kDollarsOnTheFifteenth;
    want.HasReference = c.hasReference;
    want.RefRate = c.refRate;
    want.RefAmountRUB = c.refAmount;
    want.RefDiffRUB = c.refDiff;
    want.RefRequestedDate = c.refDate;
    want.RefActualDate = c.refActual;
    want.RefError = c.refError;
    EXPECT_EQ(r, want);
  }

  // A reference date that gives more rubles makes the difference negative.
  const ConvertResponse lower = app_->Convert({1234.56, "USD", "17.03.2024", "15.03.2024"});
  EXPECT_EQ(lower.RefDiffRUB, -2485.66);
  // The reference conversion checks the amount again, from the raw amount.
  const ConvertResponse euro = app_->Convert({1234.56, "EUR", "15.03.2024", "20.03.2024"});
  EXPECT_TRUE(euro.Success);
  // The document of 20 March has no euro, so only the reference part fails and the main conversion
  // for the 15th still succeeds.
  EXPECT_EQ(euro.RefError, "ЦБ РФ не публиковал курс этой валюты на выбранную дату");
}

TEST_F(AppTest, InputTextsAreQuotedAsReceived) {
  app_->Startup(Context::Background());
  struct Case {
    std::string currency, date, message;
  };
  // Spaces around a valid code are accepted, but a refused code is quoted with its spaces, as "
  // gb1 " shows. Dates are not trimmed at all, so a leading space is enough to refuse one.
  // 31.02.2024 has the right shape but is no day of the calendar.
  const Case cases[] = {
      {"GB1", "15.03.2024", "Неподдерживаемая валюта: GB1"},
      {" gb1 ", "15.03.2024", "Неподдерживаемая валюта:  gb1 "},
      {"GBPX", "15.03.2024", "Неподдерживаемая валюта: GBPX"},
      {"", "15.03.2024", "Неподдерживаемая валюта: "},
      {"USD", "31.02.2024", "Неверный формат даты: 31.02.2024. Используйте формат ДД.ММ.ГГГГ"},
      {"USD", " 15.03.2024", "Неверный формат даты:  15.03.2024. Используйте формат ДД.ММ.ГГГГ"},
      {"USD", "", "Неверный формат даты: . Используйте формат ДД.ММ.ГГГГ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.currency + "|" + c.date);
    // The amount and the reference date are valid here, so the currency or the date alone causes
    // the refusal. A refused call fills nothing but Error, not even RequestedDate, and both
    // operations give the same text.
    EXPECT_EQ(app_->Convert({100, c.currency, c.date, "15.03.2024"}), ConvertResponse{.Error = c.message});
    EXPECT_EQ(app_->GetRate(c.currency, c.date), RateResponse{.Error = c.message});
  }
  EXPECT_EQ(bank_.Calls(), 0);
}

TEST_F(AppTest, ConverterFailuresBecomeUserMessages) {
  app_->Startup(Context::Background());
  const std::string tomorrow = dayAfterToday(1);
  struct Case {
    double amount;
    std::string currency, date, message;
  };
  // NaN needs its own row because every ordering comparison with it is false, so a plain test for
  // amount <= 0 would let it through. 0.004 is positive but rounds to zero cents, hence the
  // separate message. 1e12 dollars at 92.5134 come to about 9.25e13 rubles, which is where that
  // row goes over the limit.
  const Case cases[] = {
      {0, "USD", "15.03.2024", "Сумма должна быть положительным числом"},
      {-5, "USD", "15.03.2024", "Сумма должна быть положительным числом"},
      {std::nan(""), "USD", "15.03.2024", "Сумма должна быть положительным числом"},
      {0.004, "USD", "15.03.2024", "Сумма должна быть не меньше 0,01"},
      {1e13, "USD", "15.03.2024", "Сумма слишком велика"},
      {1e12, "USD", "15.03.2024", "Сумма слишком велика"},  // the ruble amount is too large
      {100, "USD", tomorrow, "Дата не может быть в будущем"},
      {100, "EUR", "20.03.2024", "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(app_->Convert({c.amount, c.currency, c.date, ""}), ConvertResponse{.Error = c.message});
  }
  EXPECT_EQ(app_->GetRate("USD", tomorrow), RateResponse{.Error = "Дата не может быть в будущем"});
  // The 21st falls back to the document of the 20th, which has no euro. The search stops there and
  // does not go on to the 16th, where a euro rate exists.
  EXPECT_EQ(app_->GetRate("EUR", "21.03.2024"),
            RateResponse{.Error = "ЦБ РФ не публиковал курс этой валюты на выбранную дату"});
}

TEST_F(AppTest, ProviderFailuresBecomeUserMessages) {
  app_->Startup(Context::Background());
  bank_.FailWith(base::Error::Plain("connection refused"));
  EXPECT_EQ(app_->GetRate("USD", "15.03.2024"),
            RateResponse{.Error = "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."});

  // Declared before the app that uses it, since the provider holds a pointer to this bank.
  FakeBank empty;
  empty.ReturnNothing();
  auto app = NewApp(
      std::make_shared<converter::Converter>(empty.Provider(), std::make_shared<cache::LRUCache>(100, 24h)),
      fakeStar(star_));
  app->Startup(Context::Background());
  // A null document that arrives without an error gets the general message and not the one about
  // the connection, because the download itself did not fail.
  EXPECT_EQ(app->Convert({100, "USD", "15.03.2024", ""}),
            ConvertResponse{.Error = "Произошла ошибка при выполнении операции. Попробуйте еще раз."});

  // A converter can be built without a provider, and the fault is reported only when a rate is
  // asked for. This differs from a null converter, which NewApp does not accept.
  auto noProvider =
      NewApp(std::make_shared<converter::Converter>(nullptr, std::make_shared<cache::LRUCache>(100, 24h)),
             fakeStar(star_));
  noProvider->Startup(Context::Background());
  EXPECT_EQ(noProvider->GetRate("USD", "15.03.2024"),
            RateResponse{.Error = "Ошибка конфигурации: источник курсов не настроен"});
}

TEST_F(AppTest, RublesNeedNoDownload) {
  app_->Startup(Context::Background());
  // The 17th has no document, yet ActualDate is the 17th and not the 16th: the ruble rate is 1 on
  // any day, so no document is looked up. The reference date in the conversion below works the
  // same way.
  EXPECT_EQ(app_->GetRate("rub", "17.03.2024"),
            (RateResponse{.Success = true, .Rate = 1, .ActualDate = "17.03.2024", .Error = ""}));
  const ConvertResponse r = app_->Convert({1234.56, "RUB", "17.03.2024", "16.03.2024"});
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.TargetAmountRUB, 1234.56);
  EXPECT_EQ(r.CurrencySymbol, "₽");
  EXPECT_EQ(r.RefDiffRUB, 0);
  EXPECT_EQ(r.RefActualDate, "16.03.2024");
  EXPECT_EQ(bank_.Calls(), 0);
}

// Which texts are days is models::ParseDotted's to decide; here, the zone and
// the message.
TEST(ParseDateTest, RefusalSaysWhatIsWrong) {
  for (const auto& [text, message] : {
           std::pair{"01.13.2024", "неверный формат даты: месяц 13 вне диапазона"},
           std::pair{"2024-03-01", "неверный формат даты: ожидается ДД.ММ.ГГГГ, получено \"2024-03-01\""},
       }) {
    auto d = ParseDate(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().Message(), message);
  }
}

// A day the computer's C library cannot tell the local time of (on Windows:
// before 1970, after 3000) is refused as a wrong date, never turned into
// another day.
TEST_F(AppTest, DaysOutsideTheSystemsLocalTimeAreRefused) {
  app_->Startup(Context::Background());
  // Which branch a date takes depends on the system, so the expectation is chosen at run time by
  // LocalTimeCovers. All four texts are real calendar days, which the ParseDotted check confirms
  // first, so a refusal by ParseDate can only be about local time.
  for (const char* text : {"31.12.1969", "01.01.1960", "01.01.9999", "15.03.2024"}) {
    const auto day = models::ParseDotted(text);
    ASSERT_TRUE(day) << text;
    auto d = ParseDate(text);
    if (models::LocalTimeCovers(*day)) {
      ASSERT_TRUE(d) << text;
      EXPECT_EQ(d->Day(), *day) << text;
    } else {
      ASSERT_FALSE(d) << text;
      EXPECT_EQ(d.error().Message(),
                std::string("неверный формат даты: день ") + text + " вне дат, которые знает эта система");
      const RateResponse r = app_->GetRate("USD", text);
      EXPECT_FALSE(r.Success) << text;
      EXPECT_EQ(r.Error, std::string("Неверный формат даты: ") + text + ". Используйте формат ДД.ММ.ГГГГ");
    }
  }
#ifdef _WIN32
  // Fixed expectations for this platform. The loop above trusts LocalTimeCovers to pick the
  // branch, so it would still pass if that function and ParseDate were wrong in the same way.
  EXPECT_FALSE(ParseDate("31.12.1969"));
  EXPECT_FALSE(ParseDate("01.01.9999"));
#endif
}

TEST(ParseDateTest, MidnightOfTheLocalDayAcrossZones) {
  for (const char* tz : {"UTC", "America/Sao_Paulo", "Pacific/Kiritimati", "Asia/Kolkata"}) {
    // Set before ParseDate, which has to use the local zone in force at the time of the call.
    // Midnight on 3 November in Kiritimati, 14 hours ahead of UTC, is 10:00 on the 2nd in UTC, so
    // a date built in the wrong zone would be noticed. Comparing with StartOfDay also catches a
    // right day with a wrong hour.
    models::ScopedLocalZone zone(tz);
    auto d = ParseDate("03.11.2018");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Day(), (CivilDay{2018, 11, 3})) << tz;
    EXPECT_EQ(*d, d->StartOfDay()) << tz;
  }
}

TEST(TranslateErrorTest, FirstMatchingRowWins) {
  using base::Errorf;
  const base::Error plain = base::Error::Plain("something odd");
  struct Case {
    std::optional<base::Error> err;
    const char* message;
  };
  // Several rows wrap two known errors to fix which one decides the message. The order of wrapping
  // does not matter, only the order of the translation rows: ErrFetchFailed around ErrRateNotFound
  // reports the unpublished currency, since the more specific cause is matched before the failed
  // download. The same cause can also read differently on its own: ErrXMLTooLarge gives the
  // download message inside ErrFetchFailed and the general one without it.
  const Case cases[] = {
      {std::nullopt, ""},
      {converter::ErrNoProvider, "Ошибка конфигурации: источник курсов не настроен"},
      {Errorf("%w: %w", converter::ErrInvalidAmount, converter::ErrNoProvider),
       "Ошибка конфигурации: источник курсов не настроен"},
      {converter::ErrInvalidAmount, "Сумма должна быть положительным числом"},
      {converter::ErrAmountTooSmall, "Сумма должна быть не меньше 0,01"},
      {converter::ErrAmountTooLarge, "Сумма слишком велика"},
      {Errorf("x: %w", Errorf("y: %w", converter::ErrFutureDate)), "Дата не может быть в будущем"},
      {Errorf("%w: %w", converter::ErrRateNotFound, converter::ErrFutureDate),
       "Дата не может быть в будущем"},
      {models::ErrUnsupportedCurrency,
       "Неподдерживаемая валюта: нужен код из трёх латинских букв, например USD"},
      {Errorf("%w: USD", converter::ErrRateNotFound),
       "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
      {Errorf("%w: %w", converter::ErrFetchFailed, converter::ErrRateNotFound),
       "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
      {Errorf("%w: %w", converter::ErrFetchFailed, parser::ErrNoRates),
       "ЦБ РФ не публиковал курсы на выбранную дату"},
      {Errorf("%w: %w", converter::ErrRateNotFound, parser::ErrNoRates),
       "ЦБ РФ не публиковал курс этой валюты на выбранную дату"},
      {Errorf("%w: %w", parser::ErrInvalidXML, parser::ErrNoRates),
       "ЦБ РФ не публиковал курсы на выбранную дату"},
      {Errorf("%w: x: %w", converter::ErrFetchFailed, Errorf("%w: %w", parser::ErrInvalidXML, plain)),
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {Errorf("%w: %w", converter::ErrFetchFailed, Errorf("%w: date \"x\"", parser::ErrInvalidRatesDate)),
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {Errorf("%w: %w", converter::ErrFetchFailed, Errorf("USD: %w", parser::ErrInvalidRateInXML)),
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      // An answer too large to read is a failed download, as any other that
      // could not be read whole.
      {Errorf("%w: %w", converter::ErrFetchFailed, parser::ErrXMLTooLarge),
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      {parser::ErrXMLTooLarge, "Произошла ошибка при выполнении операции. Попробуйте еще раз."},
      {parser::ErrInvalidNominal, "Произошла ошибка при выполнении операции. Попробуйте еще раз."},
      {parser::ErrInvalidCurrencyInXML, "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {Errorf("%w: %w", converter::ErrFetchFailed, parser::ErrWrongCurrencyInXML),
       "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {parser::ErrInvalidRatesPeriod, "ЦБ РФ вернул некорректный ответ. Попробуйте позже."},
      {Errorf("%w: %w", converter::ErrFetchFailed, store::ErrNotStored),
       "Курс на эту дату не сохранён, а загрузка из сети отключена"},
      {Errorf("%w: %w", converter::ErrFetchFailed, plain),
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      {Errorf("%w: %w", converter::ErrFetchFailed, base::ErrDeadlineExceeded),
       "Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."},
      {plain, "Произошла ошибка при выполнении операции. Попробуйте еще раз."},
      {base::ErrCanceled, "Произошла ошибка при выполнении операции. Попробуйте еще раз."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err ? UserMessage(*c.err) : "", c.message) << (c.err ? c.err->Message() : "no error");
  }
}

TEST(RecordsTest, EveryKeyIsWrittenInOrder) {
  // The text is compared whole, so the order of keys, the 0.0 form of zero numbers and the
  // presence of empty members are all fixed. The quote members are absent because the record holds
  // no listed quote.
  EXPECT_EQ(EncodeJSON(ToJSON(ConvertResponse{})),
            R"({"success":false,"result":"","error":"","sourceAmount":0.0,"targetAmountRUB":0.0,"rate":0.0,)"
            R"("currency":"","currencySymbol":"","requestedDate":"","actualDate":"","hasReference":false,)"
            R"("refRate":0.0,"refAmountRUB":0.0,"refDiffRUB":0.0,"refRequestedDate":"","refActualDate":"",)"
            R"("refError":"","datedResult":"","rubles":"","rateText":""})");
  EXPECT_EQ(EncodeJSON(ToJSON(RateResponse{.Success = true, .Rate = 92.5134, .ActualDate = "16.03.2024"})),
            R"({"success":true,"rate":92.5134,"actualDate":"16.03.2024","error":""})");
  EXPECT_EQ(EncodeJSON(ToJSON(SendStarResponse{})), R"({"success":false,"error":""})");
  // Bytes that are not UTF-8 cannot break the encoder.
  EXPECT_EQ(EncodeJSON(ToJSON(SendStarResponse{.Error = "a\xff"})),
            "{\"success\":false,\"error\":\"a\xEF\xBF\xBD\"}");
}

// The records of a currency other than the dollar and the euro add its quote
// as published after their own members; the day's list keeps the bank's order.
TEST(RecordsTest, QuotesAndTheDaysListAsThePageReadsThem) {
  // Digits and a count of decimals: 638808 with 4 decimals is 63.8808, the price of 100 yen, which
  // makes the rate for one 0.638808. The JSON gives the published value as text with a decimal
  // comma, while the rate stays a number.
  const models::Decimal yen{"638808", 4};
  EXPECT_EQ(EncodeJSON(
                ToJSON(RateResponse{.Success = true,
                                    .Rate = 0.638808,
                                    .ActualDate = "09.11.2024",
                                    .Error = "",
                                    .Listed = ListedQuote{.Currency = "JPY", .Nominal = 100, .Value = yen}})),
            R"({"success":true,"rate":0.638808,"actualDate":"09.11.2024","error":"","currency":"JPY",)"
            R"("nominal":100,"value":"63,8808"})");
  ConvertResponse r{.Success = true, .Currency = "JPY", .CurrencySymbol = "JPY"};
  r.Listed = ListedQuote{.Currency = "JPY", .Nominal = 100, .Value = yen};
  r.RefListed = ListedQuote{.Currency = "JPY", .Nominal = 10, .Value = {"65", 1}};
  const std::string json = EncodeJSON(ToJSON(r));
  // Only the tail is compared, because the new members sit between refError and datedResult. The
  // currency is not repeated there, as this record already has a currency member, whereas a rate
  // record has to add one.
  EXPECT_TRUE(
      json.ends_with(R"("refError":"","nominal":100,"value":"63,8808","refNominal":10,"refValue":"6,5",)"
                     R"("datedResult":"","rubles":"","rateText":""})"))
      << json;
  EXPECT_EQ(
      EncodeJSON(ToJSON(CurrenciesResponse{
          .Success = true,
          .Date = "09.11.2024",
          .Currencies =
              {{.Code = "AUD", .Name = "Австралийский доллар", .Nominal = 1, .Value = {"650984", 4}},
               {.Code = "JPY", .Name = "Японских иен", .Nominal = 100, .Value = yen}},
          .Error = ""})),
      R"({"success":true,"date":"09.11.2024","currencies":[{"code":"AUD","name":"Австралийский доллар",)"
      R"("nominal":1,"value":"65,0984"},{"code":"JPY","name":"Японских иен","nominal":100,"value":"63,8808"}],)"
      R"("error":""})");
  // A failed list is written as an empty array and not as null, so the reader can go through it
  // without a special case.
  EXPECT_EQ(EncodeJSON(ToJSON(CurrenciesResponse{.Error = "x"})),
            R"({"success":false,"date":"","currencies":[],"error":"x"})");
}

TEST(RecordsTest, RequestMembersMissingOrNullReadAsZero) {
  using json = nlohmann::ordered_json;
  struct Case {
    const char* text;
    ConvertRequest want;
  };
  // Unknown members are ignored, and a JSON null is accepted both for a member and for the whole
  // request.
  const Case cases[] = {
      {R"({"amount": 1234.56, "currency": "USD", "date": "15.03.2024", "refDate": "01.03.2024"})",
       {1234.56, "USD", "15.03.2024", "01.03.2024"}},
      {R"({"amount": 5})", {5, "", "", ""}},
      {R"({"currency": "EUR", "refDate": null, "extra": [1]})", {0, "EUR", "", ""}},
      {R"({})", {}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    auto req = ConvertRequestFromJSON(json::parse(c.text));
    ASSERT_TRUE(req) << c.text;
    EXPECT_EQ(req->Amount, c.want.Amount) << c.text;
    EXPECT_EQ(req->Currency, c.want.Currency) << c.text;
    EXPECT_EQ(req->Date, c.want.Date) << c.text;
    EXPECT_EQ(req->RefDate, c.want.RefDate) << c.text;
  }
  // Values of the wrong type are refused, not converted: "12" does not become the number 12. Apart
  // from null, a request that is not an object is refused too.
  for (const char* text : {R"({"amount": "12"})", R"({"date": 15})", R"({"currency": ["USD"]})", "[]", "5"}) {
    EXPECT_FALSE(ConvertRequestFromJSON(json::parse(text))) << text;
  }
}

TEST_F(AppTest, JSONCallsReachTheOperations) {
  app_->Startup(Context::Background());
  auto convert = app_->CallJSON(
      "Convert",
      R"([{"amount": 1234.56, "currency": "USD", "date": "15.03.2024", "refDate": "15.03.2024"}])");
  ASSERT_TRUE(convert) << convert.error().Message();
  // Some pieces use the delimiter J because their text contains a closing bracket followed by a
  // quote, as after 92,5134, and that pair would end a plain raw string too early.
  EXPECT_EQ(
      *convert,
      R"J({"success":true,"result":"114 213,34 руб. ($1 234,56 по курсу 92,5134)","error":"",)J"
      R"("sourceAmount":1234.56,"targetAmountRUB":114213.34,"rate":92.5134,"currency":"USD",)"
      R"("currencySymbol":"$","requestedDate":"15.03.2024","actualDate":"15.03.2024","hasReference":true,)"
      R"("refRate":92.5134,"refAmountRUB":114213.34,"refDiffRUB":0.0,"refRequestedDate":"15.03.2024",)"
      R"("refActualDate":"15.03.2024","refError":"",)"
      R"J("datedResult":"114 213,34 руб. ($1 234,56 по курсу ЦБ РФ 92,5134 на 15.03.2024)",)J"
      R"("rubles":"114213,34","rateText":"92,5134"})");

  auto rate = app_->CallJSON("GetRate", R"(["EUR", "17.03.2024"])");
  ASSERT_TRUE(rate);
  EXPECT_EQ(*rate, R"({"success":true,"rate":99.0,"actualDate":"16.03.2024","error":""})");

  auto star = app_->CallJSON("SendStar", "[]");
  ASSERT_TRUE(star);
  EXPECT_EQ(*star, R"({"success":true,"error":""})");

  // Operation failures are records, malformed calls are errors.
  auto refused = app_->CallJSON("Convert", R"([{"amount": 0, "currency": "USD", "date": "15.03.2024"}])");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("error":"Сумма должна быть положительным числом")"), std::string::npos);
  // Each row breaks one rule of the call: the number of arguments, their types, the exact case of
  // the name, or arguments that form a valid JSON array. Startup is refused although App has such
  // a method, because it is not one of the operations open to callers.
  for (const auto& [method, args] : std::vector<std::pair<std::string, std::string>>{
           {"Convert", "[]"},
           {"Convert", R"([{"amount": "1"}])"},
           {"GetRate", R"(["USD"])"},
           {"GetRate", R"(["USD", 15032024])"},
           {"SendStar", R"([1])"},
           {"Startup", "[]"},
           {"convert", R"([{}])"},
           {"Convert", "{}"},
           {"Convert", "[{"},
       }) {
    EXPECT_FALSE(app_->CallJSON(method, args)) << method << " " << args;
  }
}

// The names the shell binds for the page are the ones Call answers to, and
// only those.
TEST_F(AppTest, MethodsAreTheOperationsCallKnows) {
  using json = nlohmann::ordered_json;
  const auto methods = App::Methods();
  // The order is part of the check, so adding an operation means extending this list.
  EXPECT_EQ(std::vector<std::string_view>(methods.begin(), methods.end()),
            (std::vector<std::string_view>{"Convert", "GetRate", "GetCurrencies", "GetHistory", "SendStar"}));
  for (const std::string_view method : methods) {
    // Three numbers suit none of the operations, so every call must fail. The failure has to
    // concern the arguments, since an "unknown method" text would mean that Methods lists a name
    // Call does not handle.
    auto malformed = app_->Call(method, json::array({1, 2, 3}));
    ASSERT_FALSE(malformed.has_value()) << method;
    EXPECT_EQ(malformed.error().Message().find("unknown method"), std::string::npos)
        << malformed.error().Message();
  }
  EXPECT_EQ(app_->Call("Startup", json::array()).error().Message(), R"(unknown method "Startup")");
}

TEST_F(AppTest, SendStarStopsAtTheFirstFailure) {
  struct Case {
    bool configured;
    base::Result<std::string> userID;
    base::Status sent;
    SendStarResponse want;
    int userIDCalls, sendCalls;
  };
  const base::Error boom = base::Error::Plain("boom");
  // The steps run in a fixed order: the settings check, then the identifier, then sending. The two
  // counts show that nothing after a failed step is called, for example 1 and 0 when the
  // identifier cannot be read.
  const Case cases[] = {
      {false,
       std::string("id"),
       base::Ok(),
       {false, "Функция доступна только в release-версии приложения."},
       0,
       0},
      {true, base::Fail(boom), base::Ok(), {false, "Не удалось получить ID пользователя."}, 1, 0},
      {true,
       std::string("id"),
       base::Fail(boom),
       {false, "Не удалось отправить звезду. Проверьте подключение к интернету."},
       1,
       1},
      {true, std::string("id"), base::Ok(), {true, ""}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.Error);
    // A new record for each row, so the counts do not add up across rows. The app is never started
    // here, which SendStar allows, unlike Convert and GetRate.
    auto calls = std::make_shared<StarCalls>();
    auto app = NewApp(newConverter(), fakeStar(calls, c.configured, c.userID, c.sent));
    EXPECT_EQ(app->SendStar(), c.want);
    EXPECT_EQ(calls->userIDCalls, c.userIDCalls);
    EXPECT_EQ(calls->sendCalls, c.sendCalls);
  }
}

TEST_F(AppTest, SendStarPassesIdentifierVersionAndContext) {
  // Before start-up: a background context that is never cancelled.
  EXPECT_EQ(app_->SendStar(), (SendStarResponse{true, ""}));
  EXPECT_EQ(star_->sentUserID, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  // This literal has to follow the version the app passes on, so it changes together with it.
  EXPECT_EQ(star_->sentVersion, "2.4.0");
  EXPECT_FALSE(star_->sentContextDone);
  EXPECT_FALSE(star_->userIDContextDone);

  // After start-up: the stored context, which ends when the window closes;
  // the identifier file gets it too, so a hung file cannot hold up the close.
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // The context is still live when it is stored and ends afterwards, so the operations see the end
  // only if the app passes on the same context and not a state read at start-up.
  app_->Startup(ctx);
  cancel();
  app_->SendStar();
  EXPECT_TRUE(star_->userIDContextDone);
  EXPECT_TRUE(star_->sentContextDone);
  // An ended context does not make the app skip the operations. They are still called, once before
  // start-up and once after, and it is up to them to stop.
  EXPECT_EQ(star_->sendCalls, 2);
}

TEST_F(AppTest, DefaultStarInABuildWithoutSettingsTouchesNothing) {
  // With star settings present, the default operations could really send a star, so the test runs
  // only without them.
  if (telegram::IsConfigured()) {
    GTEST_SKIP() << "built with star settings";
  }
  std::string dir = (std::filesystem::temp_directory_path() / "zentora-app-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place, which is why dir is a mutable
  // string and is passed through data().
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const char* old = std::getenv("APPDATA");
  // A copy is needed because setenv may invalidate the pointer that getenv returned. The optional
  // keeps an unset variable apart from an empty one, so that the exact state can be restored.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("APPDATA", dir.c_str(), 1);

  auto app = NewApp(newConverter());
  app->Startup(Context::Background());
  // The checks from here on are EXPECT and not ASSERT, because an ASSERT would leave the test at
  // once, with APPDATA still changed for later tests and the directory left behind.
  EXPECT_EQ(app->SendStar(),
            (SendStarResponse{false, "Функция доступна только в release-версии приложения."}));
  // An empty directory shows that the refusal came before any identifier file was created under
  // APPDATA.
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  if (saved) {
    ::setenv("APPDATA", saved->c_str(), 1);
  } else {
    ::unsetenv("APPDATA");
  }
  std::filesystem::remove_all(dir);
}

TEST(NewAppDeathTest, MissingConverterIsAnInternalFault) {
  // The statement runs in a child process, so ending that process does not end the test run. The
  // text is matched as a pattern against what the child writes to its error output.
  EXPECT_DEATH(NewApp(nullptr, fakeStar(std::make_shared<StarCalls>())), "NewApp: converter must not be nil");
}

}  // namespace
}  // namespace zentora::app
