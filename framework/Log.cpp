#include "framework/Log.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "framework/FileOps.h"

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

BoundedLogFile::BoundedLogFile(UString path, std::uintmax_t limit, std::string line_end)
    : path_(std::move(path)), limit_(limit < 64 ? 64 : limit), line_end_(std::move(line_end)) {}

void BoundedLogFile::Append(std::string_view line) {
  const std::uintmax_t half = limit_ / 2;
  std::string text(line.substr(0, static_cast<size_t>(half - line_end_.size())));
  text += line_end_;
  const std::filesystem::path file(path_);
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size + text.size() > limit_) {
    // The newest half, read from the end (the file may have grown past the limit behind our back).
    const std::uintmax_t keep = half - text.size();
    std::string tail(static_cast<size_t>(keep < size ? keep : size), '\0');
    {
      std::ifstream in(file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(size - tail.size()));
      in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
      if (!in) return;
    }
    // From the start of a line: the part before the first line end is the rest of a dropped line.
    if (tail.size() < size) {
      const size_t end = tail.find('\n');
      tail.erase(0, end == std::string::npos ? tail.size() : end + 1);
    }
    (void)ReplaceFileAtomically(path_, tail + text);
    return;
  }
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace kelo
