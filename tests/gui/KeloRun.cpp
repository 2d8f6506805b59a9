/*
 * Runs the built program as a child process in a test's sandbox. It keeps the process id so that
 * Exit, Stop and the destructor know whether the program still runs. SetHome resets home_ and
 * data_, which Start and InstallCourse both read.
 */
#include "tests/gui/KeloRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"

namespace kelo::test {

namespace fs = std::filesystem;

KeloRun::KeloRun(const fs::path& sandbox) : log_(sandbox / "kelo.log"), config_(sandbox / "config") {
  SetHome(sandbox / "home");
}

KeloRun::~KeloRun() { Stop(); }

void KeloRun::SetHome(const fs::path& home) {
  home_ = home;
  data_ = home / "KELO";
}

testing::AssertionResult KeloRun::InstallCourse(const fs::path& course) const {
  // An empty path selects the demo course.
  const std::string source = course.empty() ? std::string(KELO_DEMO_COURSE_DIR) : course.string();
  // The quoting lets paths with spaces through the shell, and echo prints only when the installer
  // succeeds.
  const std::string install = std::string(KELO_INSTALL_COURSE) + " '" + source + "' '" + data_.string() +
                              "' >/dev/null 2>&1 && echo installed";
  if (Capture(install) == "installed\n") return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the course was not installed: " << install;
}

std::optional<std::string> KeloRun::Start(std::vector<std::string> env,
                                          const std::function<void()>& meanwhile) {
  // O_TRUNC empties the log left by an earlier Start.
  const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  env.push_back("XDG_DATA_HOME=" + home_.string());
  // The reminder a close leaves (systemd user units, an autostart entry) goes to the sandbox, never to the
  // user's own configuration; a test may name another folder in `env`, which comes first.
  env.insert(env.begin(), "XDG_CONFIG_HOME=" + config_.string());
  pid_ = Spawn({KELO_PROGRAM}, {.stdout_fd = log, .stderr_fd = log, .env = env});
  // The child has its own copy for both streams.
  close(log);
  // It runs before the window wait, so it can act while the program is still starting.
  if (meanwhile) meanwhile();
  return WaitForWindow("KELO", kStartTimeout);
}

std::optional<int> KeloRun::Exit(std::chrono::milliseconds timeout) {
  const std::optional<int> code = WaitExit(pid_, timeout);
  if (code) pid_ = -1;
  return code;
}

void KeloRun::Stop() {
  // Repeated calls, and the destructor after Exit, do nothing.
  if (pid_ <= 0) return;
  test::Stop(pid_);
  pid_ = -1;
  if (const auto log = TryReadFile(log_); log && !log->empty())
    std::fprintf(stderr, "kelo's output:\n%s\n", log->c_str());
}

}  // namespace kelo::test
