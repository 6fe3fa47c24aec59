#include "store/stored_rates.h"

#include <optional>
#include <utility>

#include "converter/final_answer.h"

namespace zentora::store {

StoredRates::StoredRates(std::shared_ptr<Store> store, std::shared_ptr<converter::RateProvider> upstream,
                         Now now)
    : store_(std::move(store)), upstream_(std::move(upstream)), now_(std::move(now)) {
  if (store_ == nullptr) {
    base::InternalFault("StoredRates without a store");
  }
  if (!now_) {
    now_ = [] { return std::chrono::system_clock::now(); };
  }
}

base::Result<converter::RatesPtr> StoredRates::FetchRates(const base::Context& ctx,
                                                          const models::Date& date) {
  // A store that cannot be read is the same as an empty one here.
  const std::optional<converter::RatesPtr> stored = store_->Lookup(ctx, date).value_or(std::nullopt);
  if (stored) {
    return *stored;
  }
  if (upstream_ == nullptr) {
    return base::Fail(base::Errorf("%w: %s", ErrNotStored, date.Day().Dotted()));
  }
  auto fetched = upstream_->FetchRates(ctx, date);
  if (fetched && converter::IsFinalAnswer(date, (**fetched).Date, now_())) {
    // A write that fails is logged by the store; the answer stands.
    (void)store_->Save(ctx, date, **fetched);  // NOLINT(bugprone-unused-return-value)
  }
  return fetched;
}

}  // namespace zentora::store
