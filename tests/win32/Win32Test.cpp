// The Windows parts of the framework and what the core does through them, on real files under Wine or
// Windows: the regional settings from the Windows locale, the ANSI code page, the file operations and the
// progress file with backslash paths, unshared files, the version record of the executable itself.
#include "backends/win32/Win32Platform.h"
// After the platform's header, which has windows.h.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/Entry.h"
#include "backends/headless/HeadlessPlatform.h"
#include "backends/win32/Win32Reminder.h"
#include "course/Progress.h"
#include "course/Reminder.h"
#include "framework/DesktopSession.h"
#include "framework/File.h"
#include "framework/FileOps.h"
#include "framework/win32/Regional.h"
#include "player/VersionInfo.h"
#include "resources/FormLayout.h"
#include "tests/support/Files.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

DateTime At(int y, int mo, int d, int h, int mi, int s) { return *EncodeDateTime({y, mo, d, h, mi, s, 0}); }

// A fresh folder of its own for each test, with a name that needs UTF-16 paths.
class Win32Files : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           (std::u16string(u"kelo тест ") +
            FromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(dir_);
  }
  // The folder with a trailing backslash, as DataDir is.
  UString Dir() const { return dir_.u16string() + u"\\"; }
  fs::path dir_;
};

// What the system itself writes for a locale's short date and long time.
UString SystemFormat(const UString& locale, DateTime t, bool date) {
  const CivilDateTime c = DecodeDateTime(t);
  SYSTEMTIME st{static_cast<WORD>(c.year),
                static_cast<WORD>(c.month),
                0,
                static_cast<WORD>(c.day),
                static_cast<WORD>(c.hour),
                static_cast<WORD>(c.minute),
                static_cast<WORD>(c.second),
                0};
  wchar_t buffer[128];
  const wchar_t* name =
      locale.empty() ? LOCALE_NAME_USER_DEFAULT : reinterpret_cast<const wchar_t*>(locale.c_str());
  const int n = date ? GetDateFormatEx(name, DATE_SHORTDATE, &st, nullptr, buffer, 128, nullptr)
                     : GetTimeFormatEx(name, 0, &st, nullptr, buffer, 128);
  return n > 0 ? UString(reinterpret_cast<const char16_t*>(buffer)) : UString();
}

// Each argument comes back unchanged through the system's own parser of command lines.
TEST(Win32Reminder, ArgumentsAreQuotedAsTheSystemReadsThem) {
  const std::vector<std::wstring> cases = {
      L"/Create",
      L"",
      L"C:\\Users\\Иван Петров\\AppData\\Local\\Temp\\task.xml",
      L"with \"quotes\" inside",
      L"ends with a backslash\\",
      L"C:\\folder with spaces\\",
      L"backslashes \\\\\" before a quote",
      L"tab\tand newline\n",
      L"a & b | c > d ^ e",
  };
  const std::wstring line = L"schtasks.exe " + CommandLineOf(cases);
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(words, nullptr);
  std::vector<std::wstring> back(words + 1, words + count);
  LocalFree(words);
  EXPECT_EQ(back, cases);
}

TEST(Win32Reminder, TheTaskStartsTheProgramToRemindAtTheLocalTimeDue) {
  const std::wstring xml =
      ReminderTaskXml(DecodeDateTime(At(2027, 1, 2, 3, 4, 5)), L"C:\\Programs\\K&L <KELO>\\kelo.exe");
  EXPECT_NE(xml.find(L"<StartBoundary>2027-01-02T03:04:05</StartBoundary>"), std::wstring::npos) << xml;
  EXPECT_NE(xml.find(L"<Command>C:\\Programs\\K&amp;L &lt;KELO&gt;\\kelo.exe</Command>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<Arguments>--remind</Arguments>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<StartWhenAvailable>true</StartWhenAvailable>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<LogonType>InteractiveToken</LogonType>"), std::wstring::npos);
  EXPECT_TRUE(ReminderTaskName().ends_with(L".Reminder")) << ReminderTaskName();
}

