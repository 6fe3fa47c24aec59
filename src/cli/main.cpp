#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sysproxy/sysproxy.h"

int main(int argc, char** argv) {
  zentora::sysproxy::InstallSystemProxy();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return zentora::cli::Run(args, std::cout, std::cerr);
}
