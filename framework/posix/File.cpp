#include "framework/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/Text.h"

namespace kelo {

namespace {
[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw Error(path.string() + ": " + reason);
}
}  // namespace

UniqueFile& UniqueFile::operator=(UniqueFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

void UniqueFile::Close() {
  if (fd_ < 0) return;
  const int fd = Release();
  if (::close(fd) != 0 && errno != EINTR) throw Error(std::string("close: ") + std::strerror(errno));
}

UniqueFile OpenUnshared(const std::filesystem::path& path, OpenMode mode) {
  int flags = O_RDWR | O_CLOEXEC;
  if (mode == OpenMode::CreateTruncate) flags |= O_CREAT;
  UniqueFile file(::open(path.c_str(), flags, 0644));
  if (!file.is_open()) Fail(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) Fail(path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(path, "not a regular file");
  // The superuser may open any file for writing; the permission bits still say whether it is meant to be.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Fail(path, "the file is read-only");
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    Fail(path, errno == EWOULDBLOCK ? "the file is in use by another program" : std::strerror(errno));
  }
  // Truncate only once the lock is ours, so a file in use elsewhere is never emptied under its owner.
  if (mode == OpenMode::CreateTruncate && ::ftruncate(file.fd(), 0) != 0) Fail(path, std::strerror(errno));
  return file;
}

}  // namespace kelo
