// For tests of start-up hooks: an AppContext with no window behind it that
// writes down the window operations, warnings and events it is asked for, as
// "max 376x728", "min ...", "size ...", "centre", "warn <text>" and
// "emit <name>". Its context ends when the test closes the "window".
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

namespace zentora::shell::testing {

class RecordingAppContext final : public AppContext {
 public:
  RecordingAppContext() {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    ctx_ = ctx;
    close_ = cancel;
  }

  const base::Context& Context() const override { return ctx_; }
  void SetMaxSize(int w, int h) override { log("max " + size(w, h)); }
  void SetMinSize(int w, int h) override { log("min " + size(w, h)); }
  void SetSize(int w, int h) override {
    log("size " + size(w, h));
    if (onSize) {
      onSize(w, h);
    }
  }
  void Centre() override { log("centre"); }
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
  // Ends Context(), as the window's closing does.
  void CloseWindow() { close_(); }

  // Called after each SetSize is written down, on the caller's thread.
  std::function<void(int, int)> onSize;

 private:
  static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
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
};

}  // namespace zentora::shell::testing
