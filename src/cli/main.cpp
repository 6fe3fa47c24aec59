#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "cli/cli.h"
#include "sysproxy/sysproxy.h"

int main(int argc, char** argv) {
  zentora::base::LogAsProgram(zentora::cli::kProgram);
  zentora::sysproxy::InstallSystemProxy();
  // A reader that went away (`zentora-cli ... | head -0`) is a failed write
  // that the program reports, not a signal that ends it without a word.
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f) a write of the rate store fails with
  // EFBIG, which the store logs and outlives, instead of the signal ending
  // the program before its answer.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return zentora::cli::Run(args, std::cout, std::cerr);
}
