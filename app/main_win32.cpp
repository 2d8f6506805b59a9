// The KELO program on Windows. Started with --remind (by the reminder's task in the Task Scheduler, when
// the rest after a procedure is over), it first asks whether to go on with the course now: «Запустить
// KELO» starts it, «Больше не напоминать» turns the reminders off, and closing the question leaves it.
#include "backends/win32/Win32Platform.h"
// After the platform's header, which has windows.h.
#include <shellapi.h>

#include <string>
#include <string_view>

#include "app/Entry.h"
#include "backends/win32/Win32Reminder.h"
#include "framework/Log.h"

namespace {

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
    if (StartedToRemind()) {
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
