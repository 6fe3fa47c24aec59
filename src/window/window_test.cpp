/*
 * Checks the window geometry with tables of inputs, then drives WindowSystem through a scripted
 * backend that records the requests it gets. The fixture tests are single-threaded: messages go in
 * through hook(), the resulting tasks wait in a queue, and a test runs them one at a time, so it
 * can look at the state between scheduling a refit and running it. The script and the call log are
 * shared by pointer, which lets a test change the next answer after the WindowSystem has been
 * built. The last two tests use real threads and real pauses to check merging of messages and the
 * waiting done by Stop.
 */
#include "window/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"

namespace zentora::window {
namespace {

using detail::TopChange;
using namespace std::chrono_literals;

// The expected height is work * 96 / dpi in integer arithmetic, capped at max: 1032 at 144 DPI
// gives 99072 / 144 = 688. A work height or DPI of zero or less gives max back unchanged. A tiny
// work area is not treated that way: 1 at 192 DPI truncates to 0.
TEST(FitHeightTest, Table) {
  struct Case {
    std::int64_t work, dpi, max, want;
  };
  constexpr Case kCases[] = {
      {1040, 96, 822, 822},   // fits: the design height
      {728, 96, 822, 728},    // 768 minus a 40-pixel task bar
      {1032, 144, 822, 688},  // 150 %
      {1000, 144, 822, 666},  // 666.67 truncated, not rounded
      {728, 120, 822, 582},   // 125 %: 582.4
      {1400, 144, 822, 822},  // capped
      {0, 96, 822, 822},      // no work area: leave the height alone
      {700, 0, 822, 822},     // no DPI
      {-20, 96, 822, 822},   {700, -96, 822, 822},
      {1, 192, 822, 0},      {std::int64_t{1} << 40, 96, 822, 822},  // no overflow in 64 bits
  };
  for (const Case& c : kCases) {
    // The trace puts the row's inputs in a failure message, since all rows share one EXPECT line.
    SCOPED_TRACE(testing::Message() << c.work << " " << c.dpi << " " << c.max);
    EXPECT_EQ(FitHeight(c.work, c.dpi, c.max), c.want);
  }
}

// A window whose bottom is below the work area moves up by the overhang, but not past the work
// area's top. In the first row the overhang is 1122 - 1040 = 82, so the top goes from 300 to 218.
// For the 1100-pixel window above the primary, -40 - 1100 = -1140 lies over the top edge, so -1080
// wins.
TEST(ClampTopTest, Table) {
  struct Case {
    const char* name;
    // Rect is written left, top, right, bottom. Coordinates may be negative, because monitors
    // above or left of the primary one have them.
    Rect window, work;
    // The expected top, then whether it differs from the present one. A window already at the
    // right top must report false, or it would be moved for nothing.
    TopChange want;
  };
  const Case kCases[] = {
      {"bottom below: onto the work area's bottom", {100, 300, 476, 1122}, {0, 0, 1920, 1040}, {218, true}},
      {"taller than the work area: top onto its top", {0, 100, 376, 1000}, {0, 0, 1920, 800}, {0, true}},
      {"taller and already at the top", {0, 0, 376, 1000}, {0, 0, 1920, 800}, {0, false}},
      {"bottom on the work area's bottom", {0, 218, 376, 1040}, {0, 0, 1920, 1040}, {218, false}},
      {"top above the work area, bottom inside", {0, -50, 376, 700}, {0, 0, 1920, 1040}, {-50, false}},
      {"beside the work area, bottom inside", {2000, 10, 2376, 900}, {0, 0, 1920, 1040}, {10, false}},
      {"monitor above the primary, inside", {100, -900, 476, -78}, {0, -1080, 1920, -40}, {-900, false}},
      {"monitor above the primary, hanging below",
       {100, -500, 476, 322},
       {0, -1080, 1920, -40},
       {-862, true}},
      {"monitor above the primary, too tall", {0, -1000, 376, 100}, {0, -1080, 1920, -40}, {-1080, true}},
      {"monitor left of the primary", {-1500, 400, -1124, 1222}, {-1920, 0, 0, 1040}, {218, true}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::clampTop(c.window, c.work), c.want);
  }
}

// Display, work area and DPI changes ask for a refit whatever the two flags say, and so does the
// end of a move. A plain move asks for one only if the monitor changed and the window is not being
// held. The start of a move and closing ask for none, even with monitorChanged set.
TEST(RefitNeededTest, Table) {
  using enum WindowEvent;
  struct Case {
    WindowEvent event;
    bool monitorChanged, moving, want;
  };
  constexpr Case kCases[] = {
      {kDisplayChanged, false, false, true},
      {kDisplayChanged, false, true, true},
      {kWorkAreaChanged, false, false, true},
      {kDpiChanged, false, false, true},
      {kMoveEnded, false, true, true},
      {kMoveEnded, false, false, true},
      {kMoved, true, false, true},
      {kMoved, true, true, false},  // onto another monitor while held
      {kMoved, false, false, false},
      {kMoveStarted, true, false, false},
      {kClosing, true, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.event) << " " << c.monitorChanged << " "
                                    << c.moving);
    EXPECT_EQ(detail::refitNeeded(c.event, c.monitorChanged, c.moving), c.want);
  }
}

// A window system that writes down what it is asked and answers as told.
class FakeBackend final : public Backend {
 public:
  // The defaults describe a system where each request succeeds. monitor and currentMonitor start
  // equal, so a kMoved event is no monitor change until a test alters currentMonitor.
  struct Script {
    base::Result<Handle> window = Handle{0x100};
    base::Result<WorkAreaSize> workArea = WorkAreaSize{728, 96};
    bool placesWindows = true;
    // The window's rectangle comes first, the work area second, in the same order as the arguments
    // of clampTop.
    base::Result<std::pair<Rect, Rect>> placement = std::pair<Rect, Rect>{};
    base::Status move;
    base::Result<Handle> monitor = Handle{0x200};
    Handle currentMonitor = 0x200;
    base::Status hook;
    base::Status append;
  };

