/*
 * Turns a sum in a listed currency into rubles at the rate for a date, and answers rates and whole
 * documents by date. Conversions pass through convertAt, which checks, multiplies and writes the
 * line, while a callback supplies the rate: ConvertQuoted goes to the cache and then downloads,
 * ConvertIn reads a document the caller already holds. Downloads pass through fetchShared, where
 * inflight_ lets one caller fetch a date while others wait on that call's event. Waiters read the
 * result without the lock, so it must be written before the event is raised.
 */
#include "converter/converter.h"

#include <cmath>

#include "base/scope_exit.h"
#include "converter/money.h"

namespace zentora::converter {
namespace {

constexpr std::string_view kThrew = "загрузка курсов прервана исключением";

// The published value as the nearest double, divided by the nominal as the
// dollar's and the euro's always were.
double perUnit(const models::ListedRate& rate) {
  // A nominal of 1 or less skips the division, so zero never reaches divideNominal. 25,2558 for
  // 100 AMD gives 0.252558.
  const double value = NearestDouble(ExactValue(rate.Value));
  return rate.Nominal > 1 ? detail::divideNominal(rate.Nominal, value) : value;
}

// The result line: the dollar, the euro and rubles by their symbols at the
// rate per unit; any other currency by its code at the quote as published.
// With the document's day when the line must name the bank and the day.
std::string resultLine(const models::Currency& currency, double amount, const CachedRate& quote,
                       double rubles, const std::optional<models::CivilDay>& bankDay) {
  const std::string source = currency.HasOwnSymbol()
                                 ? std::string(currency.Symbol()) + FormatNumber(amount, 2)
                                 : FormatNumber(amount, 2) + " " + currency.String();
  return FormatResultLine(rubles, source, RateText(currency, quote), bankDay);
}

// The checks, the arithmetic and the line of a conversion, at the rate
// `rateOn` gives for the normalised date.
base::Result<QuotedConversion> convertAt(
    double amount, const models::Currency& currency, const models::Date& requested,
    const std::function<base::Result<CachedRate>(const models::Date&)>& rateOn) {
  const models::Date date = detail::normalizeDate(requested);
  // The order decides which error is reported when several things are wrong: the amount, then the
  // code, then the date. All three come before rateOn, so a refused request costs no cache lookup
  // and no download.
  const auto checked = ValidateAmount(amount);
  if (!checked) {
    return base::Fail(checked.error());
  }
  const double rounded = *checked;
  if (auto ok = currency.ValidateCode(); !ok) {
    return base::Fail(ok.error());
  }
  if (auto ok = ValidateDate(date); !ok) {
    return base::Fail(ok.error());
  }
  auto rate = rateOn(date);
  if (!rate) {
    return base::Fail(rate.error());
  }
  // Uses the rounded sum, so the ruble figure agrees with the sum shown: 1234.56 at 92.5134 is
  // 114213.343104, kept as 114213.34.
  const double rubles = detail::multiplyKopecks(rounded, rate->rate);
  // A sum under the limit can still pass it in rubles: 1e12 at 92 makes 9.2e13.
  if (rubles >= kAmountLimit) {
    return base::Fail(ErrAmountTooLarge);
  }
  models::ConversionResult conversion{
      .SourceCurrency = currency,
      .TargetCurrency = models::kRUB,
      .SourceAmount = rounded,
      .TargetAmount = rubles,
      .Rate = rate->rate,
      .Date = rate->actualDate,
      .FormattedStr = resultLine(currency, rounded, *rate, rubles, std::nullopt),
  };
  // The quote is moved only now, because the fields and the line above read it.
  return QuotedConversion{std::move(conversion), std::move(*rate)};
}

}  // namespace

std::string RateText(const models::Currency& currency, const CachedRate& quote) {
  if (currency.HasOwnSymbol()) {
    return FormatNumber(quote.rate, 4, Grouping::kPlain);
  }
  return FormatQuote(quote.value, quote.nominal, currency);
}

std::string DatedResultLine(const QuotedConversion& quoted) {
  const models::ConversionResult& c = quoted.conversion;
  // Reuses the figures already computed, so no rate is looked up again.
  return resultLine(c.SourceCurrency, c.SourceAmount, quoted.quote, c.TargetAmount,
                    quoted.quote.actualDate.Day());
}

base::Result<CachedRate> QuoteOf(const models::RatesDocument& document, const models::Currency& currency) {
  // A listed rate wins over everything below: neither faults nor Partial matter once the currency
  // is found.
  if (const models::ListedRate* rate = document.Find(currency)) {
    return CachedRate{perUnit(*rate), detail::normalizeDate(document.Date), rate->Nominal, rate->Value};
  }
  // An entry left out for its own fault, or one whose code could not be read
  // and may have been this currency: the document is at fault, not the bank's
  // choice of currencies.
  for (const models::EntryFault& fault : document.Faults) {
    if (fault.LeftOut && (fault.Currency == currency || fault.Currency.String().empty())) {
      return base::Fail(fault.Why);
    }
  }
  // Comes after the faults, so an entry's own reason wins, and before "not found", because a
  // partial document cannot show that the bank left the currency out.
  if (document.Partial) {
    return base::Fail(*document.Partial);
  }
  return base::Fail(base::Errorf("%w: %s", ErrRateNotFound, currency));
}

base::Result<double> ValidateAmount(double amount) {
  // NaN compares false with zero, so the sign test alone would let it through.
  if (!std::isfinite(amount) || amount <= 0) {
    return base::Fail(ErrInvalidAmount);
  }
  const double rounded = detail::roundCents(amount);
  if (rounded <= 0) {
    return base::Fail(ErrAmountTooSmall);
  }
  // Tests the rounded value: 9999999999999.996 is below the limit but rounds up to it.
  if (rounded >= kAmountLimit) {
    return base::Fail(ErrAmountTooLarge);
  }
  return rounded;
}

Converter::Converter(std::shared_ptr<RateProvider> provider, std::shared_ptr<CacheStorage> cache)
    : provider_(std::move(provider)), cache_(std::move(cache)) {
  // The cache is used later without a null test, so its absence must stop construction; a null
  // provider is tested at each use instead.
  if (!cache_) {
    base::InternalFault("converter: a cache is required");
  }
}

base::Result<models::ConversionResult> Converter::Convert(const base::Context& ctx, double amount,
                                                          const models::Currency& currency,
                                                          const models::Date& requested) {
  auto quoted = ConvertQuoted(ctx, amount, currency, requested);
  if (!quoted) {
    return base::Fail(quoted.error());
  }
  return std::move(quoted->conversion);
}

base::Result<QuotedConversion> Converter::ConvertQuoted(const base::Context& ctx, double amount,
                                                        const models::Currency& currency,
                                                        const models::Date& requested) {
  return convertAt(amount, currency, requested,
                   [&](const models::Date& date) { return getRateInternal(ctx, currency, date); });
}

base::Result<QuotedConversion> Converter::ConvertIn(const models::RatesDocument& document, double amount,
                                                    const models::Currency& currency,
                                                    const models::Date& requested) {
  return convertAt(amount, currency, requested, [&](const models::Date& date) -> base::Result<CachedRate> {
    // Answered before the document is searched. The day is the one asked for, not the document's,
    // and nominal and value keep their defaults of one ruble for one unit.
    if (currency == models::kRUB) {
      return CachedRate{.rate = 1.0, .actualDate = date};
    }
    return QuoteOf(document, currency);
  });
}

base::Result<CachedRate> Converter::GetRate(const base::Context& ctx, const models::Currency& currency,
                                            const models::Date& requested) {
  const models::Date date = detail::normalizeDate(requested);
  if (auto ok = currency.ValidateCode(); !ok) {
    return base::Fail(ok.error());
  }
  if (auto ok = ValidateDate(date); !ok) {
    return base::Fail(ok.error());
  }
  return getRateInternal(ctx, currency, date);
}

base::Result<RatesPtr> Converter::GetDocument(const base::Context& ctx, const models::Date& requested) {
  const models::Date date = detail::normalizeDate(requested);
  if (auto ok = ValidateDate(date); !ok) {
    return base::Fail(ok.error());
  }
  if (!provider_) {
    return base::Fail(ErrNoProvider);
  }
  // The cache holds single quotes, not documents, so this goes to the provider unless a download
  // for the date is already running.
  return fetchShared(ctx, date);
}

base::Result<models::RateHistory> Converter::GetHistory(const base::Context& ctx,
                                                        const models::HistoryQuery& query) {
  if (!provider_) {
    return base::Fail(ErrNoProvider);
  }
  return provider_->FetchHistory(ctx, query);
}

base::Result<CachedRate> Converter::getRateInternal(const base::Context& ctx,
                                                    const models::Currency& currency,
                                                    const models::Date& date) {
  if (currency == models::kRUB) {
    return CachedRate{.rate = 1.0, .actualDate = date};
  }
  // Stands before the cache lookup, so without a provider even a cached rate is refused; rubles
  // have already been answered above.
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
  auto quote = QuoteOf(**data, currency);
  // The download has already stored the dollar and the euro. Any other currency is stored by each
  // caller that asked for it, waiters included.
  if (quote && currency != models::kUSD && currency != models::kEUR) {
    cacheQuote(currency, date, *quote);
  }
  return quote;
}

base::Result<RatesPtr> Converter::fetchShared(const base::Context& ctx, const models::Date& date) {
  // The search and the insertion below share one hold of the lock; otherwise two callers could
  // both find no entry and both download.
  std::unique_lock lock(mu_);
  if (auto it = inflight_.find(date); it != inflight_.end()) {
    // Keeps the call alive after the downloading thread erases the map entry.
    const std::shared_ptr<fetchCall> call = it->second;
    lock.unlock();
    // When this caller's context ends, only its own wait ends; the download carries on.
    if (!call->done.Wait(ctx)) {
      return base::Fail(base::Errorf("%w: %w", ErrFetchFailed, ctx.Err().value_or(base::ErrCanceled)));
    }
    return call->result;
  }
  // An exception not derived from std::exception passes the catch below, and this prepared error
  // is then what the waiters read.
  auto call = std::make_shared<fetchCall>(
      base::Errorf("%w: %w", ErrFetchFailed, base::Error::Plain(std::string(kThrew))));
  inflight_.emplace(date, call);
  lock.unlock();

  // Whichever way the download ends, an exception included, the entry goes
  // and the waiters are answered; otherwise every later request for the date
  // would wait for good.
  const base::ScopeExit release([&] {
    {
      // The entry goes before the event is raised, so a caller that asks again after its answer
      // cannot meet the finished call.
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
  // Callers dereference the document without a test, so a null one has to become an error here.
  if (!data) {
    return base::Fail(base::Error::Plain("rate provider returned nil data"));
  }
  // The dollar and the euro, which the window asks for most; any other
  // currency when it is asked for.
  for (const models::Currency& code : {models::kUSD, models::kEUR}) {
    // A missing dollar or euro is skipped without failing the download, so the other is still
    // cached.
    if (auto quote = QuoteOf(*data, code)) {
      cacheQuote(code, date, *quote);
    }
  }
  return data;
}

void Converter::cacheQuote(const models::Currency& currency, const models::Date& date,
                           const CachedRate& quote) {
  // Stored under the day asked for and, if different, the document's day. A Sunday answered by
  // Saturday's document fills both, and a later request for Saturday hits the cache.
  cache_->Set(currency, date, quote);
  if (quote.actualDate.instant() != date.instant()) {
    cache_->Set(currency, quote.actualDate, quote);
  }
}

}  // namespace zentora::converter
