#include "converter/converter.h"

#include <cmath>

#include "base/scope_exit.h"
#include "converter/money.h"

namespace zentora::converter {
namespace {

constexpr std::string_view kThrew = "загрузка курсов прервана исключением";

double perUnit(const models::ExchangeRate& rate) {
  return rate.Nominal > 1 ? detail::divideNominal(rate.Nominal, rate.Rate) : rate.Rate;
}

}  // namespace

base::Result<double> ValidateAmount(double amount) {
  if (!std::isfinite(amount) || amount <= 0) {
    return base::Fail(ErrInvalidAmount);
  }
  const double rounded = detail::roundCents(amount);
  if (rounded <= 0) {
    return base::Fail(ErrAmountTooSmall);
  }
  if (rounded >= kAmountLimit) {
    return base::Fail(ErrAmountTooLarge);
  }
  return rounded;
}

Converter::Converter(std::shared_ptr<RateProvider> provider, std::shared_ptr<CacheStorage> cache)
    : provider_(std::move(provider)), cache_(std::move(cache)) {
  if (!cache_) {
    base::InternalFault("converter: a cache is required");
  }
}

base::Result<models::ConversionResult> Converter::Convert(const base::Context& ctx, double amount,
                                                          const models::Currency& currency,
                                                          const models::Date& requested) {
  const models::Date date = detail::normalizeDate(requested);
  const auto checked = ValidateAmount(amount);
  if (!checked) {
    return base::Fail(checked.error());
  }
  const double rounded = *checked;
  if (auto ok = currency.Validate(); !ok) {
    return base::Fail(ok.error());
  }
  if (auto ok = ValidateDate(date); !ok) {
    return base::Fail(ok.error());
  }
  auto rate = getRateInternal(ctx, currency, date);
  if (!rate) {
    return base::Fail(rate.error());
  }
  const double rubles = detail::multiplyKopecks(rounded, rate->rate);
  if (rubles >= kAmountLimit) {
    return base::Fail(ErrAmountTooLarge);
  }
  return models::ConversionResult{
      .SourceCurrency = currency,
      .TargetCurrency = models::kRUB,
      .SourceAmount = rounded,
      .TargetAmount = rubles,
      .Rate = rate->rate,
      .Date = rate->actualDate,
      .FormattedStr = FormatResult(currency, rounded, rate->rate, rubles),
  };
}

base::Result<CachedRate> Converter::GetRate(const base::Context& ctx, const models::Currency& currency,
                                            const models::Date& requested) {
  const models::Date date = detail::normalizeDate(requested);
  if (auto ok = currency.Validate(); !ok) {
    return base::Fail(ok.error());
  }
  if (auto ok = ValidateDate(date); !ok) {
    return base::Fail(ok.error());
  }
  return getRateInternal(ctx, currency, date);
}

base::Result<CachedRate> Converter::getRateInternal(const base::Context& ctx,
                                                    const models::Currency& currency,
                                                    const models::Date& date) {
  if (currency == models::kRUB) {
    return CachedRate{1.0, date};
  }
  if (!provider_) {
    return base::Fail(ErrNoProvider);
  }
  if (auto hit = cache_->Get(currency, date)) {
    return *hit;
  }
  auto data = fetchShared(ctx, date);
  if (!data) {
    return base::Fail(data.error());
  }
  const auto it = (*data)->Rates.find(currency);
  if (it == (*data)->Rates.end()) {
    return base::Fail(base::Errorf("%w: %s", ErrRateNotFound, currency));
  }
  return CachedRate{perUnit(it->second), detail::normalizeDate((*data)->Date)};
}

base::Result<RatesPtr> Converter::fetchShared(const base::Context& ctx, const models::Date& date) {
  std::unique_lock lock(mu_);
  if (auto it = inflight_.find(date); it != inflight_.end()) {
    const std::shared_ptr<fetchCall> call = it->second;
    lock.unlock();
    if (!call->done.Wait(ctx)) {
      return base::Fail(base::Errorf("%w: %w", ErrFetchFailed, ctx.Err().value_or(base::ErrCanceled)));
    }
    return call->result;
  }
  auto call = std::make_shared<fetchCall>(
      base::Errorf("%w: %w", ErrFetchFailed, base::Error::Plain(std::string(kThrew))));
  inflight_.emplace(date, call);
  lock.unlock();

  // Whichever way the download ends, an exception included, the entry goes
  // and the waiters are answered; otherwise every later request for the date
  // would wait for good.
  const base::ScopeExit release([&] {
    {
      const std::lock_guard guard(mu_);
      inflight_.erase(date);
    }
    call->done.Set();
  });
  try {
    call->result = fetchAndCache(ctx, date);
  } catch (const std::exception& e) {
    call->result = base::Fail(
        base::Errorf("%w: %w", ErrFetchFailed, base::Error::Plain(std::string(kThrew) + ": " + e.what())));
  }
  return call->result;
}

base::Result<RatesPtr> Converter::fetchAndCache(const base::Context& ctx, const models::Date& date) {
  auto fetched = provider_->FetchRates(ctx, date);
  if (!fetched) {
    return base::Fail(base::Errorf("%w: %w", ErrFetchFailed, fetched.error()));
  }
  RatesPtr data = std::move(*fetched);
  if (!data) {
    return base::Fail(base::Error::Plain("rate provider returned nil data"));
  }
  const models::Date actual = detail::normalizeDate(data->Date);
  for (const auto& [code, rate] : data->Rates) {
    const double unit = perUnit(rate);
    cache_->Set(code, date, unit, actual);
    if (actual.instant() != date.instant()) {
      cache_->Set(code, actual, unit, actual);
    }
  }
  return data;
}

}  // namespace zentora::converter
