// Files as the scene loader uses them: opened for reading and writing with no sharing.
#pragma once

#include <filesystem>

#include "framework/Status.h"

namespace kelo {

// An open file descriptor, closed when the object goes.
class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(int fd) : fd_(fd) {}
  UniqueFile(UniqueFile&& other) noexcept : fd_(other.Release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept;
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  // Closes the file and ignores a failure: whoever needs to hear about one calls Close() first.
  ~UniqueFile();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the file; fails when the system reports that the data could not be written.
  Status Close();

 private:
  int fd_ = -1;
};

// Closes a descriptor: 0, or the errno value of the failure. A close interrupted by a signal has closed
// the descriptor all the same.
int CloseDescriptor(int fd);

enum class OpenMode {
  // The file must exist. A link is followed only to a file in the same folder (one step, by its bare
  // name), so a link planted in place of a package cannot lead the program to a file elsewhere.
  Existing,
  // A new, empty file of the program's own: whatever is at the path (a file, a leftover read-only copy,
  // a symbolic or hard link, a pipe) is removed first, unless another program holds it locked, and the
  // file is created exclusively, without following links, readable and writable for its owner only
  // whatever the umask.
  CreateFresh,
};

// Opens a file for reading and writing with no sharing: an exclusive lock that another instance of the
// program and our own tools respect, taken without waiting. An existing file that denies writing counts as
// inaccessible, also for the superuser. A failure's message names the file and the reason.
Result<UniqueFile> OpenUnshared(const std::filesystem::path& path, OpenMode mode);

}  // namespace kelo
