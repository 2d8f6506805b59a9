// Test support for what a program plays: a PulseAudio server of our own with one null sink, "rec", as a
// logged-in desktop has a sound server, and a recording of that sink's monitor (parec) whose samples are
// placed on the test's clock. Needs pulseaudio and pulseaudio-utils (tools/setup.sh).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Sandbox.h"

namespace kelo::test {

// A private runtime folder (a Sandbox: mode 0700) for a child's XDG_RUNTIME_DIR, removed again with the
// object. When `serve` is set, a PulseAudio server runs in it with the null sink "rec" (the default sink, and
// its monitor the default source) until the object goes; otherwise nothing listens there, which is a desktop
// without a sound server.
class SoundServer {
 public:
  explicit SoundServer(bool serve = true);
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer();

  // Whether the server takes clients (always false without `serve`); otherwise why() says what went wrong.
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& runtime_dir() const { return dir_; }
  // What a child's environment needs to play through this server (or, without one, to find none): the
  // runtime folder and the server's socket, so that a PULSE_SERVER of the test's own environment does not
  // lead it elsewhere.
  std::vector<std::string> ClientEnv() const;
  // A command line prefix that gives a shell command the same environment.
  std::string ShellEnv() const;

 private:
  std::unique_ptr<Sandbox> runtime_;
  std::filesystem::path dir_;
  pid_t daemon_ = -1;
  bool ready_ = false;
  std::string why_;
};

// What the null sink plays from now on, as 16-bit mono samples at `rate` (parec converts). Each chunk is
// timed when it arrives; as a sample cannot arrive before it is played, sample i was played at
// start() + i / rate, start() being the earliest start that every chunk's arrival allows.
class SinkRecording {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SinkRecording(const SoundServer& server, int rate = 8000);
  SinkRecording(const SinkRecording&) = delete;
  SinkRecording& operator=(const SinkRecording&) = delete;
  ~SinkRecording();

  int rate() const { return rate_; }
  // Whether parec runs and has delivered samples.
  bool running() const;
  // The samples so far.
  std::vector<std::int16_t> Samples() const;
  Clock::time_point start() const;
  // The index of the sample played at `t` (clamped at 0).
  std::size_t IndexAt(Clock::time_point t) const;
  // Waits (at most `timeout`) until the sample played at `t` has arrived.
  bool WaitFor(Clock::time_point t, std::chrono::milliseconds timeout) const;

 private:
  void Read();

  int rate_;
  pid_t parec_ = -1;
  int pipe_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  Clock::time_point start_ = Clock::time_point::max();
};

}  // namespace kelo::test
