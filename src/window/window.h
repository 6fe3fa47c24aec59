// Window placement and the window's About item: the height that fits the work
// area of the window's monitor, moving the window up into that work area, a hook
// on the window that notices display changes (and asks for one coalesced refit
// per burst) and that carries the About command. The decisions here are the
// same on every platform; each platform supplies a Backend (window/gtk/ on
// Linux) that reaches its window system. WindowSystem is thread-safe: its hook
// entry points run on the window's thread and never block; everything else may
// be called from any thread. The hook's tasks (refits, the About command) run
// on threads WindowSystem owns and joins in Stop. Free functions are pure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zentora::window {

// A rectangle in screen coordinates, physical pixels; may be negative on a
// monitor left of or above the primary one.
struct Rect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The work-area height available to the window, in physical pixels, and the
// window's DPI (96 at 100 % scaling).
struct WorkAreaSize {
  std::int64_t height = 0;
  std::uint32_t dpi = 0;
  friend bool operator==(const WorkAreaSize&, const WorkAreaSize&) = default;
};

// The work-area height in device-independent units (1/96 inch), truncated,
// and never more than `maxHeight`; `maxHeight` when either input is not positive.
std::int64_t FitHeight(std::int64_t workAreaHeight, std::int64_t dpi, std::int64_t maxHeight);

// What the program asks of the window system, for its window of `className`.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual base::Result<WorkAreaSize> WorkArea(std::string_view className) = 0;
  // Moves the window up when its bottom edge is below the work area; never
  // resizes it. Does nothing where the window system places windows itself.
  virtual base::Status KeepInWorkArea(std::string_view className) = 0;
  // Calls `onChange` (on a task of its own, at most once per burst of display
  // changes) whenever the window may need refitting.
  virtual base::Status WatchScreen(std::string_view className, std::function<void()> onChange) = 0;
  // Offers an item `text` in the window's menu; choosing it runs `onClick` on
  // a task of its own. Once per process.
  virtual base::Status AddAboutMenuItem(std::string_view className, std::string_view text,
                                        std::function<void()> onClick) = 0;
  // Ends the hook's work for good: no task starts any more, and running ones
  // are waited for. For the window's closing, once the waits of those tasks
  // on the window have ended; never from one of those tasks.
  virtual void Stop() = 0;
};

// The window system of this build for a window whose life `life` spans (waits
// for the window's thread end with it).
std::shared_ptr<Platform> NewSystemPlatform(const base::Context& life);

// What happens to the window, as the hook hears of it. Each platform's
// backend turns its own window system's events into these.
enum class WindowEvent : std::uint8_t {
  kDisplayChanged,   // monitors came or went, or one changed its size
  kWorkAreaChanged,  // a docked bar took or gave back room on a monitor
  kMoved,            // the window's place or size changed
  kMoveStarted,      // the user took hold of the window to move or size it
  kMoveEnded,        // and let go
  kDpiChanged,       // the window's scale changed
  kClosing,          // the window is going away: no refit starts after it
};
inline constexpr std::chrono::milliseconds kRefitDelay{150};

// Where the installed hook delivers the window's events, on the window's thread.
class Hook {
 public:
  virtual ~Hook() = default;
  // The user chose the About item; the window handles it no further.
  virtual void OnAbout() = 0;
  // After the window's own handling: the display-change filter.
  virtual void OnEvent(std::uintptr_t window, WindowEvent event) = 0;
};

// One platform's access to its window system. Handles are opaque machine words
// (0 is none). Unless noted, operations may be called from any thread.
class Backend {
 public:
  using Handle = std::uintptr_t;
  virtual ~Backend() = default;
  // This process's top-level window of the class.
  virtual base::Result<Handle> findOwnWindow(std::string_view className) = 0;
  // The work-area height available to the window and its DPI.
  virtual base::Result<WorkAreaSize> workArea(Handle window) = 0;
  // Whether a program may place its own window (Wayland keeps that for the
  // compositor, and tells a window nothing of where it is).
  virtual bool placesWindows(Handle /*window*/) { return true; }
  // The window's outer rectangle and the work area of its monitor.
  virtual base::Result<std::pair<Rect, Rect>> placement(Handle window) = 0;
  // Moves the window's outer top-left corner; keeps its size.
  virtual base::Status moveWindow(Handle window, std::int32_t left, std::int32_t top) = 0;
  // The monitor that the window is on, or the nearest one.
  virtual base::Result<Handle> monitorFromWindow(Handle window) = 0;
  // The same, called on the window's thread from inside the hook; 0 when unknown.
  virtual Handle currentMonitor(Handle window) = 0;
  // Installs the hook on the window: from now on its events reach `hook`.
  virtual base::Status installHook(Handle window, Hook& hook) = 0;
  // Adds the About item (after a separator) to the window's menu.
  virtual base::Status appendAboutItem(Handle window, std::string_view text) = 0;
};

