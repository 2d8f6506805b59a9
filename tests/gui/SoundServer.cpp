/*
 * Runs a private PulseAudio daemon in a sandboxed runtime folder and records its null sink through
 * parec. SoundServer creates the folder, can spawn the daemon, and polls pactl until the sink
 * "rec" is listed. ClientEnv points child processes at that folder's socket. SinkRecording spawns
 * parec writing into a pipe; a reader thread decodes the samples into a mutex-guarded vector and
 * moves the start time earlier as chunks arrive, and every accessor takes the same mutex.
 */
#include "tests/gui/SoundServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "tests/gui/Desktop.h"

namespace kelo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SoundServer::SoundServer(bool serve) {
  try {
    // If the sandbox cannot be made, why_ explains it, ready_ stays false and dir_ stays empty.
    runtime_ = std::make_unique<Sandbox>("kelo-sound");
  } catch (const std::exception& e) {
    why_ = std::string("no runtime folder: ") + e.what();
    return;
  }
  dir_ = runtime_->dir();
  if (!serve) return;
  // On failure log is -1, which is why it is checked before closing.
  const int log = open((dir_ / "pulseaudio.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // No configuration files (-n): the null sink and the local socket only, anonymous clients, no idle exit.
  // HOME points into the folder too, so that the server's cookie and state files stay there.
  daemon_ =
      Spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--log-target=stderr",
             "--load=module-null-sink sink_name=rec", "--load=module-native-protocol-unix auth-anonymous=1"},
            {.stdout_fd = log,
             .stderr_fd = log,
             .env = {"XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string()}});
  if (log >= 0) close(log);
  // Checks every 50 ms, for at most 10 s, whether pactl, run with the client environment, lists a
  // sink containing "rec".
  ready_ = PollUntil(
      [&] {
        return Capture(ShellEnv() + " pactl list short sinks 2>/dev/null").find("rec") != std::string::npos;
      },
      10s, 50ms);
  if (!ready_) why_ = "pulseaudio did not come up; its log is " + (dir_ / "pulseaudio.log").string();
}

SoundServer::~SoundServer() { Stop(daemon_); }

std::vector<std::string> SoundServer::ClientEnv() const {
  return {"XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_SERVER=unix:" + (dir_ / "pulse" / "native").string()};
}

std::string SoundServer::ShellEnv() const {
  std::string out = "env";
  // Each variable is single-quoted for the shell, e.g. "env 'XDG_RUNTIME_DIR=<dir>'
  // 'PULSE_SERVER=unix:<dir>/pulse/native'".
  for (const std::string& e : ClientEnv()) out += " '" + e + "'";
  return out;
}

SinkRecording::SinkRecording(const SoundServer& server, int rate) : rate_(rate) {
  int fds[2];
  // If the pipe cannot be made, there is no parec and no reader, and running() stays false.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  parec_ = Spawn({"parec", "-d", "rec.monitor", "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                  "--channels=1", "--latency-msec=20"},
                 {.stdout_fd = fds[1], .env = server.ClientEnv()});
  // The parent closes its write end so that read() sees end of file once parec exits.
  close(fds[1]);
  pipe_ = fds[0];
  reader_ = std::thread([this] { Read(); });
}

// The order matters: stopping parec ends the pipe, which lets Read return so the join completes;
// the read end is closed only after the thread is done.
SinkRecording::~SinkRecording() {
  Stop(parec_);
  if (reader_.joinable()) reader_.join();
  if (pipe_ >= 0) close(pipe_);
}

void SinkRecording::Read() {
  std::vector<char> buffer(4096);
  std::string odd;  // a byte of a sample whose other byte has not come yet
  std::size_t count = 0;
  while (true) {
    const ssize_t n = read(pipe_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const auto arrived = Clock::now();
    // Bytes are gathered in odd so that a sample split across reads is joined, e.g. 4097 bytes
    // give 2048 samples and one byte is kept for the next read.
    odd.append(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t whole = odd.size() / 2;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < whole; ++i) {
      // s16le: the low byte comes first, and the sign comes from the int16 cast.
      samples_.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(odd[2 * i]) |
                                                   static_cast<std::uint8_t>(odd[2 * i + 1]) << 8));
    }
    odd.erase(0, whole * 2);
    count += whole;
    // A sample cannot arrive before it is played: at 8000 Hz, 1600 samples in total by arrival
    // time T allow a start no later than T−0.2 s, and start_ keeps the earliest such bound.
    const auto played = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(count) / rate_));
    start_ = std::min(start_, arrived - played);
  }
}

bool SinkRecording::running() const {
  std::lock_guard lock(mutex_);
  return !samples_.empty();
}

std::vector<std::int16_t> SinkRecording::Samples() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

SinkRecording::Clock::time_point SinkRecording::start() const {
  std::lock_guard lock(mutex_);
  return start_;
}

// At 8000 Hz, t = start + 0.25 s gives index 2000; before any sample arrives start_ is the
// maximum, so every t maps to 0.
std::size_t SinkRecording::IndexAt(Clock::time_point t) const {
  const auto from = start();
  if (t <= from) return 0;
  return static_cast<std::size_t>(std::chrono::duration<double>(t - from).count() * rate_);
}

bool SinkRecording::WaitFor(Clock::time_point t, std::chrono::milliseconds timeout) const {
  return PollUntil(
      [&] {
        // IndexAt takes and releases the mutex before the lock below, so the non-recursive mutex
        // is never locked twice; it is recomputed on each poll because start_ can still move
        // earlier.
        const std::size_t want = IndexAt(t);
        std::lock_guard lock(mutex_);
        return !samples_.empty() && samples_.size() > want;
      },
      timeout, 20ms);
}

}  // namespace kelo::test
