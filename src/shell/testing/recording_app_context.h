// For tests of start-up hooks: an AppContext with no window behind it that
// writes down the window operations, warnings and events it is asked for, as
// "max 376x728", "min ...", "size ...", "centre", "warn <text>" and
// "emit <name>". Closing the "window" keeps the shell's order: its context
// ends, then the stops given to AtClose run (latest first); window operations
// asked after that are refused with ErrWindowClosed and not written down.
// Thread-safe; set onSize before handing it out.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "shell/shell.h"
#include "shell/shell_core.h"

namespace zentora::shell::testing {

class RecordingAppContext final : public AppContext {
 public:
  RecordingAppContext() {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    ctx_ = ctx;
    close_ = cancel;
  }

  const base::Context& Context() const override { return ctx_; }
  base::Status SetMaxSize(int w, int h) override { return windowOp("max " + size(w, h)); }
  base::Status SetMinSize(int w, int h) override { return windowOp("min " + size(w, h)); }
  base::Status SetSize(int w, int h) override {
    auto st = windowOp("size " + size(w, h));
    if (st && onSize) {
      onSize(w, h);
    }
    return st;
  }
  base::Status Centre() override { return windowOp("centre"); }
  void Warn(std::string_view m) override { log("warn " + std::string(m)); }
  void Emit(std::string_view name) override { log("emit " + std::string(name)); }
  base::Status OpenURL(std::string_view) override { return base::Fail(base::Error::Plain("not here")); }
  base::Result<Json> RunInPage(std::string_view, const Json&, std::chrono::milliseconds) override {
    return base::Fail(base::Error::Plain("not here"));
  }
  base::Status SaveSnapshot(const std::string&) override {
    return base::Fail(base::Error::Plain("not here"));
  }
  void* NativeWindow() override { return nullptr; }
  void AtClose(std::function<void()> stop) override { stops_.Add(std::move(stop)); }

  // What was asked so far, in order.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Waits until `call` has been asked; false when it is not within `limit`.
  bool WaitFor(const std::string& call, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit,
                        [&] { return std::find(calls_.begin(), calls_.end(), call) != calls_.end(); });
  }
  // Closes the "window" as the shell does; returns when every stop has run.
  void CloseWindow() {
    close_();
    stops_.Run();
  }

  // Called after each SetSize is written down, on the caller's thread.
  std::function<void(int, int)> onSize;

 private:
  static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
  base::Status windowOp(std::string s) {
    if (ctx_.Done()) {
      return base::Fail(ErrWindowClosed);
    }
    log(std::move(s));
    return base::Ok();
  }
  void log(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
    cv_.notify_all();
  }

  base::Context ctx_;
  std::function<void()> close_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  detail::CloseStops stops_;
};

}  // namespace zentora::shell::testing
