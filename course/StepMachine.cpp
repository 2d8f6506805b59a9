#include "course/StepMachine.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "course/Progress.h"
#include "course/Schedule.h"

namespace kelo {

namespace {
constexpr int64_t kMsPerDay = 86400000;
constexpr double kRestHours = 17;

UString Decimal(int64_t n) { return FromUtf8(std::to_string(n)); }

// Moves the step by delta. A hand-edited progress file may hold any 32-bit step, and a scene command can
// arrive while a load runs: the step wraps round as a 32-bit register does, and a step with no row then
// does nothing.
void MoveStep(CourseState& state, int32_t delta) {
  state.CourseStep =
      static_cast<int32_t>(static_cast<uint32_t>(state.CourseStep) + static_cast<uint32_t>(delta));
}

void Load(const CourseRow& row, CourseState& state, const CoursePorts& ports) {
  if (row.step_before_load) {
    MoveStep(state, 1);
    ports.scenes.LoadScene(row.package);
  } else {
    ports.scenes.LoadScene(row.package);
    MoveStep(state, 1);
  }
}

// The program's own close: permitted, then asked of the main window.
void CloseProgram(CourseState& state, const CoursePorts& ports) {
  state.ClosePermitted = true;
  ports.window.Close();
}
}  // namespace

UString RestMessage(double remaining_days) {
  const auto ms = std::llabs(std::llround(remaining_days * kMsPerDay));
  return u"С окончания прошлой процедуры не прошло 17 часов! Осталось: " + Decimal(ms / 3600000) + u"ч. " +
         Decimal(ms / 60000 % 60) + u"м. " + Decimal(ms % 60000 / 1000) + u"сек.";
}

bool RestGateCheck(CourseState& state, const CoursePorts& ports) {
  const DateTime now = ports.clock.Now();
  if (BeyondClockSlack(state.LastRunEnd, now)) state.LastRunEnd = now;
  const double last = state.LastRunEnd;
  const double deadline = last > 0 ? (last * 24 + kRestHours) / 24 : (last * 24 - kRestHours) / 24;
  const double remaining = deadline - now;
  // The clock and the stored date-time have millisecond resolution: a remainder that rounds to no
  // millisecond at all is the deadline itself, which passes.
  if (std::llround(remaining * kMsPerDay) <= 0) return true;
  // Refused from here on: the message is shown in a state that says so (the sitting is over).
  state.SkipProgressSave = true;
  ports.dialogs.ShowInformation(RestMessage(remaining));
  return false;
}

void NextBtn(CourseState& state, const CoursePorts& ports) {
  const CourseRow* row = FindCourseRow(state.CourseStep);
  if (!row) return;
  switch (row->kind) {
    case RowKind::PlainScene:
      Load(*row, state, ports);
      break;
    case RowKind::MiniProcedure:
      Load(*row, state, ports);
      ports.timers.wait.SetInterval(kMiniProcedureMs);
      ports.timers.text.SetEnabled(true);
      ports.timers.wait.SetEnabled(true);
      break;
    case RowKind::Pause:
      Load(*row, state, ports);
      state.PauseLength = row->pause_seconds;
      state.PauseElapsed = 0;
      ports.timers.pause.SetEnabled(true);
      break;
    case RowKind::ProcedureClose:
      MoveStep(state, 2);
      CloseProgram(state, ports);
      break;
    case RowKind::ReIssue:
      MoveStep(state, 1);
      NextBtn(state, ports);
      break;
    case RowKind::RestGate:
      if (RestGateCheck(state, ports)) {
        Load(*row, state, ports);
      } else {
        MoveStep(state, -3);
        NextBtn(state, ports);
      }
      break;
    case RowKind::CourseClose:
      CloseProgram(state, ports);
      break;
  }
}

void PrevBtn(CourseState& state, const CoursePorts& ports) {
  if (state.CourseStep == 1 || state.CourseStep == 2) return;
  MoveStep(state, -2);
  NextBtn(state, ports);
}

}  // namespace kelo
