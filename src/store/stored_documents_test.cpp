#include "store/stored_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <fstream>
#include <mutex>
#include <thread>

#include "bank/source.h"
#include "base/io.h"
#include "base/testing/value_of.h"
#include "parser/xml.h"
#include "store/testing/store_testing.h"

namespace zentora::store {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
using namespace std::chrono_literals;
using base::testing::ValueOf;
using models::Zone;
using TimePoint = std::chrono::system_clock::time_point;

// A time of day in Moscow (UTC+3) on a day.
TimePoint moscow(int y, int m, int d, int hour = 12) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours(hour - 3);
}

Date utcDay(int y, int m, int d) {
  return day(y, m, d, Zone::kUTC);
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// Every daily document among the test data, by file name.
std::vector<fs::path> dailyFixtures() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(ZENTORA_CBR_TESTDATA)) {
    if (entry.path().filename().string().starts_with("daily-")) {
      found.push_back(entry.path());
    }
  }
  std::ranges::sort(found);
  return found;
}

template <class T, class Parse>
T parsed(const fs::path& file, Parse parse) {
  base::StringReader reader(fileText(file));
  auto result = parse(reader);
  if (!result) {
    throw std::runtime_error(file.string() + ": " + result.error().Message());
  }
  return *std::move(result);
}

// The records of `all` that the dynamic service gives for `query`, with
// those after `publishedUntil` not out yet.
models::RateHistory answerPeriod(const models::RateHistory& all, const models::HistoryQuery& query,
                                 const models::CivilDay& publishedUntil = {9999, 12, 31}) {
  models::RateHistory answer{.ID = query.ID, .From = query.From, .To = query.To, .Rates = {}};
  for (const models::DatedRate& rate : all.Rates) {
    const models::CivilDay d = rate.Date.Day();
    if (query.From.Day() <= d && d <= query.To.Day() && d <= publishedUntil) {
      answer.Rates.push_back(rate);
      answer.Rates.back().Date = Date::StartOf(d, query.From.zone());
    }
  }
  return answer;
}

// The bank behind the store, scripted: one whole document answering every
// day from its own on, and one currency's records of which those up to
// `publishedUntil` are out, answered for any period as the dynamic service
// answers. Counts the requests.
class ScriptedBank final : public converter::RateProvider {
 public:
  std::optional<models::RatesDocument> document;
  models::RateHistory records;
  models::CivilDay publishedUntil{9999, 12, 31};
  std::atomic<int> documentRequests{0};
  std::atomic<int> historyRequests{0};
  std::atomic<bool> down{false};

  base::Result<converter::RatesPtr> FetchRates(const base::Context&, const Date& date) override {
    ++documentRequests;
    if (down || !document || date.Day() < document->Date.Day()) {
      return base::Fail(base::Error::Plain("connection refused"));
    }
    models::RatesDocument answer = *document;
    answer.Date = Date::StartOf(answer.Date.Day(), date.zone());
    return std::make_shared<const models::RatesDocument>(std::move(answer));
  }

  base::Result<models::RateHistory> FetchHistory(const base::Context&,
                                                 const models::HistoryQuery& query) override {
    ++historyRequests;
    if (down || query.ID != records.ID) {
      return base::Fail(base::Error::Plain("connection refused"));
    }
    return answerPeriod(records, query, publishedUntil);
  }
};

// The document a provider answers for the day, as a value.
base::Result<models::RatesDocument> fetchDocument(converter::RateProvider& provider, const base::Context& ctx,
                                                  const Date& date) {
  auto got = provider.FetchRates(ctx, date);
  if (!got) {
    return base::Fail(got.error());
  }
  return **got;
}

// Noon in Moscow (09:00 UTC) of a day.
TimePoint moscowNoon(int y, int m, int d) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + 9h;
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
          return std::make_shared<const models::RatesDocument>(document(**answer, 97.8335));
        });
  }
};

double usdFrom(const base::Result<converter::RatesPtr>& rates) {
  return rates ? converter::QuoteOf(**rates, models::kUSD).value_or(converter::CachedRate{}).rate : 0;
}

