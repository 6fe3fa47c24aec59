// The rate store in front of another source of the bank's whole documents and
// periods (the bank download), as StoredRates is in front of the rates: a day
// or a period kept is answered from the store with no request; any other goes
// to the source behind in one request for what was asked, and the part of the
// answer that the bank can no longer change (converter::IsFinalAnswer) is kept
// for good. With no source behind, only what is kept is answered
// (ErrNotStored otherwise). A store fault is never the caller's: the answer
// comes from the source as if there were no store (the store logs the fault
// once), and a download that cannot be stored is returned all the same.
// Thread-safe as the Store and the source behind are: calls may overlap.
#pragma once

#include <memory>

#include "bank/source.h"
#include "store/store.h"
#include "store/stored_rates.h"

namespace zentora::store {

class StoredDocuments final : public bank::BankDocuments {
 public:
  // `store` is required; `upstream` null answers from the store alone; `now`
  // null for the system clock.
  StoredDocuments(std::shared_ptr<Store> store, std::shared_ptr<bank::BankDocuments> upstream,
                  StoredRates::Now now = {});

  base::Result<models::RatesDocument> FetchDocument(const base::Context& ctx,
                                                    const models::Date& date) override;
  base::Result<models::RateHistory> FetchHistory(const base::Context& ctx,
                                                 const models::HistoryQuery& query) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<bank::BankDocuments> upstream_;
  StoredRates::Now now_;
};

namespace detail {

// The last day of `history`'s period up to which every day's rate is final
// at `now` (each day answered by its own record, or by an earlier one once
// the day has passed in Moscow); the day before the period when its first
// day is not final yet.
models::CivilDay lastFinalDay(const models::RateHistory& history, std::chrono::system_clock::time_point now);

}  // namespace detail
}  // namespace zentora::store
