// The scene loader on a real data folder: planted links, pipes and folders in place of its files, a
// restrictive umask, and writes that fail part way (a full file system, a file-size limit).
#include "scene/SceneLoader.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/FailureCause.h"
#include "framework/File.h"
#include "framework/posix/Regional.h"
#include "scene/Package.h"
#include "scene/Stream.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;

constexpr std::string_view kKey = "scene key";
const std::string kPackage = "base2.db";
const std::string kScratch = "TempCrupt.tmp";
const std::string kMovie = "KELO_Temp.db";
const std::string kVictim = "the user's own file";

std::string MovieOf(size_t bytes) {
  std::string movie = "FWS\x0A";
  for (size_t i = movie.size(); i < bytes; ++i) movie.push_back(static_cast<char>('a' + i % 26));
  return movie;
}

std::string Seal(const std::string& movie) { return SealPackage(movie, PackageKeyText(FromUtf8(kKey))); }

// The player, the message pump, the message boxes and the log as the loader sees them, recorded.
class RecordingHost : public TShockwaveFlash, public MessagePump, public Dialogs, public LogPort {
 public:
  void SetMovie(const UString& path) override { movies.push_back(ToUtf8(path)); }
  void SetVariable(const UString&, const UString&) override {}
  void AlignToClient() override {}
  void ProcessMessages() override {}
  void ShowInformation(const UString& text) override { dialogs.push_back(ToUtf8(text)); }
  void ShowPlain(const UString& text) override { dialogs.push_back(ToUtf8(text)); }
  bool AskYesNo(const UString& text) override {
    dialogs.push_back(ToUtf8(text));
    return false;
  }
  void Write(std::string_view cause) override { log.emplace_back(cause); }
  operator SceneLoaderPorts() { return {*this, *this, *this, regional_, *this}; }

  std::vector<std::string> movies;
  std::vector<std::string> dialogs;
  std::vector<std::string> log;

 private:
  PosixRegionalSettings regional_{"C"};
};

// A data folder with one package, and a folder beside it for the user's other files.
class SceneLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = root_ / "KELO";
    outside_ = root_ / "Documents";
    fs::create_directories(data_);
    fs::create_directories(outside_);
    WriteFile(data_ / kPackage, Seal(movie_));
    WriteFile(outside_ / kVictim, "precious");
  }

  bool Load(RecordingHost& host, const std::string& package = kPackage) {
    return SceneLoad(FromUtf8(data_.string() + "/"), FromUtf8(package), FromUtf8(kKey), host) ==
           SceneLoadResult::Loaded;
  }
  bool Load() {
    RecordingHost host;
    const bool loaded = Load(host);
    dialogs_ = host.dialogs;
    return loaded;
  }

  // A folder of the test's own, so that runs of the tests side by side (two builds) do not meet.
  test::Sandbox sandbox_{"kelo-scene-loader-test"};
  const fs::path root_ = sandbox_.dir();
  fs::path data_, outside_;
  std::string movie_ = MovieOf(1000);
  std::vector<std::string> dialogs_;
};

const std::string kOpenFailed = ToUtf8(kNoPackageAccessMessage);
const std::string kSaveFailed = ToUtf8(kNoSaveAccessMessage);

// Whatever was planted at the scratch file's or the movie's name, the load writes a fresh file of its own
// there, and nothing outside the data folder changes or appears.
TEST_F(SceneLoaderTest, EntriesPlantedInPlaceOfTheTemporaryFilesAreReplacedNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& entry, const fs::path& victim)> plant;
  };
  const std::vector<Case> cases = {
      {"a symbolic link to a user's file", [](auto& e, auto& v) { fs::create_symlink(v, e); }},
      {"a hard link to a user's file", [](auto& e, auto& v) { fs::create_hard_link(v, e); }},
      {"a dangling link out of the folder",
       [](auto& e, auto& v) { fs::create_symlink(v.string() + ".new", e); }},
      {"a read-only leftover",
       [](auto& e, auto&) { WriteFile(e, "old"), fs::permissions(e, fs::perms::owner_read); }},
      {"a named pipe", [](auto& e, auto&) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }},
  };
  for (const std::string& name : {kScratch, kMovie}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + " as " + c.what);
      fs::remove(data_ / kMovie);
      c.plant(data_ / name, outside_ / kVictim);
      EXPECT_TRUE(Load());
      EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
      EXPECT_EQ(ReadFile(data_ / kMovie), movie_);
      EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / kScratch)));
      EXPECT_EQ(fs::symlink_status(data_ / kMovie).type(), fs::file_type::regular);
      EXPECT_EQ(fs::hard_link_count(data_ / kMovie), 1u);
      EXPECT_EQ(ReadFile(outside_ / kVictim), "precious");
      EXPECT_EQ(fs::hard_link_count(outside_ / kVictim), 1u);
      EXPECT_FALSE(fs::exists(outside_ / (kVictim + ".new")));
    }
  }
}

