/*
 * Runs the converter against a provider that counts its downloads and can hold them at a gate, and
 * against a cache that records what is read and written. The concurrency tests share one pattern:
 * close the gate, start the threads, wait until the counters show them in place, open the gate,
 * join, then compare the number of downloads. Other tests fix the order of the checks, the error
 * kinds and the exact text of the result lines. The lifetime test swaps in a fake clock and
 * several time zones, and the last test calls QuoteOf directly.
 */
#include "converter/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/value_of.h"
#include "cache/lru.h"
#include "cache/testing/fake_clock.h"
#include "converter/money.h"
#include "converter/testing/documents.h"
#include "models/scoped_zone.h"

namespace zentora::converter {
namespace {

using base::testing::ValueOf;

using namespace std::chrono_literals;
using base::Context;
using models::Currency;
using models::Date;
using models::kEUR;
using models::kRUB;
using models::kUSD;
using models::Zone;

// Stands for an error from deep inside a provider, to show that its kind survives the converter's
// wrapping.
inline constexpr base::Kind ErrNoRatesForTest{"no rates in XML"};

// The converter normalises dates before using them, so expected days and cache keys are built as
// the start of a local day.
Date localDay(int y, int m, int d) {
  return Date::StartOf({y, m, d}, Zone::kLocal);
}

RatesPtr document(Date date, const std::vector<testing::Published>& rates) {
  return testing::DocumentPtr(date, rates);
}

// A provider that answers from a function, counts its calls, and can hold
// every download until the test opens its gate.
class FakeProvider : public RateProvider {
 public:
  using Fn = std::function<base::Result<RatesPtr>(const Context&, const Date&)>;
  explicit FakeProvider(Fn fn) : fn_(std::move(fn)) {}

  // The call is counted and registered before it blocks, so a test can see a download under way
  // while it is held. The lock is released before fn_ runs, so answers may overlap, and a throwing
  // fn_ finds inside_ already lowered.
  base::Result<RatesPtr> FetchRates(const Context& ctx, const Date& date) override {
    {
      std::unique_lock lock(mu_);
      ++calls_;
      dates_.insert(date);
      ++inside_;
      // AwaitInside and the gate wait on the same condition variable, so all waiters are woken and
      // each tests its own condition.
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
      --inside_;
    }
    return fn_(ctx, date);
  }
  base::Result<models::RateHistory> FetchHistory(const Context&, const models::HistoryQuery&) override {
    return base::Fail(base::Error::Plain("the converter asks for no periods"));
  }

