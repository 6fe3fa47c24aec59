// For tests: a cache clock that moves only when the test moves it. Wall time
// and the monotonic reading advance together unless the test sets the wall
// time alone (the user changing the computer's calendar). Not thread-safe.
#pragma once

#include <chrono>

#include "cache/lru.h"

namespace zentora::cache::testing {

struct FakeClock {
  std::chrono::steady_clock::time_point mono{};
  std::chrono::system_clock::time_point wall{std::chrono::sys_days(std::chrono::year(2024) / 3 / 15)};

  void Advance(std::chrono::nanoseconds d) {
    mono += d;
    wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  // The cache reads this object, which must outlive it.
  Clock AsClock() {
    return Clock{[this] { return wall; }, [this] { return mono; }};
  }
};

}  // namespace zentora::cache::testing
