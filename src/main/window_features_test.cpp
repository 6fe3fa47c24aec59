/*
 * Drives WindowFeatures without a real window by putting a scripted window system below it and a
 * recording shell above it. Start asks the platform for the work area and hands it two handlers,
 * one for the about item and one for screen changes; a test later calls these as the system would.
 * Each fit turns the work area into a height and sends max, min and size to the shell if that
 * height is new. Expectations compare the recorded call strings exactly, so the order of calls
 * counts too.
 */
#include "main/window_features.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.h"
#include "shell/testing/recording_app_context.h"

namespace zentora::gui::detail {
namespace {

using FakeShell = shell::testing::RecordingAppContext;

// A window system whose answers the test sets; it keeps the handlers it gets.
class FakePlatform final : public window::Platform {
 public:
  base::Result<window::WorkAreaSize> WorkArea(std::string_view className) override {
    // The hook runs before mu is taken, so it may block for long or lock mu itself; the mutex is
    // not recursive, and a hook called under it would deadlock. The result is read after the hook,
    // so a change the hook makes to area is already in this answer.
    if (onWorkArea) {
      onWorkArea();
    }
    std::lock_guard lock(mu);
    calls.push_back("WorkArea " + std::string(className));
    return area;
  }
  base::Status KeepInWorkArea(std::string_view className) override {
    if (onKeep) {
      onKeep();
    }
    std::lock_guard lock(mu);
    calls.push_back("KeepInWorkArea " + std::string(className));
    return keep;
  }
  base::Status WatchScreen(std::string_view className, std::function<void()> onChange) override {
    std::lock_guard lock(mu);
    calls.push_back("WatchScreen " + std::string(className));
    // The handler is kept even when watch holds an error, so refit can be called whatever status
    // the caller gets.
    refit = std::move(onChange);
    return watch;
  }
  base::Status AddAboutMenuItem(std::string_view className, std::string_view text,
                                std::function<void()> onClick) override {
    std::lock_guard lock(mu);
    calls.push_back("AddAboutMenuItem " + std::string(className) + " " + std::string(text));
    about = std::move(onClick);
    return add;
  }
  void Stop() override { ++stops; }

