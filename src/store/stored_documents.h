// The rate store in front of another source of the bank's documents and
// periods (the bank download): a day or a period kept is answered from the
// store with no request; any other goes to the source behind in one request
// for what was asked, and the part of the answer that the bank can no longer
// change (converter::IsFinalAnswer) is kept for good (a day's document only
// when it is whole). A day an older version kept only in part is asked of the
// source behind again. With no source behind, only what is kept is answered
// (ErrNotStored otherwise). A store fault is never the caller's: the answer
// comes from the source as if there were no store (the store logs the fault
// once), and a download that cannot be stored is returned all the same.
// Thread-safe as the Store and the source behind are: calls may overlap.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "converter/converter.h"
#include "store/store.h"

namespace zentora::store {

class StoredDocuments final : public converter::RateProvider {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `store` is required; `upstream` null answers from the store alone; `now`
  // null for the system clock.
  StoredDocuments(std::shared_ptr<Store> store, std::shared_ptr<converter::RateProvider> upstream,
                  Now now = {});

  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override;
  base::Result<models::RateHistory> FetchHistory(const base::Context& ctx,
                                                 const models::HistoryQuery& query) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<converter::RateProvider> upstream_;
  Now now_;
};

namespace detail {

// The last day of `history`'s period up to which every day's rate is final
// at `now` (each day answered by its own record, or by an earlier one once
// the day has passed in Moscow); the day before the period when its first
// day is not final yet.
models::CivilDay lastFinalDay(const models::RateHistory& history, std::chrono::system_clock::time_point now);

}  // namespace detail
}  // namespace zentora::store
