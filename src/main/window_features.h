// The window features of the start-up hook: the window is fitted into the work
// area of its monitor (lower than its design height on a small screen), the
// "О программе" item is added to the window's menu, and display changes refit
// the window. None of them stops the program or shows anything: a failure is
// one warning in the shell's log. Thread-safe: fits are serialised by one lock;
// refits and the About handler run on tasks of their own. When the window
// closes, the shell's stop closes their way to the shell and joins them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/shell.h"
#include "window/window.h"

namespace zentora::gui {

// Called once from the start-up hook, after the service has its context.
void StartWindowFeatures(shell::AppContext& app);

namespace detail {

inline constexpr const char* kFeatureWindowClass = "ZentoraWindow";
inline constexpr int kDesignWidth = 376;
inline constexpr int kDesignHeight = 822;
inline constexpr const char* kAboutItemText = "О программе";
inline constexpr const char* kAboutEvent = "about:open";

// The hook's tasks reach the shell through a gate, which the shell's stop
// closes once every wait on the window has ended: closing waits for a task
// inside (it ends quickly then), and a task that comes later finds it closed.
class ShellGate {
 public:
  explicit ShellGate(shell::AppContext& app) : app_(&app) {}
  // Runs `fn` with the shell unless the gate is closed; false when closed.
  bool Run(const std::function<void(shell::AppContext&)>& fn);
  void Close();

 private:
  // Guards app_, held by a task while it uses the shell and by Close. One task
  // at a time is no loss: fits are serialised anyway, and an About click
  // waits no longer than a fit takes.
  std::mutex mu_;
  shell::AppContext* app_;
};

class WindowFeatures : public std::enable_shared_from_this<WindowFeatures> {
 public:
  explicit WindowFeatures(std::shared_ptr<window::Platform> platform) : platform_(std::move(platform)) {}

  // In this order: the stop at the window's closing (close the gate, stop
  // the window system's tasks), the design height as the last applied one,
  // the first fit (centred), the About item, the display watch.
  void Start(shell::AppContext& app);

  void fitWindowToScreen(shell::AppContext& app, bool center);
  void watchScreen(shell::AppContext& app, const std::shared_ptr<ShellGate>& gate);
  void addAboutMenuItem(shell::AppContext& app, const std::shared_ptr<ShellGate>& gate);

  std::int32_t lastAppliedHeight() const { return lastAppliedHeight_.load(); }

 private:
  std::shared_ptr<window::Platform> platform_;
  std::mutex fitLock_;
  std::atomic<std::int32_t> lastAppliedHeight_{kDesignHeight};
};

}  // namespace detail
}  // namespace zentora::gui