  void Close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until `n` downloads are held at the gate at once.
  void AwaitInside(int n) {
    std::unique_lock lock(mu_);
    // Counts the downloads held now, not those made so far: after Open the number falls again, so
    // this must be called while the gate is closed.
    cv_.wait(lock, [&] { return inside_ >= n; });
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Fn fn_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Open from the start, so single-threaded tests never block; a test that wants to hold downloads
  // calls Close first.
  bool open_ = true;
  int calls_ = 0;
  int inside_ = 0;
  std::set<Date> dates_;
};

// A cache that records the calls the converter makes.
class RecordingCache : public CacheStorage {
 public:
  std::optional<CachedRate> Get(const Currency& c, const Date& d) override {
    // Raised before the lookup. Tests use it to learn that a thread has got as far as the cache,
    // which is the step just before it joins or starts a download.
    ++gets;
    return inner.Get(c, d);
  }
  void Set(const Currency& c, const Date& d, const CachedRate& rate) override {
    {
      std::lock_guard lock(mu);
      // Kept as the cache's own key text, such as "USD:2024-11-10", so a test can compare currency
      // and day in one string.
      sets.push_back(cache::LRUCache::Key(c, d));
    }
    inner.Set(c, d, rate);
  }
  // Tests reach into this directly to plant or read a rate without changing gets or sets.
  cache::LRUCache inner{100, 24h};
  std::atomic<int> gets{0};
  std::mutex mu;
  std::vector<std::string> sets;  // read by the test only after the threads are joined
};

struct ConverterTest : ::testing::Test {
  // The document takes the date asked for as its own, so by default the rate's day equals the
  // requested day. Tests about weekends use a provider that ignores the date.
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>([](const Context&, const Date& d) {
    return base::Result<RatesPtr>(
        document(d, {{kUSD, 92.5134, 1}, {kEUR, 100.1234, 1}, {Currency("AMD"), 25.2558, 100}}));
  });
  std::shared_ptr<RecordingCache> cache = std::make_shared<RecordingCache>();
  // Members are initialised in order of declaration, so the provider and the cache must stay above
  // this line.
  Converter conv{provider, cache};
  // A fixed Friday in the past, not the day before the run, so results do not depend on when the
  // tests are run.
  Date yesterday = localDay(2024, 3, 15);
};

TEST_F(ConverterTest, ConvertsAtTheDocumentsRate) {
  // The fifteen hours must vanish: the result's date is compared with the start of the day.
  auto r = conv.Convert(Context::Background(), 1234.56, kUSD, yesterday + 15h);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->SourceCurrency, kUSD);
  EXPECT_EQ(r->TargetCurrency, kRUB);
  EXPECT_EQ(r->SourceAmount, 1234.56);
  // The product is 114213.343104, which rounds down to the kopeck.
  EXPECT_EQ(r->TargetAmount, 114213.34);
  EXPECT_EQ(r->Rate, 92.5134);
  EXPECT_EQ(r->Date, yesterday);
  EXPECT_EQ(r->FormattedStr, "114 213,34 руб. ($1 234,56 по курсу 92,5134)");
}

TEST_F(ConverterTest, AmountChecksTable) {
  struct Case {
    double amount;
    const base::Kind* kind;  // null: accepted
    double source;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The small values sit on both sides of half a cent: 0.004 rounds to nothing, 0.005 rounds up to
  // 0.01. The large ones do the same at the limit, where the rounded value counts.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), &ErrInvalidAmount, 0},
      {inf, &ErrInvalidAmount, 0},
      {-inf, &ErrInvalidAmount, 0},
      {0, &ErrInvalidAmount, 0},
      {-5, &ErrInvalidAmount, 0},
      {0.004, &ErrAmountTooSmall, 0},
      {0.005, nullptr, 0.01},
      {9999999999999.99, nullptr, 9999999999999.99},
      {9999999999999.996, &ErrAmountTooLarge, 0},  // rounds up to 10^13
      {1e13, &ErrAmountTooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    // Rubles convert at 1.0 without a download, so the amount checks are the only thing that can
    // refuse a row.
    auto r = conv.Convert(Context::Background(), c.amount, kRUB, yesterday);
    if (c.kind == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->SourceAmount, c.source);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(base::Is(r.error(), *c.kind)) << r.error().Message();
      // The text must be the kind's own words, with nothing added in front or behind.
      EXPECT_EQ(r.error().Message(), c.kind->text);
    }
  }
}

TEST_F(ConverterTest, RubleResultAboveTheLimitIsTooLarge) {
  auto big = std::make_shared<FakeProvider>([](const Context&, const Date& d) {
    return base::Result<RatesPtr>(document(d, {{kUSD, 92, 1}}));
  });
  Converter c(big, cache);
  // The sum itself is under the limit of 1e13; it is the 9.2e13 rubles that are refused.
  auto r = c.Convert(Context::Background(), 1e12, kUSD, yesterday);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrAmountTooLarge));
}

