#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace zentora::shell {
namespace {

TEST(WorkerPoolTest, RunsTasksConcurrentlyAndFinishesQueuedOnesBeforeJoining) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3);
    std::latch together(3);  // three tasks can only pass this if they run at once
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.Submit([&] {
        together.arrive_and_wait();
        ++ran;
      }));
    }
    for (int i = 0; i < 20; ++i) {
      pool.Submit([&] { ++ran; });
    }
  }
  EXPECT_EQ(ran.load(), 23);
}

}  // namespace
}  // namespace zentora::shell