  std::mutex mu;
  std::vector<std::string> calls;
  base::Result<window::WorkAreaSize> area = window::WorkAreaSize{1040, 96};
  base::Status keep, watch, add;
  // Called without mu held, so a test sets them before it starts the threads that use them.
  std::function<void()> onKeep, onWorkArea;
  std::function<void()> refit, about;
  // Atomic because Stop takes no lock and can run on the thread that closes the window while the
  // test reads the count on its own.
  std::atomic<int> stops{0};
};

using Calls = std::vector<std::string>;

TEST(WindowFeaturesTest, SmallScreenAtStartUpShrinksAndCentres) {
  auto platform = std::make_shared<FakePlatform>();
  // The second number is the DPI, 96 being 100 %. 768 - 40 leaves 728, less than the design height
  // of 822, so the window must shrink.
  platform->area = window::WorkAreaSize{768 - 40, 96};  // 1366 x 768, 40-pixel task bar, 100 %
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  features->Start(shell);

  EXPECT_EQ(shell.Calls(), (Calls{"max 376x728", "min 376x728", "size 376x728", "centre"}));
  EXPECT_EQ(platform->calls, (Calls{"WorkArea ZentoraWindow", "AddAboutMenuItem ZentoraWindow О программе",
                                    "WatchScreen ZentoraWindow"}));
  EXPECT_EQ(features->lastAppliedHeight(), 728);
}

TEST(WindowFeaturesTest, DesignHeightThatFitsMakesNoShellCall) {
  auto platform = std::make_shared<FakePlatform>();
  platform->area = window::WorkAreaSize{1080 - 40, 96};
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  features->Start(shell);
  EXPECT_EQ(shell.Calls(), Calls{});

  // A refit that computes the same height does nothing either.
  platform->area = window::WorkAreaSize{1400, 144};
  // 1400 pixels at 144 DPI are 1400 * 96 / 144 = 933 units, still more than 822, so the height
  // stays 822.
  platform->refit();
  EXPECT_EQ(shell.Calls(), Calls{});
}

TEST(WindowFeaturesTest, RefitResizesAndKeepsInWorkAreaWithoutCentring) {
  auto platform = std::make_shared<FakePlatform>();
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  features->Start(shell);
  platform->calls.clear();

  // 1032 * 96 / 144 = 688 units, the height expected below.
  platform->area = window::WorkAreaSize{1032, 144};  // 150 %
  platform->refit();
  EXPECT_EQ(shell.Calls(), (Calls{"max 376x688", "min 376x688", "size 376x688"}));
  EXPECT_EQ(platform->calls, (Calls{"WorkArea ZentoraWindow", "KeepInWorkArea ZentoraWindow"}));

  // Back to a screen that holds the design height.
  shell.Clear();
  platform->area = window::WorkAreaSize{1040, 96};
  // The last applied height is now 688, so going back to 822 counts as a change and is sent to the
  // shell.
  platform->refit();
  EXPECT_EQ(shell.Calls(), (Calls{"max 376x822", "min 376x822", "size 376x822"}));
}

TEST(WindowFeaturesTest, FailuresAreWarningsAndTheHookGoesOn) {
  auto platform = std::make_shared<FakePlatform>();
  platform->area = base::Fail(base::Errorf("окно %s этого процесса не найдено: %w", "ZentoraWindow",
                                           base::Error::Plain("FindWindowExW: неудача без кода ошибки")));
  platform->add = base::Fail(base::Error::Plain("пункт меню уже добавляли"));
  platform->watch = base::Fail(base::Error::Plain("не задан обработчик смены экрана"));
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  // All three platform calls fail here: each failure gives one warning, in call order, and does
  // not keep the next step from running.
  features->Start(shell);
  EXPECT_EQ(shell.Calls(),
            (Calls{"warn подгонка окна под экран пропущена: окно ZentoraWindow этого процесса не найдено: "
                   "FindWindowExW: неудача без кода ошибки",
                   "warn пункт «О программе» в меню окна не добавлен: пункт меню уже добавляли",
                   "warn слежение за экраном не включено: не задан обработчик смены экрана"}));
  // A failed work-area query leaves the last applied height alone.
  EXPECT_EQ(features->lastAppliedHeight(), 822);

  // A failed move comes after the resize, which stays.
  shell.Clear();
  platform->area = window::WorkAreaSize{728, 96};
  platform->keep = base::Fail(base::Error::Plain("SetWindowPos: отказано в доступе"));
  // With false the fit asks for KeepInWorkArea after the resize and does not centre, which is the
  // path a refit takes.
  features->fitWindowToScreen(shell, false);
  EXPECT_EQ(shell.Calls(),
            (Calls{"max 376x728", "min 376x728", "size 376x728",
                   "warn окно не поднято в границы экрана: SetWindowPos: отказано в доступе"}));
  EXPECT_EQ(features->lastAppliedHeight(), 728);
}

TEST(WindowFeaturesTest, AboutItemEmitsTheEventUntilTheWindowCloses) {
  auto platform = std::make_shared<FakePlatform>();
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  features->Start(shell);
  platform->about();
  platform->about();
  EXPECT_EQ(shell.Calls(), (Calls{"emit about:open", "emit about:open"}));

  shell.CloseWindow();
  // Drops the two emits and whatever closing recorded, so the check below sees only what comes
  // after the close.
  shell.Clear();
  platform->about();
  // 600 differs from the height in force, so a refit that still got through would show up in the
  // record.
  platform->area = window::WorkAreaSize{600, 96};
  platform->refit();
  EXPECT_EQ(shell.Calls(), Calls{});
}

// The window closes while a refit waits for the window's thread (which is
// busy closing it): the refit gives up as the window's life ends, the close
// stops the window system, and nothing reaches the shell afterwards.
TEST(WindowFeaturesTest, ClosingDuringARefitThatWaitsForTheWindowEndsBoth) {
  auto platform = std::make_shared<FakePlatform>();
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  features->Start(shell);
  shell.Clear();
  base::Event waiting;
  platform->area = window::WorkAreaSize{600, 96};
  platform->onWorkArea = [&] {
    waiting.Set();
    // Nobody sets this new event, so the wait ends only when the shell's context does. WorkArea
    // then still returns 600, a height that would be applied if the window were open.
    base::Event().Wait(shell.Context());  // as the backend waits for the window's thread
  };
  std::thread refit([&] { platform->refit(); });
  // Makes sure the refit is inside WorkArea before the close begins; otherwise the close could win
  // and the test would not cover the overlap.
  waiting.Wait();

  // Closing runs on another thread so that this one can put a limit on the wait and report a
  // deadlock instead of hanging.
  auto closed = std::async(std::launch::async, [&] { shell.CloseWindow(); });
  if (closed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "closing the window and the refit wait for each other";
    // Leaving normally would hang or abort: the future from std::async waits for its task when
    // destroyed, and destroying a joinable std::thread calls std::terminate.
    std::_Exit(1);  // the threads cannot be joined
  }
  refit.join();
  EXPECT_EQ(platform->stops.load(), 1);
  EXPECT_EQ(shell.Calls(), Calls{});

  // Later tasks find the way to the shell closed.
  platform->onWorkArea = nullptr;
  platform->refit();
  platform->about();
  EXPECT_EQ(shell.Calls(), Calls{});
  EXPECT_EQ(platform->stops.load(), 1);
}

TEST(WindowFeaturesTest, FitsDoNotInterleave) {
  auto platform = std::make_shared<FakePlatform>();
  FakeShell shell;
  auto features = std::make_shared<WindowFeatures>(platform);
  std::atomic<int> turn{0};
  // Each fit sees another height than the one before, so each one acts.
  platform->area = window::WorkAreaSize{700, 96};
  // Runs at the end of each fit that acts and flips the area: the first fit sees 700 and leaves
  // 600, the next sees 600 and leaves 700, and so on. Locking mu here works because KeepInWorkArea
  // has not taken it yet.
  platform->onKeep = [&] {
    std::lock_guard lock(platform->mu);
    platform->area = window::WorkAreaSize{(turn++ % 2 == 0) ? 600 : 700, 96};
  };
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        features->fitWindowToScreen(shell, false);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  const Calls calls = shell.Calls();
  // Each fit that acts records exactly max, min and size. Overlapping fits would mix these
  // triples, or read the same area twice and apply one height two times in a row.
  ASSERT_EQ(calls.size() % 3, 0u);
  ASSERT_FALSE(calls.empty());
  for (std::size_t i = 0; i < calls.size(); i += 3) {
    // Cuts off "max " and leaves the size, such as "376x700"; the other two entries of the triple
    // must carry the same one.
    const std::string h = calls[i].substr(4);
    EXPECT_EQ(calls[i], "max " + h);
    EXPECT_EQ(calls[i + 1], "min " + h);
    EXPECT_EQ(calls[i + 2], "size " + h);
    if (i >= 3) {
      EXPECT_NE(calls[i - 1].substr(5), h) << "two fits in a row applied the same height";
    }
  }
}

// The shared window logic over a model of one screen: a refit after the work
// area shrank leaves the window inside the new work area.
class ModelScreen final : public window::Backend {
 public:
  std::mutex mu;
  window::Rect work{0, 0, 1920, 1040};
  window::Rect window{772, 100, 1148, 922};  // 376 x 822