TEST_F(ConverterTest, ChecksRunInOrder) {
  // Two days ahead, so the date is still in the future whatever the time of day.
  const Date future = Date::Now(Zone::kLocal) + std::chrono::days(2);
  struct Case {
    double amount;
    Currency currency;
    Date date;
    std::string message;
  };
  // Each row is also wrong in every later respect, so the message shows which check spoke first.
  // The codes fail in three ways: a digit, small letters and a fourth letter. Only the last row
  // has nothing but the date against it.
  const Case cases[] = {
      {-1, Currency("GB1"), future, "сумма должна быть положительным числом"},
      {0.001, Currency("GB1"), future, "сумма меньше 0,01"},
      {10, Currency("GB1"), future, "неподдерживаемая валюта: GB1"},
      {10, Currency("gbp"), future, "неподдерживаемая валюта: gbp"},
      {10, Currency("GBPX"), future, "неподдерживаемая валюта: GBPX"},
      {10, kUSD, future, "дата не может быть в будущем"},
  };
  for (const auto& c : cases) {
    auto r = conv.Convert(Context::Background(), c.amount, c.currency, c.date);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
  }
  // There is no amount here, so the code is checked first, and its error hides the future date.
  auto rate = conv.GetRate(Context::Background(), Currency("usd"), future);
  ASSERT_FALSE(rate.has_value());
  EXPECT_TRUE(base::Is(rate.error(), models::ErrUnsupportedCurrency));
  // None of the refused requests above may have reached the cache or the provider.
  EXPECT_EQ(provider->Calls(), 0);
  EXPECT_EQ(cache->gets.load(), 0);
}

TEST_F(ConverterTest, RublesNeverTouchProviderOrCache) {
  Converter noProvider(nullptr, cache);
  // The same expectations hold with and without a provider, because rubles are answered before the
  // provider is tested.
  for (Converter* c : {&conv, &noProvider}) {
    auto rate = c->GetRate(Context::Background(), kRUB, yesterday + 5h);
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(rate->rate, 1.0);
    EXPECT_EQ(rate->actualDate, yesterday);
    auto r = c->Convert(Context::Background(), 100, kRUB, yesterday);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->FormattedStr, "100,00 руб. (₽100,00 по курсу 1,0000)");
  }
  EXPECT_EQ(provider->Calls(), 0);
  EXPECT_EQ(cache->gets.load(), 0);
  EXPECT_TRUE(cache->sets.empty());
}

TEST_F(ConverterTest, NoProviderFailsEvenWhenTheCacheHoldsTheRate) {
  // The planted rate would be a hit, yet the answer must be an error, since the provider is tested
  // before the cache.
  cache->inner.Set(kUSD, yesterday, {90, yesterday});
  Converter noProvider(nullptr, cache);
  auto r = noProvider.GetRate(Context::Background(), kUSD, yesterday);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "источник курсов не задан");
}

TEST_F(ConverterTest, CacheHitMakesNoProviderCall) {
  const Date friday = localDay(2024, 3, 15);
  // The entry lies under Saturday but carries Friday as its document's day. The answer must report
  // Friday, so actualDate comes from the cached quote and not from the key.
  cache->inner.Set(kUSD, yesterday + 24h, {91.5, friday});
  auto r = conv.GetRate(Context::Background(), kUSD, yesterday + 24h);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rate, 91.5);
  EXPECT_EQ(r->actualDate, friday);
  EXPECT_EQ(provider->Calls(), 0);
}

TEST_F(ConverterTest, EarlierDocumentIsCachedUnderBothDays) {
  const Date saturday = localDay(2024, 11, 9);
  const Date sunday = localDay(2024, 11, 10);
  // Answers with Saturday's document whatever day is asked for, as happens when no rate is set for
  // Sunday.
  auto weekend = std::make_shared<FakeProvider>([&](const Context&, const Date&) {
    return base::Result<RatesPtr>(document(saturday, {{kUSD, 97.8335, 1}, {kEUR, 105.451, 1}}));
  });
  Converter c(weekend, cache);
  auto r = c.GetRate(Context::Background(), kEUR, sunday + 10h);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rate, 105.451);
  EXPECT_EQ(r->actualDate, saturday);
  // Two currencies under two days make four writes. The euro was also the currency asked for, yet
  // it is not written a second time.
  EXPECT_THAT(cache->sets, ::testing::UnorderedElementsAre("USD:2024-11-10", "USD:2024-11-09",
                                                           "EUR:2024-11-10", "EUR:2024-11-09"));
  auto sat = c.GetRate(Context::Background(), kUSD, saturday);
  ASSERT_TRUE(sat.has_value());
  EXPECT_EQ(sat->rate, 97.8335);
  // Saturday was never asked for before, but the Sunday download had already filled it.
  EXPECT_EQ(weekend->Calls(), 1);
}