// Through the system's schtasks.exe. Wine keeps each task as a file of the system folder's Tasks folder,
// which is how the test sees it.
TEST(Win32Reminder, TheTaskIsMadeReplacedAndRemoved) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const fs::path task = fs::path(system) / L"tasks" / ReminderTaskName();
  ASSERT_EQ(SetWindowsReminder(std::nullopt), "");
  EXPECT_FALSE(fs::exists(task));
  ASSERT_EQ(SetWindowsReminder(At(2030, 5, 6, 7, 8, 9)), "");
  EXPECT_TRUE(fs::exists(task));
  ASSERT_EQ(SetWindowsReminder(At(2030, 5, 7, 1, 2, 3)), "");
  EXPECT_TRUE(fs::exists(task));
  ASSERT_EQ(SetWindowsReminder(std::nullopt), "");
  EXPECT_FALSE(fs::exists(task));
  // Nothing of the task's temporary file is left.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(entry.path().filename().wstring().find(ReminderTaskName()), std::wstring::npos);
}

// «Больше не напоминать»: the mark in the data folder (a folder whose name needs UTF-16), the task gone.
TEST_F(Win32Files, StoppingTheRemindersLeavesTheMarkAndRemovesTheTask) {
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const fs::path task = fs::path(system) / L"tasks" / ReminderTaskName();
  ASSERT_EQ(SetWindowsReminder(At(2030, 5, 6, 7, 8, 9)), "");
  ASSERT_TRUE(fs::exists(task));
  EXPECT_EQ(StopReminding(dir_), "");
  EXPECT_TRUE(fs::is_regular_file(dir_ / ToUtf8(kReminderOffFileName)));
  EXPECT_FALSE(fs::exists(task));
  // Asked again, with the mark there and no task: nothing goes wrong.
  EXPECT_EQ(StopReminding(dir_), "");
  EXPECT_TRUE(fs::is_regular_file(dir_ / ToUtf8(kReminderOffFileName)));
  EXPECT_EQ(ReminderDataFolder().filename(), L"KELO");
}

TEST(Win32Regional, WritesTheLocaleFormatsAsTheSystemDoesAndReadsThemBack) {
  const DateTime moments[] = {At(2024, 3, 5, 9, 7, 3), At(2024, 3, 5, 17, 30, 0), At(1999, 12, 31, 0, 0, 59),
                              At(2031, 11, 22, 12, 0, 0)};
  for (const char16_t* locale : {u"ru-RU", u"de-DE", u"en-US", u"en-GB", u"fr-FR", u"ja-JP"}) {
    SCOPED_TRACE(ToUtf8(locale));
    const Win32RegionalSettings r(locale, 1252);
    for (const DateTime t : moments) {
      const UString date = r.FormatShortDate(t);
      const UString time = r.FormatLongTime(t);
      EXPECT_EQ(date, SystemFormat(locale, t, true));
      EXPECT_EQ(time, SystemFormat(locale, t, false));
      EXPECT_EQ(r.ParseDateTime(date + u" " + time), t) << ToUtf8(date + u" " + time);
      EXPECT_EQ(r.ParseDateTime(date), std::floor(t));  // a date alone is midnight
    }
    EXPECT_FALSE(r.ParseDateTime(u"not a date"));
    EXPECT_FALSE(r.ParseDateTime(r.FormatShortDate(moments[0]) + u"x"));
  }
  // The user's own settings and the system's code page.
  const Win32RegionalSettings user;
  EXPECT_EQ(user.FormatShortDate(moments[0]), SystemFormat(u"", moments[0], true));
  EXPECT_EQ(user.CodePage(), GetACP());
  EXPECT_THROW(Win32RegionalSettings(u"xx-NOWHERE"), Error);
}

