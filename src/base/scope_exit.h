// Runs a function when a scope is left, by return or by exception, for
// releases that every way out of a function must make. Not copyable or
// movable; used by the thread that made it.
#pragma once

#include <utility>

namespace zentora::base {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F fn_;
};

}  // namespace zentora::base
