/*
 * Decides where the window belongs and turns hook events into tasks, leaving window system access
 * to the backend. Placement calls look the window up afresh by class name. Events arrive on the
 * window's thread, pass the filter in OnEvent and reach scheduleRefit, which folds a burst into
 * one delayed task; the About command goes straight to launch. Handlers are stored before the hook
 * is installed, and Stop ends the delays and joins the threads started here.
 */
#include "window/window.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"

namespace zentora::window {

std::int64_t FitHeight(std::int64_t workAreaHeight, std::int64_t dpi, std::int64_t maxHeight) {
  if (workAreaHeight <= 0 || dpi <= 0) {
    return maxHeight;
  }
  // Multiplies before dividing to keep precision: 1040 pixels at 144 DPI give 99840 / 144 = 693
  // units.
  return std::min(workAreaHeight * 96 / dpi, maxHeight);
}

namespace detail {

TopChange clampTop(const Rect& window, const Rect& work) {
  if (window.Bottom <= work.Bottom) {
    return {window.Top, false};
  }
  // With a work area from 0 to 1040, a window from 300 to 1100 is 800 high and moves to 240. One
  // 1200 high would get -160, so the work area's top wins and the title bar stays reachable.
  const std::int32_t top = std::max(work.Top, work.Bottom - (window.Bottom - window.Top));
  return {top, top != window.Top};
}

bool refitNeeded(WindowEvent event, bool monitorChanged, bool moving) {
  switch (event) {
    case WindowEvent::kDisplayChanged:
    case WindowEvent::kWorkAreaChanged:
    case WindowEvent::kDpiChanged:
    case WindowEvent::kMoveEnded:
      return true;
    case WindowEvent::kMoved:
      // A monitor change in the middle of a drag waits: kMoveEnded asks for the refit whatever the
      // monitor.
      return monitorChanged && !moving;
    case WindowEvent::kMoveStarted:
    case WindowEvent::kClosing:
      return false;
  }
  return false;
}

}  // namespace detail

WindowSystem::WindowSystem(std::unique_ptr<Backend> backend, StartTask startTask, Sleep sleep)
    : backend_(std::move(backend)), startTask_(std::move(startTask)), sleep_(std::move(sleep)) {
  if (!backend_) {
    base::InternalFault("window: WindowSystem needs a backend");
  }
  auto [stopped, stop] = base::WithCancel(base::Context::Background());
  stopped_ = stopped;
  stop_ = stop;
  if (!sleep_) {
    sleep_ = [stopped](std::chrono::milliseconds pause) { stopped.WaitFor(pause); };
  }
}

WindowSystem::~WindowSystem() {
  Stop();
}

void WindowSystem::Stop() {
  std::map<std::uint64_t, std::thread> threads;
  {
    // Setting the flag and taking the map under one lock means startThread either lists its thread
    // in time to be joined here or refuses. A second call finds an empty map, so the destructor
    // can follow an explicit Stop.
    std::lock_guard lock(threadsMu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  // Cancelled before the joins, so a refit in its default pause wakes at once. The joins run
  // without threadsMu_, which a thread needs to record its end.
  stop_();
  for (auto& [id, thread] : threads) {
    thread.join();
  }
}

bool WindowSystem::launch(std::function<void()> task, std::string_view what) {
  if (stopped_.Done()) {
    return false;
  }
  if (startTask_) {
    startTask_(std::move(task));
    return true;
  }
  return startThread(std::move(task), what);
}

bool WindowSystem::startThread(std::function<void()> task, std::string_view what) {
  std::lock_guard lock(threadsMu_);
  if (stopping_) {
    return false;
  }
  for (const std::uint64_t id : finished_) {
    if (auto it = threads_.find(id); it != threads_.end()) {
      // Joining under the lock is brief: a listed thread has already run its task and recorded its
      // id as its last step.
      it->second.join();
      threads_.erase(it);
    }
  }
  finished_.clear();
  const std::uint64_t id = nextThread_++;
  try {
    // The thread cannot record its end before it is listed: that needs this lock.
    threads_.emplace(id, std::thread([this, id, task = std::move(task)] {
                       task();
                       std::lock_guard done(threadsMu_);
                       finished_.push_back(id);
                     }));
  } catch (const std::system_error& e) {
    base::LogLine(base::Format("окно: %s не выполнено: не удалось запустить поток: %s", what, e.what()));
    return false;
  }
  return true;
}

base::Result<WorkAreaSize> WindowSystem::WorkArea(std::string_view className) {
  auto window = backend_->findOwnWindow(className);
  if (!window) {
    return base::Fail(window.error());
  }
  return backend_->workArea(*window);
}

base::Status WindowSystem::KeepInWorkArea(std::string_view className) {
  auto window = backend_->findOwnWindow(className);
  if (!window) {
    return base::Fail(window.error());
  }
  if (!backend_->placesWindows(*window)) {
    return base::Ok();
  }
  auto rects = backend_->placement(*window);
  if (!rects) {
    return base::Fail(rects.error());
  }
  const auto [windowRect, work] = *rects;
  const detail::TopChange change = detail::clampTop(windowRect, work);
  if (!change.move) {
    return base::Ok();
  }
  return backend_->moveWindow(*window, windowRect.Left, change.top);
}

base::Status WindowSystem::WatchScreen(std::string_view className, std::function<void()> onChange) {
  if (!onChange) {
    return base::Fail(ErrNoScreenHandler);
  }
  auto window = backend_->findOwnWindow(className);
  if (!window) {
    return base::Fail(window.error());
  }
  auto monitor = backend_->monitorFromWindow(*window);
  if (!monitor) {
    return base::Fail(monitor.error());
  }
  // Monitor before handler: the window's thread sees either no handler, or a
  // handler with its remembered monitor.
  rememberedMonitor_.store(*monitor);
  screenHandler_.store(std::make_shared<const Handler>(std::move(onChange)));
  return subclass(*window);
}

base::Status WindowSystem::subclass(Backend::Handle window) {
  // The hook is installed once per WindowSystem, for whichever feature asks first; later callers
  // get that stored result, even a failure.
  std::call_once(hookOnce_, [&] { hookResult_ = backend_->installHook(window, *this); });
  return hookResult_;
}

base::Status WindowSystem::AddAboutMenuItem(std::string_view className, std::string_view text,
                                            std::function<void()> onClick) {
  if (!onClick) {
    return base::Fail(ErrNoMenuHandler);
  }
  // This answer stands unless the lambda below runs and replaces it. A missing handler is rejected
  // earlier, so it does not use up the single attempt.
  base::Status result = base::Fail(ErrMenuItemAdded);
  std::call_once(aboutOnce_, [&] { result = addAboutMenuItem(className, text, std::move(onClick)); });
  return result;
}

base::Status WindowSystem::addAboutMenuItem(std::string_view className, std::string_view text,
                                            Handler onClick) {
  auto window = backend_->findOwnWindow(className);
  if (!window) {
    return base::Fail(window.error());
  }
  aboutHandler_.store(std::make_shared<const Handler>(std::move(onClick)));
  if (auto hooked = subclass(*window); !hooked) {
    return hooked;
  }
  // Appended last, so the item appears only once its handler and the hook are in place.
  return backend_->appendAboutItem(*window, text);
}

void WindowSystem::OnAbout() {
  if (const auto handler = aboutHandler_.load()) {
    launch(*handler, "открытие «О программе»");
  }
}

void WindowSystem::OnEvent(std::uintptr_t window, WindowEvent event) {
  if (screenHandler_.load() == nullptr) {
    return;
  }
  if (event == WindowEvent::kClosing) {
    // A window on its way out needs no more fitting: nothing after this starts a refit.
    screenHandler_.store(nullptr);
    return;
  }
  if (event == WindowEvent::kMoveStarted) {
    inSizeMove_.store(true);
    return;
  }
  if (event == WindowEvent::kMoveEnded) {
    inSizeMove_.store(false);
  }
  bool monitorChanged = false;
  if (event == WindowEvent::kMoved) {
    if (const Backend::Handle monitor = backend_->currentMonitor(window); monitor != 0) {
      // The exchange remembers the new monitor even during a drag, so each crossing counts as a
      // change once.
      monitorChanged = rememberedMonitor_.exchange(monitor) != monitor;
    }
  }
  if (detail::refitNeeded(event, monitorChanged, inSizeMove_.load())) {
    scheduleRefit();
  }
}

void WindowSystem::scheduleRefit() {
  const auto handler = screenHandler_.load();
  if (handler == nullptr) {
    return;
  }
  bool expected = false;
  if (!refitPending_->compare_exchange_strong(expected, true)) {
    return;  // a refit is already waiting and will see this change too
  }
  // The task holds copies and shared state instead of this, and its own copy of the handler keeps
  // working if screenHandler_ is replaced or cleared.
  const bool started = launch(
      [pending = refitPending_, sleep = sleep_, stopped = stopped_, run = *handler] {
        sleep(kRefitDelay);
        // Cleared before run, so a change that arrives while the handler is working schedules
        // another refit instead of being lost.
        pending->store(false);
        // The pause may have ended early because of Stop; then the handler is skipped.
        if (!stopped.Done()) {
          run();
        }
      },
      "подгонка окна после смены экрана");
  if (!started) {
    refitPending_->store(false);  // the next change tries again
  }
}

}  // namespace zentora::window
