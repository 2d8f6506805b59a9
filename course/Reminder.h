// The reminder of the course's next sitting: when the rest that follows a saved procedure close is over,
// the desktop tells the user that the course can go on. These rules are the program's; the desktop side
// (framework/DesktopSession.h) only carries them out.
#pragma once

#include <optional>
#include <string_view>

#include "course/CourseState.h"
#include "course/Progress.h"
#include "framework/DateTime.h"

namespace kelo {

// The rest that comes before each later procedure, as the rest gate counts it.
inline constexpr int64_t kRestMs = 17LL * 3600 * 1000;
// A file in the data folder: while it is there, no close leaves a reminder ("Больше не напоминать").
inline constexpr std::u16string_view kReminderOffFileName = u"KELO_no_reminder";

enum class ReminderAction {
  kNothing,    // no saved close to count from
  kRemindNow,  // the rest is over
  kSchedule,   // the rest is over at `due`
};

struct ReminderDecision {
  ReminderAction action = ReminderAction::kNothing;
  DateTime due = 0;  // local date-time, whole milliseconds; set when action is kSchedule
  bool operator==(const ReminderDecision&) const = default;
};

// The time rule. `saved` is the local date-time of the last saved close (LastRunEnd; 0 or below: none),
// `now` the current local date-time. Both are wall-clock times, as the rest gate compares them, so a
// daylight-saving change between the two moves the reminder with the gate; a saved time ahead of now
// beyond kClockSlackMs (course/Progress.h) counts from now, as the rest gate does.
ReminderDecision DecideReminder(DateTime saved, DateTime now);

// What a permitted close leaves behind.
struct CloseFacts {
  // The date-time the close has just written to the progress file; nullopt when it wrote nothing (Exit, a
  // refused rest gate, a failed save).
  std::optional<DateTime> saved;
  // The progress file's time as read at start-up (CourseState::LastRunEnd).
  DateTime earlier_save = 0;
  DateTime now = 0;
  // The close ends the course (its last row).
  bool course_over = false;
  // The user has asked for no more reminders (kReminderOffFileName is in the data folder).
  bool turned_off = false;
};
// The reminder after the close: its due time, or nullopt for none. A save replaces the reminder with the
// one of its own rest. A close that saves nothing keeps the reminder of the earlier save while that rest
// still runs (an Exit from a refused rest gate), and removes it otherwise.
std::optional<DateTime> ReminderAfterClose(const CloseFacts& facts);

// Whether the close the course is making is its last: the row of `state.CourseStep` ends the course.
bool CourseOverAt(const CourseState& state);

}  // namespace kelo
