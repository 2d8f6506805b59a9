// What a user is told of a failed file operation: the failure's Status read as one of a few causes, each of
// which has its own way forward (a missing file is installed again, a read-only one made writable, a full
// disk freed). The permission bits are read where the Status alone cannot tell a read-only file or folder
// from any other refusal.
#pragma once

#include <filesystem>

#include "framework/Status.h"

namespace kelo {

enum class FailureCause {
  Missing,             // nothing at the path
  ReadOnlyFile,        // the file is there, but its permission bits make it read-only
  ReadOnlyFolder,      // the file could not be made because its folder is read-only
  ReadOnlyFileSystem,  // the disk is mounted read-only
  NoPermission,        // any other refusal of access
  NoSpace,             // the disk, the quota or the file-size limit is full
  Locked,              // another program holds the file
  Damaged,             // the bytes are not what they should be, or too many of them
  NotAFile,            // a folder, a device or a pipe stands where the file belongs
  Other,               // any other failure of the system
};

// The cause of `failure`, an operation on `file` (the path the failure concerns).
FailureCause CauseOf(const Status& failure, const std::filesystem::path& file);

}  // namespace kelo