// The fortnight of USD records from the test data (02.04.2024 – 16.04.2024:
// records Tuesday to Saturday).
models::RateHistory usdFortnight() {
  const models::HistoryQuery query{.ID = "R01235", .From = utcDay(2024, 4, 2), .To = utcDay(2024, 4, 16)};
  return parsed<models::RateHistory>(fs::path(ZENTORA_CBR_TESTDATA) / "dynamic" / "usd-2024-04-02-16.xml",
                                     [&](base::Reader& r) { return parser::ParseDynamicXML(r, query); });
}

models::HistoryQuery usd(const Date& from, const Date& to) {
  return {.ID = "R01235", .From = from, .To = to};
}

void expectSameDocument(const models::RatesDocument& got, const models::RatesDocument& want) {
  EXPECT_EQ(got.Date, want.Date);
  ASSERT_EQ(got.Rates.size(), want.Rates.size());
  for (std::size_t i = 0; i < want.Rates.size(); ++i) {
    SCOPED_TRACE(want.Rates[i].Currency.String());
    EXPECT_EQ(got.Rates[i].ID, want.Rates[i].ID);
    EXPECT_EQ(got.Rates[i].NumCode, want.Rates[i].NumCode);
    EXPECT_EQ(got.Rates[i].Currency, want.Rates[i].Currency);
    EXPECT_EQ(got.Rates[i].Name, want.Rates[i].Name);
    EXPECT_EQ(got.Rates[i].Nominal, want.Rates[i].Nominal);
    EXPECT_EQ(got.Rates[i].Value, want.Rates[i].Value);
    EXPECT_EQ(got.Rates[i].VunitRate, want.Rates[i].VunitRate);
  }
}

void expectSameHistory(const models::RateHistory& got, const models::RateHistory& want) {
  EXPECT_EQ(got.ID, want.ID);
  EXPECT_EQ(got.From, want.From);
  EXPECT_EQ(got.To, want.To);
  ASSERT_EQ(got.Rates.size(), want.Rates.size());
  for (std::size_t i = 0; i < want.Rates.size(); ++i) {
    EXPECT_EQ(got.Rates[i].Date, want.Rates[i].Date) << i;
    EXPECT_EQ(got.Rates[i].Nominal, want.Rates[i].Nominal) << i;
    EXPECT_EQ(got.Rates[i].Value, want.Rates[i].Value) << i;
    EXPECT_EQ(got.Rates[i].VunitRate, want.Rates[i].VunitRate) << i;
  }
}

// Each real document, kept whole by one run and read by the next with the
// bank gone: every currency exactly as published, in the bank's order; and
// the window's lookup of the same days gives, bit for bit, the rates its own
// reader gives for that document.
TEST(StoredDocumentsTest, RealDocumentsComeBackWholeAndAnswerTheWindowBitForBit) {
  const auto fixtures = dailyFixtures();
  ASSERT_FALSE(fixtures.empty());
  for (const fs::path& fixture : fixtures) {
    for (const Zone zone : {Zone::kUTC, Zone::kLocal}) {
      SCOPED_TRACE(fixture.filename().string() + (zone == Zone::kUTC ? ", UTC" : ", local"));
      TempDir dir;
      LogLines log;
      const fs::path file = dir.path() / "rates.sqlite3";
      const Date later = Date::StartOf({2100, 1, 1}, zone);
      auto bank = std::make_shared<ScriptedBank>();
      bank->document = parsed<models::RatesDocument>(
          fixture, [&](base::Reader& r) { return parser::ParseDocument(r, later); });
      const Date own = ValueOf(bank->document).Date;
      const Date next = Date::StartOf(models::AddDays(own.Day(), 1), zone);
      const auto now = [] { return moscow(2100, 6, 1); };
      {
        StoredDocuments documents(std::make_shared<Store>(options(file, log)), bank, now);
        ASSERT_TRUE(fetchDocument(documents, {}, next));
      }
      StoredDocuments offline(std::make_shared<Store>(options(file, log)), nullptr, now);
      for (const Date& asked : {next, own}) {
        const auto again = fetchDocument(offline, {}, asked);
        ASSERT_TRUE(again) << again.error().Message();
        expectSameDocument(*again, ValueOf(bank->document));
      }
      Store store(options(file, log));
      for (const Date& asked : {next, own}) {
        const models::RateData want =
            parsed<models::RateData>(fixture, [&](base::Reader& r) { return parser::ParseXML(r, asked); });
        const auto got = lookup(store, asked);
        const models::RateData& data = *ValueOf(got);
        EXPECT_EQ(data.Date, own);
        ASSERT_EQ(data.Rates.size(), want.Rates.size());
        for (const auto& [currency, rate] : want.Rates) {
          const models::ExchangeRate& mine = data.Rates.at(currency);
          EXPECT_EQ(std::bit_cast<std::uint64_t>(mine.Rate), std::bit_cast<std::uint64_t>(rate.Rate))
              << currency.String();
          EXPECT_EQ(mine.Nominal, rate.Nominal);
          EXPECT_EQ(mine.Date, rate.Date);
        }
      }
      EXPECT_EQ(bank->documentRequests.load(), 1);
      EXPECT_EQ(log.Count(), 0U);
    }
  }
}

