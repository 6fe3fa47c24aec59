#include <string>
#include <vector>

#include "main/program.h"

int main(int argc, char** argv) {
  return zentora::gui::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