TEST(Win32Regional, PicturesOfEveryKind) {
  struct Case {
    const char16_t* date;
    const char16_t* time;
    const char16_t* written;  // 5 March 2024, 9:07:03 and 17:30:00
    const char16_t* evening;
  };
  const Case cases[] = {
      {u"dd.MM.yyyy", u"H:mm:ss", u"05.03.2024 9:07:03", u"05.03.2024 17:30:00"},
      {u"d.M.yyyy", u"HH:mm:ss", u"5.3.2024 09:07:03", u"5.3.2024 17:30:00"},
      {u"M/d/yyyy", u"h:mm:ss tt", u"3/5/2024 9:07:03 AM", u"3/5/2024 5:30:00 PM"},
      {u"yyyy-MM-dd", u"hh:mm tt", u"2024-03-05 09:07 AM", u"2024-03-05 05:30 PM"},
      {u"dd/MM/yy", u"H.mm.ss", u"05/03/24 9.07.03", u"05/03/24 17.30.00"},
      {u"d MMM yyyy", u"H:mm", u"5 Mar 2024 9:07", u"5 Mar 2024 17:30"},
      {u"'Day' d, MMMM yyyy", u"H:mm:ss", u"Day 5, March 2024 9:07:03", u"Day 5, March 2024 17:30:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.date) + " " + ToUtf8(c.time));
    const Win32RegionalSettings r(u"en-US", 1252, c.date, c.time);
    const DateTime morning = At(2024, 3, 5, 9, 7, 3);
    const DateTime evening = At(2024, 3, 5, 17, 30, 0);
    EXPECT_EQ(r.FormatShortDate(morning) + u" " + r.FormatLongTime(morning), c.written);
    EXPECT_EQ(r.FormatShortDate(evening) + u" " + r.FormatLongTime(evening), c.evening);
    const bool seconds = UString(c.time).find(u's') != UString::npos;
    EXPECT_EQ(r.ParseDateTime(c.written), seconds ? morning : At(2024, 3, 5, 9, 7, 0));
    EXPECT_EQ(r.ParseDateTime(c.evening), evening);
  }
  // A picture that cannot carry the date falls back to the ISO form.
  const Win32RegionalSettings broken(u"en-US", 1252, u"yyyy", u"mm");
  EXPECT_EQ(broken.FormatShortDate(At(2024, 3, 5, 0, 0, 0)), u"2024-03-05");
  EXPECT_EQ(broken.FormatLongTime(At(2024, 3, 5, 9, 7, 3)), u"09:07:03");
}

TEST(Win32Regional, ConvertsThroughTheAnsiCodePage) {
  const UString text = u"Курс 1: ок";
  const Win32RegionalSettings cyrillic(u"ru-RU", 1251);
  EXPECT_EQ(cyrillic.ToAnsi(text), "\xCA\xF3\xF0\xF1 1: \xEE\xEA");
  EXPECT_EQ(cyrillic.FromAnsi("\xCA\xF3\xF0\xF1 1: \xEE\xEA"), text);
  // Characters the code page lacks become question marks, also without a best-fit look-alike.
  const Win32RegionalSettings western(u"de-DE", 1252);
  EXPECT_EQ(western.ToAnsi(u"Кé\u0100"), "?\xE9?");
  EXPECT_EQ(western.FromAnsi("\xE9"), u"é");
  const Win32RegionalSettings utf8(u"en-US", CP_UTF8);
  EXPECT_EQ(utf8.ToAnsi(text), ToUtf8(text));
  EXPECT_EQ(cyrillic.ToAnsi(u""), "");
}

TEST_F(Win32Files, FileOperationsReportWhatWentWrong) {
  const UString file = Dir() + u"a.txt";
  EXPECT_TRUE(PathIsMissing(file));
  EXPECT_TRUE(PathIsMissing(Dir() + u"no folder\\a.txt"));
  EXPECT_TRUE(ReplaceFileAtomically(file, "one"));
  EXPECT_TRUE(ReplaceFileAtomically(file, "two"));
  EXPECT_FALSE(PathIsMissing(file));
  EXPECT_EQ(test::ReadFile(fs::path(file)), "two");
  EXPECT_TRUE(PathIsMissing(file + u".tmp"));
  EXPECT_EQ(ReplaceFileAtomically(Dir() + u"no folder\\a.txt", "x").system_error(), ENOENT);

  const Result<FileHead> head = ReadFileHead(file, 2);
  ASSERT_TRUE(head) << head.status().message();
  EXPECT_EQ(head->bytes, "tw");
  ASSERT_TRUE(head->modified);
  EXPECT_EQ(ReadFileHead(dir_.u16string(), 10).status().code(), StatusCode::IsFolder);
  EXPECT_EQ(ReadFileHead(Dir() + u"missing", 10).status().system_error(), ENOENT);

  test::WriteFile(dir_ / "b.txt", "b");
  EXPECT_EQ(RenameNoReplace(file, Dir() + u"b.txt").code(), StatusCode::Exists);
  EXPECT_TRUE(RenameNoReplace(file, Dir() + u"c.txt"));
  EXPECT_EQ(test::ReadFile(dir_ / "b.txt"), "b");
  EXPECT_EQ(test::ReadFile(dir_ / "c.txt"), "two");
}

TEST_F(Win32Files, UnsharedFilesLockOutOthers) {
  const fs::path file = dir_ / "base1.db";
  test::WriteFile(file, "package");
  {
    Result<UniqueFile> first = OpenUnshared(file, OpenMode::Existing);
    ASSERT_TRUE(first && first->is_open());
    const Result<UniqueFile> second = OpenUnshared(file, OpenMode::Existing);
    ASSERT_FALSE(second) << "opened twice";
    EXPECT_EQ(second.status().code(), StatusCode::InUse);
    EXPECT_NE(second.status().message().find("in use"), std::string::npos) << second.status().message();
  }
  Result<UniqueFile> again = OpenUnshared(file, OpenMode::CreateFresh);
  ASSERT_TRUE(again) << again.status().message();
  EXPECT_TRUE(again->Close());
  EXPECT_EQ(fs::file_size(file), 0u);
  test::WriteFile(file, "package");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  const Result<UniqueFile> read_only = OpenUnshared(file, OpenMode::Existing);
  ASSERT_FALSE(read_only) << "a read-only file was opened for writing";
  EXPECT_NE(read_only.status().message().find("read-only"), std::string::npos)
      << read_only.status().message();
  EXPECT_EQ(OpenUnshared(dir_ / "missing.db", OpenMode::Existing).status().code(), StatusCode::NotFound);
}

// A fresh file replaces what was left at its name, also a read-only copy, but never a file that another
// program has open; what is created is writable.
TEST_F(Win32Files, FreshFilesReplaceLeftoversButNotAFileInUse) {
  const fs::path file = dir_ / "TempCrupt.tmp";
  test::WriteFile(file, "left over");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY);
  {
    const Result<UniqueFile> fresh = OpenUnshared(file, OpenMode::CreateFresh);
    ASSERT_TRUE(fresh && fresh->is_open());
  }
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  Result<UniqueFile> again = OpenUnshared(file, OpenMode::Existing);
  ASSERT_TRUE(again) << again.status().message();
  EXPECT_TRUE(again->Close());

  test::WriteFile(file, "theirs");
  HANDLE theirs = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(theirs, INVALID_HANDLE_VALUE);
  const Result<UniqueFile> in_use = OpenUnshared(file, OpenMode::CreateFresh);
  EXPECT_FALSE(in_use) << "a file in use was replaced";
  EXPECT_NE(in_use.status().message().find("in use"), std::string::npos) << in_use.status().message();
  CloseHandle(theirs);
  EXPECT_EQ(test::ReadFile(file), "theirs");

  fs::create_directory(dir_ / "KELO_Temp.db");
  const Result<UniqueFile> folder = OpenUnshared(dir_ / "KELO_Temp.db", OpenMode::CreateFresh);
  EXPECT_FALSE(folder) << "a folder was replaced";
  EXPECT_NE(folder.status().message().find("a folder is in the way"), std::string::npos)
      << folder.status().message();
}

