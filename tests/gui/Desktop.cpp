/*
 * Helpers for tests that drive real windows. Shell commands run through popen and their output is
 * searched, and every wait goes through PollUntil, which checks a condition at a fixed step and
 * once more at its deadline. Desktop starts Xvfb, sets DISPLAY from the display number Xvfb
 * reports, and then starts openbox, so later commands and children reach that screen. Screenshot
 * captures the root window with import and reads its pixels through a GdkPixbuf.
 */
#include "tests/gui/Desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kelo::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void PrintTo(const Rgb& c, std::ostream* os) { *os << "rgb(" << c.r << "," << c.g << "," << c.b << ")"; }

// A tolerance of 6 per channel: {0,0,128} is near {4,0,122} but not near {0,0,135}.
bool Near(const Rgb& a, const Rgb& b) {
  return std::abs(a.r - b.r) <= 6 && std::abs(a.g - b.g) <= 6 && std::abs(a.b - b.b) <= 6;
}

// Reads the pipe to its end, so the call returns only once the command has closed its output. The
// result is empty when popen fails.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// done is called once more after the deadline, so a condition met during the last sleep still
// counts.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

// command -v prints nothing for a name the shell cannot find. With Xvfb and xprop missing, the
// result is " Xvfb xprop".
std::string MissingTools(std::initializer_list<const char*> tools) {
  std::string missing;
  for (const char* tool : tools) {
    if (Capture(std::string("command -v ") + tool).empty()) missing += std::string(" ") + tool;
  }
  return missing;
}

// In the child, streams are redirected and variables added before execvp. When fork fails, its -1
// is returned to the caller.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.stdin_fd >= 0) dup2(options.stdin_fd, 0);
    if (options.stdout_fd >= 0) dup2(options.stdout_fd, 1);
    if (options.stderr_fd >= 0) dup2(options.stderr_fd, 2);
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  PollUntil(
      [&] {
        int status = 0;
        // WNOHANG makes waitpid return at once. Any result other than pid, including 0 for a child
        // that still runs, means keep polling.
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        // A child ended by signal 15 gives 143.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout, 20ms);
  return code;
}

void Stop(pid_t pid) {
  // Guards the -1 of a child never started, since kill with 0 or a negative id signals a process
  // group or every process.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitExit(pid, 3s)) {
    kill(pid, SIGKILL);
    WaitExit(pid, 3s);
  }
}

Desktop::Desktop(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const int devnull = open("/dev/null", O_WRONLY);
  const SpawnOptions quiet{.stdout_fd = devnull, .stderr_fd = devnull};
  // Xvfb picks a free display and writes its number, then a newline, to the pipe once it listens.
  xvfb_ =
      Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
             std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
            quiet);
  // The parent's copy of the write end is closed so that read sees end of file, rather than
  // blocking, if Xvfb exits without writing.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Each byte is waited for at most ten seconds, and bytes are collected up to the newline.
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // No number means Xvfb gave no display. ready_ stays false and openbox is not started.
  if (number.empty()) {
    close(devnull);
    return;
  }
  // Set before openbox is spawned, so it and every later child and shell command inherit the
  // display.
  setenv("DISPLAY", (":" + number).c_str(), 1);
  wm_ = Spawn({"openbox", "--sm-disable"}, quiet);
  close(devnull);
  // Ready once openbox has put _NET_SUPPORTING_WM_CHECK on the root window, which xprop then
  // prints with a window id.
  ready_ = PollUntil(
      [] {
        return Capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
               std::string::npos;
      },
      10s);
}

// The window manager is stopped before the server it is connected to.
Desktop::~Desktop() {
  Stop(wm_);
  Stop(xvfb_);
}

std::optional<std::string> WaitForWindow(const std::string& title, std::chrono::milliseconds timeout,
                                         const std::string& except) {
  // xdotool prints matching ids one per line; grep -v drops the excluded one and head keeps the
  // first.
  const std::string search = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null" +
                             (except.empty() ? "" : " | grep -v '^" + except + "$'") + " | head -n1";
  std::string id;
  const bool found = PollUntil(
      [&] {
        id = Capture(search);
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return !id.empty();
      },
      timeout);
  if (!found) return std::nullopt;
  return id;
}

fs::path ScreenshotFolder() { return fs::path(KELO_BINARY_DIR) / "screenshots"; }

Screenshot::Screenshot(const std::string& name, const fs::path& dir) {
  fs::create_directories(dir);
  path_ = dir / (name + ".png");
  // A failed capture leaves no picture, rather than an earlier one under the same name.
  if (std::system(("import -window root '" + path_.string() + "' 2>/dev/null").c_str()) == 0)
    pixbuf_ = gdk_pixbuf_new_from_file(path_.c_str(), nullptr);
}

Screenshot::~Screenshot() {
  if (pixbuf_) g_object_unref(pixbuf_);
}

Rgb Screenshot::At(int x, int y) const {
  if (!pixbuf_ || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixbuf_) ||
      y >= gdk_pixbuf_get_height(pixbuf_)) {
    return {-1, -1, -1};
  }
  // Rows may be padded, so the offset uses the rowstride. With 3840 bytes a row and 3 channels,
  // (2, 1) starts at byte 3846. Only the first three channels are read.
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                    x * gdk_pixbuf_get_n_channels(pixbuf_);
  return {p[0], p[1], p[2]};
}

std::vector<Rgb> Screenshot::Pixels(const Box& b) const {
  std::vector<Rgb> out;
  if (!pixbuf_) return out;
  for (int y = b.y; y < b.y + b.height; ++y) {
    // A point outside the screen adds {-1, -1, -1}, so a box of positive size always gives width *
    // height entries.
    for (int x = b.x; x < b.x + b.width; ++x) out.push_back(At(x, y));
  }
  return out;
}

int Screenshot::Differences(const Screenshot& other, int x, int y, int w, int h) const {
  int n = 0;
  for (int j = y; j < y + h; ++j) {
    // A pixel outside both screenshots reads {-1, -1, -1} in each and so counts as equal.
    for (int i = x; i < x + w; ++i) n += At(i, j) == other.At(i, j) ? 0 : 1;
  }
  return n;
}

}  // namespace kelo::test
