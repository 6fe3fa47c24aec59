// The process log: one line per call on the standard error stream, prefixed
// with the local date and time. Thread-safe (each line is written whole).
#pragma once

#include <string_view>

namespace zentora::base {

void LogLine(std::string_view message);

}  // namespace zentora::base