TEST_F(SceneLoaderTest, APackageIsOpenedThroughALinkOnlyToAFileOfTheSameFolder) {
  struct Case {
    const char* what;
    std::string target;  // what the link base3.db holds
    bool loads;
  };
  WriteFile(outside_ / "base5.db", Seal(movie_));
  const std::vector<Case> cases = {
      {"a file of the same folder by its bare name", kPackage, true},
      {"the same file by a path", (data_ / kPackage).string(), false},
      {"a file in another folder", (outside_ / "base5.db").string(), false},
      {"a relative path out of the folder", "../Documents/base5.db", false},
      {"a link to a link", "base4.db", false},
      {"nothing", "missing.db", false},
  };
  fs::create_symlink(kPackage, data_ / "base4.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(data_ / "base3.db");
    fs::create_symlink(c.target, data_ / "base3.db");
    RecordingHost host;
    EXPECT_EQ(Load(host, "base3.db"), c.loads);
    EXPECT_EQ(host.dialogs, c.loads ? std::vector<std::string>{} : std::vector<std::string>{kOpenFailed});
    EXPECT_EQ(fs::exists(data_ / kScratch), false);
  }
}

TEST_F(SceneLoaderTest, WhatCannotBeAPackageOrAMovieFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const fs::path&)> plant;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a package that is a named pipe", kPackage, [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       kOpenFailed},
      {"a package that is a folder", kPackage, [](auto& p) { fs::create_directory(p); }, kOpenFailed},
      {"a scratch file that is a folder", kScratch, [](auto& p) { fs::create_directory(p); }, kOpenFailed},
      {"a movie file that is a folder", kMovie, [](auto& p) { fs::create_directory(p); }, kSaveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(data_ / kMovie, "previous movie");
    fs::remove_all(data_ / c.name);
    c.plant(data_ / c.name);
    EXPECT_FALSE(Load());
    EXPECT_EQ(dialogs_, std::vector<std::string>{c.message});
    fs::remove_all(data_ / c.name);
    WriteFile(data_ / kPackage, Seal(movie_));
  }
}

