// The rate cache: a bounded store of rates per currency and calendar day with
// least-recently-used eviction and a lifetime per entry: the cache's lifetime
// for an answer that is final (converter::IsFinalAnswer at the time it is
// stored), at most converter::kProvisionalLifetime for one that the bank may
// still replace. Entries age on a monotonic clock, so changing the computer's
// time neither ages nor revives them. Thread-safe: one lock, never held while
// outside code runs, except the clock, which is read under it so that entries
// are stamped in the order the operations take effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "converter/converter.h"
#include "converter/final_answer.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::cache {

// Wall time stamps entries and tells which answers are final; the monotonic
// reading measures their age.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
};

class LRUCache final : public converter::CacheStorage {
 public:
  // `ttl` is the lifetime of a final answer.
  LRUCache(std::int64_t maxSize, std::chrono::nanoseconds ttl, Clock clock = {});

  std::optional<converter::CachedRate> Get(const models::Currency& currency,
                                           const models::Date& date) override;
  void Set(const models::Currency& currency, const models::Date& date,
           const converter::CachedRate& rate) override;
  std::int64_t Size() const;
  void Clear();

  // "USD:2024-03-15": the code and the date's calendar day in its own zone.
  static std::string Key(const models::Currency& currency, const models::Date& date);

 private:
  struct Entry {
    std::string key;
    converter::CachedRate rate;
    std::chrono::system_clock::time_point timestamp;       // when stored or last overwritten
    std::chrono::steady_clock::time_point monotonicStamp;  // the same moment on the clock that ages it
    std::chrono::nanoseconds lifetime{};  // chosen when stored, by whether the answer is final
  };

  // One plain mutex: every read but Size moves the entry it finds, so a
  // shared lock would buy nothing.
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::list<Entry>::iterator> cache_;
  std::list<Entry> lru_;  // least recently used at the front
  const std::int64_t maxSize_;
  const std::chrono::nanoseconds ttl_;
  const std::chrono::nanoseconds provisionalTtl_;
  const Clock clock_;
};

}  // namespace zentora::cache