TEST_F(ConverterTest, NominalDividesThePublishedRate) {
  // Any listed currency: 25,2558 for 100 drams.
  auto amd = conv.GetRate(Context::Background(), Currency("AMD"), yesterday);
  ASSERT_TRUE(amd.has_value()) << amd.error().Message();
  // 25.2558 divided by 100. The quote keeps the published pair beside it, because the result line
  // shows 25,2558 for 100 and not the rate per unit.
  EXPECT_EQ(amd->rate, 0.252558);
  EXPECT_EQ(amd->nominal, 100);
  EXPECT_EQ(amd->value.Text(), "25,2558");
  auto drams = conv.Convert(Context::Background(), 10000, Currency("AMD"), yesterday);
  ASSERT_TRUE(drams.has_value()) << drams.error().Message();
  // 10000 at 0.252558 is 2525.58 rubles.
  EXPECT_EQ(drams->FormattedStr, "2 525,58 руб. (10 000,00 AMD по курсу 25,2558 за 100 AMD)");
  EXPECT_EQ(ValueOf(cache->inner.Get(Currency("AMD"), yesterday)).nominal, 100);
  // The AMD download also cached the dollar at 92.5134 for this day; without clearing, the next
  // converter would answer with that instead of its own document.
  cache->inner.Clear();
  auto tens = std::make_shared<FakeProvider>([](const Context&, const Date& d) {
    return base::Result<RatesPtr>(document(d, {{kUSD, 12.3456, 10}, {kEUR, 100.1234, 1}}));
  });
  Converter c(tens, cache);
  auto usd = c.GetRate(Context::Background(), kUSD, yesterday);
  ASSERT_TRUE(usd.has_value());
  // 12.3456 for 10 units: the dollar is divided by its nominal like any other currency, and the
  // cache must hold the divided rate.
  EXPECT_EQ(usd->rate, 1.23456);
  EXPECT_EQ(ValueOf(cache->inner.Get(kUSD, yesterday)).rate, 1.23456);
  EXPECT_EQ(c.GetRate(Context::Background(), kEUR, yesterday)->rate, 100.1234);
}

// The dated line names the day of the document the rate came from: the
// Saturday's for the Sunday and the Monday asked for (the stand-in bank's
// latest document), the ruble's own day for rubles. Its other figures are
// those of the plain line, which stays as it was.
TEST_F(ConverterTest, DatedLineNamesTheDayOfTheRateUsed) {
  const Date saturday = localDay(2024, 11, 9);
  auto weekend = std::make_shared<FakeProvider>([&](const Context&, const Date&) {
    return base::Result<RatesPtr>(document(saturday, {{kUSD, 92.5134, 1},
                                                      {kEUR, 105.451, 1},
                                                      {Currency("JPY"), 63.8808, 100},
                                                      {Currency("AUD"), 65.0984, 1}}));
  });
  Converter c(weekend, cache);
  struct Case {
    double amount;
    Currency currency;
    Date asked;
    const char* plain;
    const char* dated;
    const char* rate;
  };
  // The rows cover the document's own day, a Sunday with a time of day, a Monday, a currency
  // quoted per 100 and one quoted per unit. The ruble row shows the day asked for, the 10th,
  // because no document is involved.
  const Case cases[] = {
      {1234.56, kUSD, saturday, "114 213,34 руб. ($1 234,56 по курсу 92,5134)",
       "114 213,34 руб. ($1 234,56 по курсу ЦБ РФ 92,5134 на 09.11.2024)", "92,5134"},
      {100, kEUR, localDay(2024, 11, 10) + 15h, "10 545,10 руб. (€100,00 по курсу 105,4510)",
       "10 545,10 руб. (€100,00 по курсу ЦБ РФ 105,4510 на 09.11.2024)", "105,4510"},
      // 399,255 exactly: the half goes up.
      {625, Currency("JPY"), localDay(2024, 11, 11), "399,26 руб. (625,00 JPY по курсу 63,8808 за 100 JPY)",
       "399,26 руб. (625,00 JPY по курсу ЦБ РФ 63,8808 за 100 JPY на 09.11.2024)", "63,8808 за 100 JPY"},
      {1000, Currency("AUD"), localDay(2024, 11, 10), "65 098,40 руб. (1 000,00 AUD по курсу 65,0984)",
       "65 098,40 руб. (1 000,00 AUD по курсу ЦБ РФ 65,0984 на 09.11.2024)", "65,0984"},
      {100, kRUB, localDay(2024, 11, 10), "100,00 руб. (₽100,00 по курсу 1,0000)",
       "100,00 руб. (₽100,00 по курсу ЦБ РФ 1,0000 на 10.11.2024)", "1,0000"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.plain);
    auto quoted = c.ConvertQuoted(Context::Background(), k.amount, k.currency, k.asked);
    ASSERT_TRUE(quoted.has_value()) << quoted.error().Message();
    EXPECT_EQ(quoted->conversion.FormattedStr, k.plain);
    // Built from the same quoted conversion as the plain line, so only the bank's name and the day
    // may differ.
    EXPECT_EQ(DatedResultLine(*quoted), k.dated);
    EXPECT_EQ(RateText(k.currency, quoted->quote), k.rate);
  }
}

