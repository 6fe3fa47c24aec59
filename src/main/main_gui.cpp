// Зентора: the window program.
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/version.h"
#include "main/gui.h"
#include "main/help.h"
#include "main/program.h"

namespace zentora::gui {
namespace {

constexpr std::string_view kUsageLine = "Использование: zentora [--help | --version]\n";

}  // namespace

int Main(const std::vector<std::string>& args) {
  // Answered before any window or display is touched, so they work anywhere.
  if (!args.empty()) {
    const std::string_view arg = args[0];
    if (args.size() == 1 && (arg == "--help" || arg == "-h")) {
      std::cout << kHelp << std::flush;
      return std::cout ? 0 : 1;
    }
    if (args.size() == 1 && arg == "--version") {
      std::cout << "zentora " << app::kVersion << '\n' << std::flush;
      return std::cout ? 0 : 1;
    }
    std::cerr << "zentora: "
              << (args.size() == 1 ? "неизвестный параметр " + std::string(arg)
                                   : std::string("лишние параметры"))
              << '\n'
              << kUsageLine;
    return 2;
  }
  // Every day the bank has set is kept for good, for the next run and the command line.
  app::ServiceOptions service;
  service.useStore = true;
  return Run(std::move(service));
}

}  // namespace zentora::gui