  // Both pointers are borrowed. Their targets must outlive the backend, which WindowSystem owns.
  explicit FakeBackend(Script* script, std::vector<std::string>* calls) : script_(script), calls_(calls) {}

  base::Result<Handle> findOwnWindow(std::string_view className) override {
    log("find " + std::string(className));
    return script_->window;
  }
  base::Result<WorkAreaSize> workArea(Handle) override {
    log("workArea");
    return script_->workArea;
  }
  // Not logged, as is currentMonitor, so the exact call lists in the tests say nothing about these
  // two queries.
  bool placesWindows(Handle) override { return script_->placesWindows; }
  base::Result<std::pair<Rect, Rect>> placement(Handle) override {
    log("placement");
    return script_->placement;
  }
  base::Status moveWindow(Handle, std::int32_t left, std::int32_t top) override {
    log("move " + std::to_string(left) + " " + std::to_string(top));
    return script_->move;
  }
  base::Result<Handle> monitorFromWindow(Handle) override {
    log("monitor");
    return script_->monitor;
  }
  Handle currentMonitor(Handle) override { return script_->currentMonitor; }
  base::Status installHook(Handle, Hook&) override {
    log("hook");
    return script_->hook;
  }
  base::Status appendAboutItem(Handle, std::string_view text) override {
    log("append " + std::string(text));
    return script_->append;
  }

 private:
  // The lock covers appends to the list and nothing else. Script values are read without it, so a
  // test should change them only while no other thread can be inside the backend.
  void log(std::string s) {
    std::lock_guard lock(mu_);
    calls_->push_back(std::move(s));
  }
  std::mutex mu_;
  Script* script_;
  std::vector<std::string>* calls_;
};

// Tasks that run only when the test says so, and pauses that only write down their length.
struct ManualTasks {
  std::deque<std::function<void()>> queued;
  std::vector<std::chrono::milliseconds> pauses;
  int started = 0;

  // The returned function keeps a pointer to this object, so ManualTasks must stay at its address
  // for as long as the WindowSystem may start tasks. The same holds for sleeper().
  StartTask starter() {
    return [this](std::function<void()> task) {
      ++started;
      queued.push_back(std::move(task));
    };
  }
  // Returns at once after noting the length, so a refit's pause costs no real time and its length
  // can be compared exactly.
  Sleep sleeper() {
    return [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  }
  // Runs the oldest task on the calling thread. With an empty queue the assertion fails the test
  // and returns from here, but the test body itself goes on.
  void runNext() {
    ASSERT_FALSE(queued.empty());
    // The task leaves the queue before it runs, because it may queue another one, as a refit
    // handler that causes a display change does.
    auto task = std::move(queued.front());
    queued.pop_front();
    task();
  }
};

class WindowSystemTest : public testing::Test {
 protected:
  WindowSystemTest()
      : system_(std::make_unique<FakeBackend>(&script_, &calls_), tasks_.starter(), tasks_.sleeper()) {}

