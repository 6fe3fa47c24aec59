// The window program's command line, apart from how each system hands it
// over: main() on Linux, wmain() on Windows (UTF-16, never the ANSI code
// page), both passing the arguments after the program's name as UTF-8.
// Call once, on the program's main thread.
#pragma once

#include <string>
#include <vector>

namespace zentora::gui {

// Answers --help and --version without touching a window or display, refuses
// anything else with a usage error (status 2), and without arguments runs the
// window; returns the exit status.
int Main(const std::vector<std::string>& args);

}  // namespace zentora::gui
