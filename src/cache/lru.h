// The rate cache: a bounded store of rates per currency and calendar day with
// least-recently-used eviction and a fixed lifetime per entry. Entries age on a
// monotonic clock, so changing the computer's time neither ages nor revives
// them. Thread-safe: one reader-writer lock, never held while outside code
// runs, except the clock, which is read under it so that entries are stamped
// in the order the operations take effect.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "converter/converter.h"
#include "models/currency.h"
#include "models/date.h"

namespace zentora::cache {

// Wall time stamps entries; the monotonic reading measures their age.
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
  LRUCache(std::int64_t maxSize, std::chrono::nanoseconds ttl, Clock clock = {});

  std::optional<converter::CachedRate> Get(const models::Currency& currency,
                                           const models::Date& date) override;
  void Set(const models::Currency& currency, const models::Date& date, double rate,
           const models::Date& actualDate) override;
  std::int64_t Size() const;
  void Clear();

  // "USD:2024-03-15": the code and the date's calendar day in its own zone.
  static std::string Key(const models::Currency& currency, const models::Date& date);

 private:
  struct Entry {
    std::string key;
    double rate = 0;
    std::chrono::system_clock::time_point timestamp;       // when stored or last overwritten
    std::chrono::steady_clock::time_point monotonicStamp;  // the same moment on the clock that ages it
    models::Date actualDate;
  };

  // One plain mutex: every read but Size moves the entry it finds, so a
  // shared lock would buy nothing.
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::list<Entry>::iterator> cache_;
  std::list<Entry> lru_;  // least recently used at the front
  const std::int64_t maxSize_;
  const std::chrono::nanoseconds ttl_;
  const Clock clock_;
};

}  // namespace zentora::cache
