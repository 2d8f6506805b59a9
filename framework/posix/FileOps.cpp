/*
 * Implements the POSIX file operations: a test for a missing path, a bounded read of a file's
 * first bytes with its local modification time, a rename that will not overwrite, and a whole-file
 * replacement through a temporary file beside the target. Each path is turned into bytes with
 * PathBytesFromText before its system calls. ReadFileHead and ReplaceFileAtomically close their
 * descriptor before every return that follows a successful open, through a local fail lambda or an
 * explicit close.
 */
#include "framework/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "framework/SystemPath.h"

namespace kelo {

namespace {
std::optional<DateTime> LocalDateTime(const timespec& t) {
  tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted into calendar numbers below.
  if (localtime_r(&t.tv_sec, &local) == nullptr) return std::nullopt;
  // A leap second (tm_sec 60) becomes 59, and nanoseconds become milliseconds: 999999999 ns gives
  // 999.
  return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(t.tv_nsec / 1000000)});
}
}  // namespace

bool PathIsMissing(const UString& path) {
  struct stat st{};
  // lstat does not follow links, so a dangling link counts as present. ENOTDIR covers a parent
  // part that is a file. Any other failure, such as EACCES, counts as not missing.
  return lstat(PathBytesFromText(path).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

Result<FileHead> ReadFileHead(const UString& path, size_t max_bytes) {
  // Non-blocking, so that a named pipe put in the file's place cannot hang the caller.
  const int fd = open(PathBytesFromText(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Status::System(errno, "cannot open");
  // Closes the descriptor and passes the status through, so every later failure returns without a
  // leak.
  const auto fail = [fd](Status status) {
    close(fd);
    return status;
  };
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail(Status::System(errno, "cannot open"));
  // A folder gets NotAFileStatus; pipes, devices and sockets fall through to NotRegularFileStatus.
  if (S_ISDIR(st.st_mode)) return fail(NotAFileStatus());
  if (!S_ISREG(st.st_mode)) return fail(NotRegularFileStatus());
  FileHead r;
  r.modified = LocalDateTime(st.st_mtim);
  // The buffer starts at the file's size and grows only when the file turns out longer, so a generous
  // limit costs nothing for a small file.
  r.bytes.resize(InitialHeadBytes(static_cast<uint64_t>(std::max<off_t>(st.st_size, 0)), max_bytes));
  size_t used = 0;
  // Reads until end of file or max_bytes, whichever comes first; the fstat size is only a starting
  // guess.
  while (used < max_bytes) {
    if (used == r.bytes.size()) r.bytes.resize(GrownHeadBytes(used, max_bytes));
    const ssize_t n = read(fd, r.bytes.data() + used, r.bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Status::System(errno, "cannot read"));
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  // Trims to the bytes actually read, so a file that shrank after fstat yields fewer bytes.
  r.bytes.resize(used);
  close(fd);
  return r;
}

Status RenameNoReplace(const UString& from, const UString& to) {
  const std::string f = PathBytesFromText(from);
  const std::string t = PathBytesFromText(to);
  // RENAME_NOREPLACE makes the kernel fail with EEXIST when the target exists.
  if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL or ENOSYS means the file system or kernel lacks the flag; every other error is final.
  if (errno != EINVAL && errno != ENOSYS) return Status::System(errno, "cannot rename");
  // A file system without no-replace renames: test first, then rename.
  struct stat st{};
  // lstat, so even a dangling link at the target counts as existing.
  if (lstat(t.c_str(), &st) == 0) return Status::System(EEXIST, "cannot rename");
  if (rename(f.c_str(), t.c_str()) != 0) return Status::System(errno, "cannot rename");
  return {};
}

Status ReplaceFileAtomically(const UString& path16, std::string_view bytes) {
  const std::string path = PathBytesFromText(path16);
  // The temporary file sits beside the target, on the same file system, so the final rename swaps
  // the name in one step.
  const std::string temp = path + ".tmp";
  // O_EXCL with O_NOFOLLOW means the temporary name is always a newly created file, never an
  // existing file or a link.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(temp.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left over from an interrupted save.
    if (unlink(temp.c_str()) != 0) return Status::System(errno, "cannot remove the temporary file");
    // Only one retry; a second EEXIST falls through to the error below.
    fd = open(temp.c_str(), flags, 0666);
  }
  if (fd < 0) return Status::System(errno, "cannot create the temporary file");
  // Closes only while fd is still open (it is set to -1 after the explicit close) and always
  // removes the temporary file.
  const auto fail = [&](int code, std::string_view what) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    return Status::System(code, what);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno, "cannot write");
    done += static_cast<size_t>(n);
  }
  // The data reaches the disk before the rename, so the target name never points at a half-written
  // file.
  if (fsync(fd) != 0) return fail(errno, "cannot flush to disk");
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail(errno, "cannot write");
  if (rename(temp.c_str(), path.c_str()) != 0) return fail(errno, "cannot rename");
  // Make the rename itself durable; the file is in place whatever this gives.
  const size_t slash = path.rfind('/');
  // Keeps the trailing slash: "a/b.txt" gives "a/", "/x" gives "/", and a bare name gives ".".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace kelo
