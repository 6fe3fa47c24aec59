// Another process with a window of the program's class, for the tests of finding
// the program's own window: window_helper READY QUIT creates the window, puts it
// on top of the Z order, signals the event READY and waits for the event QUIT.
#include <windows.h>

#include "window/win32/test_window.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    return 2;
  }
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
  if (ready == nullptr || quit == nullptr) {
    return 3;
  }
  zentora::window::testing::TestWindow window(RECT{200, 200, 576, 600});
  if (window.handle() == nullptr) {
    return 4;
  }
  SetWindowPos(window.handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetEvent(ready);
  WaitForSingleObject(quit, 60000);
  return 0;
}
