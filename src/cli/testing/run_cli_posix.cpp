/*
 * Every public call here ends in run(), which redirects the child's standard output and error,
 * spawns it with posix_spawn, waits, and reads the files back into an Outcome. The overloads
 * differ only in the environment and the output target they pass. Output is read after the child
 * has ended and before the folder is removed. A setup failure is reported to the running test and
 * yields a default Outcome with status -1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "cli/testing/run_cli.h"

extern char** environ;

namespace zentora::cli::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The strings of a NULL-terminated argument or environment array; they stay
// in `text`.
std::vector<char*> pointersTo(std::vector<std::string>& text) {
  std::vector<char*> out;
  out.reserve(text.size() + 1);
  for (auto& t : text) {
    out.push_back(t.data());
  }
  // The array ends at this null, since posix_spawn takes no count.
  out.push_back(nullptr);
  return out;
}

// Standard output: into the file `outPath`, or when `deadEnd` is given, there.
Outcome run(const std::vector<std::string>& args, char* const* envp, std::optional<DeadEnd> deadEnd = {}) {
  // mkdtemp replaces the XXXXXX in place, so the string has to be writable and holds the real
  // folder name only after the call.
  std::string dir = (std::filesystem::temp_directory_path() / "zentora-cli-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::string outPath = dir + "/out";
  const std::string errPath = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (!deadEnd) {
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (*deadEnd == DeadEnd::kFullDisk) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else {
    // O_CLOEXEC keeps the original descriptors out of the child; the copy dup2 makes on descriptor
    // 1 does not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      posix_spawn_file_actions_destroy(&actions);
      std::filesystem::remove_all(dir);
      return {};
    }
    ::close(pipeEnds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvText{ZENTORA_CLI_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const std::vector<char*> argv = pointersTo(argvText);
  Outcome outcome;
  // The test runner may ignore SIGPIPE; the program starts as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default. The set
  // takes effect only with the POSIX_SPAWN_SETSIGDEF flag.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, ZENTORA_CLI_PATH, &actions, &attributes, argv.data(), envp);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[1] >= 0) {
    ::close(pipeEnds[1]);
  }
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << ZENTORA_CLI_PATH;
  } else {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal, SIGPIPE included, has no exit status and gives -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = deadEnd ? "" : slurp(outPath);
    outcome.err = slurp(errPath);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::remove_all(dir);
  return outcome;
}

}  // namespace

Outcome RunCLIInto(DeadEnd deadEnd, const std::vector<std::string>& args) {
  return run(args, environ, deadEnd);
}

Outcome RunCLI(const std::vector<std::string>& args) {
  return run(args, environ);
}

Outcome RunCLI(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  // pointersTo needs writable strings, so the const list is copied; the copy outlives the spawn.
  std::vector<std::string> envText = environment;
  const std::vector<char*> envp = pointersTo(envText);
  return run(args, envp.data());
}

}  // namespace zentora::cli::testing