// Only text on disk: a double written and read back would be the float's
// digits, not the bank's.
TEST(StoredDocumentsTest, AWholeDocumentIsKeptAsText) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  auto bank = std::make_shared<ScriptedBank>();
  bank->document = parsed<models::RatesDocument>(
      fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
      [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
  StoredDocuments documents(std::make_shared<Store>(options(file, log)), bank,
                            [] { return moscow(2025, 1, 1); });
  ASSERT_TRUE(fetchDocument(documents, {}, utcDay(2024, 11, 9)));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db,
                "SELECT count(*), count(DISTINCT typeof(nominal) || typeof(value) || typeof(bank_id) "
                "|| typeof(num_code) || typeof(name)), min(typeof(unit_value)) FROM rates",
                -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(static_cast<std::size_t>(sqlite3_column_int(stmt, 0)), ValueOf(bank->document).Rates.size());
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), "text");
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(nominal) || typeof(value) FROM rates LIMIT 1", -1, &stmt,
                               nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "texttext");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Which answers for a whole document are kept: final ones, as for the rates.
TEST(StoredDocumentsTest, OnlyFinalDocumentsAreKept) {
  struct Case {
    const char* name;
    Date asked;
    TimePoint now;
    bool kept;
  };
  const Case cases[] = {
      {"the day's own document", utcDay(2024, 11, 9), moscow(2024, 11, 9), true},
      {"a Sunday, asked on Monday", utcDay(2024, 11, 10), moscow(2024, 11, 11), true},
      {"a Sunday, asked that Sunday", utcDay(2024, 11, 10), moscow(2024, 11, 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogLines log;
    auto bank = std::make_shared<ScriptedBank>();
    bank->document = parsed<models::RatesDocument>(
        fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
        [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
    auto store = std::make_shared<Store>(options(dir.path() / "rates.sqlite3", log));
    StoredDocuments documents(store, bank, [&] { return c.now; });
    ASSERT_TRUE(fetchDocument(documents, {}, c.asked));
    EXPECT_EQ(fetchDocument(documents, {}, c.asked).has_value(), true);
    EXPECT_EQ(bank->documentRequests.load(), c.kept ? 1 : 2);
    EXPECT_EQ(store->Lookup({}, c.asked).value_or(std::nullopt).has_value(), c.kept);
  }
}

// Which days of a period are the bank's for good at a moment: each day
// answered by its own record, or by an earlier one once the day is over in
// Moscow. The fortnight has records Tuesday to Saturday; a Tuesday's record
// comes out on Monday afternoon.
TEST(StoredDocumentsTest, TheFinalPartOfAPeriod) {
  struct Case {
    const char* name;
    TimePoint now;
    models::CivilDay publishedUntil;
    models::CivilDay lastFinal;
  };
  const Case cases[] = {
      {"long after", moscow(2025, 1, 1), {2024, 4, 16}, {2024, 4, 16}},
      {"the last day, at noon", moscow(2024, 4, 16), {2024, 4, 16}, {2024, 4, 16}},
      {"a Wednesday at noon, its record out", moscow(2024, 4, 10), {2024, 4, 10}, {2024, 4, 10}},
      {"a Wednesday evening, Thursday's out too", moscow(2024, 4, 10, 19), {2024, 4, 11}, {2024, 4, 11}},
      {"a Monday at noon: the weekend is over, Monday is not",
       moscow(2024, 4, 8),
       {2024, 4, 6},
       {2024, 4, 7}},
      {"a Sunday: Saturday's record holds, Sunday may change",
       moscow(2024, 4, 7),
       {2024, 4, 6},
       {2024, 4, 6}},
      {"the first day itself not final", moscow(2024, 4, 1, 23), {2024, 4, 1}, {2024, 4, 1}},
  };
  const models::RateHistory all = usdFortnight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::RateHistory history = all;
    std::erase_if(history.Rates, [&](const models::DatedRate& r) { return c.publishedUntil < r.Date.Day(); });
    EXPECT_EQ(detail::lastFinalDay(history, c.now), c.lastFinal);
  }
}

// A period within the days kept is answered with no request, by this run and
// by the next one offline; one that reaches past them is one request for the
// whole of it; only the final days are kept.
TEST(StoredDocumentsTest, APeriodKeptNeedsNoRequest) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  auto bank = std::make_shared<ScriptedBank>();
  bank->records = usdFortnight();
  bank->publishedUntil = {2024, 4, 10};
  TimePoint now = moscow(2024, 4, 10);
  const models::RateHistory whole = usdFortnight();
  const auto expected = [&](const Date& from, const Date& to) { return answerPeriod(whole, usd(from, to)); };
  {
    StoredDocuments documents(std::make_shared<Store>(options(file, log)), bank, [&] { return now; });
    // Up to today: what is out is kept.
    auto first = documents.FetchHistory({}, usd(utcDay(2024, 4, 2), utcDay(2024, 4, 12)));
    ASSERT_TRUE(first);
    EXPECT_EQ(bank->historyRequests.load(), 1);
    for (const auto& [from, to] : {std::pair{utcDay(2024, 4, 2), utcDay(2024, 4, 10)},
                                   std::pair{utcDay(2024, 4, 5), utcDay(2024, 4, 8)},
                                   std::pair{utcDay(2024, 4, 7), utcDay(2024, 4, 7)}}) {
      SCOPED_TRACE(from.Day().ISO() + " " + to.Day().ISO());
      const auto kept = documents.FetchHistory({}, usd(from, to));
      ASSERT_TRUE(kept);
      expectSameHistory(*kept, expected(from, to));
    }
    EXPECT_EQ(bank->historyRequests.load(), 1);
    // Tomorrow may still change: asked again, it is asked of the bank.
    ASSERT_TRUE(documents.FetchHistory({}, usd(utcDay(2024, 4, 9), utcDay(2024, 4, 11))));
    EXPECT_EQ(bank->historyRequests.load(), 2);
    // Days later, the rest of the fortnight is out and joins what was kept.
    now = moscow(2024, 4, 20);
    bank->publishedUntil = {2024, 4, 16};
    ASSERT_TRUE(documents.FetchHistory({}, usd(utcDay(2024, 4, 8), utcDay(2024, 4, 16))));
    EXPECT_EQ(bank->historyRequests.load(), 3);
  }
  // The next run, offline: the fortnight is all there, in the asked zone.
  StoredDocuments offline(std::make_shared<Store>(options(file, log)), nullptr, [&] { return now; });
  const auto fortnight = offline.FetchHistory({}, usd(day(2024, 4, 2), day(2024, 4, 16)));
  ASSERT_TRUE(fortnight) << fortnight.error().Message();
  expectSameHistory(*fortnight, expected(day(2024, 4, 2), day(2024, 4, 16)));
  // A day before the kept ones, or another currency, is not stored, and says which.
  for (const models::HistoryQuery& missing :
       {usd(utcDay(2024, 4, 1), utcDay(2024, 4, 16)),
        models::HistoryQuery{.ID = "R01239", .From = utcDay(2024, 4, 2), .To = utcDay(2024, 4, 3)}}) {
    const auto got = offline.FetchHistory({}, missing);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrNotStored));
    EXPECT_NE(got.error().Message().find(missing.ID), std::string::npos);
    EXPECT_NE(got.error().Message().find(missing.From.Day().Dotted()), std::string::npos);
  }
  // A query the bank would refuse is refused, not answered from what is kept.
  const auto backwards = offline.FetchHistory({}, usd(utcDay(2024, 4, 10), utcDay(2024, 4, 5)));
  ASSERT_FALSE(backwards);
  EXPECT_TRUE(backwards.error().Is(zentora::bank::ErrInvalidHistoryQuery));
  EXPECT_EQ(log.Count(), 0U);
}

