#include "course/StepMachine.h"

#include <cmath>
#include <cstdlib>
#include <string>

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

void Load(const CourseRow& row, CourseState& state, CourseHost& host) {
  if (row.step_before_load) {
    MoveStep(state, 1);
    host.LoadScene(row.package);
  } else {
    host.LoadScene(row.package);
    MoveStep(state, 1);
  }
}
}  // namespace

UString RestMessage(double remaining_days) {
  const auto ms = std::llabs(std::llround(remaining_days * kMsPerDay)) % kMsPerDay;
  return u"С окончания прошлой процедуры не прошло 17 часов! Осталось: " + Decimal(ms / 3600000) + u"ч. " +
         Decimal(ms / 60000 % 60) + u"м. " + Decimal(ms % 60000 / 1000) + u"сек.";
}

bool RestGateCheck(CourseState& state, CourseHost& host) {
  const double last = state.LastRunEnd;
  const double deadline = last > 0 ? (last * 24 + kRestHours) / 24 : (last * 24 - kRestHours) / 24;
  const double remaining = deadline - host.Now();
  // The clock and the stored date-time have millisecond resolution: a remainder that rounds to no
  // millisecond at all is the deadline itself, which passes.
  if (std::llround(remaining * kMsPerDay) <= 0) return true;
  host.ShowInformation(RestMessage(remaining));
  state.SkipProgressSave = true;
  return false;
}

void NextBtn(CourseState& state, CourseHost& host) {
  const CourseRow* row = FindCourseRow(state.CourseStep);
  if (!row) return;
  switch (row->kind) {
    case RowKind::PlainScene:
      Load(*row, state, host);
      break;
    case RowKind::MiniProcedure:
      Load(*row, state, host);
      host.SetTimerInterval(CourseTimer::Wait, kMiniProcedureMs);
      host.EnableTimer(CourseTimer::Text);
      host.EnableTimer(CourseTimer::Wait);
      break;
    case RowKind::Pause:
      Load(*row, state, host);
      state.PauseLength = row->pause_seconds;
      state.PauseElapsed = 0;
      host.EnableTimer(CourseTimer::Pause);
      break;
    case RowKind::ProcedureClose:
      MoveStep(state, 2);
      host.CloseProgram();
      break;
    case RowKind::ReIssue:
      MoveStep(state, 1);
      NextBtn(state, host);
      break;
    case RowKind::RestGate:
      if (RestGateCheck(state, host)) {
        Load(*row, state, host);
      } else {
        MoveStep(state, -3);
        NextBtn(state, host);
      }
      break;
    case RowKind::CourseClose:
      host.CloseProgram();
      break;
  }
}

void PrevBtn(CourseState& state, CourseHost& host) {
  if (state.CourseStep == 1 || state.CourseStep == 2) return;
  MoveStep(state, -2);
  NextBtn(state, host);
}

}  // namespace kelo
