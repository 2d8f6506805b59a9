/*
 * Turns a Status code straight into a FailureCause. Only an access refusal needs the file system:
 * a read-only mount is checked first, then the file's permission bits, or its folder's bits when
 * the file is absent.
 */
#include "framework/FailureCause.h"

#include <cerrno>
#include <system_error>

namespace kelo {

namespace {
bool Writable(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // When the status cannot be read, the cause is NoPermission rather than a read-only cause.
  if (ec) return true;  // nothing to say it is not
  using std::filesystem::perms;
  // A write bit of the owner, the group or others counts; which of them applies to the running
  // user is not checked.
  return (st.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) != perms::none;
}

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}
}  // namespace

FailureCause CauseOf(const Status& failure, const std::filesystem::path& file) {
  switch (failure.code()) {
    case StatusCode::Ok:
    case StatusCode::Io:
    case StatusCode::Exists:
      return FailureCause::Other;
    case StatusCode::NotFound:
      return FailureCause::Missing;
    case StatusCode::InUse:
      return FailureCause::Locked;
    case StatusCode::NoSpace:
      return FailureCause::NoSpace;
    case StatusCode::Malformed:
    case StatusCode::TooLarge:
      return FailureCause::Damaged;
    case StatusCode::IsFolder:
    case StatusCode::NotRegularFile:
      return FailureCause::NotAFile;
    case StatusCode::AccessDenied:
      break;
  }
  if (failure.system_error() == EROFS) return FailureCause::ReadOnlyFileSystem;
  if (Exists(file)) return Writable(file) ? FailureCause::NoPermission : FailureCause::ReadOnlyFile;
  // A bare file name has no parent, so the current folder is checked.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  return Writable(folder) ? FailureCause::NoPermission : FailureCause::ReadOnlyFolder;
}

}  // namespace kelo
