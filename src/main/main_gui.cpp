// Зентора: the window program.
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/version.h"
#include "main/gui.h"
#include "main/help.h"

namespace {

constexpr std::string_view kUsageLine = "Использование: zentora [--help | --version]\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window or display is touched, so they work anywhere.
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::cout << zentora::gui::kHelp << std::flush;
      return std::cout ? 0 : 1;
    }
    if (argc == 2 && arg == "--version") {
      std::cout << "zentora " << zentora::app::kVersion << '\n' << std::flush;
      return std::cout ? 0 : 1;
    }
    std::cerr << "zentora: "
              << (argc == 2 ? "неизвестный параметр " + std::string(arg) : std::string("лишние параметры"))
              << '\n'
              << kUsageLine;
    return 2;
  }
  // Every day the bank has set is kept for good, for the next run and the command line.
  zentora::app::ServiceOptions service;
  service.useStore = true;
  return zentora::gui::Run(std::move(service));
}
