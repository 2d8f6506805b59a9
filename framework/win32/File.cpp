#include "framework/File.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "framework/Text.h"
#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {
[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& reason) {
  throw Error(ToUtf8(path.u16string()) + ": " + reason);
}

std::string ReasonOf(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    default:
      return win32::SystemErrorText(error);
  }
}
}  // namespace

UniqueFile::~UniqueFile() {
  if (fd_ >= 0) ::_close(fd_);
}

UniqueFile& UniqueFile::operator=(UniqueFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

void UniqueFile::Close() {
  if (fd_ < 0) return;
  const int fd = Release();
  if (::_close(fd) != 0) throw Error(std::string("close: ") + std::strerror(errno));
}

namespace {
// Removes whatever is at path (a file, a read-only leftover, a link, which goes itself and not what it
// points to), unless another program has it open.
void RemoveEntry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    Fail(path, ReasonOf(error));
  }
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) Fail(path, "a folder is in the way");
  if (!link && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const BOOL removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) Fail(path, ReasonOf(GetLastError()));
}
}  // namespace

UniqueFile OpenUnshared(const std::filesystem::path& path, OpenMode mode) {
  // No sharing at all: neither this program's other instance nor anyone else can open the file meanwhile.
  // A link is opened as itself, never followed: a fresh file is created in its place, an existing one
  // that is a link is refused.
  if (mode == OpenMode::CreateFresh) RemoveEntry(path);
  const DWORD disposition = mode == OpenMode::CreateFresh ? CREATE_NEW : OPEN_EXISTING;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(path, "a folder, not a file");
      if (attributes & FILE_ATTRIBUTE_READONLY) Fail(path, "the file is read-only");
    }
    Fail(path, ReasonOf(error));
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    Fail(path, "not a regular file");
  }
  // An administrator (or Wine's superuser) may get write access to a read-only file; the attribute still
  // says that it is not meant to be written.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    const char* refused = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? "a link, not a file"
                          : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? "a folder, not a file"
                          : (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)    ? "the file is read-only"
                                                                                 : nullptr;
    if (refused) {
      CloseHandle(h);
      Fail(path, refused);
    }
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    Fail(path, "too many open files");
  }
  return UniqueFile(fd);
}

}  // namespace kelo
