// The rate store in front of another rate provider (the bank download): a day
// whose answer is stored is answered from the store; any other goes to the
// provider behind, and each final answer it gives (converter::IsFinalAnswer)
// is stored for good. With no provider behind, only stored days are answered.
// A store fault is never the caller's: the answer comes from the provider as
// if there were no store (the store logs the fault once), and a download that
// cannot be stored is returned all the same.
// Thread-safe as the Store and the provider behind are: calls may overlap.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "converter/converter.h"
#include "store/store.h"

namespace zentora::store {

// Asked for a day that is not stored, with the network not to be used.
inline constexpr base::Kind ErrNotStored{"курс на эту дату не сохранён"};

class StoredRates final : public converter::RateProvider {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `store` is required; `upstream` null answers from the store alone; `now`
  // null for the system clock.
  StoredRates(std::shared_ptr<Store> store, std::shared_ptr<converter::RateProvider> upstream, Now now = {});

  base::Result<converter::RatesPtr> FetchRates(const base::Context& ctx, const models::Date& date) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<converter::RateProvider> upstream_;
  Now now_;
};

}  // namespace zentora::store
