// The KELO program on Windows. Started with --remind (by the reminder's task in the Task Scheduler, when
// the rest after a procedure is over), it first asks whether to go on with the course now.
#include "backends/win32/Win32Platform.h"
// After the platform's header, which has windows.h.
#include <shellapi.h>

#include <string_view>

#include "app/Entry.h"
#include "backends/win32/Win32Reminder.h"

namespace {

constexpr wchar_t kRemindText[] =
    L"Можно продолжить курс KELO\n\n17 часов отдыха прошли: следующая процедура курса ждёт вас. Начать "
    L"сейчас?";

bool StartedToRemind() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!words) return false;
  bool remind = false;
  for (int i = 1; i < count; ++i) remind = remind || std::wstring_view(words[i]) == kelo::kRemindOption;
  LocalFree(words);
  return remind;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The exit code is 0 in every case, a failed start-up included.
  try {
    if (StartedToRemind() &&
        MessageBoxW(nullptr, kRemindText, L"KELO", MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND) != IDYES)
      return 0;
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
