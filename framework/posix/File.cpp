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

// Never blocks on a pipe put in a file's place, never follows a link, never becomes a controlling terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// Files the program creates: its own user reads and writes them, whatever the umask says.
constexpr mode_t kOwnFileMode = S_IRUSR | S_IWUSR;

// The folder that holds path, open so that the names in it are looked up without a second walk.
UniqueFile OpenFolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  UniqueFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) Fail(path, std::strerror(errno));
  return dir;
}

// Opens an existing entry of dir; a symbolic link is followed one step when it names a file of the same
// folder by a bare name.
int OpenExisting(int dir, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  int fd = ::openat(dir, name.c_str(), O_RDWR | kOpenFlags);
  if (fd >= 0 || errno != ELOOP) return fd;
  char target[256];
  const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target - 1);
  if (n < 0) return -1;
  target[n] = '\0';
  const std::string_view bare(target, static_cast<size_t>(n));
  if (bare.empty() || bare.find('/') != std::string_view::npos || bare == "." || bare == "..") {
    Fail(path, "a link to a file outside its folder");
  }
  fd = ::openat(dir, target, O_RDWR | kOpenFlags);
  if (fd < 0 && errno == ELOOP) Fail(path, "a link to another link");
  return fd;
}

// Removes whatever is at name in dir, unless it is a file that another program holds locked.
void RemoveEntry(int dir, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  UniqueFile old(::openat(dir, name.c_str(), O_RDONLY | kOpenFlags));
  struct stat st {};
  if (old.is_open() && ::fstat(old.fd(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail(path, "a folder is in the way");
    if (S_ISREG(st.st_mode) && ::flock(old.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      Fail(path, "the file is in use by another program");
    }
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    Fail(path, errno == EISDIR ? "a folder is in the way" : std::strerror(errno));
  }
}
}  // namespace

UniqueFile::~UniqueFile() {
  if (fd_ >= 0) ::close(fd_);
}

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
  const UniqueFile dir = OpenFolderOf(path);
  UniqueFile file;
  if (mode == OpenMode::CreateFresh) {
    RemoveEntry(dir.fd(), path);
    file = UniqueFile(
        ::openat(dir.fd(), path.filename().c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kOwnFileMode));
    if (!file.is_open()) Fail(path, std::strerror(errno));
    if (::fchmod(file.fd(), kOwnFileMode) != 0) Fail(path, std::strerror(errno));
  } else {
    file = UniqueFile(OpenExisting(dir.fd(), path));
    if (!file.is_open()) Fail(path, std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) Fail(path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) Fail(path, "a folder, not a file");
  if (!S_ISREG(st.st_mode)) Fail(path, "not a regular file");
  // The superuser may open any file for writing; the permission bits still say whether it is meant to be.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) Fail(path, "the file is read-only");
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0) {
    Fail(path, errno == EWOULDBLOCK ? "the file is in use by another program" : std::strerror(errno));
  }
  // Reads and writes of a regular file never wait anyway; the flag only kept the open from waiting.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) Fail(path, std::strerror(errno));
  return file;
}

}  // namespace kelo
