// The KELO program on Windows.
#include "backends/win32/Win32Platform.h"

#include "app/Entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The exit code is 0 in every case, a failed start-up included.
  try {
    const kelo::SingleInstance instanceLock;
    if (!instanceLock.First()) {
      kelo::SingleInstance::BringRunningToFront();
      return 0;
    }
    auto platform = kelo::CreateWin32Platform(instance);
    kelo::RunKelo(*platform);
  } catch (...) {
  }
  return 0;
}
