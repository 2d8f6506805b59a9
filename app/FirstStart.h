// The first start: a data folder that holds no course gets the course installed with the program
// (share/kelo/demo-course beside the program's bin/ folder, or whatever course a distribution puts there),
// copied the way kelo-install-course copies it, before the main window reads the folder. A course that is
// there is never replaced, and the progress file is never touched.
#pragma once

#include <filesystem>
#include <string>

#include "framework/Platform.h"

namespace kelo {

// Where the installed course lies for the program at `executable`: ../share/kelo/demo-course from its
// folder, as the player's files are found.
std::filesystem::path InstalledCourseFolder(const std::filesystem::path& executable);

enum class FirstStartOutcome {
  CourseThere,        // the data folder has a keys file: nothing was done
  NoInstalledCourse,  // no course beside the program: nothing was done
  Installed,          // the course was copied in
  Refused,            // the data folder holds other course files: nothing was changed
  Failed,             // the course could not be copied: nothing is in place that was not there
};

struct FirstStartResult {
  FirstStartOutcome outcome = FirstStartOutcome::CourseThere;
  std::string detail;  // what was done or why not, naming the folders and the file
};

// Installs the course in `course_dir` (its "KELO_keys.ini" and every package that it lists, each a regular
// file) into `data_dir`, created when missing, when `data_dir` holds no "KELO_keys.ini". A file already in
// `data_dir` with other contents than the course's stops the installation before anything is written;
// files with the same contents are left as they are. Each file is written under a temporary name, flushed,
// given mode 0644 (the keys file 0600) and then renamed into place without replacing anything, the keys
// file last, so a failure leaves no course behind that the program would take as complete. "KELO_step.ini"
// is never written.
FirstStartResult InstallCourseOnFirstStart(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& course_dir);

// The entry's step before the main window: the installation above for the platform's data folder and
// program, with what it did or why it could not written to stderr. The main window then reports a course
// that is still missing as it always does.
void PrepareFirstStart(Platform& platform);

}  // namespace kelo
