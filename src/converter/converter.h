// The converter: the ruble rate of a currency on a date, and the ruble amount
// of a sum at that rate. Rates come from the cache or, on a miss, from the rate
// provider; concurrent requests for one date share one download, and every
// download fills the cache with all currencies of the document. Thread-safe:
// any number of threads may call Convert and GetRate at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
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

// A downloaded document, shared read-only by everyone who waited for it.
using RatesPtr = std::shared_ptr<const models::RateData>;

// Where rates come from. FetchRates returns the document that applies to the
// date (its Date no later than the date asked for, in the same zone), or an
// error; it gives up with an error when the context ends.
class RateProvider {
 public:
  virtual ~RateProvider() = default;
  virtual base::Result<RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) = 0;
};

// Makes a plain function usable as a RateProvider.
class FetchRatesFunc final : public RateProvider {
 public:
  using Fn = std::function<base::Result<RatesPtr>(const base::Context&, const models::Date&)>;
  explicit FetchRatesFunc(Fn fn) : fn_(std::move(fn)) {}
  base::Result<RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override {
    return fn_(ctx, date);
  }

 private:
  Fn fn_;
};

struct CachedRate {
  double rate = 0;          // rubles per one unit
  models::Date actualDate;  // the date of the document it came from
};

// Where the converter keeps rates per one unit; must be safe for concurrent use.
class CacheStorage {
 public:
  virtual ~CacheStorage() = default;
  virtual std::optional<CachedRate> Get(const models::Currency& currency, const models::Date& date) = 0;
  virtual void Set(const models::Currency& currency, const models::Date& date, double rate,
                   const models::Date& actualDate) = 0;
};

class Converter {
 public:
  // `provider` may be null (every non-ruble lookup then fails with
  // ErrNoProvider); `cache` is required.
  Converter(std::shared_ptr<RateProvider> provider, std::shared_ptr<CacheStorage> cache);

  base::Result<models::ConversionResult> Convert(const base::Context& ctx, double amount,
                                                 const models::Currency& currency, const models::Date& date);
  // Rubles per one unit, and the date of the document that gave it.
  base::Result<CachedRate> GetRate(const base::Context& ctx, const models::Currency& currency,
                                   const models::Date& date);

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

  std::shared_ptr<RateProvider> provider_;
  std::shared_ptr<CacheStorage> cache_;
  std::mutex mu_;  // guards inflight_ only; never held during a download or a cache call
  std::map<models::Date, std::shared_ptr<fetchCall>> inflight_;
};

}  // namespace zentora::converter