class Environment : public Clock, public Dialogs, public LogPort {
 public:
  explicit Environment(const RegionalSettings& r) : regional_(r) {}
  DateTime Now() override { return now; }
  void ShowInformation(const UString& text) override { messages.push_back(text); }
  void ShowPlain(const UString& text) override { messages.push_back(text); }
  bool AskYesNo(const UString& text) override {
    messages.push_back(text);
    return false;
  }
  void Write(std::string_view) override {}
  operator ProgressPorts() { return {*this, regional_, *this, *this}; }
  DateTime now = At(2024, 3, 5, 9, 7, 3);
  std::vector<UString> messages;

 private:
  const RegionalSettings& regional_;
};

TEST_F(Win32Files, ProgressFileInTheUsersFormatsAndCodePage) {
  const Win32RegionalSettings russian(u"ru-RU", 1251, u"dd.MM.yyyy", u"H:mm:ss");
  Environment env(russian);
  CourseState state;
  state.CourseStep = 14;
  SaveProgress(Dir(), state, env);
  EXPECT_EQ(state.CourseStep, 13);
  EXPECT_EQ(test::ReadFile(dir_ / "KELO_step.ini"), "13\r\n05.03.2024 9:07:03\r\n");
  EXPECT_TRUE(PathIsMissing(Dir() + u"KELO_step.ini.tmp"));
  EXPECT_TRUE(env.messages.empty());

  CourseState loaded;
  LoadProgress(Dir(), loaded, env);
  EXPECT_EQ(loaded.CourseStep, 13);
  EXPECT_EQ(loaded.LastRunEnd, env.now);

  // At midnight the date stands alone.
  env.now = At(2024, 3, 6, 0, 0, 0);
  state.CourseStep = 1;
  SaveProgress(Dir(), state, env);
  EXPECT_EQ(test::ReadFile(dir_ / "KELO_step.ini"), "1\r\n06.03.2024\r\n");
}

