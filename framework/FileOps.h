// The few whole-file operations the progress file needs, on every platform: whether anything is at a
// path, reading the head of a file, renaming without replacing, and replacing a file atomically.
// Failures come back as errno codes (ENOENT, EACCES, ENOSPC...); the Windows implementation maps its
// system errors onto them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

// The failure code of a path that exists but is no regular file (a device, a pipe, a socket).
inline constexpr int kNotRegularFile = -1;

// Whether nothing at all is at path (a link that points nowhere counts as something); also true when a
// folder on the way is missing or is a file.
[[nodiscard]] bool PathIsMissing(const UString& path);

struct FileHead {
  std::string bytes;                 // the first bytes of the file, at most the limit asked for
  std::optional<DateTime> modified;  // the last write, local time
  int error = 0;                     // 0, an errno code, EISDIR or kNotRegularFile
};
// Reads up to max_bytes from the start of a regular file, without ever blocking on a special file.
[[nodiscard]] FileHead ReadFileHead(const UString& path, size_t max_bytes);

// Renames from to to unless something is already at to. 0, EEXIST when to is taken, or an errno code.
[[nodiscard]] int RenameNoReplace(const UString& from, const UString& to);

// Writes bytes to path through a temporary file beside it (path + ".tmp"), flushed to the disk before it
// is renamed over path, so that path holds either its old content or the new one. 0 or an errno code; the
// temporary file is gone either way.
[[nodiscard]] int ReplaceFileAtomically(const UString& path, std::string_view bytes);

}  // namespace kelo