  // Order matters: system_ is declared last, so it is built after the script, log and tasks it
  // points to, and destroyed before them.
  FakeBackend::Script script_;
  std::vector<std::string> calls_;
  ManualTasks tasks_;
  WindowSystem system_;
};

// Wraps an inner error with %w. The resulting message is the outer text, a colon and the inner
// text, which the tests compare in full.
const base::Error kNotFound = base::Errorf("окно %s этого процесса не найдено: %w", "ZentoraWindow",
                                           base::Error::Plain("FindWindowExW: неудача без кода ошибки"));

TEST_F(WindowSystemTest, WorkAreaFindsTheWindowFirst) {
  auto area = system_.WorkArea("ZentoraWindow");
  ASSERT_TRUE(area.has_value());
  EXPECT_EQ(*area, (WorkAreaSize{728, 96}));
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow", "workArea"}));

  script_.window = base::Fail(kNotFound);
  calls_.clear();
  area = system_.WorkArea("ZentoraWindow");
  ASSERT_FALSE(area.has_value());
  EXPECT_EQ(area.error().Message(),
            "окно ZentoraWindow этого процесса не найдено: FindWindowExW: неудача без кода ошибки");
  // The failed search ends the call: the work area is not asked for without a window handle.
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow"}));
}

TEST_F(WindowSystemTest, KeepInWorkAreaMovesOnlyAWindowHangingBelow) {
  script_.placement = std::pair<Rect, Rect>{{100, 300, 476, 1122}, {0, 0, 1920, 1040}};
  ASSERT_TRUE(system_.KeepInWorkArea("ZentoraWindow").has_value());
  // The left edge stays at 100; only the top changes, from 300 to 218.
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow", "placement", "move 100 218"}));

  calls_.clear();
  // The bottom now lies exactly on 1040. That counts as inside, so no move may follow.
  script_.placement = std::pair<Rect, Rect>{{100, 218, 476, 1040}, {0, 0, 1920, 1040}};
  ASSERT_TRUE(system_.KeepInWorkArea("ZentoraWindow").has_value());
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow", "placement"}));

  // The move's own failure is the result; earlier failures stop before it.
  script_.placement = std::pair<Rect, Rect>{{100, 300, 476, 1122}, {0, 0, 1920, 1040}};
  script_.move = base::Fail(base::Error::Plain("SetWindowPos: отказано в доступе"));
  auto moved = system_.KeepInWorkArea("ZentoraWindow");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().Message(), "SetWindowPos: отказано в доступе");

  calls_.clear();
  script_.placement = base::Fail(base::Error::Plain("GetWindowRect: неверный дескриптор"));
  moved = system_.KeepInWorkArea("ZentoraWindow");
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().Message(), "GetWindowRect: неверный дескриптор");
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow", "placement"}));
}

TEST_F(WindowSystemTest, KeepInWorkAreaLeavesPlacingToASystemThatDoesItItself) {
  script_.placesWindows = false;
  script_.placement = std::pair<Rect, Rect>{{100, 300, 476, 1122}, {0, 0, 1920, 1040}};
  ASSERT_TRUE(system_.KeepInWorkArea("ZentoraWindow").has_value());
  // The rectangle hangs below the work area, yet neither placement nor a move is requested:
  // placesWindows answering false ends the work right after the search.
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow"}));

  // The window must still be there to be left alone.
  script_.window = base::Fail(kNotFound);
  auto kept = system_.KeepInWorkArea("ZentoraWindow");
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().Message(), kNotFound.Message());
}

TEST_F(WindowSystemTest, WatchScreenNeedsAHandlerBeforeLookingForTheWindow) {
  auto status = system_.WatchScreen("ZentoraWindow", nullptr);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(ErrNoScreenHandler));
  EXPECT_EQ(status.error().Message(), "не задан обработчик смены экрана");
  EXPECT_TRUE(calls_.empty());

  script_.window = base::Fail(kNotFound);
  // The earlier failures do not use up the watch: this call gets as far as the search, and the
  // next one as far as the monitor query.
  status = system_.WatchScreen("ZentoraWindow", [] {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), kNotFound.Message());

  script_.window = Backend::Handle{0x100};
  script_.monitor = base::Fail(base::Error::Plain("MonitorFromWindow: неудача без кода ошибки"));
  status = system_.WatchScreen("ZentoraWindow", [] {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "MonitorFromWindow: неудача без кода ошибки");
  // The starting monitor must be known before the hook goes in, so a failed monitor query leaves
  // the window unhooked.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "hook"), 0);
}

