// The KELO program on Windows. Without arguments it plays the course. The options are read first, before
// the single-instance rule, so none of them reaches a running KELO (app/Entry.h):
//   --help, --version  the text goes to standard output when it is redirected (kelo.exe --version > file,
//                      or through a pipe); otherwise to the console of the program that started kelo.exe,
//                      when it has one (kelo.exe has none of its own: it is a windowed program, so cmd.exe
//                      does not wait for it and the text comes after the next prompt); otherwise, started
//                      from the desktop, in a message box. An unknown option: the same on standard error,
//                      exit code 2.
//   --self-test        the self-test (app/SelfTest.h): its lines go where --help's would, its report into
//                      kelo-self-test.txt beside kelo.log in %LOCALAPPDATA%\KELO\ (in %TEMP% when that folder
//                      is not there: the self-test never makes the data folder), and the report is shown in
//                      a box at the end.
//   --remind           started by the reminder's task in the Task Scheduler when the rest after a procedure
//                      is over, it first asks whether to go on with the course now: «Запустить KELO» starts
//                      it, «Больше не напоминать» turns the reminders off, and closing the question leaves
//                      it.
#include "backends/win32/Win32Platform.h"
// After the platform's header, which has windows.h.
#include <mmsystem.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/Entry.h"
#include "app/SelfTest.h"
#include "backends/win32/Win32Reminder.h"
#include "framework/Log.h"
#include "framework/win32/Win32Util.h"
#include "player/VersionInfo.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Arguments() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!words) return args;
  for (int i = 1; i < count; ++i) args.push_back(kelo::ToUtf8(kelo::win32::FromWide(words[i])));
  LocalFree(words);
  return args;
}

fs::path RunningExecutable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

// Where the program's text goes: a redirected standard stream, the parent's console, or nowhere (then the
// caller shows it in a box).
class TextOutput {
 public:
  explicit TextOutput(DWORD stream) {
    handle_ = GetStdHandle(stream);
    const DWORD type = handle_ && handle_ != INVALID_HANDLE_VALUE ? GetFileType(handle_) : FILE_TYPE_UNKNOWN;
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return;  // redirected: UTF-8 bytes
    handle_ = nullptr;
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
    // ERROR_ACCESS_DENIED: attached already. The console takes UTF-16 text whatever its code page.
    console_ = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console_ == INVALID_HANDLE_VALUE) console_ = nullptr;
  }
  ~TextOutput() {
    if (console_) CloseHandle(console_);
  }
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  bool available() const { return handle_ || console_; }
  void Write(const std::string& utf8) {
    DWORD written = 0;
    if (handle_) {
      WriteFile(handle_, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    } else if (console_) {
      // The console's own line ends.
      std::wstring text;
      for (const char16_t c : kelo::FromUtf8(utf8)) {
        if (c == u'\n') text += L'\r';
        text += static_cast<wchar_t>(c);
      }
      WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  }

 private:
  HANDLE handle_ = nullptr;
  HANDLE console_ = nullptr;
};

// Shows `utf8` where the stream's text goes, or in a box when it goes nowhere.
void Tell(DWORD stream, const std::string& utf8, UINT icon) {
  TextOutput out(stream);
  if (out.available()) {
    out.Write(utf8);
    return;
  }
  MessageBoxW(nullptr, kelo::win32::Wide(kelo::FromUtf8(utf8)), L"KELO", MB_OK | icon);
}

std::string Heading() {
  std::string version = kelo::VersionText(kelo::ProductVersionOf(RunningExecutable()), KELO_BUILD_ID);
  version.pop_back();  // its line end
  return version + ": самопроверка";
}

int SelfTestMain(HINSTANCE instance) {
  TextOutput out(STD_OUTPUT_HANDLE);
  std::unique_ptr<kelo::Win32Platform> platform;
  try {
    platform = kelo::CreateWin32Platform(instance);
  } catch (const std::exception& e) {
    Tell(STD_OUTPUT_HANDLE, Heading() + "\n[FAIL] window    0.000 с  окно не открыто: " + e.what() + "\n",
         MB_ICONERROR);
    return 1;
  }
  kelo::SelfTestOptions options;
  options.course_dir = platform->ExecutablePath().parent_path() / KELO_SELFTEST_RELATIVE;
  // Beside kelo.log, in the data folder when there is one; the self-test does not make it.
  std::error_code ec;
  fs::path folder = fs::path(kelo::win32::Wide(platform->LocalAppDataPath())) / L"KELO";
  if (platform->LocalAppDataPath().empty() || !fs::is_directory(folder, ec))
    folder = fs::temp_directory_path(ec);
  options.report_path = folder / kelo::kSelfTestReportName;
  options.heading = Heading();
  if (waveOutGetNumDevs() == 0) options.no_sound = "нет устройства вывода звука";
  if (out.available()) options.print = [&out](const std::string& line) { out.Write(line + "\n"); };
  options.show_report_box = true;
  kelo::SelfTest test(*platform, std::move(options));
  return test.Run();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::vector<std::string> words = Arguments();
  const std::vector<std::string_view> args(words.begin(), words.end());
  const kelo::EntryOptions entry = kelo::ReadEntryOptions(args, /*remind_option=*/true);
  if (entry.mode == kelo::EntryMode::Help) {
    Tell(STD_OUTPUT_HANDLE, kelo::UsageText(true), MB_ICONINFORMATION);
    return 0;
  }
  if (entry.mode == kelo::EntryMode::Version) {
    Tell(STD_OUTPUT_HANDLE, kelo::VersionText(kelo::ProductVersionOf(RunningExecutable()), KELO_BUILD_ID),
         MB_ICONINFORMATION);
    return 0;
  }
  if (entry.mode == kelo::EntryMode::Unknown) {
    Tell(STD_ERROR_HANDLE, kelo::UnknownOptionText(entry, true), MB_ICONERROR);
    return kelo::kUsageExitCode;
  }
  if (entry.mode == kelo::EntryMode::SelfTest) {
    try {
      return SelfTestMain(instance);
    } catch (const std::exception& e) {
      Tell(STD_OUTPUT_HANDLE, Heading() + "\nсамопроверка прервана: " + e.what() + "\n", MB_ICONERROR);
      return 1;
    }
  }
  // The course: the exit code is 0 in every case, a failed start-up included.
  try {
    if (entry.mode == kelo::EntryMode::Remind) {
      switch (kelo::AskAtReminder()) {
        case kelo::ReminderAnswer::kStart:
          break;
        case kelo::ReminderAnswer::kStopReminding: {
          const std::string problem = kelo::StopReminding(kelo::ReminderDataFolder());
          if (!problem.empty()) kelo::WriteLogToStderr("reminder: " + problem);
          return 0;
        }
        case kelo::ReminderAnswer::kNotNow:
          return 0;
      }
    }
    const kelo::SingleInstance instanceLock;
    if (!instanceLock.First()) {
      kelo::SingleInstance::BringRunningToFront();
      return 0;
    }
    auto platform = kelo::CreateWin32Platform(instance);
    kelo::RunKelo(*platform);
  } catch (...) {
  }
  return 0;
}
