#include "framework/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "framework/Status.h"

namespace kelo {

namespace {
Status Fail(const std::filesystem::path& path, int error) { return Status::System(error, path.string()); }
Status Fail(const std::filesystem::path& path, StatusCode code, std::string_view reason, int error = 0) {
  return Status(code, path.string() + ": " + std::string(reason), error);
}
Status InUse(const std::filesystem::path& path) {
  return Fail(path, StatusCode::InUse, "the file is in use by another program", EWOULDBLOCK);
}
Status FolderInTheWay(const std::filesystem::path& path) {
  return Fail(path, StatusCode::IsFolder, "a folder is in the way", EISDIR);
}

// Never blocks on a pipe put in a file's place, never follows a link, never becomes a controlling terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// Files the program creates: its own user reads and writes them, whatever the umask says.
constexpr mode_t kOwnFileMode = S_IRUSR | S_IWUSR;

// The folder that holds path, open so that the names in it are looked up without a second walk.
Result<UniqueFile> OpenFolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  UniqueFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return Fail(path, errno);
  return dir;
}

// Opens an existing entry of dir; a symbolic link is followed one step when it names a file of the same
// folder by a bare name.
Result<UniqueFile> OpenExisting(int dir, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  UniqueFile file(::openat(dir, name.c_str(), O_RDWR | kOpenFlags));
  if (file.is_open()) return file;
  if (errno != ELOOP) return Fail(path, errno);
  char target[256];
  const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target - 1);
  if (n < 0) return Fail(path, errno);
  target[n] = '\0';
  const std::string_view bare(target, static_cast<size_t>(n));
  if (bare.empty() || bare.find('/') != std::string_view::npos || bare == "." || bare == "..") {
    return Fail(path, StatusCode::AccessDenied, "a link to a file outside its folder");
  }
  file = UniqueFile(::openat(dir, target, O_RDWR | kOpenFlags));
  if (file.is_open()) return file;
  if (errno == ELOOP) return Fail(path, StatusCode::AccessDenied, "a link to another link");
  return Fail(path, errno);
}

// Removes whatever is at name in dir, unless it is a file that another program holds locked.
Status RemoveEntry(int dir, const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  UniqueFile old(::openat(dir, name.c_str(), O_RDONLY | kOpenFlags));
  struct stat st{};
  if (old.is_open() && ::fstat(old.fd(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return FolderInTheWay(path);
    if (S_ISREG(st.st_mode) && ::flock(old.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      return InUse(path);
    }
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    return errno == EISDIR ? FolderInTheWay(path) : Fail(path, errno);
  }
  return {};
}
}  // namespace

int CloseDescriptor(int fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }

Result<UniqueFile> OpenUnshared(const std::filesystem::path& path, OpenMode mode) {
  Result<UniqueFile> dir = OpenFolderOf(path);
  if (!dir) return dir.status();
  UniqueFile file;
  if (mode == OpenMode::CreateFresh) {
    if (Status removed = RemoveEntry(dir->fd(), path); !removed) return removed;
    file = UniqueFile(
        ::openat(dir->fd(), path.filename().c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, kOwnFileMode));
    if (!file.is_open()) return Fail(path, errno);
    if (::fchmod(file.fd(), kOwnFileMode) != 0) return Fail(path, errno);
  } else {
    Result<UniqueFile> existing = OpenExisting(dir->fd(), path);
    if (!existing) return existing.status();
    file = std::move(existing).value();
  }
  struct stat st{};
  if (::fstat(file.fd(), &st) != 0) return Fail(path, errno);
  if (S_ISDIR(st.st_mode)) return Fail(path, StatusCode::IsFolder, "a folder, not a file", EISDIR);
  if (!S_ISREG(st.st_mode)) return Fail(path, StatusCode::NotRegularFile, "not a regular file");
  // The superuser may open any file for writing; the permission bits still say whether it is meant to be.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return Fail(path, StatusCode::AccessDenied, "the file is read-only", EACCES);
  }
  if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? InUse(path) : Fail(path, errno);
  // Reads and writes of a regular file never wait anyway; the flag only kept the open from waiting.
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(path, errno);
  return file;
}

}  // namespace kelo
