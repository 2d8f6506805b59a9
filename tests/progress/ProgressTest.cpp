#include "course/Progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/progress/TestLocales.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using test::InstalledLocale;
using test::TryReadFile;
using test::WriteFile;

DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// The platform as the progress file sees it: a fixed clock, recorded message boxes and a recorded log.
class FakeEnvironment : public Clock, public Dialogs, public LogPort {
 public:
  FakeEnvironment(const RegionalSettings& regional, DateTime now) : regional_(regional), now_(now) {}
  DateTime Now() override { return now_; }
  void ShowInformation(const UString& text) override { messages.push_back(ToUtf8(text)); }
  void ShowPlain(const UString& text) override { messages.push_back(ToUtf8(text)); }
  bool AskYesNo(const UString& text) override {
    messages.push_back(ToUtf8(text));
    return false;
  }
  void Write(std::string_view cause) override { log.emplace_back(cause); }
  operator ProgressPorts() { return {*this, regional_, *this, *this}; }

  std::vector<std::string> messages;
  std::vector<std::string> log;

 private:
  const RegionalSettings& regional_;
  DateTime now_;
};

// A temporary data folder, removed with everything in it.
class Sandbox : public test::Sandbox {
 public:
  Sandbox() : test::Sandbox("kelo-progress") {}
  UString DataDir() const { return FromUtf8(dir().string() + "/"); }
  fs::path File() const { return dir() / "KELO_step.ini"; }
};

// The file's modification time as a local date-time, to the millisecond.
DateTime ModifiedAt(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  tm local{};
  localtime_r(&st.st_mtim.tv_sec, &local);
  return At(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(st.st_mtim.tv_nsec / 1000000));
}

