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

UniqueFile OpenUnshared(const std::filesystem::path& path, OpenMode mode) {
  // No sharing at all: neither this program's other instance nor anyone else can open the file meanwhile.
  const DWORD disposition = mode == OpenMode::CreateTruncate ? OPEN_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) Fail(path, "not a regular file");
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
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
    CloseHandle(h);
    Fail(path, "the file is read-only");
  }
  // The lock is ours from the open on, so emptying the file here never touches one in use elsewhere.
  if (mode == OpenMode::CreateTruncate && !SetEndOfFile(h)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    Fail(path, ReasonOf(error));
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    Fail(path, "too many open files");
  }
  return UniqueFile(fd);
}

}  // namespace kelo