TEST_F(SceneLoaderTest, AMovieFileThatAnotherProgramHoldsLockedIsLeftAlone) {
  WriteFile(data_ / kMovie, "theirs");
  const int fd = ::open((data_ / kMovie).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // A second descriptor of this process is a lock holder of its own, as another program would be.
  EXPECT_FALSE(Load());
  EXPECT_EQ(dialogs_, std::vector<std::string>{kSaveFailed});
  EXPECT_EQ(ReadFile(data_ / kMovie), "theirs");
  EXPECT_TRUE(fs::exists(data_ / kScratch));
  ::close(fd);
  EXPECT_TRUE(Load());
  EXPECT_EQ(ReadFile(data_ / kMovie), movie_);
}

// The read-only rule is the package's; the files the program makes are its own to write, so a load after
// a load works under any umask.
TEST_F(SceneLoaderTest, TheFilesTheLoaderCreatesAreItsOwnToWriteWhateverTheUmask) {
  for (const mode_t mask : {0277U, 0222U, 0077U, 0U}) {
    SCOPED_TRACE(mask);
    const mode_t before = ::umask(mask);
    const bool first = Load();
    const bool second = Load();
    ::umask(before);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_EQ(ReadFile(data_ / kMovie), movie_);
    EXPECT_EQ(fs::status(data_ / kMovie).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// A close that fails (here EBADF: the descriptor is gone already) is reported by Close() and ignored by the
// destructor, which must never throw: it may run while another error unwinds the stack.
TEST(UniqueFileTest, AFailingCloseIsReportedByCloseAndIgnoredByTheDestructor) {
  const auto closed_descriptor = [] {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
  };
  UniqueFile reported(closed_descriptor());
  const Status closed = reported.Close();
  EXPECT_FALSE(closed);
  EXPECT_EQ(closed.system_error(), EBADF);
  EXPECT_FALSE(reported.is_open());
  EXPECT_NO_THROW({ UniqueFile ignored(closed_descriptor()); });
}

// What a child process reports: the load's result, its dialogs, and what is left in the data folder.
std::string Report(const fs::path& data, bool loaded, const std::vector<std::string>& dialogs) {
  std::string report = loaded ? "loaded" : "not loaded";
  for (const std::string& d : dialogs) report += "; " + d;
  for (const std::string& name : {kScratch, kMovie}) {
    std::error_code ec;
    const auto size = fs::file_size(data / name, ec);
    report += "; " + name + (ec ? " missing" : " " + std::to_string(size));
  }
  return report;
}

// Runs body in a child process and returns what it wrote, or a note of how it died.
std::string InChild(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string report = body();
    const ssize_t written = ::write(pipe_fds[1], report.data(), report.size());
    ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) report += "killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

// A file-size limit stops the decryption part way: the process ignores SIGXFSZ as the program does, the
// write fails with EFBIG, and the load reports it, keeping the scratch file.
TEST_F(SceneLoaderTest, AFileSizeLimitDuringTheDecryptionIsAFailureToSave) {
  movie_ = MovieOf(64 * 1024);
  WriteFile(data_ / kPackage, Seal(movie_));
  const std::string report = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    RecordingHost host;
    const bool loaded = Load(host);
    return Report(data_, loaded, host.dialogs);
  });
  EXPECT_EQ(report, "not loaded; " + kSaveFailed + "; " + kScratch + " 8192; " + kMovie + " missing");
}

// The data folder on a small file system of its own (a tmpfs in a mount namespace of the child): the old
// movie's space is freed only when the new one is made, so the decryption runs out of space part way.
TEST_F(SceneLoaderTest, AFullFileSystemDuringTheDecryptionIsAFailureToSave) {
  movie_ = MovieOf(20 * 1024 - 100);
  const std::string package = Seal(movie_);
  const std::string report = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("no mount");
    }
    WriteFile(data_ / kPackage, package);
    WriteFile(data_ / kMovie, std::string(40 * 1024, 'o'));
    RecordingHost host;
    const bool loaded = Load(host);
    const std::string result = Report(data_, loaded, host.dialogs);
    return ReadFile(data_ / kMovie) == std::string(40 * 1024, 'o') ? result : result + "; movie changed";
  });
  if (report == "no mount") GTEST_SKIP() << "mounting a tmpfs needs the superuser";
  EXPECT_EQ(report, "not loaded; " + kSaveFailed + "; " + kScratch + " 4096; " + kMovie + " 40960");
}

// A package larger than any movie a player takes is refused before anything is decrypted or written: no
// scratch file, no movie file, no message box; the player stays on the data folder.
TEST_F(SceneLoaderTest, APackageTooLargeForThePlayerIsRefusedBeforeItIsDecrypted) {
  {
    std::ofstream(data_ / kPackage, std::ios::binary | std::ios::trunc).put('F');
  }
  fs::resize_file(data_ / kPackage, static_cast<uintmax_t>(kMaxPackageBytes) + 1);  // sparse
  WriteFile(data_ / kMovie, "the scene before");
  RecordingHost host;
  SceneLoadFailure failure;
  EXPECT_EQ(SceneLoad(FromUtf8(data_.string() + "/"), FromUtf8(kPackage), FromUtf8(kKey), host, &failure),
            SceneLoadResult::TooLarge);
  EXPECT_EQ(failure.cause.code(), StatusCode::TooLarge);
  EXPECT_EQ(CauseOf(failure.cause, failure.file), FailureCause::Damaged);
  EXPECT_EQ(host.movies, std::vector<std::string>{data_.string() + "/"});
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_FALSE(fs::exists(data_ / kScratch));
  EXPECT_EQ(ReadFile(data_ / kMovie), "the scene before");
}

