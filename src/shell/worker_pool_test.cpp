#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace zentora::shell {
namespace {

using namespace std::chrono_literals;

// Tasks that hold their thread until the test lets them go, and count how
// many hold one at the same time.
class Blockers {
 public:
  std::function<void()> Task() {
    return [this] {
      std::unique_lock lock(mu_);
      ++running_;
      most_ = std::max(most_, running_);
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
      --running_;
      ++finished_;
      cv_.notify_all();
    };
  }
  // False when fewer than `n` run at once within a generous limit.
  bool AwaitRunning(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return running_ >= n; });
  }
  bool AwaitFinished(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return finished_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0, most_ = 0, finished_ = 0;
  bool released_ = false;
};

// Lets `n` threads past Pass() only once all of them are there. Not
// std::latch: with MinGW's libstdc++ 12 its wait can miss the wake-up (the
// notify does not take the lock the waiter sleeps under), which hangs under
// Wine now and then.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : left_(n) {}
  void Pass() {
    std::unique_lock lock(mu_);
    if (--left_ == 0) {
      cv_.notify_all();
    }
    cv_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

// Lets the blocked tasks go however the test ends, before the pool joins them.
struct ReleaseAtEnd {
  Blockers& blockers;
  ~ReleaseAtEnd() { blockers.Release(); }
};

TEST(WorkerPoolTest, ATaskNeverWaitsForABlockedOneBelowTheCap) {
  constexpr int kCap = 16;
  Blockers blocked;
  base::Event ran;
  WorkerPool pool(kCap, 0);  // after what its tasks use, so that it joins them first
  const ReleaseAtEnd release{blocked};
  for (int i = 0; i < kCap - 1; ++i) {
    ASSERT_TRUE(pool.Submit(blocked.Task()));
  }
  ASSERT_TRUE(blocked.AwaitRunning(kCap - 1));
  // The last free place: this task runs while every other one still blocks.
  ASSERT_TRUE(pool.Submit([&] { ran.Set(); }));
  ran.Wait();
}

TEST(WorkerPoolTest, AFloodQueuesBehindTheCapAndEveryTaskRuns) {
  constexpr int kCap = 4;
  constexpr int kTasks = 200;
  Blockers blocked;
  WorkerPool pool(kCap, kTasks - kCap);
  const ReleaseAtEnd release{blocked};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.Submit(blocked.Task()));
  }
  ASSERT_TRUE(blocked.AwaitRunning(kCap));
  EXPECT_EQ(pool.Threads(), kCap);
  blocked.Release();
  ASSERT_TRUE(blocked.AwaitFinished(kTasks));
  EXPECT_EQ(blocked.Most(), kCap);
  EXPECT_EQ(pool.Threads(), kCap);
}

// Past the running tasks and the waiting ones a task is refused, not queued;
// a place frees when a task has finished.
TEST(WorkerPoolTest, RefusesTasksPastTheWaitingOnesUntilOneFinishes) {
  constexpr int kCap = 2;
  constexpr int kWaiting = 3;
  Blockers blocked;
  base::Event lastRan;
  WorkerPool pool(kCap, kWaiting);
  const ReleaseAtEnd release{blocked};
  for (int i = 0; i < kCap + kWaiting - 1; ++i) {
    ASSERT_TRUE(pool.Submit(blocked.Task()));
  }
  ASSERT_TRUE(pool.Submit([&] { lastRan.Set(); }));  // waits behind the blocked ones
  ASSERT_TRUE(blocked.AwaitRunning(kCap));
  for (int i = 0; i < 3; ++i) {
    const base::Status refused = pool.Submit([] { ADD_FAILURE() << "a refused task ran"; });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrPoolFull)) << refused.error().Message();
  }
  // Once the last task runs, the thread that runs it has finished its
  // earlier one: at most one task per thread is unfinished, so the waiting
  // places are all free again.
  blocked.Release();
  lastRan.Wait();
  for (int i = 0; i < kWaiting; ++i) {
    EXPECT_TRUE(pool.Submit([] {})) << i;
  }
}

TEST(WorkerPoolTest, RunsTasksConcurrentlyAndFinishesQueuedOnesBeforeJoining) {
  std::atomic<int> ran{0};
  {
    Rendezvous together(3);  // three tasks can only pass this if they run at once
    WorkerPool pool(3, 20);  // after what its tasks use, so that it joins them first
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.Submit([&] {
        together.Pass();
        ++ran;
      }));
    }
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(pool.Submit([&] { ++ran; }));
    }
  }
  EXPECT_EQ(ran.load(), 23);
}

}  // namespace
}  // namespace zentora::shell
