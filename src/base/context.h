// Cancellation contexts: a Context ends when it is cancelled, when its deadline
// passes, or when its parent ends, and then tells why (ErrCanceled or
// ErrDeadlineExceeded). Blocking waits take a Context and wake when it ends.
// All operations are thread-safe; a Context is a cheap handle to shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace zentora::base {

inline constexpr Kind ErrCanceled{"context canceled"};
inline constexpr Kind ErrDeadlineExceeded{"context deadline exceeded"};

namespace detail {
struct ContextState;
}

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never ends, has no deadline.
  Context() = default;
  static Context Background() { return {}; }

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once the context has ended.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Waits until the context ends or `timeout` has passed; true if it ended.
  bool WaitFor(Clock::duration timeout) const;
  // Waits until the context ends (forever for the background context).
  void Wait() const;

  // Unregisters its callback when destroyed. A callback that is already running
  // is not waited for, so it must not rely on the registration's owner.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { Reset(); }
    void Reset();

   private:
    friend class Context;
    std::weak_ptr<detail::ContextState> state_;
    std::uint64_t id_ = 0;
  };

  // Runs `fn` once when the context ends, on the thread that ends it, or at once
  // on this thread if it has already ended. Never runs for the background context.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ContextState> state_;
};

// A child that ends when `cancel` is called or when the parent ends. Calling
// `cancel` again, or after the end, does nothing.
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
// Like WithCancel, and also ends at `deadline` (or the parent's, if earlier).
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline);
std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout);

// A one-shot signal: raised once, stays raised; any number of waiters.
class Event {
 public:
  Event();
  void Set();
  bool IsSet() const;
  void Wait() const;
  // True when the event was raised, false when `ctx` ended first.
  bool Wait(const Context& ctx) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zentora::base