TEST_F(ConverterTest, MissingCurrencyIsRateNotFoundAndTheRestIsCached) {
  auto onlyEuro = std::make_shared<FakeProvider>([](const Context&, const Date& d) {
    return base::Result<RatesPtr>(document(d, {{kEUR, 100.1234, 1}}));
  });
  Converter c(onlyEuro, cache);
  auto r = c.Convert(Context::Background(), 10, kUSD, yesterday);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrRateNotFound));
  EXPECT_EQ(r.error().Message(), "курс валюты не найден: USD");
  // The call failed, but the download itself succeeded and stored the euro before the dollar was
  // looked for.
  EXPECT_TRUE(cache->inner.Get(kEUR, yesterday).has_value());
}

TEST_F(ConverterTest, ProviderErrorsAreWrappedAndStayFindable) {
  auto failing = std::make_shared<FakeProvider>([](const Context&, const Date&) -> base::Result<RatesPtr> {
    // Wrapped once here and once more by the converter, so the final error must answer to both
    // kinds, and its text must read from the outside in.
    return base::Fail(base::Errorf("bank: %w", ErrNoRatesForTest));
  });
  Converter c(failing, cache);
  auto r = c.GetRate(Context::Background(), kUSD, yesterday);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrFetchFailed));
  EXPECT_TRUE(base::Is(r.error(), ErrNoRatesForTest));
  EXPECT_EQ(r.error().Message(), "не удалось получить курсы: bank: no rates in XML");
  EXPECT_EQ(cache->sets.size(), 0u);
  // Failures are not remembered: the next request tries again.
  EXPECT_FALSE(c.GetRate(Context::Background(), kUSD, yesterday).has_value());
  EXPECT_EQ(failing->Calls(), 2);
}

TEST_F(ConverterTest, NilDocumentIsAPlainError) {
  // A successful result that holds a null pointer, which is not the same as a provider's error.
  auto nil = std::make_shared<FakeProvider>(
      [](const Context&, const Date&) { return base::Result<RatesPtr>(nullptr); });
  Converter c(nil, cache);
  auto r = c.GetRate(Context::Background(), kUSD, yesterday);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "rate provider returned nil data");
  // Sets this case apart from a failed download, which would carry the kind.
  EXPECT_FALSE(base::Is(r.error(), ErrFetchFailed));
}

