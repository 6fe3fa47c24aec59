// The process log: one line per call on the standard error stream, prefixed
// with the local date and time, or in a command-line program with its name.
// Thread-safe (each line is written whole).
#pragma once

#include <string_view>

namespace zentora::base {

void LogLine(std::string_view message);

// Makes every later line a command-line program's message to its user:
// "<program>: " and the message with its first letter a capital, without the
// time. `program` must outlive the process (a literal); call it first thing
// in main, before any other thread can log.
void LogAsProgram(std::string_view program);

}  // namespace zentora::base
