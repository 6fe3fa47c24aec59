// For tests: zentora-cli as a user runs it, in a process of its own, with the
// arguments and environment the test gives; what it printed to standard output
// and standard error, and its exit status, come back. Thread-safe (each run
// has its own folder for the output).
#pragma once

#include <string>
#include <vector>

namespace zentora::cli::testing {

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit normally or never started
  std::string out;
  std::string err;
};

// Runs the program with these arguments in this process's environment.
Outcome RunCLI(const std::vector<std::string>& args);
// Runs it with this environment ("NAME=value" entries) instead.
Outcome RunCLI(const std::vector<std::string>& args, const std::vector<std::string>& environment);

// Where standard output goes when nobody can receive it.
enum class DeadEnd {
  kFullDisk,    // /dev/full: every write fails with ENOSPC
  kClosedPipe,  // a pipe whose reading end is closed, SIGPIPE at its default as a shell leaves it
};
// Runs the program with standard output into that dead end; `out` stays empty.
Outcome RunCLIInto(DeadEnd deadEnd, const std::vector<std::string>& args);

}  // namespace zentora::cli::testing
