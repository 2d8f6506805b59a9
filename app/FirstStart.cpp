/*
 * Copies the course that lies beside the program into an empty data folder on first start. The
 * course's keys file lists the packages; each listed file and the keys file itself are checked
 * first. A file already there is compared by size and contents. A differing file stops everything
 * before any write, and an identical one is skipped. The files still needed are written under
 * hidden temporary names in the data folder, given their mode and renamed into place, keys file
 * last. Temporaries removes any temporary left when the function returns early.
 */
#include "app/FirstStart.h"

#include <string_view>
#include <system_error>
#include <vector>

#include "framework/FileOps.h"
#include "framework/SystemPath.h"
#include "scene/KeysFile.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kProgressFileName = u"KELO_step.ini";
// A scene package larger than this is not one.
constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;
constexpr auto kPackageMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644
constexpr auto kKeysMode = fs::perms::owner_read | fs::perms::owner_write;                            // 0600

// A path in UTF-8, for the detail texts and log lines.
std::string Show(const fs::path& p) { return ToUtf8(FromSystemPath(p)); }

FirstStartResult Outcome(FirstStartOutcome outcome, std::string detail) {
  return {outcome, std::move(detail)};
}

// symlink_status does not follow links, so a symbolic link counts as not regular even when it
// points to a regular file, and any error counts as not regular.
bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// The whole of a course file, read with a buffer of its own size; a failure names the file.
Result<std::string> ReadCourseFile(const fs::path& p) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec) return Status(StatusCode::Io, Show(p) + ": cannot read its size: " + ec.message());
  if (size > kMaxPackageBytes)
    return Status(StatusCode::TooLarge, Show(p) + " is too large for a scene package");
  // One byte more than the size is asked for, so a file that grew since its size was read shows
  // up. With a size of 100, getting 101 bytes, or fewer than 100, fails as a change.
  auto head = ReadFileHead(FromSystemPath(p), static_cast<std::size_t>(size) + 1);
  if (!head.ok()) return Status(StatusCode::Io, Show(p) + ": " + head.status().message());
  if (head.value().bytes.size() != size)
    return Status(StatusCode::Io, Show(p) + " changed while it was being read");
  return std::move(head.value().bytes);
}

// A file of the course: where it comes from, its contents, its place and mode.
struct CourseFile {
  UString name;
  fs::perms mode;
};

// The temporary files written so far; removed unless they were all renamed into place.
class Temporaries {
 public:
  // Removes every temporary still listed, ignoring errors; these are the files written but not yet
  // renamed.
  ~Temporaries() {
    for (const fs::path& p : paths_) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
  void Add(fs::path p) { paths_.push_back(std::move(p)); }
  void Done(const fs::path& p) { std::erase(paths_, p); }

 private:
  std::vector<fs::path> paths_;
};

}  // namespace

// For /usr/bin/kelo this gives /usr/share/kelo/demo-course once the ".." is resolved.
fs::path InstalledCourseFolder(const fs::path& executable) {
  return (executable.parent_path() / ".." / "share" / "kelo" / "demo-course").lexically_normal();
}

