// Runs tasks on threads started as the tasks need them, up to a cap: while
// fewer than `maxThreads` tasks run, a new task starts at once and never waits
// for another task's thread (a task may block on a slow network for long);
// past the cap, tasks wait in a queue in arrival order. Threads stay until the
// pool is destroyed, which stops taking tasks, lets the queued ones finish and
// joins every thread, so no thread outlives its owner. Submit is thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zentora::shell {

class WorkerPool {
 public:
  explicit WorkerPool(int maxThreads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (and the task is dropped) once the pool is shutting down, or when
  // the system refuses the pool its first thread. A refused further thread
  // only leaves the task queued for a running one.
  bool Submit(std::function<void()> task);

  // Threads started so far.
  int Threads() const;

 private:
  void loop();

  const std::size_t maxThreads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zentora::shell
