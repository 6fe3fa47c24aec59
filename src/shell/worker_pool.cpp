#include "shell/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace zentora::shell {

WorkerPool::WorkerPool(int maxThreads) : maxThreads_(static_cast<std::size_t>(std::max(1, maxThreads))) {}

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

bool WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (stopping_) {
    return false;
  }
  queue_.push_back(std::move(task));
  // A woken thread takes the oldest task; each queued task needs a thread of its own.
  if (idle_ >= queue_.size()) {
    lock.unlock();
    cv_.notify_one();
    return true;
  }
  if (threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) {
        queue_.pop_back();
        return false;
      }
    }
  }
  return true;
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
  }
}

}  // namespace zentora::shell
