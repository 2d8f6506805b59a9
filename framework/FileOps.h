// The few whole-file operations the progress file needs, on every platform: whether anything is at a
// path, reading the head of a file, renaming without replacing, and replacing a file atomically.
// Failures come back as a Status whose system_error() is the errno code (ENOENT, EACCES, ENOSPC...); the
// Windows implementation maps its system errors onto them. The messages do not name the path: the caller
// knows how to name it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/DateTime.h"
#include "framework/Status.h"
#include "framework/Text.h"

namespace kelo {

// Whether nothing at all is at path (a link that points nowhere counts as something); also true when a
// folder on the way is missing or is a file.
[[nodiscard]] bool PathIsMissing(const UString& path);

struct FileHead {
  std::string bytes;                 // the first bytes of the file, at most the limit asked for
  std::optional<DateTime> modified;  // the last write, local time
};
// Reads up to max_bytes from the start of a regular file, without ever blocking on a special file. Fails
// with "cannot open: ..." or "cannot read: ...", IsFolder ("a folder, not a file") or NotRegularFile
// ("not a regular file (a device, a pipe or a socket)").
Result<FileHead> ReadFileHead(const UString& path, size_t max_bytes);

// Renames from to to unless something is already at to (then the failure is StatusCode::Exists).
Status RenameNoReplace(const UString& from, const UString& to);

// Writes bytes to path through a temporary file beside it (path + ".tmp"), flushed to the disk before it
// is renamed over path, so that path holds either its old content or the new one. The temporary file is
// gone either way.
Status ReplaceFileAtomically(const UString& path, std::string_view bytes);

// The failures of ReadFileHead that are not the system's.
inline Status NotAFileStatus() { return Status(StatusCode::IsFolder, "a folder, not a file", EISDIR); }
inline Status NotRegularFileStatus() {
  return Status(StatusCode::NotRegularFile, "not a regular file (a device, a pipe or a socket)");
}

// ReadFileHead's buffer: first the file's size as the system gives it (one more byte, to see the end
// without a second call), within max_bytes; when the file turns out longer, twice what was read so far,
// within max_bytes.
inline size_t InitialHeadBytes(uint64_t file_size, size_t max_bytes) {
  return file_size < max_bytes ? static_cast<size_t>(file_size) + 1 : max_bytes;
}
inline size_t GrownHeadBytes(size_t used, size_t max_bytes) {
  return used < max_bytes / 2 ? std::min(max_bytes, std::max<size_t>(used * 2, 4096)) : max_bytes;
}

}  // namespace kelo
