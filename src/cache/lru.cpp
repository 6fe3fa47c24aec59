#include "cache/lru.h"

#include <algorithm>
#include <mutex>

namespace zentora::cache {

LRUCache::LRUCache(std::int64_t maxSize, std::chrono::nanoseconds ttl, Clock clock)
    : maxSize_(maxSize),
      ttl_(ttl),
      provisionalTtl_(std::min<std::chrono::nanoseconds>(ttl, converter::kProvisionalLifetime)),
      clock_(std::move(clock)) {}

std::string LRUCache::Key(const models::Currency& currency, const models::Date& date) {
  std::string key = currency.String();
  key += ':';
  key += date.Day().ISO();
  return key;
}

std::optional<converter::CachedRate> LRUCache::Get(const models::Currency& currency,
                                                   const models::Date& date) {
  const std::string key = Key(currency, date);
  std::lock_guard lock(mu_);
  // Read under the lock: a time read before it could be older than the stamp
  // of a Set that took the lock first.
  const auto now = clock_.monotonic();
  const auto found = cache_.find(key);
  if (found == cache_.end()) {
    return std::nullopt;
  }
  const auto entry = found->second;
  if (now - entry->monotonicStamp > entry->lifetime) {
    lru_.erase(entry);
    cache_.erase(found);
    return std::nullopt;
  }
  lru_.splice(lru_.end(), lru_, entry);  // no-op when already last
  return entry->rate;
}

void LRUCache::Set(const models::Currency& currency, const models::Date& date,
                   const converter::CachedRate& rate) {
  const models::Date& actualDate = rate.actualDate;
  std::string key = Key(currency, date);
  std::lock_guard lock(mu_);
  // Read under the lock: a time read before it and held up while another
  // thread worked would stamp the entry older than it is, up to expired.
  const auto wall = clock_.wall();
  const auto mono = clock_.monotonic();
  const auto lifetime = converter::IsFinalAnswer(date, actualDate, wall) ? ttl_ : provisionalTtl_;
  if (const auto found = cache_.find(key); found != cache_.end()) {
    Entry& e = *found->second;
    e.rate = rate;
    e.timestamp = wall;
    e.monotonicStamp = mono;
    e.lifetime = lifetime;
    lru_.splice(lru_.end(), lru_, found->second);
    return;
  }
  if (!lru_.empty() && static_cast<std::int64_t>(lru_.size()) >= maxSize_) {
    cache_.erase(lru_.front().key);
    lru_.pop_front();
  }
  lru_.push_back(Entry{key, rate, wall, mono, lifetime});
  cache_.emplace(std::move(key), std::prev(lru_.end()));
}

std::int64_t LRUCache::Size() const {
  std::lock_guard lock(mu_);
  return static_cast<std::int64_t>(lru_.size());
}

void LRUCache::Clear() {
  std::lock_guard lock(mu_);
  cache_.clear();
  lru_.clear();
}

}  // namespace zentora::cache