TEST_F(Win32Files, ProgressFileThatCannotBeUsedIsSetAsideOrKept) {
  const Win32RegionalSettings russian(u"ru-RU", 1251);
  Environment env(russian);
  test::WriteFile(dir_ / "KELO_step.ini", "garbage\r\n");
  test::WriteFile(dir_ / "KELO_step.ini.bad", "an earlier copy");
  CourseState state;
  state.CourseStep = 7;
  LoadProgress(Dir(), state, env);
  EXPECT_EQ(state.CourseStep, 1);
  ASSERT_EQ(env.messages.size(), 1u);
  EXPECT_NE(env.messages[0].find(u"KELO_step.ini.bad2"), UString::npos);
  EXPECT_EQ(test::ReadFile(dir_ / "KELO_step.ini.bad"), "an earlier copy");
  EXPECT_EQ(test::ReadFile(dir_ / "KELO_step.ini.bad2"), "garbage\r\n");

  // A file that cannot be replaced: reported once, the step and the file stay.
  test::WriteFile(dir_ / "KELO_step.ini", "5\r\n01.01.2024\r\n");
  SetFileAttributesW((dir_ / "KELO_step.ini").c_str(), FILE_ATTRIBUTE_READONLY);
  state.CourseStep = 9;
  SaveProgress(Dir(), state, env);
  EXPECT_EQ(state.CourseStep, 9);
  EXPECT_TRUE(state.SkipProgressSave);
  EXPECT_EQ(env.messages.size(), 2u);
  EXPECT_EQ(test::ReadFile(dir_ / "KELO_step.ini"), "5\r\n01.01.2024\r\n");
  EXPECT_TRUE(PathIsMissing(Dir() + u"KELO_step.ini.tmp"));
}

