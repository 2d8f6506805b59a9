/*
 * Implements the Windows file operations and the win32 error helpers they report through.
 * SystemStatus turns a Win32 error into a Status with an errno-style code from kErrorMappings and
 * the system's message text. The local Handle class closes a HANDLE when it leaves scope, so
 * ReadFileHead can return early anywhere. ReplaceFileAtomically closes its handle explicitly so it
 * can see the close error. Paths are widened with Wide for each call.
 */
#include "framework/FileOps.h"

#include <array>
#include <cerrno>

#include "framework/win32/Win32Util.h"

namespace kelo {

namespace win32 {

namespace {
struct ErrorMapping {
  DWORD error;
  int code;
};
// Several Windows errors share one errno: both sharing and lock violations become EBUSY, and four
// not-found errors become ENOENT.
constexpr std::array kErrorMappings{
    ErrorMapping{ERROR_FILE_NOT_FOUND, ENOENT},
    ErrorMapping{ERROR_PATH_NOT_FOUND, ENOENT},
    ErrorMapping{ERROR_INVALID_DRIVE, ENOENT},
    ErrorMapping{ERROR_BAD_NETPATH, ENOENT},
    ErrorMapping{ERROR_DIRECTORY, ENOTDIR},
    ErrorMapping{ERROR_ACCESS_DENIED, EACCES},
    ErrorMapping{ERROR_PRIVILEGE_NOT_HELD, EPERM},
    ErrorMapping{ERROR_WRITE_PROTECT, EROFS},
    ErrorMapping{ERROR_DISK_FULL, ENOSPC},
    ErrorMapping{ERROR_HANDLE_DISK_FULL, ENOSPC},
    ErrorMapping{ERROR_FILE_TOO_LARGE, EFBIG},
    ErrorMapping{ERROR_SHARING_VIOLATION, EBUSY},
    ErrorMapping{ERROR_LOCK_VIOLATION, EBUSY},
    ErrorMapping{ERROR_BUSY, EBUSY},
    ErrorMapping{ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    ErrorMapping{ERROR_CANT_RESOLVE_FILENAME, ELOOP},
    ErrorMapping{ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    ErrorMapping{ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    ErrorMapping{ERROR_OUTOFMEMORY, ENOMEM},
    ErrorMapping{ERROR_ALREADY_EXISTS, EEXIST},
    ErrorMapping{ERROR_FILE_EXISTS, EEXIST},
    ErrorMapping{ERROR_CRC, EIO},
    ErrorMapping{ERROR_NOT_READY, EIO},
};
}  // namespace

// Linear search, first match wins. ERROR_BAD_NETPATH gives ENOENT, and any error not in the table
// gives EIO.
int ErrnoOf(DWORD error) {
  for (const ErrorMapping& m : kErrorMappings) {
    if (m.error == error) return m.code;
  }
  return EIO;
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and writes its address through the pointer
  // passed in, hence the cast. IGNORE_INSERTS leaves %1-style placeholders untouched.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  UString text = n ? FromWide(buffer, n) : UString();
  // The allocated buffer must be released with LocalFree, even when the text is empty.
  if (buffer) LocalFree(buffer);
  // Drops trailing line breaks, spaces and periods so the text can sit inside a longer message.
  while (!text.empty() &&
         (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.')) {
    text.pop_back();
  }
  // With no system text, an unknown code such as 0x1234 yields "system error 0x00001234".
  if (text.empty()) {
    char hex[16];
    wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(code));
    return std::string("system error ") + hex;
  }
  return ToUtf8(text);
}

Status SystemStatus(DWORD error, std::string_view context) {
  return Status::System(ErrnoOf(error), context, SystemErrorText(error));
}

}  // namespace win32

using win32::ErrnoOf;
using win32::Wide;

namespace {

std::optional<DateTime> LocalDateTime(const FILETIME& utc) {
  SYSTEMTIME u{};
  SYSTEMTIME local{};
  // The null time zone argument means the current zone; either failure leaves the time unknown.
  if (!FileTimeToSystemTime(&utc, &u) || !SystemTimeToTzSpecificLocalTime(nullptr, &u, &local)) {
    return std::nullopt;
  }
  return EncodeDateTime({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                         local.wSecond > 59 ? 59 : local.wSecond, local.wMilliseconds});
}

// Owns one HANDLE and cannot be copied, so it is closed exactly once.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  // 0 or the error of the close.
  DWORD Close() {
    if (!valid()) return 0;
    const BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
};

}  // namespace

bool PathIsMissing(const UString& path) {
  if (GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  // Every other error, such as access denied, counts as present.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
}

Result<FileHead> ReadFileHead(const UString& path, size_t max_bytes) {
  // Others may read the file too, but not write it, while it is read.
  Handle file(CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return win32::SystemStatus(GetLastError(), "cannot open");
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and devices are rejected before their information is asked for.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return NotRegularFileStatus();
  if (!GetFileInformationByHandle(file.get(), &info))
    return win32::SystemStatus(GetLastError(), "cannot open");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return NotAFileStatus();
  FileHead r;
  r.modified = LocalDateTime(info.ftLastWriteTime);
  // The buffer starts at the file's size and grows only when the file turns out longer, so a generous
  // limit costs nothing for a small file.
  r.bytes.resize(InitialHeadBytes((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, max_bytes));
  size_t used = 0;
  while (used < max_bytes) {
    if (used == r.bytes.size()) r.bytes.resize(GrownHeadBytes(used, max_bytes));
    DWORD n = 0;
    // Each read asks for at most 1 MiB, which always fits the DWORD count.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(r.bytes.size() - used, 1u << 20));
    if (!ReadFile(file.get(), r.bytes.data() + used, want, &n, nullptr)) {
      return win32::SystemStatus(GetLastError(), "cannot read");
    }
    // Zero bytes read means end of file.
    if (n == 0) break;
    used += n;
  }
  r.bytes.resize(used);
  return r;
}

Status RenameNoReplace(const UString& from, const UString& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (MoveFileExW(Wide(from), Wide(to), MOVEFILE_WRITE_THROUGH)) return {};
  return win32::SystemStatus(GetLastError(), "cannot rename");
}

Status ReplaceFileAtomically(const UString& path, std::string_view bytes) {
  // A read-only file is not replaced, also where the rights would allow it.
  const DWORD attributes = GetFileAttributesW(Wide(path));
  // If the attributes cannot be read, the replacement goes ahead and later steps report any error.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return Status(StatusCode::AccessDenied, "the file is read-only", EACCES);
  }
  const UString temp = path + u".tmp";
  const auto create = [&] {
    // No sharing, and CREATE_NEW fails when the name exists, so the temporary file is always new
    // and private.
    return CreateFileW(Wide(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    // Left over from an interrupted save.
    if (!DeleteFileW(Wide(temp)))
      return win32::SystemStatus(GetLastError(), "cannot remove the temporary file");
    // Only one retry; a second failure is reported below.
    h = create();
  }
  if (h == INVALID_HANDLE_VALUE)
    return win32::SystemStatus(GetLastError(), "cannot create the temporary file");
  Handle file(h);
  // Closes first, because a handle that shares nothing would keep the delete from succeeding.
  const auto fail = [&](DWORD error) {
    file.Close();
    DeleteFileW(Wide(temp));
    return win32::SystemStatus(error, "cannot write");
  };
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(file.get(), bytes.data() + done, want, &n, nullptr)) return fail(GetLastError());
    // A write that makes no progress is reported as a full disk, not retried without end.
    if (n == 0) return fail(ERROR_DISK_FULL);
    done += n;
  }
  if (!FlushFileBuffers(file.get())) return fail(GetLastError());
  // An explicit close surfaces write errors before the move; the destructor then finds nothing to
  // close.
  if (const DWORD error = file.Close(); error != 0) return fail(error);
  // On failure the temporary file is deleted and the original file stays as it was.
  if (!MoveFileExW(Wide(temp), Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(GetLastError());
  }
  return {};
}

}  // namespace kelo