inline constexpr base::Kind ErrNoScreenHandler{"не задан обработчик смены экрана"};
inline constexpr base::Kind ErrNoMenuHandler{"не задан обработчик пункта меню"};
inline constexpr base::Kind ErrMenuItemAdded{"пункт меню уже добавляли"};

// Starts `task` without waiting for it (tests run tasks when they choose).
using StartTask = std::function<void(std::function<void()> task)>;
using Sleep = std::function<void(std::chrono::milliseconds)>;

// The Platform of every system: the shared decisions over one Backend. The
// program makes one for the life of the process.
class WindowSystem final : public Platform, private Hook {
 public:
  // `startTask` defaults to a thread per task that Stop joins (a thread the
  // system refuses drops that one task, with a line in the process log);
  // `sleep` defaults to a real pause that Stop cuts short.
  explicit WindowSystem(std::unique_ptr<Backend> backend, StartTask startTask = {}, Sleep sleep = {});
  // Stops first.
  ~WindowSystem() override;
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  base::Result<WorkAreaSize> WorkArea(std::string_view className) override;
  base::Status KeepInWorkArea(std::string_view className) override;
  base::Status WatchScreen(std::string_view className, std::function<void()> onChange) override;
  base::Status AddAboutMenuItem(std::string_view className, std::string_view text,
                                std::function<void()> onClick) override;
  void Stop() override;

  // The hook as the backend sees it (for tests that play the window's thread).
  Hook& hook() { return *this; }
  // Asks for a refit kRefitDelay from now unless one is already waiting.
  void scheduleRefit();

 private:
  using Handler = std::function<void()>;

  void OnAbout() override;
  void OnEvent(std::uintptr_t window, WindowEvent event) override;

  base::Status subclass(Backend::Handle window);
  base::Status addAboutMenuItem(std::string_view className, std::string_view text, Handler onClick);
  // Starts `task` unless stopped; false when it was not started.
  bool launch(std::function<void()> task, std::string_view what);
  bool startThread(std::function<void()> task, std::string_view what);

  std::unique_ptr<Backend> backend_;
  StartTask startTask_;
  Sleep sleep_;

  // Set by the program's thread, read on the window's thread; whoever loads
  // one keeps it alive for as long as it runs.
  std::atomic<std::shared_ptr<const Handler>> screenHandler_;
  std::atomic<std::shared_ptr<const Handler>> aboutHandler_;
  std::atomic<Backend::Handle> rememberedMonitor_{0};
  std::atomic<bool> inSizeMove_{false};
  // Shared with the refit tasks, which may outlive a call.
  std::shared_ptr<std::atomic<bool>> refitPending_ = std::make_shared<std::atomic<bool>>(false);

  std::once_flag hookOnce_;
  base::Status hookResult_;
  std::once_flag aboutOnce_;

  // Ends when stopped; the default pause waits on it.
  base::Context stopped_;
  std::function<void()> stop_;
  // The threads of the default task start, by number; finished ones are
  // joined when the next one starts.
  std::mutex threadsMu_;
  bool stopping_ = false;
  std::uint64_t nextThread_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;
};

namespace detail {

struct TopChange {
  std::int32_t top = 0;
  bool move = false;
  friend bool operator==(const TopChange&, const TopChange&) = default;
};

// The window's new top so that its bottom edge is not below the work area's,
// unless it is taller than the work area (then its top goes onto the work
// area's top). Only the bottom edge is tested.
TopChange clampTop(const Rect& window, const Rect& work);

// Whether an event of the window asks for a refit.
bool refitNeeded(WindowEvent event, bool monitorChanged, bool moving);

}  // namespace detail
}  // namespace zentora::window
