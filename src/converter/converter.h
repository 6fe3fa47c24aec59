// The converter: the ruble rate of any currency the bank lists on a date, and
// the ruble amount of a sum at that rate. Rates come from the cache or, on a
// miss, from the day's document of the rate provider; concurrent requests for
// one date share one download, and every download fills the cache with the
// dollar, the euro and the currency asked for. Thread-safe:
// any number of threads may call Convert and GetRate at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "models/bank_rates.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::converter {

inline constexpr base::Kind ErrInvalidAmount{"сумма должна быть положительным числом"};
inline constexpr base::Kind ErrAmountTooSmall{"сумма меньше 0,01"};
inline constexpr base::Kind ErrAmountTooLarge{"сумма слишком велика"};
inline constexpr base::Kind ErrNoProvider{"источник курсов не задан"};
inline constexpr base::Kind ErrRateNotFound{"курс валюты не найден"};
inline constexpr base::Kind ErrFetchFailed{"не удалось получить курсы"};

// Sums, of the currency or of rubles, from this one on are refused (ErrAmountTooLarge).
inline constexpr double kAmountLimit = 1e13;

// The sum to convert, rounded to cents: ErrInvalidAmount when it is not a
// positive number, ErrAmountTooSmall when it rounds to nothing,
// ErrAmountTooLarge from kAmountLimit on.
base::Result<double> ValidateAmount(double amount);

// A day's document as the bank's reader read it, shared read-only by everyone
// who waited for it.
using RatesPtr = std::shared_ptr<const models::RatesDocument>;

// Where the bank's documents come from: the bank itself, or something in front
// of it that keeps its answers. FetchRates returns the document that applies
// to the date (its Date no later than the date asked for, in the same zone);
// FetchHistory one currency's rates over a period. Both give up with an error
// when the context ends. Implementations are safe for calls that overlap.
class RateProvider {
 public:
  virtual ~RateProvider() = default;
  virtual base::Result<RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) = 0;
  virtual base::Result<models::RateHistory> FetchHistory(const base::Context& ctx,
                                                         const models::HistoryQuery& query) = 0;
};

// Makes plain functions usable as a RateProvider; without a function for
// periods, every period is refused with ErrNoProvider.
class FetchRatesFunc final : public RateProvider {
 public:
  using Fn = std::function<base::Result<RatesPtr>(const base::Context&, const models::Date&)>;
  using HistoryFn =
      std::function<base::Result<models::RateHistory>(const base::Context&, const models::HistoryQuery&)>;
  explicit FetchRatesFunc(Fn fn, HistoryFn history = {}) : fn_(std::move(fn)), history_(std::move(history)) {}
  base::Result<RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override {
    return fn_(ctx, date);
  }
  base::Result<models::RateHistory> FetchHistory(const base::Context& ctx,
                                                 const models::HistoryQuery& query) override {
    if (!history_) {
      return base::Fail(base::Errorf("%w: periods", ErrNoProvider));
    }
    return history_(ctx, query);
  }

 private:
  Fn fn_;
  HistoryFn history_;
};

// One currency's rate on a day as the converter answers it.
struct CachedRate {
  double rate = 0;           // rubles per one unit
  models::Date actualDate;   // the date of the document it came from
  std::int64_t nominal = 1;  // the quote as published: `value` rubles for `nominal` units
  models::Decimal value{"1", 0};
};

// Where the converter keeps rates; must be safe for concurrent use.
class CacheStorage {
 public:
  virtual ~CacheStorage() = default;
  virtual std::optional<CachedRate> Get(const models::Currency& currency, const models::Date& date) = 0;
  virtual void Set(const models::Currency& currency, const models::Date& date, const CachedRate& rate) = 0;
};

// The rate of `currency` in `document`, per one unit as the converter computes
// it: ErrRateNotFound when the document does not list it; the entry's own
// fault when the bank's entry for it could not be read; the document's reason
// when it holds only some currencies.
base::Result<CachedRate> QuoteOf(const models::RatesDocument& document, const models::Currency& currency);

// A conversion and the quote it was made at.
struct QuotedConversion {
  models::ConversionResult conversion;
  CachedRate quote;
};

// The rate as the result lines write it: the dollar, the euro and the ruble
// per one unit, four decimals, never grouped ("92,5134"); any other currency
// as the bank quotes it ("63,8808 за 100 JPY").
std::string RateText(const models::Currency& currency, const CachedRate& quote);

// The result line that also names the bank and the day of the document the
// rate came from, which is earlier than the day asked for when the bank set
// no rate that day: "114 213,34 руб. ($1 234,56 по курсу ЦБ РФ 92,5134 на
// 09.11.2024)".
std::string DatedResultLine(const QuotedConversion& quoted);

class Converter {
 public:
  // `provider` may be null (every non-ruble lookup then fails with
  // ErrNoProvider); `cache` is required.
  Converter(std::shared_ptr<RateProvider> provider, std::shared_ptr<CacheStorage> cache);

  // Any currency the bank lists, by its code (three capital Latin letters),
  // and rubles.
  base::Result<models::ConversionResult> Convert(const base::Context& ctx, double amount,
                                                 const models::Currency& currency, const models::Date& date);
  base::Result<QuotedConversion> ConvertQuoted(const base::Context& ctx, double amount,
                                               const models::Currency& currency, const models::Date& date);
  // The same checks, arithmetic and line at the quote of `document`, the
  // document GetDocument gave for `date`, asking neither the cache nor the
  // provider: a long list of sums fetches each of its days once and converts
  // every sum of that day at it.
  base::Result<QuotedConversion> ConvertIn(const models::RatesDocument& document, double amount,
                                           const models::Currency& currency, const models::Date& date);
  // Rubles per one unit, the quote as published, and the date of the document
  // that gave it.
  base::Result<CachedRate> GetRate(const base::Context& ctx, const models::Currency& currency,
                                   const models::Date& date);
  // The whole document that applies to the date, through the same shared
  // download as the rates.
  base::Result<RatesPtr> GetDocument(const base::Context& ctx, const models::Date& date);
  // One currency's rates over a period, as the provider answers them: a
  // period is not kept here (the rate store in front of the bank keeps it).
  base::Result<models::RateHistory> GetHistory(const base::Context& ctx, const models::HistoryQuery& query);

 private:
  struct fetchCall {
    // Starts as the answer for a download that never returns; made before the
    // download so that answering the waiters cannot fail for want of memory.
    explicit fetchCall(base::Error unfinished) : result(base::Fail(std::move(unfinished))) {}
    base::Event done;
    base::Result<RatesPtr> result;  // written before done is raised
  };

  base::Result<CachedRate> getRateInternal(const base::Context& ctx, const models::Currency& currency,
                                           const models::Date& date);
  base::Result<RatesPtr> fetchShared(const base::Context& ctx, const models::Date& date);
  base::Result<RatesPtr> fetchAndCache(const base::Context& ctx, const models::Date& date);
  void cacheQuote(const models::Currency& currency, const models::Date& date, const CachedRate& quote);

  std::shared_ptr<RateProvider> provider_;
  std::shared_ptr<CacheStorage> cache_;
  std::mutex mu_;  // guards inflight_ only; never held during a download or a cache call
  std::map<models::Date, std::shared_ptr<fetchCall>> inflight_;
};

}  // namespace zentora::converter
