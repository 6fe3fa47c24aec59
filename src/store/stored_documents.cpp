#include "store/stored_documents.h"

#include <optional>
#include <set>
#include <utility>

#include "bank/source.h"
#include "converter/final_answer.h"

namespace zentora::store {

StoredDocuments::StoredDocuments(std::shared_ptr<Store> store,
                                 std::shared_ptr<converter::RateProvider> upstream, Now now)
    : store_(std::move(store)), upstream_(std::move(upstream)), now_(std::move(now)) {
  if (store_ == nullptr) {
    base::InternalFault("StoredDocuments without a store");
  }
  if (!now_) {
    now_ = [] { return std::chrono::system_clock::now(); };
  }
}

base::Result<converter::RatesPtr> StoredDocuments::FetchRates(const base::Context& ctx,
                                                              const models::Date& date) {
  // A store that cannot be read is the same as an empty one here.
  std::optional<models::RatesDocument> stored = store_->Lookup(ctx, date).value_or(std::nullopt);
  if (stored && (!stored->Partial || upstream_ == nullptr)) {
    return std::make_shared<const models::RatesDocument>(std::move(*stored));
  }
  if (upstream_ == nullptr) {
    return base::Fail(base::Errorf("%w: %s", ErrNotStored, date.Day().Dotted()));
  }
  auto fetched = upstream_->FetchRates(ctx, date);
  if (!fetched && stored) {
    // The bank cannot be reached: what is kept of the day answers its own
    // currencies, any other is not stored.
    return std::make_shared<const models::RatesDocument>(std::move(*stored));
  }
  if (fetched && *fetched && (**fetched).Whole() &&
      converter::IsFinalAnswer(date, (**fetched).Date, now_())) {
    // A write that fails is logged by the store; the answer stands.
    (void)store_->Save(ctx, date, **fetched);  // NOLINT(bugprone-unused-return-value)
  }
  return fetched;
}

base::Result<models::RateHistory> StoredDocuments::FetchHistory(const base::Context& ctx,
                                                                const models::HistoryQuery& query) {
  // A query the bank would never be sent is refused as it would be without
  // the store, not answered with an empty period.
  if (auto ok = bank::CheckHistoryQuery(query); !ok) {
    return base::Fail(ok.error());
  }
  std::optional<models::RateHistory> stored = store_->LookupHistory(ctx, query).value_or(std::nullopt);
  if (stored) {
    return std::move(*stored);
  }
  if (upstream_ == nullptr) {
    return base::Fail(base::Errorf("%w: %s, %s–%s", ErrNotStored, query.ID, query.From.Day().Dotted(),
                                   query.To.Day().Dotted()));
  }
  // The whole period in one request even when part of it is kept: the
  // answer is then the bank's own, never pieced together from two sources,
  // and a request for a year costs about what one for a week does.
  auto fetched = upstream_->FetchHistory(ctx, query);
  if (fetched) {
    // A write that fails is logged by the store; the answer stands.
    // NOLINTNEXTLINE(bugprone-unused-return-value)
    (void)store_->SaveHistory(ctx, *fetched, detail::lastFinalDay(*fetched, now_()));
  }
  return fetched;
}

namespace detail {

models::CivilDay lastFinalDay(const models::RateHistory& history, std::chrono::system_clock::time_point now) {
  std::set<models::CivilDay> recorded;
  for (const models::DatedRate& rate : history.Rates) {
    recorded.insert(rate.Date.Day());
  }
  const models::Zone zone = history.From.zone();
  const models::CivilDay last = history.To.Day();
  models::CivilDay final = models::AddDays(history.From.Day(), -1);
  // Every day before today in Moscow is final, so the walk ends within a day
  // or two of today however long the period.
  for (models::CivilDay day = history.From.Day(); day <= last; day = models::AddDays(day, 1)) {
    const models::Date asked = models::Date::StartOf(day, zone);
    const models::Date answer =
        recorded.contains(day) ? asked : models::Date::StartOf(models::AddDays(day, -1), zone);
    if (!converter::IsFinalAnswer(asked, answer, now)) {
      break;
    }
    final = day;
  }
  return final;
}

}  // namespace detail
}  // namespace zentora::store