TEST_F(WindowSystemTest, AboutItemOnceWithItsExactErrors) {
  int clicks = 0;
  auto status = system_.AddAboutMenuItem("ZentoraWindow", "О программе", nullptr);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "не задан обработчик пункта меню");
  EXPECT_TRUE(calls_.empty());

  // The empty handler did not use up the one addition.
  ASSERT_TRUE(system_.AddAboutMenuItem("ZentoraWindow", "О программе", [&] { ++clicks; }).has_value());
  // The hook goes in before the item is appended, so the item cannot be chosen while nothing
  // handles its command.
  EXPECT_EQ(calls_, (std::vector<std::string>{"find ZentoraWindow", "hook", "append О программе"}));

  calls_.clear();
  // Adding 100 makes a wrongly replaced handler visible: the final count would be 200 instead of
  // 2.
  status = system_.AddAboutMenuItem("ZentoraWindow", "О программе", [&] { clicks += 100; });
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(ErrMenuItemAdded));
  EXPECT_EQ(status.error().Message(), "пункт меню уже добавляли");
  EXPECT_TRUE(calls_.empty());

  // Choosing the item twice runs the first handler twice, each on its own task.
  system_.hook().OnAbout();
  system_.hook().OnAbout();
  EXPECT_EQ(tasks_.started, 2);
  // OnAbout only queues the handler. It does not run inside the message that reported the choice.
  EXPECT_EQ(clicks, 0);
  tasks_.runNext();
  tasks_.runNext();
  EXPECT_EQ(clicks, 2);
}

// An attempt with a valid handler uses up the one addition even when the window is not found. The
// second call reports the item as already added and does not search again, although the window
// could now be found.
TEST_F(WindowSystemTest, AboutItemFailedOnceIsNotRetried) {
  script_.window = base::Fail(kNotFound);
  auto status = system_.AddAboutMenuItem("ZentoraWindow", "О программе", [] {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), kNotFound.Message());

  script_.window = Backend::Handle{0x100};
  calls_.clear();
  status = system_.AddAboutMenuItem("ZentoraWindow", "О программе", [] {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "пункт меню уже добавляли");
  EXPECT_TRUE(calls_.empty());
}

TEST_F(WindowSystemTest, AboutChosenWithoutHandlerStartsNothing) {
  system_.hook().OnAbout();
  EXPECT_EQ(tasks_.started, 0);
}

TEST_F(WindowSystemTest, HookIsInstalledOnceAndItsResultKept) {
  script_.hook = base::Fail(base::Error::Plain("SetWindowLongPtrW: отказано в доступе"));
  int refits = 0;
  auto about = system_.AddAboutMenuItem("ZentoraWindow", "О программе", [] {});
  ASSERT_FALSE(about.has_value());
  EXPECT_EQ(about.error().Message(), "SetWindowLongPtrW: отказано в доступе");
  // No item without a hook to handle its command.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "append О программе"), 0);

  // The backend would now succeed, so an error from WatchScreen can only be the kept result of the
  // first installation. The hook count of 1 below confirms that it was not asked again.
  script_.hook = base::Ok();
  auto watch = system_.WatchScreen("ZentoraWindow", [&] { ++refits; });
  ASSERT_FALSE(watch.has_value());
  EXPECT_EQ(watch.error().Message(), "SetWindowLongPtrW: отказано в доступе");
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "hook"), 1);
}

// The reverse of the kept failure: a successful installation is shared too, so both features work
// through one hook.
TEST_F(WindowSystemTest, HookInstalledByTheAboutItemServesTheWatch) {
  ASSERT_TRUE(system_.AddAboutMenuItem("ZentoraWindow", "О программе", [] {}).has_value());
  ASSERT_TRUE(system_.WatchScreen("ZentoraWindow", [] {}).has_value());
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "hook"), 1);
}

