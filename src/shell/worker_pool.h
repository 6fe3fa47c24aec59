// Runs tasks on threads started as the tasks need them, up to a cap: while
// fewer than `maxThreads` tasks run, a new task starts at once and never waits
// for another task's thread (a task may block on a slow network for long);
// past the cap, up to `maxWaiting` tasks wait in a queue in arrival order, and
// a task beyond those is refused, so that a flood of tasks holds a bounded
// amount of memory. Threads stay until the pool is destroyed, which stops
// taking tasks, lets the queued ones finish and joins every thread, so no
// thread outlives its owner. Submit is thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"

namespace zentora::shell {

inline constexpr base::Kind ErrPoolStopping{"shell: the workers are stopping"};
inline constexpr base::Kind ErrPoolFull{"shell: too many calls are waiting"};
inline constexpr base::Kind ErrNoThread{"shell: no thread could be started for the call"};

class WorkerPool {
 public:
  WorkerPool(int maxThreads, int maxWaiting);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Refuses the task (and drops it) once the pool is shutting down
  // (ErrPoolStopping), when `maxThreads` tasks run and `maxWaiting` wait
  // already (ErrPoolFull), or when the system refuses the pool its first
  // thread (ErrNoThread). A refused further thread only leaves the task
  // queued for a running one.
  base::Status Submit(std::function<void()> task);

  // Threads started so far.
  int Threads() const;

 private:
  void loop();

  const std::size_t maxThreads_;
  const std::size_t maxTasks_;  // running and waiting together
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;        // threads waiting for a task
  std::size_t unfinished_ = 0;  // tasks taken and not yet finished, queued or running
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zentora::shell
