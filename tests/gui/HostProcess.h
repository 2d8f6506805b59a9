// The test host (kelo-gui-host) as a child process driven through its standard input, with the lines it
// prints, for the GUI tests here and the end-to-end tests in e2e/.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelo::test {

// The stage of the movies that the host's tests play: smaller than the screen and of another shape, so that
// the player's fitting shows.
inline constexpr int kStageWidth = 800;
inline constexpr int kStageHeight = 600;

struct ScreenPoint {
  int x, y;
};
// Where a point of that stage lands on the screen when the movie is shown to fit the whole screen-sized
// window, centred.
ScreenPoint StageToScreen(double x, double y);

class HostProcess {
 public:
  // Starts the build tree's host with the options `args` and `env` added to the environment; its standard
  // error is dropped.
  explicit HostProcess(std::vector<std::string> args = {}, std::vector<std::string> env = {});
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // Asks the host to quit, and stops it when it has not within 5 s.
  ~HostProcess();

  void Send(const std::string& line);
  // Waits for an output line containing `text`, after those already matched; the line.
  std::optional<std::string> WaitFor(const std::string& text, std::chrono::milliseconds timeout);
  // Whether any line so far, matched or not, contains `text`.
  bool Saw(const std::string& text);
  // The lines after the last match, up to the next line containing `until` (included in the match).
  std::vector<std::string> LinesUntil(const std::string& until, std::chrono::milliseconds timeout);
  // The host's exit code once it ended within `timeout`.
  std::optional<int> Exit(std::chrono::milliseconds timeout);
  // Every line so far.
  std::string Output();

 private:
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
};

}  // namespace kelo::test