TEST(StoredDocumentsTest, OfflineADayNotKeptIsSaidSo) {
  TempDir dir;
  LogLines log;
  StoredDocuments offline(std::make_shared<Store>(options(dir.path() / "rates.sqlite3", log)), nullptr);
  const auto got = fetchDocument(offline, {}, utcDay(2024, 11, 9));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNotStored));
  EXPECT_NE(got.error().Message().find("09.11.2024"), std::string::npos);
}

// A kept row that fails the checks a download passes counts as not kept:
// the bank is asked again and its answer replaces the row.
TEST(StoredDocumentsTest, DamagedRowsAreAskedOfTheBankAgain) {
  struct Case {
    const char* name;
    const char* sql;
    bool history;  // the damage is in the period, not in the document
  };
  const Case cases[] = {
      {"a value not a number", "UPDATE rates SET value = 'abc' WHERE code = 'GBP'", false},
      {"a zero nominal", "UPDATE rates SET nominal = '0' WHERE code = 'JPY'", false},
      {"a unit rate that disagrees", "UPDATE rates SET unit_value = '1.5' WHERE code = 'AUD'", false},
      {"an id not the bank's", "UPDATE rates SET bank_id = 'R01-235' WHERE code = 'USD'", false},
      {"a code not three letters", "UPDATE rates SET code = 'US' WHERE code = 'USD'", false},
      {"a currency missing", "DELETE FROM rates WHERE code = 'CNY'", false},
      {"the last currency missing", "DELETE FROM rates WHERE position = (SELECT max(position) FROM rates)",
       false},
      {"an order out of step", "UPDATE rates SET position = position + 100 WHERE code = 'EUR'", false},
      {"a code listed twice", "UPDATE rates SET code = 'usd' WHERE code = 'EUR'", false},
      {"an id listed twice", "UPDATE rates SET bank_id = 'R01235' WHERE code = 'EUR'", false},
      {"the day damaged", "UPDATE documents SET day = '32.11.2024'", false},
      {"a record's value", "UPDATE history SET value = '-1' WHERE day = '2024-04-05'", true},
      {"a record's day", "UPDATE history SET day = '2024-04-0x' WHERE day = '2024-04-05'", true},
      {"a record's unit rate", "UPDATE history SET unit_value = '9' WHERE day = '2024-04-05'", true},
      {"a span that is no span", "UPDATE spans SET first = '2024-4-2'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogLines log;
    const fs::path file = dir.path() / "rates.sqlite3";
    auto bank = std::make_shared<ScriptedBank>();
    bank->document = parsed<models::RatesDocument>(
        fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
        [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
    bank->records = usdFortnight();
    StoredDocuments documents(std::make_shared<Store>(options(file, log)), bank,
                              [] { return moscow(2025, 1, 1); });
    const Date asked = utcDay(2024, 11, 10);
    const models::HistoryQuery period = usd(utcDay(2024, 4, 2), utcDay(2024, 4, 16));
    ASSERT_TRUE(fetchDocument(documents, {}, asked));
    ASSERT_TRUE(documents.FetchHistory({}, period));
    rawExec(file, c.sql);
    const auto document = fetchDocument(documents, {}, asked);
    const auto history = documents.FetchHistory({}, period);
    ASSERT_TRUE(document);
    ASSERT_TRUE(history);
    expectSameDocument(*document, ValueOf(bank->document));
    expectSameHistory(*history, answerPeriod(bank->records, period));
    EXPECT_EQ(bank->documentRequests.load(), c.history ? 1 : 2);
    EXPECT_EQ(bank->historyRequests.load(), c.history ? 2 : 1);
    // Kept again, whole.
    bank->down = true;
    EXPECT_TRUE(fetchDocument(documents, {}, asked));
    EXPECT_TRUE(documents.FetchHistory({}, period));
    EXPECT_EQ(log.Count(), 0U);
  }
}

// Rows an older version kept of a day: the dollar's and the euro's rates only.
void keepAsAnOlderVersionDid(const fs::path& file, const char* day, const char* usd) {
  rawExec(file, std::string("INSERT INTO documents(day) VALUES('") + day +
                    "');"
                    "INSERT INTO rates(document, code, nominal, value) SELECT id, 'USD', '1', '" +
                    usd + "' FROM documents WHERE day = '" + day +
                    "';"
                    "INSERT INTO rates(document, code, nominal, value) SELECT id, 'EUR', '1', '101.25' "
                    "FROM documents WHERE day = '" +
                    day +
                    "';INSERT INTO requests(day, document) SELECT day, id FROM documents WHERE day = '" +
                    day + "';");
}

// A day an older version kept in part answers the currencies it holds, says
// of any other that it is not stored, and is no whole document: online the
// bank's whole document replaces it.
TEST(StoredDocumentsTest, ADayKeptInPartAnswersItsCurrenciesAndGivesWayToTheWhole) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  {
    Store make(options(file, log));
    ASSERT_TRUE(make.Lookup({}, utcDay(2024, 11, 9)));
  }
  keepAsAnOlderVersionDid(file, "09.11.2024", "97.8335");
  auto store = std::make_shared<Store>(options(file, log));
  EXPECT_EQ(usdOf(*store, utcDay(2024, 11, 9)), 97.8335);
  EXPECT_TRUE(store->NewestCodes({}).value_or(std::vector<std::string>{"?"}).empty());

  StoredDocuments offline(store, nullptr, [] { return moscowNoon(2024, 11, 20); });
  auto kept = fetchDocument(offline, {}, utcDay(2024, 11, 9));
  ASSERT_TRUE(kept) << kept.error().Message();
  ASSERT_TRUE(kept->Partial.has_value());
  EXPECT_TRUE(base::testing::ValueOf(kept->Partial).Is(ErrNotStored));
  EXPECT_FALSE(kept->Whole());
  EXPECT_NE(kept->Find(models::kEUR), nullptr);
  EXPECT_EQ(kept->Find(models::Currency("GBP")), nullptr);

  auto bank = std::make_shared<ScriptedBank>();
  bank->document = parsed<models::RatesDocument>(
      fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
      [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
  StoredDocuments online(store, bank, [] { return moscowNoon(2024, 11, 20); });
  auto whole = fetchDocument(online, {}, utcDay(2024, 11, 9));
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_TRUE(whole->Whole());
  EXPECT_EQ(bank->documentRequests.load(), 1);
  auto again = fetchDocument(offline, {}, utcDay(2024, 11, 9));
  ASSERT_TRUE(again);
  expectSameDocument(*again, base::testing::ValueOf(bank->document));
  EXPECT_EQ(log.Count(), 0U);
}

// The codes offered for completion are those of the newest whole document,
// in the bank's order, whatever order the documents were kept in.
TEST(StoredDocumentsTest, TheNewestWholeDocumentsCodes) {
  TempDir dir;
  LogLines log;
  Store store(options(dir.path() / "rates.sqlite3", log));
  const auto load = [](const char* name) {
    return parsed<models::RatesDocument>(fs::path(ZENTORA_CBR_TESTDATA) / name, [](base::Reader& r) {
      return parser::ParseDocument(r, utcDay(2100, 1, 1));
    });
  };
  const models::RatesDocument newer = load("daily-2024-11-09.xml");
  models::RatesDocument older = load("daily-2022-03-15.xml");
  ASSERT_TRUE(store.Save({}, newer.Date, newer));
  ASSERT_TRUE(store.Save({}, older.Date, older));
  // A later day kept in part by an older version is not a whole one.
  keepAsAnOlderVersionDid(dir.path() / "rates.sqlite3", "01.12.2024", "100");
  std::vector<std::string> want;
  want.reserve(newer.Rates.size());
  for (const models::ListedRate& rate : newer.Rates) {
    want.push_back(rate.Currency.String());
  }
  EXPECT_EQ(store.NewestCodes({}).value_or(std::vector<std::string>{}), want);
}

// A store that cannot be used changes nothing but one line in the log: the
// bank answers everything.
TEST(StoredDocumentsTest, AnUnusableStoreLeavesTheBanksAnswersAsTheyAre) {
  TempDir dir;
  LogLines log;
  std::ofstream(dir.path() / "Zentora") << "not a folder";
  auto bank = std::make_shared<ScriptedBank>();
  bank->document = parsed<models::RatesDocument>(
      fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
      [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
  bank->records = usdFortnight();
  StoredDocuments documents(std::make_shared<Store>(options(dir.path() / "Zentora" / "rates.sqlite3", log)),
                            bank, [] { return moscow(2025, 1, 1); });
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(fetchDocument(documents, {}, utcDay(2024, 11, 9)));
    EXPECT_TRUE(documents.FetchHistory({}, usd(utcDay(2024, 4, 2), utcDay(2024, 4, 16))));
  }
  EXPECT_EQ(bank->documentRequests.load(), 2);
  EXPECT_EQ(bank->historyRequests.load(), 2);
  bank->down = true;
  const auto failed = fetchDocument(documents, {}, utcDay(2024, 11, 9));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "connection refused");
  EXPECT_EQ(log.Count(), 1U);
}

// The previous version's own file (made by its command line from a local
// bank: 09.11.2024 and the Sunday after, USD and EUR) is brought up to date
// in place: its rates answer as before, and whole documents and periods are
// kept beside them.
TEST(StoreMigrationTest, AVersionOneFileKeepsItsRatesAndTakesWholeDocuments) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  fs::copy_file(fs::path(ZENTORA_STORE_TESTDATA) / "rates-v1.sqlite3", file);
  {
    Store store(options(file, log));
    for (const Date& asked : {utcDay(2024, 11, 9), utcDay(2024, 11, 10)}) {
      const auto found = lookup(store, asked);
      const models::RateData& data = *ValueOf(found);
      EXPECT_EQ(data.Date, utcDay(2024, 11, 9));
      EXPECT_EQ(data.Rates.at(models::kUSD).Rate, 97.8335);
      EXPECT_EQ(data.Rates.at(models::kEUR).Rate, 105.451);
    }
    // Kept in part: no whole document.
    const auto part = store.Lookup({}, utcDay(2024, 11, 9)).value_or(std::nullopt);
    ASSERT_TRUE(part.has_value());
    EXPECT_TRUE(base::testing::ValueOf(part).Partial.has_value());
    auto bank = std::make_shared<ScriptedBank>();
    bank->document = parsed<models::RatesDocument>(
        fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
        [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
    bank->records = usdFortnight();
    StoredDocuments documents(std::make_shared<Store>(options(file, log)), bank,
                              [] { return moscow(2025, 1, 1); });
    ASSERT_TRUE(fetchDocument(documents, {}, utcDay(2024, 11, 10)));
    ASSERT_TRUE(documents.FetchHistory({}, usd(utcDay(2024, 4, 2), utcDay(2024, 4, 16))));
  }
  StoredDocuments offline(std::make_shared<Store>(options(file, log)), nullptr);
  EXPECT_TRUE(fetchDocument(offline, {}, utcDay(2024, 11, 10)));
  EXPECT_TRUE(fetchDocument(offline, {}, utcDay(2024, 11, 9)));
  EXPECT_TRUE(offline.FetchHistory({}, usd(utcDay(2024, 4, 3), utcDay(2024, 4, 4))));
  Store store(options(file, log));
  EXPECT_EQ(usdOf(store, utcDay(2024, 11, 10)), 97.8335);
  EXPECT_TRUE(damagedFiles(dir.path()).empty());
  EXPECT_EQ(log.Count(), 0U);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), kSchemaVersion);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Programs opening the old file at the same moment: one brings it up to
// date, the others find it done; nothing is lost or moved aside.
TEST(StoreMigrationTest, StoresOpeningAVersionOneFileAtOnceAllWork) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  fs::copy_file(fs::path(ZENTORA_STORE_TESTDATA) / "rates-v1.sqlite3", file);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Store store(options(file, log));
      EXPECT_EQ(usdOf(store, utcDay(2024, 11, 10)), 97.8335);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_TRUE(damagedFiles(dir.path()).empty());
  EXPECT_EQ(log.Count(), 0U);
}

// The command line's runs at once, on threads and connections: documents of
// other days and overlapping periods of other currencies; everything kept.
TEST(StoredDocumentsTest, ConcurrentRunsLoseNothing) {
  TempDir dir;
  LogLines log;
  const fs::path file = dir.path() / "rates.sqlite3";
  auto bank = std::make_shared<ScriptedBank>();
  bank->document = parsed<models::RatesDocument>(
      fs::path(ZENTORA_CBR_TESTDATA) / "daily-2024-11-09.xml",
      [](base::Reader& r) { return parser::ParseDocument(r, utcDay(2024, 11, 9)); });
  bank->records = usdFortnight();
  const auto now = [] { return moscow(2025, 1, 1); };
  auto first = std::make_shared<Store>(options(file, log));
  auto second = std::make_shared<Store>(options(file, log));
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      StoredDocuments documents(t % 2 == 0 ? first : second, bank, now);
      for (int d = 9 + t; d <= 30; d += 4) {
        EXPECT_TRUE(fetchDocument(documents, {}, utcDay(2024, 11, d)));
        EXPECT_TRUE(
            documents.FetchHistory({}, usd(utcDay(2024, 4, 2 + (d % 5)), utcDay(2024, 4, 8 + (d % 9)))));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  bank->down = true;
  StoredDocuments offline(first, nullptr, now);
  for (int d = 9; d <= 30; ++d) {
    EXPECT_TRUE(fetchDocument(offline, {}, utcDay(2024, 11, d))) << d;
  }
  const auto fortnight = offline.FetchHistory({}, usd(utcDay(2024, 4, 2), utcDay(2024, 4, 16)));
  ASSERT_TRUE(fortnight);
  expectSameHistory(*fortnight, answerPeriod(bank->records, usd(utcDay(2024, 4, 2), utcDay(2024, 4, 16))));
  EXPECT_EQ(log.Count(), 0U);
}

// Which answers of the bank are kept: final ones only, by the clock the
// provider was given; a later run answers them with the bank gone.
TEST(StoredDocumentsTest, FinalAnswersAreKeptAndAnsweredWithoutTheBank) {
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
      StoredDocuments rates(std::make_shared<Store>(options(file, log)), bank.Provider(),
                            [&] { return c.now; });
      EXPECT_EQ(usdFrom(rates.FetchRates({}, c.requested)), 97.8335);
    }
    // The next run, with the bank gone.
    bank.answer->reset();
    StoredDocuments rates(std::make_shared<Store>(options(file, log)), bank.Provider(),
                          [&] { return c.now; });
    const auto again = rates.FetchRates({}, c.requested);
    EXPECT_EQ(again.has_value(), c.kept);
    EXPECT_EQ(bank.calls->load(), c.kept ? 1 : 2);
    if (c.kept) {
      EXPECT_EQ((**again).Date, c.document);
    }
    EXPECT_EQ(log.Count(), 0U);
  }
}

TEST(StoredDocumentsTest, AnAnswerBecomesFinalWhenTheClockPassesTheDay) {
  TempDir dir;
  LogLines log;
  FakeBank bank;
  *bank.answer = utcDay(2024, 11, 9);
  TimePoint now = moscowNoon(2024, 11, 10);
  StoredDocuments rates(std::make_shared<Store>(options(dir.path() / "rates.sqlite3", log)), bank.Provider(),
                        [&] { return now; });
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  EXPECT_EQ(bank.calls->load(), 2);
  now += 24h;
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  ASSERT_TRUE(rates.FetchRates({}, utcDay(2024, 11, 10)));
  EXPECT_EQ(bank.calls->load(), 3);
}

TEST(StoredDocumentsTest, WithoutTheBankADayNotStoredIsSaidSoToo) {
  TempDir dir;
  LogLines log;
  auto store = std::make_shared<Store>(options(dir.path() / "rates.sqlite3", log));
  ASSERT_TRUE(store->Save({}, utcDay(2024, 11, 10), document(utcDay(2024, 11, 9), 97.8335)));
  StoredDocuments offline(store, nullptr, [] { return moscowNoon(2024, 11, 20); });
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
TEST(StoredDocumentsTest, AnUnusableStoreLeavesTheBanksDaysAsTheyAre) {
  TempDir dir;
  LogLines log;
  std::ofstream(dir.path() / "Zentora") << "not a folder";
  FakeBank bank;
  *bank.answer = utcDay(2024, 11, 9);
  StoredDocuments rates(std::make_shared<Store>(options(dir.path() / "Zentora" / "rates.sqlite3", log)),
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
