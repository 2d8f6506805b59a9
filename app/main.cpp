// The KELO program on the GTK desktop. Without arguments it plays the course; --help, --version and
// --self-test are read first, before the desktop or a running KELO is asked anything (app/Entry.h).
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/Entry.h"
#include "app/SelfTest.h"
#include "backends/gtk/GtkPlatform.h"
#include "framework/Log.h"
#include "player/VersionInfo.h"

namespace {

namespace fs = std::filesystem;

fs::path RunningExecutable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::string Heading() {
  std::string version = kelo::VersionText(kelo::ProductVersionOf(RunningExecutable()), KELO_BUILD_ID);
  version.pop_back();  // its line end
  return version + ": самопроверка";
}

// The user's state folder ($XDG_STATE_HOME, or ~/.local/state, as the XDG base directories say) with
// KELO/ in it, made when missing; the temporary folder when there is none to be had.
fs::path ReportFolder() {
  fs::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    state = fs::path(home) / ".local" / "state";
  }
  std::error_code ec;
  if (!state.empty()) {
    const fs::path folder = state / "KELO";
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return folder;
  }
  return fs::temp_directory_path(ec);
}

// Why the sound output cannot be checked: a sound server (PulseAudio, or PipeWire's PulseAudio service) is
// reached through $PULSE_SERVER or the socket in the user's runtime folder.
std::string NoSoundServer() {
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) return {};
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (fs::is_socket(fs::path(runtime) / "pulse" / "native", ec)) return {};
  }
  return "звукового сервера нет (PulseAudio или PipeWire)";
}

int SelfTestMain(int argc, char** argv) {
  std::unique_ptr<kelo::Platform> platform;
  try {
    // No application id: the self-test is no instance of the program, reaches no running one, and sets up
    // no reminder.
    platform = kelo::CreateGtkPlatform(argc, argv, {});
  } catch (const std::exception& e) {
    std::cerr << Heading() << "\n[FAIL] window    0.000 с  окно не открыто: " << e.what() << "\n";
    return 1;
  }
  kelo::SelfTestOptions options;
  options.course_dir = platform->ExecutablePath().parent_path() / KELO_SELFTEST_RELATIVE;
  options.report_path = ReportFolder() / kelo::kSelfTestReportName;
  options.heading = Heading();
  options.no_sound = NoSoundServer();
  options.print = [](const std::string& line) { std::cout << line << std::endl; };
  kelo::SelfTest test(*platform, std::move(options));
  return test.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) would kill the program in the middle of writing a movie; ignored, the
  // write fails with EFBIG and the loader reports it like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const kelo::EntryOptions entry = kelo::ReadEntryOptions(args, /*remind_option=*/false);
  if (entry.mode == kelo::EntryMode::Help) {
    std::cout << kelo::UsageText(false);
    return 0;
  }
  if (entry.mode == kelo::EntryMode::Version) {
    std::cout << kelo::VersionText(kelo::ProductVersionOf(RunningExecutable()), KELO_BUILD_ID);
    return 0;
  }
  if (entry.mode == kelo::EntryMode::SelfTest) return SelfTestMain(argc, argv);
  if (entry.mode != kelo::EntryMode::Course) {
    std::cerr << kelo::UnknownOptionText(entry, false);
    return kelo::kUsageExitCode;
  }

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
