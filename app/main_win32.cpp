// The KELO program on Windows.
#include "backends/win32/Win32Platform.h"

#include "app/Entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The exit code is 0 in every case, a failed start-up included.
  try {
    auto platform = kelo::CreateWin32Platform(instance);
    kelo::RunKelo(*platform);
  } catch (...) {
  }
  return 0;
}
