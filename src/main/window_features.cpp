#include "main/window_features.h"

namespace zentora::gui {
namespace detail {

bool ShellGate::Run(const std::function<void(shell::AppContext&)>& fn) {
  std::lock_guard lock(mu_);
  if (app_ == nullptr) {
    return false;
  }
  fn(*app_);
  return true;
}

void ShellGate::Close() {
  std::lock_guard lock(mu_);
  app_ = nullptr;
}

void WindowFeatures::Start(shell::AppContext& app) {
  auto gate = std::make_shared<ShellGate>(app);
  app.AtClose([gate, platform = platform_] {
    gate->Close();
    platform->Stop();
  });
  lastAppliedHeight_.store(kDesignHeight);
  fitWindowToScreen(app, true);
  addAboutMenuItem(app, gate);
  watchScreen(app, gate);
}

void WindowFeatures::fitWindowToScreen(shell::AppContext& app, bool center) {
  std::lock_guard lock(fitLock_);
  auto area = platform_->WorkArea(kFeatureWindowClass);
  if (!area) {
    if (!app.Context().Done()) {  // a window that has closed needs no fit
      app.Warn(base::Format("подгонка окна под экран пропущена: %v", area.error()));
    }
    return;
  }
  const auto height = static_cast<std::int32_t>(window::FitHeight(area->height, area->dpi, kDesignHeight));
  if (lastAppliedHeight_.exchange(height) == height) {
    return;
  }
  const auto failed = [&](const base::Status& st) {
    if (st) {
      return false;
    }
    if (!base::Is(st.error(), shell::ErrWindowClosed)) {
      app.Warn(base::Format("подгонка окна под экран не завершена: %v", st.error()));
    }
    return true;
  };
  if (failed(app.SetMaxSize(kDesignWidth, height)) || failed(app.SetMinSize(kDesignWidth, height)) ||
      failed(app.SetSize(kDesignWidth, height))) {
    return;
  }
  if (center) {
    failed(app.Centre());
    return;
  }
  if (auto kept = platform_->KeepInWorkArea(kFeatureWindowClass); !kept) {
    app.Warn(base::Format("окно не поднято в границы экрана: %v", kept.error()));
  }
}

void WindowFeatures::watchScreen(shell::AppContext& app, const std::shared_ptr<ShellGate>& gate) {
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

void WindowFeatures::addAboutMenuItem(shell::AppContext& app, const std::shared_ptr<ShellGate>& gate) {
  auto open = [gate] { gate->Run([](shell::AppContext& shell) { shell.Emit(kAboutEvent); }); };
  if (auto added = platform_->AddAboutMenuItem(kFeatureWindowClass, kAboutItemText, open); !added) {
    app.Warn(base::Format("пункт «О программе» в меню окна не добавлен: %v", added.error()));
  }
}

}  // namespace detail

void StartWindowFeatures(shell::AppContext& app) {
  // One for the process: the window system's hook and the menu item are once
  // per process. Its threads are joined when the window closes (Start's stop);
  // the object itself is left for the process's end.
  static auto* features = new std::shared_ptr<detail::WindowFeatures>(
      std::make_shared<detail::WindowFeatures>(window::NewSystemPlatform(app.Context())));
  (*features)->Start(app);
}

}  // namespace zentora::gui