TEST_F(WindowSystemTest, BurstOfDisplayChangesGivesOneRefit) {
  int refits = 0;
  ASSERT_TRUE(system_.WatchScreen("ZentoraWindow", [&] { ++refits; }).has_value());

  for (int i = 0; i < 5; ++i) {
    system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  }
  // The first message starts the task, and the other four find a refit already waiting and add
  // nothing.
  EXPECT_EQ(tasks_.started, 1);
  EXPECT_EQ(refits, 0);
  tasks_.runNext();
  // The pause belongs to the task, not to the message handler, so it is recorded only once runNext
  // has run.
  EXPECT_EQ(tasks_.pauses, (std::vector<std::chrono::milliseconds>{150ms}));
  EXPECT_EQ(refits, 1);

  // After the pause the next message schedules the next refit.
  system_.hook().OnEvent(0x100, WindowEvent::kWorkAreaChanged);
  system_.hook().OnEvent(0x100, WindowEvent::kDpiChanged);
  EXPECT_EQ(tasks_.started, 2);
  tasks_.runNext();
  EXPECT_EQ(refits, 2);

  // Events that ask for nothing schedule nothing.
  system_.hook().OnEvent(0x100, WindowEvent::kMoveStarted);
  // WatchScreen remembered monitor 0x200 and the script still answers 0x200, so there is no
  // change, quite apart from the window being held.
  system_.hook().OnEvent(0x100, WindowEvent::kMoved);  // same monitor, while held
  EXPECT_EQ(tasks_.started, 2);
}

TEST_F(WindowSystemTest, AfterStopNothingStartsAndAWaitingRefitIsDropped) {
  int refits = 0;
  int clicks = 0;
  ASSERT_TRUE(system_.WatchScreen("ZentoraWindow", [&] { ++refits; }).has_value());
  ASSERT_TRUE(system_.AddAboutMenuItem("ZentoraWindow", "О программе", [&] { ++clicks; }).has_value());
  system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  ASSERT_EQ(tasks_.started, 1);

  system_.Stop();
  // Stop does not remove the queued task. The task notices the stop after its pause and returns
  // without calling the handler.
  tasks_.runNext();  // its pause ends after the stop
  EXPECT_EQ(refits, 0);
  system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  system_.hook().OnAbout();
  EXPECT_EQ(tasks_.started, 1);
  EXPECT_EQ(clicks, 0);
}

TEST_F(WindowSystemTest, ChangeCausedByTheRefitItselfSchedulesTheNext) {
  int refits = 0;
  ASSERT_TRUE(system_
                  .WatchScreen("ZentoraWindow",
                               [&] {
                                 ++refits;
                                 // Sent from inside the running handler. It counts as a new
                                 // request because the waiting flag is cleared before the handler
                                 // is called; otherwise a change made by the refit would be lost.
                                 system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
                               })
                  .has_value());
  system_.scheduleRefit();
  tasks_.runNext();
  EXPECT_EQ(refits, 1);
  // The second task stays queued and is not run, so the handler cannot keep triggering itself
  // here.
  EXPECT_EQ(tasks_.started, 2);
}

TEST_F(WindowSystemTest, MonitorChangeRefitsOnlyOutsideAMove) {
  int refits = 0;
  // Before the watch nothing is tracked, not even a move starting.
  system_.hook().OnEvent(0x100, WindowEvent::kMoveStarted);
  ASSERT_TRUE(system_.WatchScreen("ZentoraWindow", [&] { ++refits; }).has_value());

  script_.currentMonitor = 0x300;  // the window is now on another monitor
  system_.hook().OnEvent(0x100, WindowEvent::kMoved);
  EXPECT_EQ(tasks_.started, 1);
  tasks_.runNext();

  // Dragged back while the user holds it: no refit until the drag ends.
  system_.hook().OnEvent(0x100, WindowEvent::kMoveStarted);
  script_.currentMonitor = 0x200;
  system_.hook().OnEvent(0x100, WindowEvent::kMoved);
  script_.currentMonitor = 0x300;
  system_.hook().OnEvent(0x100, WindowEvent::kMoved);
  EXPECT_EQ(tasks_.started, 1);
  // The drag ends on 0x300, where it began, and still causes a refit, since the end of a move asks
  // for one whatever the monitor.
  system_.hook().OnEvent(0x100, WindowEvent::kMoveEnded);
  EXPECT_EQ(tasks_.started, 2);
  tasks_.runNext();

  // An unknown monitor changes nothing.
  script_.currentMonitor = 0;
  system_.hook().OnEvent(0x100, WindowEvent::kMoved);
  script_.currentMonitor = 0x300;
  system_.hook().OnEvent(0x100, WindowEvent::kMoved);
  EXPECT_EQ(tasks_.started, 2);
  EXPECT_EQ(refits, 2);
}

