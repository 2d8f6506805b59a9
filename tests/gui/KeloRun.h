// The real program (kelo, as built) on a data folder of a test's own: XDG_DATA_HOME is a folder `home` in
// the test's sandbox, so that kelo's data folder is home/KELO, and XDG_CONFIG_HOME the sandbox's `config`;
// its standard output and error go to kelo.log in the sandbox.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo::test {

class KeloRun {
 public:
  explicit KeloRun(const std::filesystem::path& sandbox);
  KeloRun(const KeloRun&) = delete;
  KeloRun& operator=(const KeloRun&) = delete;
  // Stop()s kelo.
  ~KeloRun();

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& data() const { return data_; }
  // Moves XDG_DATA_HOME (and the data folder in it) elsewhere, before Start().
  void SetHome(const std::filesystem::path& home);

  // Copies the course in `course` (by default the build tree's demo course) into the data folder as a user
  // does, with tools/install-course.sh.
  testing::AssertionResult InstallCourse(const std::filesystem::path& course = {}) const;

  // Starts kelo with `env` added to its environment, runs `meanwhile` once the process is started, and
  // waits for its window; the window's X id, nullopt when none showed within kStartTimeout.
  std::optional<std::string> Start(std::vector<std::string> env = {},
                                   const std::function<void()>& meanwhile = {});
  // kelo's process id; -1 before Start() and once it has ended.
  pid_t pid() const { return pid_; }
  // kelo's exit code once it has ended within `timeout`.
  std::optional<int> Exit(std::chrono::milliseconds timeout);
  // Ends kelo when it still runs (the test was cut short), printing what it wrote.
  void Stop();

 private:
  std::filesystem::path log_, config_, home_, data_;
  pid_t pid_ = -1;
};

}  // namespace kelo::test
