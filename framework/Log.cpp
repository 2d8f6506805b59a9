#include "framework/Log.h"

#include <cstdio>
#include <string>

namespace kelo {

namespace {
class StderrLogPort final : public LogPort {
 public:
  void Write(std::string_view cause) override { WriteLogToStderr(cause); }
};
}  // namespace

void WriteLogToStderr(std::string_view cause) {
  // One write per line, so that lines of two threads never mix.
  std::string line(kLogPrefix);
  line.append(cause).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

LogPort& StderrLog() {
  static StderrLogPort log;
  return log;
}

}  // namespace kelo