FirstStartResult InstallCourseOnFirstStart(const fs::path& data_dir, const fs::path& course_dir) {
  const fs::path keys_in_data = data_dir / ToSystemPath(kKeysFileName);
  // A keys file present in the data folder, whatever its contents, means a course is there, and
  // nothing is done.
  if (!PathIsMissing(FromSystemPath(keys_in_data)))
    return Outcome(FirstStartOutcome::CourseThere, "the data folder " + Show(data_dir) + " holds a course");
  const fs::path keys_source = course_dir / ToSystemPath(kKeysFileName);
  if (!IsRegularFile(keys_source))
    return Outcome(FirstStartOutcome::NoInstalledCourse, "no course is installed in " + Show(course_dir));

  auto keys = KeysFile::Load(keys_source);
  if (!keys.ok()) return Outcome(FirstStartOutcome::Failed, keys.status().message());
  std::vector<CourseFile> files;
  for (const SceneKeyEntry& entry : keys.value().Entries()) {
    const UString& name = entry.name;
    // Each name must be a plain file name in the folder, so "", ".", "..", and anything holding a
    // slash or backslash are refused. The progress and keys file names are refused too, so the
    // list can never bring either of them in as a package.
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != UString::npos ||
        name.find(u'\\') != UString::npos || name == kProgressFileName || name == kKeysFileName)
      return Outcome(FirstStartOutcome::Failed, Show(keys_source) + " lists \"" + ToUtf8(name) +
                                                    "\", which is not a package's file name");
    files.push_back({name, kPackageMode});
  }
  if (files.empty()) return Outcome(FirstStartOutcome::Failed, Show(keys_source) + " lists no packages");
  files.push_back({UString(kKeysFileName), kKeysMode});  // last: it makes the course complete

  // Every file is read and compared before anything is written: a course file already there with other
  // contents belongs to another course, which is never replaced.
  std::vector<bool> needed(files.size(), true);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path source = course_dir / ToSystemPath(files[i].name);
    if (!IsRegularFile(source))
      return Outcome(FirstStartOutcome::Failed, Show(source) + " is missing or is not a regular file");
    const fs::path target = data_dir / ToSystemPath(files[i].name);
    // A missing target stays needed; its source is read only when it is written.
    if (PathIsMissing(FromSystemPath(target))) continue;
    const auto ours = ReadCourseFile(source);
    if (!ours.ok()) return Outcome(FirstStartOutcome::Failed, ours.status().message());
    std::error_code size_error;
    const bool same_size = IsRegularFile(target) && fs::file_size(target, size_error) == ours.value().size();
    // When the target is not a regular file or its size differs, it is not read at all, and the
    // check below takes it for another course's file.
    const auto theirs = same_size ? ReadCourseFile(target) : Result<std::string>(Status(StatusCode::Io, ""));
    if (!theirs.ok() || theirs.value() != ours.value())
      return Outcome(FirstStartOutcome::Refused,
                     "the data folder " + Show(data_dir) + " already holds another " + ToUtf8(files[i].name) +
                         "; the course from " + Show(course_dir) + " was not installed");
    // An identical file is left untouched and not rewritten.
    needed[i] = false;
  }

  std::error_code ec;
  fs::create_directories(data_dir, ec);
  // An existing directory is accepted. A path that exists but is not a directory fails the
  // is_directory check.
  if (ec || !fs::is_directory(data_dir, ec))
    return Outcome(FirstStartOutcome::Failed, Show(data_dir) + ": the folder cannot be made");

  // Written under temporary names first, then renamed into place.
  Temporaries temporaries;
  std::vector<std::pair<fs::path, fs::path>> renames;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!needed[i]) continue;
    const fs::path source = course_dir / ToSystemPath(files[i].name);
    // The temporary lies in the data folder itself, next to its target, so the rename below stays
    // within one folder. The leading dot hides it.
    const fs::path temp = data_dir / ToSystemPath(u"." + files[i].name + u".kelo-install");
    const auto bytes = ReadCourseFile(source);
    if (!bytes.ok()) return Outcome(FirstStartOutcome::Failed, bytes.status().message());
    // Listed before the write, so a partly written temporary is also removed if the write fails.
    temporaries.Add(temp);
    const Status written = ReplaceFileAtomically(FromSystemPath(temp), bytes.value());
    if (!written.ok()) return Outcome(FirstStartOutcome::Failed, Show(temp) + ": " + written.message());
    fs::permissions(temp, files[i].mode, fs::perm_options::replace, ec);
    if (ec) return Outcome(FirstStartOutcome::Failed, Show(temp) + ": cannot set its mode: " + ec.message());
    renames.emplace_back(temp, data_dir / ToSystemPath(files[i].name));
  }
  // Packages are renamed first and the keys file last. If a rename fails, the files already
  // renamed stay, but no keys file does. The next start then sees no course, tries again, and
  // skips those files because their contents match.
  for (const auto& [temp, target] : renames) {
    const Status moved = RenameNoReplace(FromSystemPath(temp), FromSystemPath(target));
    if (!moved.ok()) return Outcome(FirstStartOutcome::Failed, Show(target) + ": " + moved.message());
    // A renamed temporary is taken off the list, so the destructor removes only the ones that were
    // not renamed.
    temporaries.Done(temp);
  }
  return Outcome(FirstStartOutcome::Installed, "installed the course from " + Show(course_dir) + " into " +
                                                   Show(data_dir) + " (" + std::to_string(renames.size()) +
                                                   " file(s) copied)");
}

// The data folder is KELO under the platform's local application data folder. Without a known
// program path there is no course folder to look in, so nothing is done.
void PrepareFirstStart(Platform& platform) {
  const fs::path executable = platform.ExecutablePath();
  if (executable.empty()) return;
  const fs::path data_dir = ToSystemPath(platform.LocalAppDataPath()) / "KELO";
  const FirstStartResult result = InstallCourseOnFirstStart(data_dir, InstalledCourseFolder(executable));
  switch (result.outcome) {
    // Both outcomes are normal and are not logged.
    case FirstStartOutcome::CourseThere:
    case FirstStartOutcome::NoInstalledCourse:
      return;
    case FirstStartOutcome::Installed:
      platform.Log().Write(result.detail);
      break;
    case FirstStartOutcome::Refused:
    case FirstStartOutcome::Failed:
      platform.Log().Write("the course could not be installed on this first start: " + result.detail);
      break;
  }
}

}  // namespace kelo
