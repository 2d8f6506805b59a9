// The KELO program on the GTK desktop.
#include "app/Entry.h"
#include "backends/gtk/GtkPlatform.h"
#include "framework/Log.h"

#include <csignal>

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) would kill the program in the middle of writing a movie; ignored, the
  // write fails with EFBIG and the loader reports it like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  std::unique_ptr<kelo::Platform> platform;
  try {
    kelo::GtkPlatformOptions options;
    options.application_id = KELO_APP_ID;
    platform = kelo::CreateGtkPlatform(argc, argv, std::move(options));
  } catch (const std::exception& e) {
    // No desktop to show a message box on (no display): say so where the program was started.
    kelo::WriteLogToStderr(e.what());
    return 1;
  }
  // One KELO at a time: a second start brings the running one to the front and ends.
  if (!kelo::ClaimSingleInstance(*platform)) return 0;
  return kelo::RunKelo(*platform);
}
