/*
 * Turns the last saved close into a reminder time. DecideReminder counts the rest from that close,
 * or from now when the close lies too far ahead, and ReminderAfterClose uses it after a close
 * unless the course is over or reminders are off.
 */
#include "course/Reminder.h"

#include "course/Schedule.h"

namespace kelo {

ReminderDecision DecideReminder(DateTime saved, DateTime now) {
  if (!(saved > 0)) return {};
  const int64_t saved_ms = ToMilliseconds(saved);
  const int64_t now_ms = ToMilliseconds(now);
  const int64_t from = BeyondClockSlack(saved, now) ? now_ms : saved_ms;
  const int64_t due = from + kRestMs;
  if (now_ms >= due) return {ReminderAction::kRemindNow, 0};
  return {ReminderAction::kSchedule, FromMilliseconds(due)};
}

std::optional<DateTime> ReminderAfterClose(const CloseFacts& facts) {
  if (facts.course_over || facts.turned_off) return std::nullopt;
  // With no new save, the time read at start-up is used, so a rest that is still running keeps its
  // reminder; one already over gives kRemindNow and so none.
  const ReminderDecision d = DecideReminder(facts.saved.value_or(facts.earlier_save), facts.now);
  if (d.action != ReminderAction::kSchedule) return std::nullopt;
  return d.due;
}

bool CourseOverAt(const CourseState& state) {
  const CourseRow* row = FindCourseRow(state.CourseStep);
  return row && row->kind == RowKind::CourseClose;
}

}  // namespace kelo
