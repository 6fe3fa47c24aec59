#include <csignal>
#include <string>
#include <vector>

#include "main/program.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write of the rate store fails with
  // EFBIG, which the store logs and outlives, instead of the signal closing
  // the window.
  std::signal(SIGXFSZ, SIG_IGN);
  return zentora::gui::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
