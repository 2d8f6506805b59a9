// Byte streams for the scene code: an abstract stream, one in memory and one over an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Status.h"

namespace kelo {

// A seekable byte stream. Every failure comes back as a Status whose message names the stream.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to `size` bytes at the current position and returns how many were read. Fewer than `size` means
  // the stream ended.
  virtual Result<std::size_t> Read(void* buffer, std::size_t size) = 0;
  // Writes all `size` bytes at the current position.
  virtual Status Write(const void* buffer, std::size_t size) = 0;
  virtual Result<int64_t> Size() const = 0;
  virtual Result<int64_t> Position() const = 0;
  // Moves to an absolute position (0 or more; past the end is allowed and is filled on the next write).
  virtual Status Seek(int64_t position) = 0;
};

// A stream over bytes it owns.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> Read(void* buffer, std::size_t size) override;
  Status Write(const void* buffer, std::size_t size) override;
  Result<int64_t> Size() const override { return static_cast<int64_t>(bytes_.size()); }
  Result<int64_t> Position() const override { return position_; }
  Status Seek(int64_t position) override;

  const std::string& Bytes() const { return bytes_; }
  std::string TakeBytes() { return std::move(bytes_); }

 private:
  std::string bytes_;
  int64_t position_ = 0;
};

// A stream over an open POSIX file descriptor that it does not own: the caller opens (and locks) the file and
// closes it after the stream is gone. The position is the descriptor's own file offset. `name` is used in
// error messages.
class FileStream final : public Stream {
 public:
  FileStream(int fd, std::string name);

  Result<std::size_t> Read(void* buffer, std::size_t size) override;
  Status Write(const void* buffer, std::size_t size) override;
  Result<int64_t> Size() const override;
  Result<int64_t> Position() const override;
  Status Seek(int64_t position) override;
  // Cuts or extends the file to `size` bytes; the position stays where it is.
  Status Truncate(int64_t size);
  // Flushes the file's data to the disk.
  Status Sync();

  const std::string& Name() const { return name_; }

 private:
  // "name: what: <the system's text>".
  Status Fail(std::string_view what, int error) const;

  int fd_;
  std::string name_;
};

}  // namespace kelo