// A provider that throws instead of answering: the caller and everyone who
// waited for that download get an error of kind ErrFetchFailed, and the next
// request for the date downloads anew instead of waiting for good.
TEST_F(ConverterTest, ProviderExceptionAnswersEveryWaiterAndReleasesTheDate) {
  std::atomic<int> calls{0};
  auto throwing =
      std::make_shared<FakeProvider>([&](const Context&, const Date& d) -> base::Result<RatesPtr> {
        // Only the first download throws, so the request at the end of the test can show that the
        // date was released.
        if (++calls == 1) {
          throw std::runtime_error("provider broke");
        }
        return document(d, {{kUSD, 92.5134, 1}, {kEUR, 100.1234, 1}});
      });
  Converter c(throwing, cache);
  // Waits end by themselves, so that a converter that never answers fails the
  // test instead of hanging it.
  const auto bounded = [] { return base::WithTimeout(Context::Background(), 20s).first; };
  // An exception that left a thread's function would end the whole program, so it is turned into
  // an error whose text makes the checks below fail.
  const auto getRate = [&](const Currency& currency) -> base::Result<CachedRate> {
    try {
      return c.GetRate(bounded(), currency, yesterday);
    } catch (const std::exception& e) {
      return base::Fail(base::Error::Plain(std::string("escaped: ") + e.what()));
    }
  };
  throwing->Close();
  std::optional<base::Result<CachedRate>> first;
  std::optional<base::Result<CachedRate>> waiter;
  std::thread a([&] { first = getRate(kUSD); });
  // The first request has to be at the gate before the second thread starts; this settles which
  // one downloads and which one waits.
  throwing->AwaitInside(1);
  std::thread b([&] { waiter = getRate(kEUR); });
  while (cache->gets.load() < 2) {  // the second request has missed the cache...
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);  // ...and is waiting for the first one's download
  throwing->Open();
  a.join();
  b.join();
  for (const auto* got : {&first, &waiter}) {
    ASSERT_TRUE(got->has_value());
    ASSERT_FALSE(ValueOf(*got).has_value());
    const base::Error& err = ValueOf(*got).error();
    EXPECT_TRUE(base::Is(err, ErrFetchFailed)) << err.Message();
    // A deadline error would mean that the waiter was never answered and merely ran out of its 20
    // seconds.
    EXPECT_FALSE(base::Is(err, base::ErrDeadlineExceeded)) << err.Message();
    EXPECT_EQ(err.Message(),
              "не удалось получить курсы: загрузка курсов прервана исключением: provider broke");
  }
  // The waiter took the first download's failure and did not start a download of its own.
  EXPECT_EQ(throwing->Calls(), 1);

  auto again = getRate(kUSD);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->rate, 92.5134);
  EXPECT_EQ(throwing->Calls(), 2);
}

// Whatever leaves the download, the date is released: an exception of no
// standard type passes to the caller, and the next request downloads anew.
TEST_F(ConverterTest, AnyExceptionReleasesTheDate) {
  std::atomic<int> calls{0};
  auto odd = std::make_shared<FakeProvider>([&](const Context&, const Date& d) -> base::Result<RatesPtr> {
    if (++calls == 1) {
      throw 42;  // NOLINT(hicpp-exception-baseclass): the point of the test
    }
    return document(d, {{kUSD, 92.5134, 1}});
  });
  Converter c(odd, cache);
  // An int is not a std::exception, so the converter's catch lets it through to the caller; the
  // date must be released all the same.
  EXPECT_THROW([[maybe_unused]] const auto thrown = c.GetRate(Context::Background(), kUSD, yesterday), int);
  // Had the entry stayed behind, this request would wait on it; the time limit turns such a hang
  // into a failed check.
  auto again = c.GetRate(base::WithTimeout(Context::Background(), 20s).first, kUSD, yesterday);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(odd->Calls(), 2);
}

TEST_F(ConverterTest, ConcurrentRequestsForOneDateShareOneDownload) {
  provider->Close();
  constexpr int kThreads = 100;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // Filled with errors beforehand, so a slot that no thread wrote would show up as a failure. Each
  // thread writes only its own slot, which needs no lock.
  std::vector<base::Result<models::ConversionResult>> results(kThreads, base::Fail(base::ErrCanceled));
  std::atomic<int> started{0};
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      ++started;
      results[i] = conv.Convert(Context::Background(), 1234.56, i % 2 ? kUSD : kEUR, yesterday);
    });
  }
  provider->AwaitInside(1);
  // Every thread has missed the cache; give the last ones a moment to join the wait.
  while (started.load() < kThreads || cache->gets.load() < kThreads) {
    std::this_thread::sleep_for(1ms);
  }
  // The cache counter rises before a thread joins the wait, so the counter alone does not show
  // that it has joined. A thread arriving after the gate opened could start a second download and
  // spoil the count.
  std::this_thread::sleep_for(200ms);
  provider->Open();
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(provider->Calls(), 1);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error().Message();
    // Odd threads asked for the dollar and even ones for the euro, so one download served both
    // currencies.
    EXPECT_EQ(results[i]->Rate, i % 2 ? 92.5134 : 100.1234);
  }
}