// Each way a load fails is read back as the cause the user is told, with the file it concerns.
TEST_F(SceneLoaderTest, AFailedLoadNamesItsCauseAndTheFileItConcerns) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> arrange;
    FailureCause cause;
    std::string file;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& d) { fs::remove(d / kPackage); }, FailureCause::Missing, kPackage},
      {"read-only package", [](const fs::path& d) { fs::permissions(d / kPackage, fs::perms::owner_read); },
       FailureCause::ReadOnlyFile, kPackage},
      {"folder at the scratch file", [](const fs::path& d) { fs::create_directory(d / kScratch); },
       FailureCause::NotAFile, kScratch},
      {"folder at the movie file", [](const fs::path& d) { fs::create_directory(d / kMovie); },
       FailureCause::NotAFile, kMovie},
      {"short package", [](const fs::path& d) { WriteFile(d / kPackage, "short"); }, FailureCause::Damaged,
       kScratch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    WriteFile(data_ / kPackage, Seal(movie_));
    c.arrange(data_);
    RecordingHost host;
    SceneLoadFailure failure;
    EXPECT_NE(SceneLoad(FromUtf8(data_.string() + "/"), FromUtf8(kPackage), FromUtf8(kKey), host, &failure),
              SceneLoadResult::Loaded);
    EXPECT_EQ(CauseOf(failure.cause, failure.file), c.cause) << failure.cause.message();
    EXPECT_EQ(failure.file, data_ / c.file);
  }
}

// A package that another program holds locked, and a scratch file that cannot grow (a file-size limit).
TEST_F(SceneLoaderTest, ALockedPackageAndAFullDiskAreToldApart) {
  {
    UniqueFile held(::open((data_ / kPackage).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.fd(), LOCK_EX), 0);
    RecordingHost host;
    SceneLoadFailure failure;
    (void)SceneLoad(FromUtf8(data_.string() + "/"), FromUtf8(kPackage), FromUtf8(kKey), host, &failure);
    EXPECT_EQ(CauseOf(failure.cause, failure.file), FailureCause::Locked);
  }
  movie_ = MovieOf(64 * 1024);
  WriteFile(data_ / kPackage, Seal(movie_));
  const std::string report = InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8192, 8192};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    RecordingHost host;
    SceneLoadFailure failure;
    (void)SceneLoad(FromUtf8(data_.string() + "/"), FromUtf8(kPackage), FromUtf8(kKey), host, &failure);
    return std::string(CauseOf(failure.cause, failure.file) == FailureCause::NoSpace ? "no space" : "other") +
           " " + failure.file.filename().string();
  });
  EXPECT_EQ(report, "no space " + kScratch);
}

// What the permission bits and the system's error say, when the Status alone cannot tell.
TEST(FailureCauseTest, ReadOnlyFilesFoldersAndFileSystemsAreToldApart) {
  test::Sandbox sandbox{"kelo-failure-cause-test"};
  const fs::path file = sandbox.dir() / "file";
  const fs::path locked_folder = sandbox.dir() / "read-only";
  WriteFile(file, "x");
  fs::create_directory(locked_folder);
  const Status refused = Status::System(EACCES, "open");
  EXPECT_EQ(CauseOf(refused, file), FailureCause::NoPermission);
  fs::permissions(file, fs::perms::owner_read);
  EXPECT_EQ(CauseOf(refused, file), FailureCause::ReadOnlyFile);
  fs::permissions(locked_folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(CauseOf(refused, locked_folder / "new"), FailureCause::ReadOnlyFolder);
  EXPECT_EQ(CauseOf(Status::System(EROFS, "open"), file), FailureCause::ReadOnlyFileSystem);
  EXPECT_EQ(CauseOf(Status::System(ENOSPC, "write"), file), FailureCause::NoSpace);
  EXPECT_EQ(CauseOf(Status::System(ENOENT, "open"), locked_folder / "new"), FailureCause::Missing);
  fs::permissions(locked_folder, fs::perms::owner_all);
}

}  // namespace
}  // namespace kelo
