#include "main/program.h"
#include "win32/win32.h"

// The arguments as Windows keeps them, in UTF-16.
int wmain(int argc, wchar_t** argv) {
  return zentora::gui::Main(zentora::win32::ArgumentsOf(argc, argv));
}
