/*
 * Contexts and events are handles to shared state blocks, each with its own mutex and condition
 * variable. A context ends through ContextState::End, whether cancel, the parent or the timer
 * thread calls it; the first reason stays, and waiters and callbacks are then released. A child
 * hangs on its parent through a callback registered there, so an end travels down the tree and
 * never up. Callbacks run with no context lock held, because they lock other contexts and events.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zentora::base {
namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  // Mirrors err so that Done() can poll without taking mu.
  std::atomic<bool> done{false};
  std::optional<Error> err;  // written once under mu, before done is set
  std::optional<Context::Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  Context::Registration from_parent;  // cancels this one when the parent ends
  // Set while an entry waits in the timer, so that an earlier end can take it out.
  std::optional<std::pair<Context::Clock::time_point, std::uint64_t>> timer_key;

  void End(const Error& reason);
};

namespace {

// One thread for all deadlines of the process, started on first use.
class DeadlineTimer {
 public:
  using Key = std::pair<Context::Clock::time_point, std::uint64_t>;

  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }

  // Holds the state weakly, so a pending deadline does not keep a context alive. The thread is
  // woken only for a new earliest entry; for a later one its current sleep is already short
  // enough.
  Key Add(Context::Clock::time_point when, std::weak_ptr<ContextState> state) {
    std::lock_guard lock(mu_);
    const Key key{when, next_id_++};
    const bool earliest = entries_.empty() || key < entries_.begin()->first;
    entries_.emplace(key, std::move(state));
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { Run(); });
    }
    if (earliest) {
      cv_.notify_one();
    }
    return key;
  }

  // Does not wake the thread: it wakes at the old time, finds the entry gone and looks at the map
  // afresh. A key already removed is ignored.
  void Remove(const Key& key) {
    std::lock_guard lock(mu_);
    entries_.erase(key);
  }

  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  DeadlineTimer() = default;

  void Run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      if (const auto when = first->first.first; Context::Clock::now() < when) {
        // A copy: the wait reads its deadline again after waking, when the
        // entry may have been removed.
        cv_.wait_until(lock, when);
        // Start over after each wake: an earlier entry may have come, this one may have gone, or
        // stop_ may be set.
        continue;
      }
      std::shared_ptr<ContextState> state = first->second.lock();
      entries_.erase(first);
      // End() calls Remove(), which takes mu_, and runs callbacks that may add deadlines; holding
      // the lock here would deadlock.
      lock.unlock();
      if (state) {
        state->End(ErrDeadlineExceeded);
      }
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<ContextState>> entries_;
  std::uint64_t next_id_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

// Under mu it only records the end and moves out what must be released; the rest happens after
// unlocking. A second call returns early, so callbacks run once.
void ContextState::End(const Error& reason) {
  std::map<std::uint64_t, std::function<void()>> to_run;
  std::optional<std::pair<Context::Clock::time_point, std::uint64_t>> timer;
  Context::Registration parent_link;
  {
    std::lock_guard lock(mu);
    if (err) {
      return;
    }
    err = reason;
    done.store(true, std::memory_order_release);
    to_run.swap(callbacks);
    timer = timer_key;
    parent_link = std::move(from_parent);
  }
  cv.notify_all();
  if (timer) {
    DeadlineTimer::Get().Remove(*timer);
  }
  // Locks the parent's mutex. If the parent is the one ending, its callbacks are already swapped
  // out and nothing is left to erase.
  parent_link.Reset();
  for (auto& [id, fn] : to_run) {
    fn();
  }
}

}  // namespace detail

bool Context::Done() const { return state_ && state_->done.load(std::memory_order_acquire); }

std::optional<Error> Context::Err() const {
  if (!Done()) {
    return std::nullopt;
  }
  // Done() was true, and err is set before done, so a value is present here.
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) {
    return std::nullopt;
  }
  return state_->deadline;  // fixed at creation
}

bool Context::WaitFor(Clock::duration timeout) const {
  const auto until = Clock::now() + timeout;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_until(lock, until, [&] { return state_->err.has_value(); });
}

void Context::Wait() const {
  if (!state_) {
    // Nothing can end the background context; waiting on it is a bug.
    InternalFault("base: waiting forever on the background context");
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->err.has_value(); });
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::Registration::Reset() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mu);
    state->callbacks.erase(id_);
  }
  state_.reset();
  id_ = 0;
}

// Tests err under the mutex End() sets it with, so a callback is either in the map before the swap
// or run here, never lost.
Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration reg;
  if (!state_) {
    return reg;
  }
  {
    std::lock_guard lock(state_->mu);
    if (!state_->err) {
      reg.state_ = state_;
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  // Outside the lock, since fn may use this same context.
  fn();
  return reg;
}

namespace {

std::pair<Context, std::function<void()>> makeChild(
    const std::shared_ptr<detail::ContextState>& parent,
    std::optional<Context::Clock::time_point> deadline, Context (*wrap)(std::shared_ptr<detail::ContextState>)) {
  auto state = std::make_shared<detail::ContextState>();
  if (parent) {
    const std::optional<Context::Clock::time_point>& inherited = parent->deadline;
    // The earlier deadline wins: with a parent due in 5 s, a child asking for 10 s gets 5, one
    // asking for 2 s keeps 2, and one asking for none gets 5.
    if (inherited && (!deadline || *inherited < *deadline)) {
      deadline = inherited;
    }
  }
  state->deadline = deadline;
  std::weak_ptr<detail::ContextState> weak = state;
  if (parent) {
    std::weak_ptr<detail::ContextState> weak_parent = parent;
    // If the parent has already ended, this runs the callback at once and the child is ended
    // before it is returned.
    auto link = Context(wrap(parent)).OnDone([weak, weak_parent] {
      auto child = weak.lock();
      auto p = weak_parent.lock();
      if (child && p) {
        std::optional<Error> reason;
        {
          std::lock_guard lock(p->mu);
          reason = p->err;
        }
        child->End(reason ? *reason : Error(ErrCanceled));
      }
    });
    std::lock_guard lock(state->mu);
    if (!state->err) {
      state->from_parent = std::move(link);
    }
  }
  if (deadline && !state->done.load()) {
    if (Context::Clock::now() >= *deadline) {
      state->End(ErrDeadlineExceeded);
    } else {
      auto key = detail::DeadlineTimer::Get().Add(*deadline, weak);
      bool ended = false;
      {
        // The timer or the parent may have ended the child since Add(), when timer_key was still
        // empty and End() could not remove the entry; it is then removed below.
        std::lock_guard lock(state->mu);
        ended = state->err.has_value();
        if (!ended) {
          state->timer_key = key;
        }
      }
      if (ended) {
        detail::DeadlineTimer::Get().Remove(key);
      }
    }
  }
  auto cancel = [weak] {
    if (auto s = weak.lock()) {
      s->End(ErrCanceled);
    }
  };
  return {wrap(state), cancel};
}

}  // namespace

std::pair<Context, std::function<void()>> WithCancel(const Context& parent) {
  return makeChild(parent.state_, std::nullopt,
                   [](std::shared_ptr<detail::ContextState> s) { return Context(std::move(s)); });
}

std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                       Context::Clock::time_point deadline) {
  return makeChild(parent.state_, deadline,
                   [](std::shared_ptr<detail::ContextState> s) { return Context(std::move(s)); });
}

std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                      Context::Clock::duration timeout) {
  // A zero or negative timeout gives a context that has already ended.
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

struct Event::State {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
};

Event::Event() : state_(std::make_shared<State>()) {}

void Event::Set() {
  // A waiter may return as soon as it sees the flag and end the Event before
  // the wake-up below is sent: the state is kept alive until then.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mu);
    state->set = true;
  }
  state->cv.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard lock(state_->mu);
  return state_->set;
}

void Event::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->set; });
}

// An event already raised wins even over an ended context.
bool Event::Wait(const Context& ctx) const {
  if (IsSet()) {
    return true;
  }
  // The callback only takes the event's lock to wake the waiters; it runs on
  // the thread that ends the context, possibly after this call has returned.
  std::weak_ptr<State> weak = state_;
  // Registered before the event's lock is taken: with an ended context the callback runs right
  // here and would lock the same mutex twice.
  auto reg = ctx.OnDone([weak] {
    if (auto s = weak.lock()) {
      { std::lock_guard lock(s->mu); }
      // Passing through the lock first means a waiter that has just tested its condition is
      // already asleep, so this wake-up reaches it.
      s->cv.notify_all();
    }
  });
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->set || ctx.Done(); });
  return state_->set;
}

}  // namespace zentora::base
