// The window program's composition root: wires the rate service, describes
// the window and runs it; the start-up hook gives the service its context and
// then starts the window features. Kept apart from main() so that tests run
// the same wiring against local servers.
#pragma once

#include <functional>

#include "app/wiring.h"
#include "main/window_features.h"
#include "shell/shell.h"

namespace zentora::gui {

// The window is designed at this size; the window features fit its height to
// the screen and find it by its class.
inline constexpr int kWindowWidth = detail::kDesignWidth;
inline constexpr int kWindowHeight = detail::kDesignHeight;
inline constexpr const char* kWindowClass = detail::kFeatureWindowClass;

// The window's description for the service `app`. `afterStartup`, if set,
// runs in the start-up hook once the service has its context (tests use it to
// drive the page).
shell::Options WindowOptions(app::App& app, std::function<void(shell::AppContext&)> afterStartup = {});

// Builds the service, runs the window until it closes and returns the exit
// status: 0, or 1 when the window could not be started (with a log line).
int Run(app::ServiceOptions service = {}, std::function<void(shell::AppContext&)> afterStartup = {});

}  // namespace zentora::gui
