// Зентора: the window program.
#include "main/gui.h"

int main() {
  return zentora::gui::Run();
}
