// The first start's installation of the course beside the program, on real folders and files: what is
// copied and how, and every case in which nothing may change.
#include "app/FirstStart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TryReadFile;
using test::WriteFile;

// Every file under a folder with its contents; empty when the folder is missing.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? ReadFile(e.path()) : "<not a file>";
  return files;
}

unsigned Mode(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class FirstStartTest : public ::testing::Test {
 protected:
  FirstStartTest() {
    // An installed program: prefix/bin/kelo and prefix/share/kelo/demo-course.
    fs::create_directories(course_);
    WriteFile(course_ / "KELO_keys.ini", "# keys\nbase1.db=KEY-ONE\nbase2.db=KEY TWO\n");
    WriteFile(course_ / "base1.db", std::string(3000, '\x01'));
    WriteFile(course_ / "base2.db", "second package");
  }

  FirstStartResult Install() { return InstallCourseOnFirstStart(data_, course_); }

  test::Sandbox sandbox_{"kelo-first-start"};
  const fs::path prefix_ = sandbox_ / "prefix";
  const fs::path course_ = prefix_ / "share" / "kelo" / "demo-course";
  const fs::path data_ = sandbox_ / "home" / ".local" / "share" / "KELO";
};

TEST_F(FirstStartTest, TheCourseBesideTheProgramIsFoundAsThePlayerIs) {
  EXPECT_EQ(InstalledCourseFolder(prefix_ / "bin" / "kelo"), course_);
  EXPECT_EQ(InstalledCourseFolder("/usr/bin/kelo"), fs::path("/usr/share/kelo/demo-course"));
}

TEST_F(FirstStartTest, AnEmptyDataFolderGetsTheCourseWithItsModesAndNoTemporaryFiles) {
  const FirstStartResult result = Install();
  ASSERT_EQ(result.outcome, FirstStartOutcome::Installed) << result.detail;
  EXPECT_NE(result.detail.find(course_.string()), std::string::npos) << result.detail;
  EXPECT_EQ(Contents(data_), Contents(course_)) << "exactly the course's files, nothing else";
  EXPECT_EQ(Mode(data_ / "base1.db"), 0644u);
  EXPECT_EQ(Mode(data_ / "base2.db"), 0644u);
  EXPECT_EQ(Mode(data_ / "KELO_keys.ini"), 0600u) << "the keys are the owner's";
  // A second start finds the course and does nothing.
  EXPECT_EQ(Install().outcome, FirstStartOutcome::CourseThere);
}

TEST_F(FirstStartTest, TheProgressFileIsNeverTouched) {
  fs::create_directories(data_);
  const fs::path progress = data_ / "KELO_step.ini";
  WriteFile(progress, "5\r\n2024-01-02 10:00:00\r\n");
  const auto when = fs::last_write_time(progress);
  ASSERT_EQ(Install().outcome, FirstStartOutcome::Installed);
  EXPECT_EQ(ReadFile(progress), "5\r\n2024-01-02 10:00:00\r\n");
  EXPECT_EQ(fs::last_write_time(progress), when);
}

// The cases in which nothing in the data folder may change: what the folder holds beforehand, how the
// installed course is broken, and the outcome.
TEST_F(FirstStartTest, NothingChangesWhenACourseIsThereOrTheInstalledOneIsUnfit) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> data;     // the data folder beforehand
    std::function<void(const fs::path&)> spoil;  // done to the installed course
    FirstStartOutcome outcome;
  };
  const auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"a course is there (its keys file), even one with other packages",
       {{"KELO_keys.ini", "base1.db=OTHER\n"}, {"base1.db", "other"}},
       none,
       FirstStartOutcome::CourseThere},
      {"another course's package without its keys file",
       {{"base2.db", "another course"}},
       none,
       FirstStartOutcome::Refused},
      {"no course installed",
       {},
       [](const fs::path& c) { fs::remove(c / "KELO_keys.ini"); },
       FirstStartOutcome::NoInstalledCourse},
      {"a package the keys file lists is missing",
       {},
       [](const fs::path& c) { fs::remove(c / "base2.db"); },
       FirstStartOutcome::Failed},
      {"a package is a link, not a regular file",
       {},
       [](const fs::path& c) {
         fs::rename(c / "base2.db", c / "elsewhere");
         fs::create_symlink("elsewhere", c / "base2.db");
       },
       FirstStartOutcome::Failed},
      {"the keys file lists the progress file",
       {},
       [](const fs::path& c) { WriteFile(c / "KELO_keys.ini", "base1.db=K\nKELO_step.ini=K\n"); },
       FirstStartOutcome::Failed},
      {"the keys file lists a path",
       {},
       [](const fs::path& c) { WriteFile(c / "KELO_keys.ini", "base1.db=K\n../base2.db=K\n"); },
       FirstStartOutcome::Failed},
      {"the keys file is malformed",
       {},
       [](const fs::path& c) { WriteFile(c / "KELO_keys.ini", "base1.db\n"); },
       FirstStartOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box("kelo-first-start-case");
    const fs::path course = box / "share" / "kelo" / "demo-course", data = box / "KELO";
    fs::create_directories(course.parent_path());
    fs::copy(course_, course);
    c.spoil(course);
    if (!c.data.empty()) fs::create_directories(data);
    for (const auto& [name, bytes] : c.data) WriteFile(data / name, bytes);
    const FirstStartResult result = InstallCourseOnFirstStart(data, course);
    EXPECT_EQ(result.outcome, c.outcome) << result.detail;
    EXPECT_FALSE(result.detail.empty());
    EXPECT_EQ(Contents(data), c.data) << result.detail;
  }
}

// A package already there with the course's own bytes (an installation cut short) is kept; the rest
// comes in.
TEST_F(FirstStartTest, AFileWithTheCoursesOwnBytesIsKept) {
  fs::create_directories(data_);
  WriteFile(data_ / "base1.db", ReadFile(course_ / "base1.db"));
  fs::permissions(data_ / "base1.db", fs::perms(0640), fs::perm_options::replace);
  const FirstStartResult result = Install();
  ASSERT_EQ(result.outcome, FirstStartOutcome::Installed) << result.detail;
  EXPECT_EQ(Contents(data_), Contents(course_));
  EXPECT_EQ(Mode(data_ / "base1.db"), 0640u) << "a file that was there is not rewritten";
}

// A data folder that cannot be made is reported by name; nothing is left beside it.
TEST_F(FirstStartTest, ADataFolderThatCannotBeMadeIsReported) {
  WriteFile(sandbox_ / "home", "a file where the home folder should be");
  const FirstStartResult result = Install();
  EXPECT_EQ(result.outcome, FirstStartOutcome::Failed);
  EXPECT_NE(result.detail.find(data_.string()), std::string::npos) << result.detail;
  EXPECT_EQ(ReadFile(sandbox_ / "home"), "a file where the home folder should be");
}

}  // namespace
}  // namespace kelo