TEST_F(ConverterTest, DifferentDatesDownloadInParallel) {
  provider->Close();
  std::thread a(
      [&] { EXPECT_TRUE(conv.GetRate(Context::Background(), kUSD, localDay(2024, 3, 11)).has_value()); });
  std::thread b(
      [&] { EXPECT_TRUE(conv.GetRate(Context::Background(), kUSD, localDay(2024, 3, 12)).has_value()); });
  // If the converter held its lock during a download, the second thread would never reach the gate
  // and this wait would not end.
  provider->AwaitInside(2);  // both downloads are under way at the same moment
  provider->Open();
  a.join();
  b.join();
  EXPECT_EQ(provider->Calls(), 2);
}

TEST_F(ConverterTest, CancelledWaiterLeavesWhileTheDownloadFillsTheCache) {
  provider->Close();
  std::thread first([&] { EXPECT_TRUE(conv.GetRate(Context::Background(), kUSD, yesterday).has_value()); });
  provider->AwaitInside(1);
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  // GetRate below blocks this thread, so the cancellation has to come from another one.
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // The gate is still closed at this point, so nothing but the cancellation can end the wait.
  auto waited = conv.GetRate(ctx, kUSD, yesterday);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(base::Is(waited.error(), ErrFetchFailed));
  EXPECT_TRUE(base::Is(waited.error(), base::ErrCanceled));
  EXPECT_EQ(waited.error().Message(), "не удалось получить курсы: context canceled");
  provider->Open();
  first.join();
  canceller.join();
  EXPECT_EQ(provider->Calls(), 1);
  // The first request's download ran to its end and stored the rate, although the waiter had gone.
  EXPECT_TRUE(cache->inner.Get(kUSD, yesterday).has_value());
}

