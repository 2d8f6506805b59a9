// Test support for the tests that drive real windows: child processes, a virtual X server with openbox,
// windows found with xdotool, and screenshots read pixel by pixel. Every wait polls and ends at its bound.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
void PrintTo(const Rgb& c, std::ostream* os);
// Equal but for a few levels per channel, as the renderers blend edges and round colours.
bool Near(const Rgb& a, const Rgb& b);

struct Box {
  int x, y, width, height;
  int CentreX() const { return x + width / 2; }
  int CentreY() const { return y + height / 2; }
};

// Runs a command line through the shell; its standard output.
std::string Capture(const std::string& command);

// Calls `done` every `step` until it is true or `timeout` has passed; its last answer.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(100));

// The tools of `tools` that are not on the PATH, each after a space; empty when all are.
std::string MissingTools(std::initializer_list<const char*> tools);

// Where a child's standard streams go (-1: the test's own) and what is added to its environment
// ("NAME=value").
struct SpawnOptions {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::vector<std::string> env = {};
};
// Starts argv[0], looked up on the PATH; the child's id (it exits with 127 when it cannot be run).
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
// Waits for a child to end, at most `timeout`; its exit code (128 + the signal when killed), or nullopt
// when it still runs.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout);
// Ends a child: SIGTERM, then SIGKILL when it is still there three seconds later.
void Stop(pid_t pid);

// A virtual screen of the given size (Xvfb on a free display, which DISPLAY is set to) with openbox.
class Desktop {
 public:
  Desktop(int width, int height);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop();
  // Whether the server runs and the window manager has taken the screen.
  bool ready() const { return ready_; }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  bool ready_ = false;
};

// Waits for a visible window titled exactly `title` other than the window `except` (an X id as xdotool
// prints it); its X id, or nullopt when none showed within `timeout`.
std::optional<std::string> WaitForWindow(const std::string& title, std::chrono::milliseconds timeout,
                                         const std::string& except = {});

// The build tree's screenshots/ folder.
std::filesystem::path ScreenshotFolder();

// The whole screen, saved as <name>.png in `dir` (created when missing).
class Screenshot {
 public:
  explicit Screenshot(const std::string& name, const std::filesystem::path& dir = ScreenshotFolder());
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  ~Screenshot();
  bool ok() const { return pixbuf_ != nullptr; }
  const std::filesystem::path& path() const { return path_; }
  // The pixel at (x, y); {-1, -1, -1} outside the screen or when the screenshot failed.
  Rgb At(int x, int y) const;
  // The pixels of a box, row by row (empty when the screenshot failed).
  std::vector<Rgb> Pixels(const Box& b) const;
  // How many pixels of the rectangle differ from `other`'s.
  int Differences(const Screenshot& other, int x, int y, int w, int h) const;

 private:
  std::filesystem::path path_;
  GdkPixbuf* pixbuf_ = nullptr;
};

}  // namespace kelo::test