TEST_F(WindowSystemTest, NoRefitStartsOnceTheWindowCloses) {
  int refits = 0;
  ASSERT_TRUE(system_.WatchScreen("ZentoraWindow", [&] { ++refits; }).has_value());
  system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  system_.hook().OnEvent(0x100, WindowEvent::kClosing);
  system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  // Closing also blocks a direct request, not just those that come from window messages.
  system_.scheduleRefit();
  EXPECT_EQ(tasks_.started, 1);
  // The refit already waiting still runs: its fit finds the window gone.
  tasks_.runNext();
  // Closing differs from Stop here: Stop drops a waiting refit, while closing only prevents new
  // ones.
  EXPECT_EQ(refits, 1);
  system_.hook().OnEvent(0x100, WindowEvent::kMoveEnded);
  EXPECT_EQ(tasks_.started, 1);
}

TEST_F(WindowSystemTest, NoRefitBeforeTheWatch) {
  // With no handler set there is nothing to run, so neither a direct request nor a message may
  // start a task.
  system_.scheduleRefit();
  system_.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  EXPECT_EQ(tasks_.started, 0);
}

// The same with real threads and real pauses: counts only, no timing.
TEST(WindowSystemThreadsTest, BurstOfDisplayChangesGivesOneRefit) {
  FakeBackend::Script script;
  std::vector<std::string> calls;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int refits = 0;
  // No sleeper is passed, so the pauses are real.
  WindowSystem system(std::make_unique<FakeBackend>(&script, &calls), [&](std::function<void()> task) {
    {
      std::lock_guard lock(mu);
      // Counted before the thread exists, so once a refit has been seen its start is already
      // included in the number.
      ++started;
    }
    std::thread(std::move(task)).detach();
  });
  ASSERT_TRUE(system
                  .WatchScreen("ZentoraWindow",
                               [&] {
                                 std::lock_guard lock(mu);
                                 ++refits;
                                 // Notifying while mu is held keeps the waiting test from getting
                                 // past its wait, and so from destroying cv, during the call.
                                 cv.notify_all();
                               })
                  .has_value());
  // Returns false after 30 seconds, so a lost refit fails the test instead of hanging it. The
  // predicate also covers a refit that finished before the wait began.
  auto waitForRefits = [&](int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return refits >= n; });
  };

  for (int i = 0; i < 5; ++i) {
    system.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  }
  ASSERT_TRUE(waitForRefits(1));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(started, 1);
  }
  // The flag is down before the handler runs, so this message is not lost.
  system.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  ASSERT_TRUE(waitForRefits(2));
  std::lock_guard lock(mu);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(refits, 2);
}

// The system's own threads: Stop waits for a task that is running, and cuts
// a waiting refit's pause short (else it would wait for the pause).
TEST(WindowSystemThreadsTest, StopWaitsForRunningTasks) {
  FakeBackend::Script script;
  std::vector<std::string> calls;
  // With neither a starter nor a sleeper given, WindowSystem uses its own threads, the ones Stop
  // can wait for.
  WindowSystem system(std::make_unique<FakeBackend>(&script, &calls));
  // This and the next two locals are declared after system, so they are destroyed before it. The
  // handlers refer to them, so Stop must have returned before the test ends.
  std::atomic<int> refits{0};
  std::atomic<bool> aboutDone{false};
  base::Event aboutRunning;  // not std::latch: its wait can miss the wake-up with MinGW
  ASSERT_TRUE(system.WatchScreen("ZentoraWindow", [&] { ++refits; }).has_value());
  ASSERT_TRUE(system
                  .AddAboutMenuItem("ZentoraWindow", "О программе",
                                    [&] {
                                      aboutRunning.Set();
                                      // Long enough for a Stop that does not wait to return first.
                                      std::this_thread::sleep_for(100ms);
                                      aboutDone = true;
                                    })
                  .has_value());
  system.hook().OnAbout();
  // Makes sure the handler is already running when Stop is called. Without this wait, the stop
  // could come before the task had begun, and aboutDone would prove nothing.
  aboutRunning.Wait();
  // Leaves a refit in its pause when Stop begins. refits is not checked, because the point is that
  // Stop returns with both kinds of task outstanding.
  system.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  system.Stop();
  // The handler sets this flag 100 ms after signalling, so finding it set right after Stop shows
  // that Stop waited for the handler to finish.
  EXPECT_TRUE(aboutDone.load());
  // A change after the stop, and stopping again (as the destructor does), are harmless.
  system.hook().OnEvent(0x100, WindowEvent::kDisplayChanged);
  system.Stop();
}

}  // namespace
}  // namespace zentora::window
