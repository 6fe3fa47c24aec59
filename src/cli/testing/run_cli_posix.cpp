#include "cli/testing/run_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  for (auto& t : text) {
    out.push_back(t.data());
  }
  out.push_back(nullptr);
  return out;
}

Outcome run(const std::vector<std::string>& args, char* const* envp) {
  std::string dir = (std::filesystem::temp_directory_path() / "zentora-cli-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  const std::string outPath = dir + "/out";
  const std::string errPath = dir + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvText{ZENTORA_CLI_PATH};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const std::vector<char*> argv = pointersTo(argvText);
  Outcome outcome;
  pid_t pid = 0;
  if (posix_spawn(&pid, ZENTORA_CLI_PATH, &actions, nullptr, argv.data(), envp) != 0) {
    ADD_FAILURE() << "cannot start " << ZENTORA_CLI_PATH;
  } else {
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::remove_all(dir);
  return outcome;
}

}  // namespace

Outcome RunCLI(const std::vector<std::string>& args) {
  return run(args, environ);
}

Outcome RunCLI(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  std::vector<std::string> envText = environment;
  const std::vector<char*> envp = pointersTo(envText);
  return run(args, envp.data());
}

}  // namespace zentora::cli::testing
