/*
 * Checks how a context ends and how that end reaches others: by a cancel call, by a deadline, or
 * through a parent that ended first. The cases build small trees on Context::Background() and read
 * the outcome through Done(), Err(), WaitFor() and OnDone callbacks, comparing reasons by kind
 * with errOf. Event is tested beside it because its Wait takes a context and must end on either of
 * the two. Threaded cases use real time, so their limits are wide: milliseconds until the action,
 * many seconds until a wait would give up.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zentora::base {
namespace {

using namespace std::chrono_literals;

// The reason a context ended; one that has not ended gives an error of no
// kind, so that a test fails instead of reading an empty optional.
Error errOf(const Context& ctx) {
  return ctx.Err().value_or(Error::Plain("not ended"));
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
  bool ran = false;
  // The handle must stay in a variable: dropping it unregisters the callback, and a callback that
  // did not run would then prove nothing.
  auto reg = bg.OnDone([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(ContextTest, CancelEndsContextAndChildrenWithReason) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  // An hour outlasts the test, so the grandchild can end only through its ancestors, and its
  // reason must be theirs.
  auto [grandchild, unused] = WithTimeout(child, 1h);
  EXPECT_FALSE(grandchild.Done());
  cancel();
  cancel();  // a second call does nothing
  for (const Context& c : {parent, child, grandchild}) {
    ASSERT_TRUE(c.Done());
    EXPECT_TRUE(Is(errOf(c), ErrCanceled));
    EXPECT_EQ(errOf(c).Message(), "context canceled");
  }
  cancel_child();
}

TEST(ContextTest, CancellingChildLeavesParentRunning) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancel();
}

TEST(ContextTest, DeadlineEndsWithDeadlineExceeded) {
  auto [later, stop] = WithTimeout(Context::Background(), 1h);
  EXPECT_FALSE(later.Done());
  stop();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  // Returns true once the context ends, after about 20 ms; the 10 s only leaves room for a slow
  // machine.
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_TRUE(Is(errOf(ctx), ErrDeadlineExceeded));
  EXPECT_EQ(errOf(ctx).Message(), "context deadline exceeded");
  cancel();  // after the end: the reason stays
  EXPECT_TRUE(Is(errOf(ctx), ErrDeadlineExceeded));
}

TEST(ContextTest, PastDeadlineEndsAtOnceAndChildInheritsEarlierDeadline) {
  auto [past, c1] = WithDeadline(Context::Background(), Context::Clock::now() - 1s);
  EXPECT_TRUE(past.Done());
  auto [parent, c2] = WithTimeout(Context::Background(), 1h);
  auto [child, c3] = WithTimeout(parent, 2h);
  // The child asks for 2 h but its parent ends after 1 h, so the earlier time point wins.
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  // The parent has already ended, so the new child must start ended, with the parent's reason and
  // not ErrCanceled.
  auto [ended_child, c4] = WithCancel(past);
  EXPECT_TRUE(ended_child.Done());
  EXPECT_TRUE(Is(errOf(ended_child), ErrDeadlineExceeded));
  c2();
}

TEST(ContextTest, OnDoneRunsOnceAndUnregisters) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int runs = 0;
  int dropped = 0;
  auto reg = ctx.OnDone([&] { ++runs; });
  {
    // The handle dies with this block, before the cancel, so its callback must not run.
    auto gone = ctx.OnDone([&] { ++dropped; });
  }
  cancel();
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  // On an ended context the callback runs inside the registering call, as the count is read
  // without waiting.
  auto after = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  const auto start = Context::Clock::now();
  EXPECT_TRUE(ctx.WaitFor(30s));
  // The limit lies between the 10 ms cancel and the 30 s wait, so it tells a wake-up from a wait
  // that ran its full time.
  EXPECT_LT(Context::Clock::now() - start, 10s);
  t.join();
}

TEST(EventTest, RaisedOnceWakesAllWaiters) {
  Event ev;
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  waiters.reserve(8);
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&] {
      // Waiters may arrive before or after Set(); both must get true. The background context never
      // ends, so a waiter left asleep would hang the join.
      if (ev.Wait(Context::Background())) {
        ++woke;
      }
    });
  }
  ev.Set();
  ev.Set();
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(woke.load(), 8);
  EXPECT_TRUE(ev.IsSet());
}

TEST(EventTest, WaiterLeavesOnItsOwnCancellation) {
  Event ev;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(10ms);
    c();
  });
  // Nobody sets the event, so only the cancel can end this wait, and false tells that the context
  // ended it.
  EXPECT_FALSE(ev.Wait(ctx));
  EXPECT_FALSE(ev.IsSet());
  t.join();
  auto [expired, c2] = WithTimeout(Context::Background(), 5ms);
  EXPECT_FALSE(ev.Wait(expired));
  EXPECT_TRUE(Is(errOf(expired), ErrDeadlineExceeded));
}

TEST(ContextTest, ConcurrentCancelAndRegistrationIsSafe) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    threads.reserve(5);
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, c = ctx] {
        auto reg = c.OnDone([&] { ++runs; });
        auto [child, cc] = WithCancel(c);
        child.WaitFor(50ms);
      });
    }
    threads.emplace_back([c = cancel] { c(); });
    for (auto& t : threads) {
      t.join();
    }
    // A thread whose 50 ms run out before the cancel drops its registration unrun, so only the
    // upper limit is certain: one run for each of four registrations.
    EXPECT_LE(runs.load(), 4);
  }
}

}  // namespace
}  // namespace zentora::base
