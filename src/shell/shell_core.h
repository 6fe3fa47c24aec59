// What both shells (GTK and Windows) keep the same apart from their window
// system: the stops registered with AtClose, and a task run on the window's
// thread and waited for. Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <ranges>
#include <vector>

#include "base/context.h"

namespace zentora::shell::detail {

// The stops of AppContext::AtClose: they run once, latest first, when the
// window has closed; one added after that runs at once, on the adding thread.
// In this header: test doubles of the shell use it without linking a shell.
class CloseStops {
 public:
  void Add(std::function<void()> stop) {
    {
      std::lock_guard lock(mu_);
      if (!closed_) {
        stops_.push_back(std::move(stop));
        return;
      }
    }
    stop();
  }

  void Run() {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      stops.swap(stops_);
    }
    for (const auto& stop : std::views::reverse(stops)) {
      stop();
    }
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::function<void()>> stops_;
};

// Hands the window's thread a task, from any thread.
using PostToWindow = std::function<void(std::function<void()>)>;

// Runs `fn` on the window's thread through `post` and waits for it. False,
// with `fn` not run or its outcome not to be trusted, when the window stopped
// taking work (`alive` false) or `ctx` ended first. Never on the window's
// thread: that would wait for itself.
bool RunOnWindowAndWait(const PostToWindow& post, const std::shared_ptr<std::atomic<bool>>& alive,
                        const base::Context& ctx, const std::function<void()>& fn);

}  // namespace zentora::shell::detail
