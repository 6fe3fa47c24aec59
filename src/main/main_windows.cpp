#include <string>
#include <vector>

#include "main/program.h"
#include "win32/win32.h"

// The arguments as Windows keeps them, in UTF-16: the narrow ones would pass
// through the ANSI code page, which has no letters for most of the world.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(zentora::win32::ToUtf8(argv[i]));
  }
  return zentora::gui::Main(args);
}
