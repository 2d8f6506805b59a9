// The reminder of the next sitting on Windows: a task of the current user's in the Task Scheduler, named
// after the application id, that starts the program with --remind at the end of the rest, or at the next
// chance when the machine was off or asleep then (StartWhenAvailable). The task is made, replaced and
// removed with the system's own schtasks.exe, given the task as an XML file (dates in the ISO form, so no
// locale's date format is involved) and its arguments as one quoted command line: nothing passes through a
// shell. Its start asks whether to go on now, or to stop the reminders, as the desktop notification does
// on Linux.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/DateTime.h"

namespace kelo {

// The option the task starts the program with: it asks first whether to go on with the course.
inline constexpr std::wstring_view kRemindOption = L"--remind";

// The answers to the reminder's question.
enum class ReminderAnswer {
  kStart,          // «Запустить KELO»: the program starts as usual
  kStopReminding,  // «Больше не напоминать»: no reminder from now on
  kNotNow,         // the question closed (Esc, the close box): nothing happens now
};
struct ReminderButton {
  int id;  // the dialog's button id
  std::wstring_view label;
  ReminderAnswer answer;
};
// The question's buttons, the default first.
inline constexpr ReminderButton kReminderButtons[] = {
    {100, L"Запустить KELO", ReminderAnswer::kStart},
    {101, L"Больше не напоминать", ReminderAnswer::kStopReminding},
};
// The question the task's start asks (a task dialog of the system's, in front of the other windows).
ReminderAnswer AskAtReminder();
// «Больше не напоминать»: leaves the mark kReminderOffFileName in the data folder, which every later
// close reads and so makes no task, and removes the task now. Returns what went wrong, in English for the
// error stream, or an empty string; a mark that cannot be written is also told to the user.
std::string StopReminding(const std::filesystem::path& data_folder);
// The program's data folder (%LOCALAPPDATA%\KELO), or an empty path when the system does not tell.
std::filesystem::path ReminderDataFolder();

// The task's name: the application id's reminder name.
std::wstring ReminderTaskName();
// The task in the Task Scheduler's XML: starts `program` with kRemindOption at `due` (local time).
std::wstring ReminderTaskXml(const CivilDateTime& due, const std::wstring& program);
// One argument as CommandLineToArgvW reads it back unchanged.
std::wstring QuoteArgument(std::wstring_view argument);
// A command line of quoted arguments.
std::wstring CommandLineOf(const std::vector<std::wstring>& arguments);

// Replaces the task with one due at `due` (local date-time), or removes it with nullopt. Returns what went
// wrong, in English for the error stream, or an empty string.
std::string SetWindowsReminder(std::optional<DateTime> due);

}  // namespace kelo
