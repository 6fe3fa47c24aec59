#include "main/window_features.h"

#include <functional>
#include <shared_mutex>

namespace zentora::gui {
namespace detail {
namespace {

// The shell's context lives until the window's run returns, but a refit or an
// About task may start later than that. Tasks reach the shell through this
// gate, which closes when the window closes; closing waits for a task that is
// inside, which finishes quickly since the shell's waits end with the window too.
class ShellGate {
 public:
  explicit ShellGate(shell::AppContext& app) : app_(&app) {
    closing_ = app.Context().OnDone([this] {
      std::unique_lock lock(mu_);
      app_ = nullptr;
    });
  }

  void Run(const std::function<void(shell::AppContext&)>& fn) {
    std::shared_lock lock(mu_);
    if (app_ != nullptr) {
      fn(*app_);
    }
  }

 private:
  std::shared_mutex mu_;
  shell::AppContext* app_;
  base::Context::Registration closing_;
};

}  // namespace

void WindowFeatures::Start(shell::AppContext& app) {
  lastAppliedHeight_.store(kDesignHeight);
  fitWindowToScreen(app, true);
  addAboutMenuItem(app);
  watchScreen(app);
}

void WindowFeatures::fitWindowToScreen(shell::AppContext& app, bool center) {
  std::lock_guard lock(fitLock_);
  auto area = platform_->WorkArea(kFeatureWindowClass);
  if (!area) {
    app.Warn(base::Format("подгонка окна под экран пропущена: %v", area.error()));
    return;
  }
  const auto height = static_cast<std::int32_t>(window::FitHeight(area->height, area->dpi, kDesignHeight));
  if (lastAppliedHeight_.exchange(height) == height) {
    return;
  }
  app.SetMaxSize(kDesignWidth, height);
  app.SetMinSize(kDesignWidth, height);
  app.SetSize(kDesignWidth, height);
  if (center) {
    app.Centre();
    return;
  }
  if (auto kept = platform_->KeepInWorkArea(kFeatureWindowClass); !kept) {
    app.Warn(base::Format("окно не поднято в границы экрана: %v", kept.error()));
  }
}

void WindowFeatures::watchScreen(shell::AppContext& app) {
  auto gate = std::make_shared<ShellGate>(app);
  // The window system keeps the handler; a weak reference leaves no cycle through it.
  auto refit = [weak = weak_from_this(), gate] {
    if (auto self = weak.lock()) {
      gate->Run([&](shell::AppContext& shell) { self->fitWindowToScreen(shell, false); });
    }
  };
  if (auto watched = platform_->WatchScreen(kFeatureWindowClass, refit); !watched) {
    app.Warn(base::Format("слежение за экраном не включено: %v", watched.error()));
  }
}

void WindowFeatures::addAboutMenuItem(shell::AppContext& app) {
  auto gate = std::make_shared<ShellGate>(app);
  auto open = [gate] { gate->Run([](shell::AppContext& shell) { shell.Emit(kAboutEvent); }); };
  if (auto added = platform_->AddAboutMenuItem(kFeatureWindowClass, kAboutItemText, open); !added) {
    app.Warn(base::Format("пункт «О программе» в меню окна не добавлен: %v", added.error()));
  }
}

}  // namespace detail

void StartWindowFeatures(shell::AppContext& app) {
  // One for the process: the window system's hook and the menu item are once
  // per process, and refit tasks may still hold it while the process ends.
  static auto* features = new std::shared_ptr<detail::WindowFeatures>(
      std::make_shared<detail::WindowFeatures>(window::NewSystemPlatform(app.Context())));
  (*features)->Start(app);
}

}  // namespace zentora::gui