TEST(Win32Version, TheExecutableReadsItsOwnProductVersion) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  EXPECT_EQ(ProductVersionOf(fs::path(self)), u"2.7");
  EXPECT_EQ(FirstTranslationKey(ReadVersionRecord(fs::path(self))), u"041904E3");
  EXPECT_EQ(ProductVersionOf(fs::path(testing::TempDir()) / "no such program.exe"), u"");
}

// The program's icon as the main window loads it: 48, 32 and 16 pixels, 32 bits per pixel.
TEST(Win32Resources, TheIconHasItsThreeSizesAt32Bits) {
  for (const int size : {48, 32, 16}) {
    SCOPED_TRACE(size);
    const auto icon = static_cast<HICON>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kKeloIconResource), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmBitsPixel, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

// The manifest the program carries declares per-monitor DPI awareness (PerMonitorV2, with PerMonitor for
// older Windows 10), so the system hands it physical pixels and WM_DPICHANGED.
TEST(Win32Resources, TheManifestDeclaresPerMonitorDpiAwareness) {
  const HMODULE self = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const HGLOBAL loaded = LoadResource(self, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(self, found));
  EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                          "PerMonitorV2, PerMonitor</dpiAwareness>"),
            std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
}

class NoWindowEvents final : public WindowEvents {
 public:
  void CloseRequested() override {}
};

// Moved to a monitor of another DPI, the window takes the place the system suggests, and the player hears
// of the new size in physical pixels.
TEST(Win32Window, TakesTheSuggestedPlaceWhenItsMonitorsDpiChanges) {
  const auto platform = CreateWin32Platform(GetModuleHandleW(nullptr));
  NoWindowEvents events;
  const auto port = platform->CreateWindow(events);
  auto& window = dynamic_cast<Win32Window&>(*port);
  window.ApplyLayout(kMainFormLayout);
  EXPECT_EQ(window.Layout(), &kMainFormLayout);
  EXPECT_GE(window.Dpi(), 96);
  std::vector<std::pair<int, int>> sizes;
  window.SetResizeHandler([&](int width, int height) { sizes.emplace_back(width, height); });
  RECT suggested{40, 30, 40 + 960, 30 + 720};
  SendMessageW(window.Handle(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  GetWindowRect(window.Handle(), &now);
  EXPECT_EQ(now.left, 40);
  EXPECT_EQ(now.top, 30);
  EXPECT_EQ(now.right - now.left, 960);
  EXPECT_EQ(now.bottom - now.top, 720);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.back(), std::make_pair(960, 720));  // a borderless popup: its client area is the window
}

// While a sitting runs the system is asked to keep the display on and not to sleep; afterwards it is not.
TEST(Win32Session, KeepsTheSystemAwakeWhileASittingRuns) {
  const auto platform = CreateWin32Platform(GetModuleHandleW(nullptr));
  DesktopSession* session = platform->Session();
  ASSERT_NE(session, nullptr);
  session->KeepAwake(true);
  // The call returns the state set before it, which it then replaces with its own.
  const EXECUTION_STATE awake =
      SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
  EXPECT_EQ(awake & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED),
            static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
  session->KeepAwake(false);
  const EXECUTION_STATE after = SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_EQ(after & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED), 0u);
}

TEST(Win32Shell, LocalApplicationDataFolderAndTheDataFolderAtTheRoot) {
  const auto platform = CreateWin32Platform(GetModuleHandleW(nullptr));
  const UString folder = platform->LocalAppDataPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'\\');
  EXPECT_TRUE(fs::is_directory(fs::path(folder)));
  EXPECT_EQ(platform->ExecutablePath().extension(), ".exe");

  // When the shell gives nothing, the data folder is the one at the root of the current drive.
  const Win32RegionalSettings regional(u"en-US", 1252);
  HeadlessPlatform headless(regional, nullptr);
  headless.SetLocalAppDataPath(u"");
  KeloProgram program(headless, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  EXPECT_EQ(program.form()->DataDir(), u"\\KELO\\");
}

}  // namespace
}  // namespace kelo
