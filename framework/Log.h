// The log of failure causes: what failed and why, in English, one line each, for whoever started the
// program from a terminal or reads the session's log. The user's messages say what happened in Russian;
// the log keeps the cause that the messages leave out.
#pragma once

#include <string_view>

namespace kelo {

// Every line of the log starts with this.
inline constexpr std::string_view kLogPrefix = "kelo: ";

class LogPort {
 public:
  virtual ~LogPort() = default;
  // One cause, without the prefix or a line end.
  virtual void Write(std::string_view cause) = 0;
};

// Writes kLogPrefix, the cause and a line end to stderr at once. For the desktop programs' log, and for
// what happens before there is a platform to log to.
void WriteLogToStderr(std::string_view cause);

// The desktop programs' log: stderr. It keeps nothing.
LogPort& StderrLog();

}  // namespace kelo
