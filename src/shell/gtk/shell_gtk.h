// What the GTK shell lets a test put in place of the system: how an address
// reaches the default browser. Linux only; thread-safe.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace zentora::shell::detail {

// Hands `url` to the default browser; `done` gets the outcome later, on the
// main thread (GIO's launch of the default program for the address unless a
// test put another in its place; null puts it back). Set it before the window
// runs.
using URLLauncher = void (*)(const std::string& url, std::function<void(base::Status)> done);
void SetURLLauncher(URLLauncher launcher);

}  // namespace zentora::shell::detail
