#include "shell/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace zentora::shell {

WorkerPool::WorkerPool(int maxThreads, int maxWaiting)
    : maxThreads_(static_cast<std::size_t>(std::max(1, maxThreads))),
      maxTasks_(maxThreads_ + static_cast<std::size_t>(std::max(0, maxWaiting))) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // No thread is added once stopping_ is set.
  for (auto& t : threads_) {
    t.join();
  }
}

base::Status WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) {
    return base::Fail(ErrPoolStopping);
  }
  if (unfinished_ >= maxTasks_) {
    return base::Fail(ErrPoolFull);
  }
  queue_.push_back(std::move(task));
  ++unfinished_;
  // A woken thread takes the oldest task; each queued task needs a thread of its own.
  if (idle_ >= queue_.size()) {
    lock.unlock();
    cv_.notify_one();
    return base::Ok();
  }
  if (threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        queue_.pop_back();
        --unfinished_;
        return base::Fail(ErrNoThread);
      }
    }
  }
  return base::Ok();
}

int WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(threads_.size());
}

void WorkerPool::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (!stopping_ && queue_.empty()) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    if (queue_.empty()) {
      return;  // stopping, and nothing left to run
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the next wait
    lock.lock();
    --unfinished_;
  }
}

}  // namespace zentora::shell