// Far east of Moscow the local day begins before the bank has set that day's
// rate, and the bank answers with the document of the day before. The day's
// own rate must show soon after the bank publishes it, and is then kept; an
// earlier document for a day that Moscow has left behind is the day's rate
// for good and is kept for the whole lifetime.
TEST(ConverterLifetimeTest, AnEarlierDocumentGivesWayOnceTheBankPublishes) {
  using std::chrono::sys_days;
  using std::chrono::year;
  struct Case {
    const char* zone;
    const char* what;  // local time, and Moscow's
    std::chrono::system_clock::time_point now;
    int requested;  // days of March 2024: the 14th is a Thursday
    int before;     // the document the bank answers with before it publishes
    int after;      // and after
    bool refetched;
  };
  // The instants are UTC: 12:10 on the 14th is already 00:10 on the 15th in Kamchatka but 15:10 on
  // the 14th in Moscow. Only in that row has Moscow not yet reached the requested day, so only
  // there may the earlier document be replaced.
  const Case cases[] = {
      {"Asia/Kamchatka", "Fri 00:10, Moscow Thu 15:10", sys_days(year(2024) / 3 / 14) + 12h + 10min, 15, 14,
       15, true},
      {"Europe/Moscow", "Thu 10:00, Thursday's own document", sys_days(year(2024) / 3 / 14) + 7h, 14, 14, 14,
       false},
      {"Europe/Moscow", "Mon 09:00, Sunday answered by Saturday", sys_days(year(2024) / 3 / 18) + 6h, 17, 16,
       16, false},
      {"America/Los_Angeles", "Thu 16:00, Moscow Fri 02:00, Thursday answered by Wednesday",
       sys_days(year(2024) / 3 / 14) + 23h, 14, 13, 13, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ", " + c.what);
    // Must be in force before any localDay call in the loop body, since those days are built in
    // the local zone.
    const models::ScopedLocalZone zone(c.zone);
    cache::testing::FakeClock clock;
    clock.wall = c.now;
    bool published = false;
    auto bank = std::make_shared<FakeProvider>([&](const Context&, const Date&) {
      const bool out = published;
      // The flag is read at each download, so the same provider gives the earlier document at 92
      // and, once published is set, the later one at 93.
      return base::Result<RatesPtr>(
          document(localDay(2024, 3, out ? c.after : c.before), {{kUSD, out ? 93.0 : 92.0, 1}}));
    });
    Converter conv(bank, std::make_shared<cache::LRUCache>(100, 24h, clock.AsClock()));
    const Date requested = localDay(2024, 3, c.requested) + 10h;

    auto first = conv.GetRate(Context::Background(), kUSD, requested);
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    EXPECT_EQ(first->actualDate, localDay(2024, 3, c.before));

    published = true;
    // Just over half an hour: by then the early answer in the first row must have expired, while
    // the other rows must still be served from the cache.
    clock.Advance(30min + 1ns);
    const int after = c.refetched ? c.after : c.before;
    // Asks at once and again 23 hours later. Even the entries stored at the start are then about
    // 23.5 hours old, still within the 24-hour lifetime, so the second pass must cause no further
    // download.
    for (const auto later : {0h, 23h}) {
      clock.Advance(later);
      auto r = conv.GetRate(Context::Background(), kUSD, requested);
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->actualDate, localDay(2024, 3, after));
      EXPECT_EQ(r->rate, c.refetched ? 93.0 : 92.0);
      EXPECT_EQ(bank->Calls(), c.refetched ? 2 : 1);
    }
  }
}

}  // namespace
}  // namespace zentora::converter

namespace zentora::converter {
namespace {

// Why a currency has no rate decides the user's words: not listed, listed
// but unreadable, or not at hand in a document kept only in part.
TEST(QuoteOfTest, AMissingCurrencyKeepsItsReason) {
  // Two kinds of the test's own, so each expected reason can be told from the other and from
  // ErrRateNotFound.
  static constexpr base::Kind ErrPartial{"only some currencies"};
  static constexpr base::Kind ErrBroken{"broken entry"};
  const Date day = Date::StartOf({2024, 3, 15}, models::Zone::kLocal);
  models::RatesDocument doc = testing::Document(day, {{models::kUSD, 92.5, 1}});
  // JPY was left out because of its fault, while CNY has a fault that did not remove it. Neither
  // is listed in the document, so only LeftOut separates their answers.
  doc.Faults.push_back({.Currency = Currency("JPY"), .Why = base::Error(ErrBroken), .LeftOut = true});
  doc.Faults.push_back({.Currency = Currency("CNY"), .Why = base::Error(ErrBroken), .LeftOut = false});
  // Copied after the faults were added, so both documents share them and differ only in Partial.
  models::RatesDocument partial = doc;
  partial.Partial = base::Error(ErrPartial);
  struct Case {
    const models::RatesDocument* doc;
    const char* code;
    const base::Kind* kind;
  };
  // CNY falls through to "not found" because its fault does not count as a left-out entry. In the
  // partial document JPY still reports its own fault, which is looked at before Partial.
  const Case cases[] = {
      {&doc, "JPY", &ErrBroken},      {&doc, "CNY", &ErrRateNotFound}, {&doc, "GBP", &ErrRateNotFound},
      {&partial, "GBP", &ErrPartial}, {&partial, "JPY", &ErrBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto got = QuoteOf(*c.doc, Currency(c.code));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), *c.kind)) << got.error().Message();
  }
  // Being partial does not matter for a currency the document does hold.
  auto usd = QuoteOf(partial, models::kUSD);
  ASSERT_TRUE(usd.has_value());
  EXPECT_EQ(usd->rate, 92.5);
}

}  // namespace
}  // namespace zentora::converter
