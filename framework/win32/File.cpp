#include "framework/File.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "framework/Text.h"
#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {
std::string NameOf(const std::filesystem::path& path) { return ToUtf8(path.u16string()); }

Status Fail(const std::filesystem::path& path, StatusCode code, std::string_view reason, int error = 0) {
  return Status(code, NameOf(path) + ": " + std::string(reason), error);
}

Status Fail(const std::filesystem::path& path, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return Fail(path, StatusCode::InUse, "the file is in use by another program", EBUSY);
  }
  return win32::SystemStatus(error, NameOf(path));
}
}  // namespace

int CloseDescriptor(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

namespace {
// Removes whatever is at path (a file, a read-only leftover, a link, which goes itself and not what it
// points to), unless another program has it open.
Status RemoveEntry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return Fail(path, error);
  }
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
    return Fail(path, StatusCode::IsFolder, "a folder is in the way", EISDIR);
  }
  if (!link && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const BOOL removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) return Fail(path, GetLastError());
  return {};
}
}  // namespace

Result<UniqueFile> OpenUnshared(const std::filesystem::path& path, OpenMode mode) {
  // No sharing at all: neither this program's other instance nor anyone else can open the file meanwhile.
  // A link is opened as itself, never followed: a fresh file is created in its place, an existing one
  // that is a link is refused.
  if (mode == OpenMode::CreateFresh) {
    if (Status removed = RemoveEntry(path); !removed) return removed;
  }
  const DWORD disposition = mode == OpenMode::CreateFresh ? CREATE_NEW : OPEN_EXISTING;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Fail(path, StatusCode::IsFolder, "a folder, not a file", EISDIR);
      }
      if (attributes & FILE_ATTRIBUTE_READONLY) {
        return Fail(path, StatusCode::AccessDenied, "the file is read-only", EACCES);
      }
    }
    return Fail(path, error);
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return Fail(path, StatusCode::NotRegularFile, "not a regular file");
  }
  // An administrator (or Wine's superuser) may get write access to a read-only file; the attribute still
  // says that it is not meant to be written.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    const DWORD a = info.dwFileAttributes;
    if (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      CloseHandle(h);
      if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(path, StatusCode::AccessDenied, "a link, not a file");
      if (a & FILE_ATTRIBUTE_DIRECTORY)
        return Fail(path, StatusCode::IsFolder, "a folder, not a file", EISDIR);
      return Fail(path, StatusCode::AccessDenied, "the file is read-only", EACCES);
    }
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(path, StatusCode::Io, "too many open files", EMFILE);
  }
  return UniqueFile(fd);
}

}  // namespace kelo