  base::Result<Handle> findOwnWindow(std::string_view) override { return Handle{1}; }
  base::Result<window::WorkAreaSize> workArea(Handle) override {
    std::lock_guard lock(mu);
    // At 96 DPI pixels and units are equal, so the model needs no scaling.
    return window::WorkAreaSize{work.Bottom - work.Top, 96};
  }
  base::Result<std::pair<window::Rect, window::Rect>> placement(Handle) override {
    std::lock_guard lock(mu);
    return std::pair{window, work};
  }
  base::Status moveWindow(Handle, std::int32_t left, std::int32_t top) override {
    std::lock_guard lock(mu);
    const std::int32_t height = window.Bottom - window.Top;
    // The right side is built in full from the old rectangle before it is assigned, so the window
    // moves without changing its size.
    window = {left, top, left + (window.Right - window.Left), top + height};
    return base::Ok();
  }
  base::Result<Handle> monitorFromWindow(Handle) override { return Handle{7}; }
  Handle currentMonitor(Handle) override { return 7; }
  base::Status installHook(Handle, window::Hook& h) override {
    // Borrowed, not owned: the pointer is good only as long as the hook's owner lives.
    hook = &h;
    return base::Ok();
  }
  base::Status appendAboutItem(Handle, std::string_view) override { return base::Ok(); }
  void resize(int height) {
    std::lock_guard lock(mu);
    // The top edge stays put, so growing or shrinking moves only the bottom, which can then lie
    // below the work area.
    window.Bottom = window.Top + height;
  }

  window::Hook* hook = nullptr;
};

TEST(WindowFeaturesTest, RefitKeepsTheWindowInsideTheWorkArea) {
  auto model = std::make_unique<ModelScreen>();
  // Taken before the unique_ptr is moved away, so the test can still change the screen the window
  // system sees.
  ModelScreen* screen = model.get();
  std::vector<std::function<void()>> tasks;
  // Tasks are queued instead of run and delays return at once, so the test decides when the refit
  // happens and needs no second thread.
  auto system = std::make_shared<window::WindowSystem>(
      std::move(model), [&](std::function<void()> task) { tasks.push_back(std::move(task)); },
      [](std::chrono::milliseconds) {});
  FakeShell shell;
  // Passes the shell's resize on to the model; without it the later placement would still see a
  // window 822 high.
  shell.onSize = [&](int, int h) { screen->resize(h); };
  auto features = std::make_shared<WindowFeatures>(system);
  features->Start(shell);
  EXPECT_EQ(shell.Calls(), Calls{});
  ASSERT_NE(screen->hook, nullptr);

  // The task bar grows to 380 pixels: the work area ends at 700.
  {
    // The lock must be released before the event and the task run, since the model's own methods
    // take mu again.
    std::lock_guard lock(screen->mu);
    screen->work.Bottom = 700;
  }
  screen->hook->OnEvent(1, window::WindowEvent::kWorkAreaChanged);
  // The event itself only queues the refit; the resize and the move happen when the task is
  // called.
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0]();
  EXPECT_EQ(shell.Calls(), (Calls{"max 376x700", "min 376x700", "size 376x700"}));
  // The resize alone leaves the window at 100 to 800, 100 below the new edge; the move lifts it to
  // 0 to 700 and keeps its left side at 772.
  EXPECT_EQ(screen->window, (window::Rect{772, 0, 1148, 700}));
}

}  // namespace
}  // namespace zentora::gui::detail
