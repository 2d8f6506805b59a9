/*
 * Implements the two streams declared in Stream.h. MemoryStream keeps its bytes in a std::string
 * with its own position. FileStream forwards every call to a descriptor through small platform
 * wrappers and turns each failure into a Status carrying the stream's name and the errno value.
 * FileStream never opens or closes its descriptor, so the caller's open file must outlive it.
 */
#include "scene/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelo {

Result<std::size_t> MemoryStream::Read(void* buffer, std::size_t size) {
  const auto length = static_cast<int64_t>(bytes_.size());
  // Reading at or past the end, as after a Seek beyond it, yields zero bytes rather than an error.
  if (position_ >= length) return std::size_t{0};
  const std::size_t n = std::min<std::size_t>(size, static_cast<std::size_t>(length - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

Status MemoryStream::Write(const void* buffer, std::size_t size) {
  // A write past the end grows the string: with 10 bytes held, position 12 and size 4, end is 16,
  // and bytes 10 and 11 become zero bytes from the resize.
  const auto end = static_cast<std::size_t>(position_) + size;
  if (end > bytes_.size()) bytes_.resize(end);
  // With size zero nothing is copied, though the resize above still extends the string up to the
  // position.
  if (size != 0) std::memcpy(bytes_.data() + position_, buffer, size);
  position_ = static_cast<int64_t>(end);
  return {};
}

Status MemoryStream::Seek(int64_t position) {
  if (position < 0) return Status(StatusCode::Io, "memory stream: seek to a negative position", EINVAL);
  position_ = position;
  return {};
}

// Every descriptor call lives below, so a HANDLE-based variant replaces this part only.
namespace {
#ifdef _WIN32
int64_t SeekFd(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }
long long ReadFd(int fd, void* b, std::size_t n) {
  // _read and _write take an unsigned count, so each call moves at most 1 GiB; the loops in Read
  // and Write call again for the rest.
  return _read(fd, b, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
long long WriteFd(int fd, const void* b, std::size_t n) {
  return _write(fd, b, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int TruncateFd(int fd, int64_t size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }
int SyncFd(int fd) { return _commit(fd); }
int64_t SizeFd(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 ? st.st_size : -1;
}
#else
int64_t SeekFd(int fd, int64_t offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }
long long ReadFd(int fd, void* b, std::size_t n) { return ::read(fd, b, n); }
long long WriteFd(int fd, const void* b, std::size_t n) { return ::write(fd, b, n); }
int TruncateFd(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }
int SyncFd(int fd) { return ::fsync(fd); }
int64_t SizeFd(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
#endif
}  // namespace

FileStream::FileStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Status FileStream::Fail(std::string_view what, int error) const {
  return Status::System(error, name_ + ": " + std::string(what));
}

Result<std::size_t> FileStream::Read(void* buffer, std::size_t size) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // Loops until `size` bytes arrive, retrying calls cut short by a signal (EINTR); a zero return
    // is the end of the file and ends the loop with the short count.
    const long long n = ReadFd(fd_, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot read", errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Status FileStream::Write(const void* buffer, std::size_t size) {
  const auto* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const long long n = WriteFd(fd_, in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("cannot write", errno);
    }
    // A write that reports zero bytes would otherwise loop forever, so it is turned into a
    // no-space failure.
    if (n == 0) return Fail("cannot write", ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<int64_t> FileStream::Size() const {
  const int64_t size = SizeFd(fd_);
  if (size < 0) return Fail("cannot get the size", errno);
  return size;
}

Result<int64_t> FileStream::Position() const {
  // The position is asked of the descriptor itself, by seeking zero bytes from the current offset.
  const int64_t here = SeekFd(fd_, 0, SEEK_CUR);
  if (here < 0) return Fail("cannot get the position", errno);
  return here;
}

Status FileStream::Seek(int64_t position) {
  if (position < 0) return Fail("cannot seek", EINVAL);
  if (SeekFd(fd_, position, SEEK_SET) < 0) return Fail("cannot seek", errno);
  return {};
}

Status FileStream::Truncate(int64_t size) {
  if (TruncateFd(fd_, size) != 0) return Fail("cannot set the size", errno);
  return {};
}

Status FileStream::Sync() {
  if (SyncFd(fd_) != 0) return Fail("cannot flush to disk", errno);
  return {};
}

}  // namespace kelo
