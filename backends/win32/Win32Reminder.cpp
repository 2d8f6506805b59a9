/*
 * Asks the reminder's question, leaves the mark that turns reminders off, and makes or removes the
 * user's reminder task through schtasks.exe. SetWindowsReminder either deletes the task by name or
 * builds its XML with ReminderTaskXml, writes it to a temporary UTF-16 file and has schtasks.exe
 * create the task from that file. StopReminding writes the mark and then calls
 * SetWindowsReminder(nullopt). RunSchtasks turns its arguments into one command line with
 * CommandLineOf and QuoteArgument, sends the child's standard streams to NUL and waits at most
 * kSchtasksTimeoutMs.
 */
#include "backends/win32/Win32Reminder.h"

#include <windows.h>
// After windows.h.
#include <commctrl.h>
#include <shlobj.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "course/Reminder.h"
#include "framework/Text.h"

namespace kelo {

namespace {

// How long schtasks.exe may take; the program is closing meanwhile.
constexpr DWORD kSchtasksTimeoutMs = 30000;

// Only the five XML special characters are replaced; every other character is copied unchanged, so
// "a&b" becomes "a&amp;b".
std::wstring XmlEscaped(std::wstring_view text) {
  std::wstring out;
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Each byte becomes one wide character of the same value, which leaves ASCII text as it is.
std::wstring Widened(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH] = {};
  // A return of 0 means failure, and one of MAX_PATH or more means the buffer was too small. Both
  // give an empty string, and RunSchtasks then returns -1.
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

std::wstring ProgramPath() {
  std::wstring buffer(32768, L'\0');
  // When the path is cut short, the return equals the buffer's size, so the resize empties the
  // string. A failure returns 0 and also gives an empty string.
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n < buffer.size() ? n : 0);
  return buffer;
}

// Runs the system's schtasks.exe with `arguments`, its output discarded. Returns its exit code, or -1 when
// it could not be run or did not end in time.
long RunSchtasks(const std::vector<std::wstring>& arguments) {
  const std::wstring folder = SystemFolder();
  if (folder.empty()) return -1;
  const std::wstring program = folder + L"\\schtasks.exe";
  std::vector<std::wstring> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::wstring command_line = CommandLineOf(words);
  // The NUL handle must be inheritable so the child can use it as its standard streams. Handles
  // are inherited only when NUL opened; otherwise the child starts without redirected streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (nul != INVALID_HANDLE_VALUE) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  }
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, nul != INVALID_HANDLE_VALUE,
                     CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // The child holds its own inherited copy, so this process's copy can be closed at once.
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return -1;
  long code = -1;
  // On a timeout the process is killed and `code` stays -1. Both handles are closed in either
  // case.
  if (WaitForSingleObject(process.hProcess, kSchtasksTimeoutMs) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (GetExitCodeProcess(process.hProcess, &exit_code)) code = static_cast<long>(exit_code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

constexpr wchar_t kQuestionTitle[] = L"KELO";
constexpr wchar_t kQuestionHeading[] = L"Можно продолжить курс KELO";
constexpr wchar_t kQuestionText[] = L"17 часов отдыха прошли: следующая процедура курса ждёт вас.";
// Where the system has no task dialog: the question with Yes and No.
constexpr wchar_t kQuestionFallback[] =
    L"Можно продолжить курс KELO\n\n17 часов отдыха прошли: следующая процедура курса ждёт вас. Начать "
    L"сейчас?";

HRESULT CALLBACK OnQuestionEvent(HWND dialog, UINT event, WPARAM, LPARAM, LONG_PTR) {
  // Started by the Task Scheduler, the question comes to the front of the other windows.
  if (event == TDN_CREATED) SetForegroundWindow(dialog);
  return S_OK;
}

}  // namespace

ReminderAnswer AskAtReminder() {
  // The labels live in `labels` for the whole call, because TASKDIALOG_BUTTON holds only a pointer
  // to a terminated string, which a wstring_view need not give.
  TASKDIALOG_BUTTON buttons[std::size(kReminderButtons)] = {};
  std::wstring labels[std::size(kReminderButtons)];
  for (size_t i = 0; i < std::size(kReminderButtons); ++i) {
    labels[i] = std::wstring(kReminderButtons[i].label);
    buttons[i] = {kReminderButtons[i].id, labels[i].c_str()};
  }
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // Cancellation lets Esc and the close box end the dialog. The id that comes back then matches no
  // button, so the loop below falls through to kNotNow.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = kQuestionTitle;
  config.pszMainIcon = TD_INFORMATION_ICON;
  config.pszMainInstruction = kQuestionHeading;
  config.pszContent = kQuestionText;
  config.cButtons = static_cast<UINT>(std::size(buttons));
  config.pButtons = buttons;
  config.nDefaultButton = kReminderButtons[0].id;
  config.pfCallback = OnQuestionEvent;
  int pressed = 0;
  // The fallback offers only Yes or No. Yes gives kStart and anything else gives kNotNow, so
  // reminders cannot be stopped from it.
  if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
    return MessageBoxW(nullptr, kQuestionFallback, kQuestionTitle,
                       MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDYES
               ? ReminderAnswer::kStart
               : ReminderAnswer::kNotNow;
  }
  for (const ReminderButton& b : kReminderButtons) {
    if (b.id == pressed) return b.answer;
  }
  return ReminderAnswer::kNotNow;
}

std::filesystem::path ReminderDataFolder() {
  wchar_t buffer[MAX_PATH] = {};
  // On failure the path is empty, which StopReminding treats as a mark that cannot be written.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE)) return {};
  return std::filesystem::path(buffer) / L"KELO";
}

std::string StopReminding(const std::filesystem::path& data_folder) {
  std::string problem;
  const std::wstring name(kReminderOffFileName.begin(), kReminderOffFileName.end());
  const std::filesystem::path mark = data_folder / name;
  // An empty file: only its being there counts.
  HANDLE file = data_folder.empty() ? INVALID_HANDLE_VALUE
                                    : CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const std::wstring& where = mark.native();
    problem = "the mark " +
              ToUtf8(UStringView(reinterpret_cast<const char16_t*>(where.data()), where.size())) +
              " cannot be written (error " + std::to_string(error) + ")";
    const std::wstring text =
        L"Напоминания не отключены: в папке данных курса не удалось создать файл " + name + L" (" +
        data_folder.wstring() +
        L").\n\nСледующее напоминание придёт после следующей процедуры; тогда можно снова выбрать «Больше не "
        L"напоминать».";
    MessageBoxW(nullptr, text.c_str(), kQuestionTitle, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
  } else {
    CloseHandle(file);
  }
  // The task is removed whether or not the mark was written. Both problems are joined with "; ".
  const std::string removed = SetWindowsReminder(std::nullopt);
  if (!removed.empty()) problem += (problem.empty() ? "" : "; ") + removed;
  return problem;
}

std::wstring ReminderTaskName() { return Widened(KELO_APP_ID) + L".Reminder"; }

std::wstring ReminderTaskXml(const CivilDateTime& due, const std::wstring& program) {
  wchar_t at[32] = {};
  // The date is 19 characters, which fits in 32. It carries no time zone, so the Task Scheduler
  // reads it as local time.
  std::swprintf(at, 32, L"%04d-%02d-%02dT%02d:%02d:%02d", due.year, due.month, due.day, due.hour, due.minute,
                due.second);
  // The declared UTF-16 encoding matches the wide characters and byte-order mark that
  // SetWindowsReminder writes. InteractiveToken runs the task only in the user's logged-on
  // session, and PT0S sets no time limit on the run.
  return std::wstring(
             L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
             L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
             L"  <RegistrationInfo><Description>") +
         XmlEscaped(L"KELO: можно продолжить курс") +
         L"</Description></RegistrationInfo>\r\n"
         L"  <Triggers><TimeTrigger><StartBoundary>" +
         at +
         L"</StartBoundary><Enabled>true</Enabled></TimeTrigger></Triggers>\r\n"
         L"  <Principals><Principal id=\"Author\"><LogonType>InteractiveToken</LogonType>"
         L"<RunLevel>LeastPrivilege</RunLevel></Principal></Principals>\r\n"
         L"  <Settings><StartWhenAvailable>true</StartWhenAvailable>"
         L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
         L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
         L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Enabled>true</Enabled></Settings>\r\n"
         L"  <Actions Context=\"Author\"><Exec><Command>" +
         XmlEscaped(program) + L"</Command><Arguments>" + XmlEscaped(kRemindOption) +
         L"</Arguments></Exec></Actions>\r\n"
         L"</Task>\r\n";
}

// The rules of CommandLineToArgvW: quotes around the argument; backslashes doubled before a quote and at
// the end, a quote escaped.
std::wstring QuoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // With n backslashes before a quote, 2n escape that many backslashes and one more escapes
      // the quote itself.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring CommandLineOf(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (const std::wstring& a : arguments) {
    // Arguments are separated by single spaces. The first one, the program's path, is quoted like
    // the rest.
    if (!out.empty()) out += L' ';
    out += QuoteArgument(a);
  }
  return out;
}

std::string SetWindowsReminder(std::optional<DateTime> due) {
  const std::wstring name = ReminderTaskName();
  if (!due) {
    // A task that is not there is no failure: removing it is all that is asked.
    RunSchtasks({L"/Delete", L"/TN", name, L"/F"});
    return {};
  }
  const std::wstring program = ProgramPath();
  if (program.empty()) return "the program's own path is not known";
  std::error_code ec;
  // The process id keeps the file names of two running programs apart. On failure the path is
  // unused, because `ec` is checked next.
  const std::filesystem::path file = std::filesystem::temp_directory_path(ec) /
                                     (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L".xml");
  if (ec) return "no folder for temporary files: " + ec.message();
  {
    const std::wstring xml = ReminderTaskXml(DecodeDateTime(*due), program);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The byte-order mark and the wide characters are written as raw bytes; wchar_t is 16 bits on
    // Windows, so the file is UTF-16 in the machine's byte order.
    const wchar_t bom = 0xFEFF;
    out.write(reinterpret_cast<const char*>(&bom), sizeof bom);
    out.write(reinterpret_cast<const char*>(xml.data()),
              static_cast<std::streamsize>(xml.size() * sizeof(wchar_t)));
    // Any failed write leaves the stream failed, and the partial file is removed.
    if (!out) {
      std::filesystem::remove(file, ec);
      return "the task's file cannot be written";
    }
  }
  const long code = RunSchtasks({L"/Create", L"/TN", name, L"/XML", file.wstring(), L"/F"});
  // The temporary file is removed whatever schtasks.exe returned, and an error in removing it is
  // ignored.
  std::filesystem::remove(file, ec);
  // A -1 from RunSchtasks, meaning not started or timed out, is reported here as exit code -1.
  if (code != 0) return "schtasks.exe did not make the task (exit code " + std::to_string(code) + ")";
  return {};
}

}  // namespace kelo
