/*
 * Drives the test host as a child process through two pipes. Commands go down its standard input
 * as newline-ended lines. Its standard output is read without blocking and split into complete
 * lines in lines_, with any unfinished tail kept in partial_. WaitFor and LinesUntil consume
 * output in order through next_, the first line not yet matched past, while Saw and Output scan
 * every line so far.
 */
#include "tests/gui/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"

namespace kelo::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

ScreenPoint StageToScreen(double x, double y) {
  // The smaller ratio makes the whole stage fit, and the spare room on the other axis is split
  // evenly, so stage point (400, 300) always lands at the screen's centre: left + 400 * scale =
  // kScreenWidth / 2.
  const double scale = std::min(double{kScreenWidth} / kStageWidth, double{kScreenHeight} / kStageHeight);
  const double left = (kScreenWidth - kStageWidth * scale) / 2,
               top = (kScreenHeight - kStageHeight * scale) / 2;
  return {static_cast<int>(std::lround(left + x * scale)), static_cast<int>(std::lround(top + y * scale))};
}

HostProcess::HostProcess(std::vector<std::string> args, std::vector<std::string> env) {
  // Both inserts go to the front, so the order is the bounds, then the first-frame bound, then the
  // caller's own entries.
  env.insert(env.begin(), "KELO_PLAYER_FIRST_FRAME_MS=" +
                              std::to_string(std::chrono::milliseconds(kHostFirstFrameBound).count()));
  env.insert(env.begin(), kGenerousPlayerBounds.begin(), kGenerousPlayerBounds.end());
  int in[2], out[2];
  // When a pipe cannot be made, pid_, to_ and from_ stay -1, so Send does nothing and the
  // destructor skips the quit.
  if (pipe(in) != 0 || pipe(out) != 0) return;
  const int devnull = open("/dev/null", O_WRONLY);
  args.insert(args.begin(), KELO_GUI_HOST);
  pid_ = Spawn(args, {.stdin_fd = in[0], .stdout_fd = out[1], .stderr_fd = devnull, .env = std::move(env)});
  close(devnull);
  // The parent drops its copies of the child's ends so that read reports end of file once the host
  // has closed its output.
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  // Non-blocking, so the read after a poll can never hang.
  fcntl(from_, F_SETFL, O_NONBLOCK);
}

HostProcess::~HostProcess() {
  if (pid_ > 0) {
    Send("quit");
    if (!WaitExit(pid_, 5s)) Stop(pid_);
  }
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
}

void HostProcess::Send(const std::string& line) {
  const std::string l = line + "\n";
  // After one failed write the pipe is closed, and every later Send is silently dropped.
  if (to_ >= 0 && write(to_, l.data(), l.size()) < 0) {
    close(to_);
    to_ = -1;
  }
}

std::optional<std::string> HostProcess::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    for (; next_ < lines_.size(); ++next_) {
      // Post-incrementing moves past the match, so waiting again for the same text needs a newer
      // line.
      if (lines_[next_].find(text) != std::string::npos) return lines_[next_++];
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    // ReadSome fails on a poll timeout or at end of file, which ends the wait early.
    if (left <= 0 || !ReadSome(static_cast<int>(left))) return std::nullopt;
  }
}

bool HostProcess::Saw(const std::string& text) {
  ReadSome(0);
  for (const std::string& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> HostProcess::LinesUntil(const std::string& until,
                                                 std::chrono::milliseconds timeout) {
  const size_t from = next_;
  if (!WaitFor(until, timeout)) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from),
          lines_.begin() + static_cast<std::ptrdiff_t>(next_)};
}

std::optional<int> HostProcess::Exit(std::chrono::milliseconds timeout) {
  auto code = WaitExit(pid_, timeout);
  // Once the exit is reaped, pid_ is -1 and the destructor no longer sends quit.
  if (code) pid_ = -1;
  return code;
}

std::string HostProcess::Output() {
  ReadSome(0);
  std::string all;
  for (const std::string& l : lines_) all += l + "\n";
  return all;
}

bool HostProcess::ReadSome(int timeout_ms) {
  pollfd p{from_, POLLIN, 0};
  // A zero-timeout probe that finds nothing still counts as success; only a wait that runs out
  // reports failure.
  if (poll(&p, 1, timeout_ms) <= 0) return timeout_ms == 0;
  char buf[4096];
  const ssize_t n = read(from_, buf, sizeof buf);
  if (n <= 0) return false;
  partial_.append(buf, static_cast<size_t>(n));
  // Only complete lines are moved out; bytes after the last newline wait for the next read.
  for (size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return true;
}

}  // namespace kelo::test