// Sets the file's modification time to a local date-time.
void SetModified(const fs::path& path, DateTime t) {
  const CivilDateTime c = DecodeDateTime(t);
  tm local{};
  local.tm_year = c.year - 1900;
  local.tm_mon = c.month - 1;
  local.tm_mday = c.day;
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  local.tm_isdst = -1;
  timespec times[2]{};
  times[0].tv_sec = times[1].tv_sec = mktime(&local);
  times[0].tv_nsec = times[1].tv_nsec = c.millisecond * 1000000L;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// --- Under each regional setting -------------------------------------------------------------------

struct LocaleLines {
  const char* locale;
  const char* example;   // 5 March 2024 09:07:03
  const char* midnight;  // 5 March 2024 00:00:00
};

class ProgressUnderLocale : public ::testing::TestWithParam<LocaleLines> {
 protected:
  void SetUp() override {
    regional_ = InstalledLocale(GetParam().locale);
    if (!regional_) GTEST_SKIP() << "locale " << GetParam().locale << " is not installed; run tools/setup.sh";
  }
  std::unique_ptr<PosixRegionalSettings> regional_;
  Sandbox box_;
};

TEST_P(ProgressUnderLocale, SavesTheExampleAndReadsItBack) {
  const DateTime now = At(2024, 3, 5, 9, 7, 3);
  FakeEnvironment env(*regional_, now);
  CourseState state;
  state.CourseStep = 14;
  SaveProgress(box_.DataDir(), state, env);
  EXPECT_EQ(state.CourseStep, 13);
  EXPECT_EQ(TryReadFile(box_.File()), "13\r\n" + std::string(GetParam().example) + "\r\n");
  EXPECT_FALSE(fs::exists(box_.dir() / "KELO_step.ini.tmp"));
  EXPECT_TRUE(env.messages.empty());

  CourseState loaded;
  LoadProgress(box_.DataDir(), loaded, env);
  EXPECT_EQ(loaded.CourseStep, 13);
  EXPECT_EQ(ToMilliseconds(loaded.LastRunEnd), ToMilliseconds(now));
  EXPECT_TRUE(env.messages.empty());
}

TEST_P(ProgressUnderLocale, MidnightWritesTheDateAlone) {
  // Milliseconds do not count: half a second past midnight is still written as the date alone.
  for (const DateTime now : {At(2024, 3, 5), At(2024, 3, 5, 0, 0, 0, 600)}) {
    FakeEnvironment env(*regional_, now);
    CourseState state;
    SaveProgress(box_.DataDir(), state, env);
    EXPECT_EQ(TryReadFile(box_.File()), "1\r\n" + std::string(GetParam().midnight) + "\r\n");
    CourseState loaded;
    LoadProgress(box_.DataDir(), loaded, env);
    EXPECT_EQ(loaded.CourseStep, 1);
    EXPECT_EQ(ToMilliseconds(loaded.LastRunEnd), ToMilliseconds(At(2024, 3, 5)));
  }
}

// A file written under any of the settings reads back the same under any other.
TEST_P(ProgressUnderLocale, ReadsFilesWrittenUnderOtherSettings) {
  for (const char* writer_name : {"ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "C"}) {
    const auto writer = InstalledLocale(writer_name);
    if (!writer) continue;
    for (const DateTime now : {At(2024, 3, 5, 9, 7, 3), At(2023, 12, 25, 21, 30), At(2024, 11, 22)}) {
      SCOPED_TRACE(std::string(writer_name) + " " + ToUtf8(writer->FormatShortDate(now)));
      // The C locale's month/day/two-digit-year without a 12-hour marker is read in the reader's own
      // order; only a day above 12 settles it.
      if (std::string(writer_name) == "C" && DecodeDateTime(now).day <= 12) continue;
      FakeEnvironment write_env(*writer, now);
      CourseState state;
      state.CourseStep = 27;
      SaveProgress(box_.DataDir(), state, write_env);
      FakeEnvironment read_env(*regional_, now);
      CourseState loaded;
      LoadProgress(box_.DataDir(), loaded, read_env);
      EXPECT_EQ(loaded.CourseStep, 26);
      EXPECT_EQ(ToMilliseconds(loaded.LastRunEnd), ToMilliseconds(now));
      EXPECT_TRUE(read_env.messages.empty());
    }
  }
}

// A file saved under any of the settings and read under any other, 25 hours after the save (the rest is
// over) and 10 hours after it (it is not), gives the moment of the save. The other order of day and
// month would put the save in the future (6 January read as 1 June, 12 November as 11 December) or months
// before the file was written (3 October as 10 March).
TEST(ProgressAcrossSettings, EveryWriterUnderEveryReaderAfter25And10Hours) {
  const char* const locales[] = {"C", "en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8"};
  std::vector<std::unique_ptr<PosixRegionalSettings>> settings;
  for (const char* name : locales) {
    settings.push_back(InstalledLocale(name));
    if (!settings.back()) GTEST_SKIP() << "locale " << name << " is not installed; run tools/setup.sh";
  }
  const DateTime saves[] = {At(2025, 1, 6, 9, 17, 0), At(2025, 10, 3, 21, 5, 9), At(2025, 11, 12)};
  for (size_t w = 0; w < settings.size(); ++w) {
    for (const DateTime save : saves) {
      for (size_t r = 0; r < settings.size(); ++r) {
        for (const int hours : {25, 10}) {
          Sandbox box;
          FakeEnvironment write_env(*settings[w], save);
          CourseState state;
          state.CourseStep = 14;
          SaveProgress(box.DataDir(), state, write_env);
          SetModified(box.File(), save + 0.4 / 86400);
          SCOPED_TRACE(std::string(locales[w]) + " wrote " + TryReadFile(box.File()).value_or("nothing") +
                       "read by " + locales[r] + " " + std::to_string(hours) + " h later");
          FakeEnvironment read_env(*settings[r], save + hours / 24.0);
          CourseState loaded;
          LoadProgress(box.DataDir(), loaded, read_env);
          EXPECT_EQ(loaded.CourseStep, 13);
          EXPECT_EQ(ToMilliseconds(loaded.LastRunEnd), ToMilliseconds(save));
          EXPECT_TRUE(read_env.messages.empty());
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ProgressUnderLocale,
                         ::testing::Values(LocaleLines{"ru_RU.UTF-8", "05.03.2024 09:07:03", "05.03.2024"},
                                           LocaleLines{"en_US.UTF-8", "03/05/2024 09:07:03 AM", "03/05/2024"},
                                           LocaleLines{"de_DE.UTF-8", "05.03.2024 09:07:03", "05.03.2024"},
                                           LocaleLines{"C", "03/05/24 09:07:03", "03/05/24"}),
                         [](const auto& instance) {
                           std::string name = instance.param.locale;
                           return name.substr(0, name.find('.'));
                         });

// --- Saving ----------------------------------------------------------------------------------------

class ProgressFile : public ::testing::Test {
 protected:
  PosixRegionalSettings regional_{"C"};
  FakeEnvironment env_{regional_, At(2024, 3, 5, 9, 7, 3)};
  Sandbox box_;
};

TEST_F(ProgressFile, StepsAtClose) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t at_close;
    std::optional<int32_t> written;  // nullopt: the file is not touched
  };
  const Case cases[] = {{1, 1},   {2, 1},       {14, 13},           {59, 58},           {0, 0},
                        {-5, -5}, {kMin, kMin}, {60, std::nullopt}, {61, std::nullopt}, {kMax, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at_close);
    WriteFile(box_.File(), "old");
    CourseState state;
    state.CourseStep = c.at_close;
    SaveProgress(box_.DataDir(), state, env_);
    EXPECT_EQ(state.CourseStep, c.written.value_or(c.at_close));
    const std::string expected = c.written ? std::to_string(*c.written) + "\r\n03/05/24 09:07:03\r\n" : "old";
    EXPECT_EQ(TryReadFile(box_.File()), expected);
  }
  EXPECT_TRUE(env_.messages.empty());
}

TEST_F(ProgressFile, SkipProgressSaveLeavesTheFileAlone) {
  CourseState state;
  state.CourseStep = 14;
  state.SkipProgressSave = true;
  SaveProgress(box_.DataDir(), state, env_);
  EXPECT_FALSE(fs::exists(box_.File()));
  WriteFile(box_.File(), "7\r\n01/02/24\r\n");
  SaveProgress(box_.DataDir(), state, env_);
  EXPECT_EQ(TryReadFile(box_.File()), "7\r\n01/02/24\r\n");
  EXPECT_EQ(state.CourseStep, 14);
}

TEST_F(ProgressFile, ReplacesATemporaryFileLeftByAnInterruptedSave) {
  WriteFile(box_.dir() / "KELO_step.ini.tmp", "half");
  CourseState state;
  state.CourseStep = 3;
  SaveProgress(box_.DataDir(), state, env_);
  EXPECT_EQ(TryReadFile(box_.File()), "2\r\n03/05/24 09:07:03\r\n");
  EXPECT_FALSE(fs::exists(box_.dir() / "KELO_step.ini.tmp"));
  EXPECT_TRUE(env_.messages.empty());
}

// Ignores SIGXFSZ and limits the size of files this process writes, for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

// Saves that fail for real, also for the superuser: the user is told once, naming the file and the
// reason; the step is not lowered (not even by a second call); the previous file stays as it was.
TEST_F(ProgressFile, FailedSavesTellOnceAndKeepThePreviousFile) {
  const std::string old = "7\r\n01/02/24 10:00:00\r\n";
  struct Case {
    const char* name;
    std::function<UString(const Sandbox&)> prepare;  // returns the data folder
    const char* reason;
    const char* in_the_way = "KELO_step.ini";  // the file the message names
  };
  const std::vector<Case> cases = {
      {"missing folder", [](const Sandbox& b) { return b.DataDir() + u"missing/"; }, "не найдены"},
      {"folder in place of the temporary file",
       [&](const Sandbox& b) {
         WriteFile(b.File(), old);
         fs::create_directory(b.dir() / "KELO_step.ini.tmp");
         return b.DataDir();
       },
       "на месте файла находится папка", "KELO_step.ini.tmp"},
      {"folder in place of the file",
       [](const Sandbox& b) {
         fs::create_directory(b.File());
         return b.DataDir();
       },
       "на месте файла находится папка"},
      {"disk full half-way through the write",
       [&](const Sandbox& b) {
         WriteFile(b.File(), old);
         return b.DataDir();
       },
       "превышен допустимый размер файла"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const UString data_dir = c.prepare(box);
    const std::optional<std::string> before = TryReadFile(box.File());
    FakeEnvironment env(regional_, At(2024, 3, 5, 9, 7, 3));
    CourseState state;
    state.CourseStep = 14;
    {
      std::optional<FileSizeLimit> limit;
      if (std::string(c.name).starts_with("disk full")) limit.emplace(5);
      SaveProgress(data_dir, state, env);
      SaveProgress(data_dir, state, env);  // a second close request
    }
    EXPECT_EQ(state.CourseStep, 14);
    EXPECT_TRUE(state.SkipProgressSave);
    ASSERT_EQ(env.messages.size(), 1u);
    EXPECT_NE(env.messages[0].find("«" + ToUtf8(data_dir) + c.in_the_way + "»"), std::string::npos)
        << env.messages[0];
    EXPECT_NE(env.messages[0].find(c.reason), std::string::npos) << env.messages[0];
    EXPECT_EQ(TryReadFile(box.File()), before);
    if (!std::string(c.name).starts_with("folder in place of the temp")) {
      EXPECT_FALSE(fs::exists(box.dir() / "KELO_step.ini.tmp"));
    }
  }
}

// --- Reading ---------------------------------------------------------------------------------------

std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

using namespace std::string_literals;

// What a load gives: the step, the date (nullopt: the file's modification time), whether the user is told
// and whether the file is set aside as KELO_step.ini.bad.
struct LoadCase {
  const char* name;
  std::string bytes;
  int32_t step;
  std::optional<DateTime> last_run_end;
  bool told = false;
  bool set_aside = false;
};

class LoadTable : public ::testing::Test {
 protected:
  void SetUp() override {
    regional_ = InstalledLocale("ru_RU.UTF-8");
    if (!regional_) GTEST_SKIP() << "locale ru_RU.UTF-8 is not installed; run tools/setup.sh";
  }
  void Run(const std::vector<LoadCase>& cases) {
    for (const LoadCase& c : cases) {
      SCOPED_TRACE(c.name);
      Sandbox box;
      WriteFile(box.File(), c.bytes);
      const DateTime modified = ModifiedAt(box.File());
      FakeEnvironment env(*regional_, At(2030, 1, 1));
      CourseState state;
      LoadProgress(box.DataDir(), state, env);
      EXPECT_EQ(state.CourseStep, c.step);
      EXPECT_EQ(ToMilliseconds(state.LastRunEnd), ToMilliseconds(c.last_run_end.value_or(modified)));
      EXPECT_EQ(env.messages.size(), c.told ? 1u : 0u);
      EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.bad"),
                c.set_aside ? std::optional(c.bytes) : std::nullopt);
      EXPECT_EQ(fs::exists(box.File()), !c.set_aside);
      if (c.told) {
        const std::string& m = env.messages[0];
        EXPECT_NE(m.find(ToUtf8(box.DataDir()) + "KELO_step.ini»"), std::string::npos) << m;
        EXPECT_NE(m.find("Курс начнётся с начала"), std::string::npos) << m;
        EXPECT_NE(m.find(ToUtf8(box.DataDir()) + "KELO_step.ini.bad»"), std::string::npos) << m;
      }
    }
  }
  std::unique_ptr<PosixRegionalSettings> regional_;
};

TEST_F(LoadTable, EncodingsAndLineEnds) {
  const DateTime t = At(2024, 3, 5, 9, 7, 3);
  const std::u16string plain = u"13\r\n05.03.2024 09:07:03\r\n";
  Run({
      {"CR LF", "13\r\n05.03.2024 09:07:03\r\n", 13, t},
      {"LF", "13\n05.03.2024 09:07:03\n", 13, t},
      {"CR", "13\r05.03.2024 09:07:03\r", 13, t},
      {"no line end at the end", "13\r\n05.03.2024 09:07:03", 13, t},
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "13\r\n05.03.2024 09:07:03\r\n",
       13, t},
      {"UTF-16 LE mark", Utf16(plain, false), 13, t},
      {"UTF-16 BE mark", Utf16(plain, true), 13, t},
      {"UTF-16 LE with an odd last byte", Utf16(plain, false) + "x", 13, t},
      {"more than two lines", "13\r\n05.03.2024 09:07:03\r\nzzz\r\n\r\n99\r\n", 13, t},
      {"NUL after the second line", "13\r\n05.03.2024 09:07:03\0junk\r\n"s, 13, t},
      {"NUL inside the second line", "13\r\n05.03.2024\0 09:07:03\r\n"s, 13, At(2024, 3, 5)},
      {"NUL after the step", "13\0\r\n05.03.2024 09:07:03\r\n"s, 13, std::nullopt},
      {"blanks around the values", " 13 \t\r\n  05.03.2024 09:07:03  \r\n", 13, t},
      {"time without seconds", "13\r\n05.03.2024 9:07\r\n", 13, At(2024, 3, 5, 9, 7)},
      {"a date alone", "13\r\n05.03.2024\r\n", 13, At(2024, 3, 5)},
      {"plus sign and leading zeros", "+013\r\n05.03.2024\r\n", 13, At(2024, 3, 5)},
      {"a date in the future counts from now", "13\r\n01.01.2099\r\n", 13, At(2030, 1, 1)},
  });
}

TEST_F(LoadTable, FilesThatCannotBeUsed) {
  Run({
      // No usable step: the file is set aside and the course starts from the beginning.
      {"empty file", "", 1, 0, true, true},
      {"empty first line", "\r\n05.03.2024\r\n", 1, 0, true, true},
      {"only a UTF-16 mark", "\xFF\xFE", 1, 0, true, true},
      {"a step that is no number", "abc\r\n05.03.2024\r\n", 1, 0, true, true},
      {"a number with trailing text", "13abc\r\n05.03.2024\r\n", 1, 0, true, true},
      {"a blank inside the number", "1 3\r\n05.03.2024\r\n", 1, 0, true, true},
      {"hexadecimal", "$0D\r\n05.03.2024\r\n", 1, 0, true, true},
      {"binary garbage", "\x01\x02\xFF\xFE\x80", 1, 0, true, true},
      // A usable step without a usable date: the step is kept, the rest counts from the file's time.
      {"one line", "13", 13, std::nullopt},
      {"one line with its end", "13\r\n", 13, std::nullopt},
      {"a date that is no date", "13\r\nyesterday\r\n", 13, std::nullopt},
      {"31 February", "13\r\n31.02.2024\r\n", 13, std::nullopt},
      {"an empty second line", "13\r\n\r\n", 13, std::nullopt},
      // Dates in the forms of other settings.
      {"ISO 8601", "13\r\n2024-03-05 09:07:03\r\n", 13, At(2024, 3, 5, 9, 7, 3)},
      {"ISO 8601 with T", "13\r\n2024-03-05T09:07:03\r\n", 13, At(2024, 3, 5, 9, 7, 3)},
      {"US with a 12-hour clock", "13\r\n03/05/2024 09:07:03 PM\r\n", 13, At(2024, 3, 5, 21, 7, 3)},
      {"day above 12 settles the order", "13\r\n03/25/2024 9:07\r\n", 13, At(2024, 3, 25, 9, 7)},
  });
}

// A step the course has no row for is a damaged file: it is kept aside as KELO_step.ini.damaged, the user
// is told so, and the course starts from the beginning as with no file. The first and the last row load.
TEST_F(LoadTable, StepsOutsideTheCourseAreADamagedFile) {
  struct Case {
    const char* line;
    bool damaged;
  };
  const Case kCases[] = {
      {"0", true},           {"-1", true},
      {"55", true},          {"-5", true},
      {"1000", true},        {"2147483647", true},
      {"-2147483648", true}, {"2147483648", true},
      {"-2147483649", true}, {"99999999999999999999999", true},
      {" +055 ", true},      {"1", false},
      {"54", false},         {"+013", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    Sandbox box;
    const std::string bytes = std::string(c.line) + "\r\n05.03.2024 09:07:03\r\n";
    WriteFile(box.File(), bytes);
    FakeEnvironment env(*regional_, At(2030, 1, 1));
    CourseState state;
    LoadProgress(box.DataDir(), state, env);
    if (!c.damaged) {
      EXPECT_EQ(state.CourseStep, *ParseProgressStep(FromUtf8(c.line)));
      EXPECT_TRUE(env.messages.empty());
      EXPECT_FALSE(fs::exists(box.dir() / "KELO_step.ini.damaged"));
      continue;
    }
    EXPECT_EQ(state.CourseStep, 1);
    EXPECT_EQ(state.LastRunEnd, 0);
    EXPECT_FALSE(fs::exists(box.File()));
    EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.damaged"), bytes);
    EXPECT_FALSE(fs::exists(box.dir() / "KELO_step.ini.bad"));
    ASSERT_EQ(env.messages.size(), 1u);
    const std::string& m = env.messages[0];
    EXPECT_NE(m.find("«" + ToUtf8(box.DataDir()) + "KELO_step.ini» повреждён"), std::string::npos) << m;
    EXPECT_NE(m.find("Курс начнётся с начала"), std::string::npos) << m;
    EXPECT_NE(m.find("«" + ToUtf8(box.DataDir()) + "KELO_step.ini.damaged»"), std::string::npos) << m;
    // The next start finds no file and starts as a first start would, silently.
    FakeEnvironment next(*regional_, At(2030, 1, 2));
    CourseState again;
    LoadProgress(box.DataDir(), again, next);
    EXPECT_EQ(again.CourseStep, 1);
    EXPECT_TRUE(next.messages.empty());
  }
}

// An earlier damaged copy is never replaced.
TEST_F(LoadTable, ADamagedFileNeverReplacesAnEarlierCopy) {
  Sandbox box;
  WriteFile(box.dir() / "KELO_step.ini.damaged", "first");
  WriteFile(box.File(), "55\r\n05.03.2024\r\n");
  FakeEnvironment env(*regional_, At(2030, 1, 1));
  CourseState state;
  LoadProgress(box.DataDir(), state, env);
  EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.damaged"), "first");
  EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.damaged2"), "55\r\n05.03.2024\r\n");
  ASSERT_EQ(env.messages.size(), 1u);
  EXPECT_NE(env.messages[0].find("KELO_step.ini.damaged2»"), std::string::npos) << env.messages[0];
}

TEST_F(LoadTable, ThingsInPlaceOfTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    c.make(box.File());
    FakeEnvironment env(*regional_, At(2030, 1, 1));
    CourseState state;
    state.CourseStep = 5;  // whatever the start-up had
    LoadProgress(box.DataDir(), state, env);
    EXPECT_EQ(state.CourseStep, 1);
    EXPECT_EQ(state.LastRunEnd, 0);
    ASSERT_EQ(env.messages.size(), 1u);
    EXPECT_NE(env.messages[0].find("KELO_step.ini.bad»"), std::string::npos) << env.messages[0];
    EXPECT_TRUE(fs::exists(box.dir() / "KELO_step.ini.bad"));
    EXPECT_FALSE(fs::exists(box.File()));
    // The next start finds no file and says nothing; the course can be saved again.
    FakeEnvironment next(*regional_, At(2030, 1, 1));
    CourseState again;
    LoadProgress(box.DataDir(), again, next);
    EXPECT_TRUE(next.messages.empty());
    SaveProgress(box.DataDir(), again, next);
    EXPECT_TRUE(fs::is_regular_file(box.File()));
  }
}

TEST_F(LoadTable, EarlierCopiesAreKept) {
  Sandbox box;
  WriteFile(box.dir() / "KELO_step.ini.bad", "first");
  WriteFile(box.dir() / "KELO_step.ini.bad2", "second");
  WriteFile(box.File(), "third");
  FakeEnvironment env(*regional_, 0);
  CourseState state;
  LoadProgress(box.DataDir(), state, env);
  EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.bad"), "first");
  EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.bad2"), "second");
  EXPECT_EQ(TryReadFile(box.dir() / "KELO_step.ini.bad3"), "third");
  ASSERT_EQ(env.messages.size(), 1u);
  EXPECT_NE(env.messages[0].find("KELO_step.ini.bad3»"), std::string::npos) << env.messages[0];
}

// A saved close later than the clock beyond the slack: the clock was wrong at the save or is wrong now.
// The rest then counts from now, and the file says so in its own format (the step as it was, now as the
// date), so that the next start counts from this one; a file within the slack is taken and left as it is.
TEST_F(LoadTable, ASavedCloseAheadOfTheClockCountsFromNow) {
  const DateTime now = At(2026, 3, 1, 12, 0, 0);
  const int64_t ms = ToMilliseconds(now);
  struct Case {
    const char* what;
    int64_t ahead_ms;
    bool counted_from_now;
  };
  const Case cases[] = {
      {"a year ahead", 365LL * 86400000, true},
      {"ten years ahead", 3653LL * 86400000, true},
      {"a second beyond the slack", kClockSlackMs + 1000, true},
      {"at the slack", kClockSlackMs, false},
      {"a year behind", -365LL * 86400000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string saved =
        FormatProgress(13, FromMilliseconds(ms + c.ahead_ms), *regional_);  // as the program wrote it
    WriteFile(box.File(), saved);
    FakeEnvironment env(*regional_, now);
    CourseState state;
    LoadProgress(box.DataDir(), state, env);
    EXPECT_EQ(state.CourseStep, 13);
    EXPECT_EQ(ToMilliseconds(state.LastRunEnd), c.counted_from_now ? ms : ms + c.ahead_ms);
    EXPECT_EQ(TryReadFile(box.File()), c.counted_from_now ? FormatProgress(13, now, *regional_) : saved);
    EXPECT_TRUE(env.messages.empty());
    EXPECT_EQ(env.log.size(), c.counted_from_now ? 1u : 0u);

    // The next start, five hours on, counts from the first: 12 hours of the rest remain.
    FakeEnvironment later(*regional_, FromMilliseconds(ms + 5 * 3600000));
    CourseState again;
    LoadProgress(box.DataDir(), again, later);
    EXPECT_EQ(ToMilliseconds(again.LastRunEnd), c.counted_from_now ? ms : ms + c.ahead_ms);
  }
}

// A correction that cannot be written (a folder stands where the replacement writes) keeps the file as it
// is; the rest still counts from now in this run.
TEST_F(LoadTable, ACorrectionThatCannotBeWrittenIsLoggedAndChangesNothingOnDisk) {
  Sandbox box;
  const std::string saved = "13\r\n01.01.2099\r\n";
  WriteFile(box.File(), saved);
  fs::create_directories(box.dir() / "KELO_step.ini.tmp" / "in the way");
  FakeEnvironment env(*regional_, At(2030, 1, 1));
  CourseState state;
  LoadProgress(box.DataDir(), state, env);
  EXPECT_EQ(ToMilliseconds(state.LastRunEnd), ToMilliseconds(At(2030, 1, 1)));
  EXPECT_EQ(TryReadFile(box.File()), saved);
  ASSERT_EQ(env.log.size(), 2u);
  EXPECT_NE(env.log[1].find("the progress file keeps its date"), std::string::npos) << env.log[1];
}

TEST_F(LoadTable, NoFileChangesNothing) {
  Sandbox box;
  FakeEnvironment env(*regional_, 0);
  CourseState state;
  LoadProgress(box.DataDir(), state, env);
  LoadProgress(box.DataDir() + u"missing/", state, env);
  EXPECT_EQ(state.CourseStep, 1);
  EXPECT_EQ(state.LastRunEnd, 0);
  EXPECT_TRUE(env.messages.empty());
}

// --- Dates of other settings -----------------------------------------------------------------------

TEST(ParseProgressDate, AmbiguousDatesFollowTheCurrentSettings) {
  struct Case {
    const char* locale;
    const char* text;
    std::optional<DateTime> expected;
  };
  const std::vector<Case> cases = {
      {"ru_RU.UTF-8", "05/03/2024", At(2024, 3, 5)},
      {"en_US.UTF-8", "05/03/2024", At(2024, 5, 3)},
      {"ru_RU.UTF-8", "05/03/2024 21:07", At(2024, 3, 5, 21, 7)},
      {"en_US.UTF-8", "05-03-2024", At(2024, 5, 3)},
      {"en_US.UTF-8", "13/05/2024", At(2024, 5, 13)},
      {"ru_RU.UTF-8", "05/13/2024", At(2024, 5, 13)},
      {"en_US.UTF-8", "05.03.2024 09:07:03", At(2024, 3, 5, 9, 7, 3)},
      {"en_US.UTF-8", "05.03.24", At(2024, 3, 5)},
      // A 12-hour marker means US order whatever the settings.
      {"ru_RU.UTF-8", "05/03/2024 9:07 am", At(2024, 5, 3, 9, 7)},
      {"ru_RU.UTF-8", "2024/03/05 09:07:03.250", At(2024, 3, 5, 9, 7, 3)},
      {"ru_RU.UTF-8", "13/13/2024", std::nullopt},
      {"ru_RU.UTF-8", "05/03/2024 13:07 PM", std::nullopt},
      {"ru_RU.UTF-8", "05/03/2024 9:7", std::nullopt},
      {"ru_RU.UTF-8", "05/03-2024", std::nullopt},
      {"ru_RU.UTF-8", "2024.03.05", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.text);
    const auto r = InstalledLocale(c.locale);
    if (!r) GTEST_SKIP() << "locale " << c.locale << " is not installed; run tools/setup.sh";
    const std::optional<DateTime> got = ParseProgressDate(FromUtf8(c.text), *r);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(ToMilliseconds(*got), ToMilliseconds(*c.expected));
    }
  }
}

}  // namespace
}  // namespace kelo
