// The log of failure causes: what failed and why, in English, one line each, for whoever started the
// program from a terminal or reads the session's log. The user's messages say what happened in Russian;
// the log keeps the cause that the messages leave out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Text.h"

namespace kelo {

// Every line of the log starts with this.
inline constexpr std::string_view kLogPrefix = "kelo: ";

class LogPort {
 public:
  virtual ~LogPort() = default;
  // One cause, without the prefix or a line end.
  virtual void Write(std::string_view cause) = 0;
  // The file the log is also kept in, for a message to name where the causes can be read; nullopt when
  // the log keeps no file (stderr only).
  virtual std::optional<std::filesystem::path> FilePath() const { return std::nullopt; }
};

// Writes kLogPrefix, the cause and a line end to stderr at once. For the desktop programs' log, and for
// what happens before there is a platform to log to.
void WriteLogToStderr(std::string_view cause);

// The desktop programs' log: stderr. It keeps nothing.
LogPort& StderrLog();

// A log file that never grows beyond `limit` bytes. A line that would make it larger first drops the
// older half of the file: what is kept is the newest limit / 2 bytes at most, from the start of a line,
// and the file is replaced atomically (path + ".tmp", renamed over it). A line longer than half the limit
// is cut to it. The folder is not made; when it is missing, or the disk refuses the write, the line is lost
// without a word (the log has nowhere to report its own failure). Safe to use from several threads.
class BoundedLogFile {
 public:
  static constexpr std::uintmax_t kDefaultLimit = std::uintmax_t{1} << 20;  // 1 MiB
  explicit BoundedLogFile(UString path, std::uintmax_t limit = kDefaultLimit, std::string line_end = "\n");
  // Writes `line` and the line end.
  void Append(std::string_view line);
  const UString& path() const { return path_; }
  std::uintmax_t limit() const { return limit_; }

 private:
  const UString path_;
  const std::uintmax_t limit_;
  const std::string line_end_;
  std::mutex mutex_;
};

}  // namespace kelo
