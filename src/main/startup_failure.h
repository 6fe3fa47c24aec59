// How the window program says it could not start: one line in the process
// log, and where nobody can read that log (on Windows, a program started from
// Explorer has neither a console nor a standard error), the same text in a
// message box that waits for the user. One file per system. Call on the
// program's main thread, before it exits.
#pragma once

#include <string_view>

namespace zentora::gui {

// The log line's lead, followed by the reason.
inline constexpr std::string_view kStartupFailure = "Ошибка запуска приложения:";

void ReportStartupFailure(std::string_view reason);

}  // namespace zentora::gui
