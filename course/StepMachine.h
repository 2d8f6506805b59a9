// The course step machine: NextBtn runs the schedule row of the current step, PrevBtn goes back one scene,
// and RestGateCheck keeps 17 hours between two procedures.
#pragma once

#include "course/CourseState.h"
#include "framework/DateTime.h"
#include "framework/Forms.h"
#include "framework/Ports.h"
#include "framework/Text.h"

namespace kelo {

// The scenes as the rows use them.
class SceneStage {
 public:
  virtual ~SceneStage() = default;
  // Loads a scene package with its own key. Failures are shown to the user, not returned.
  virtual void LoadScene(UStringView package) = 0;
};

// The main window's three course timers (the timed phases' ticks are the window's handlers).
struct CourseTimers {
  TTimer& text;
  TTimer& wait;
  TTimer& pause;
};

// What the rows reach: the clock and the information box of the rest gate, the scenes, the timers, and
// the main window, which the program's own close asks to close.
struct CoursePorts {
  Clock& clock;
  Dialogs& dialogs;
  SceneStage& scenes;
  CourseTimers timers;
  TForm& window;
};

// Runs the row of state.CourseStep; a step with no row does nothing.
void NextBtn(CourseState& state, const CoursePorts& ports);
// Moves the step back by two and runs NextBtn. At steps 1 and 2 the scene on screen is the start scene or
// the first scene of the course, which has nothing before it in the schedule: the command is ignored there
// so that the run never lands on a step with no row.
void PrevBtn(CourseState& state, const CoursePorts& ports);
// True when 17 hours have passed since state.LastRunEnd. Otherwise shows how long the rest still lasts,
// sets SkipProgressSave and returns false. A LastRunEnd ahead of the clock beyond kClockSlackMs
// (course/Progress.h) is taken as now: the rest counts from now, never from a moment ahead.
bool RestGateCheck(CourseState& state, const CoursePorts& ports);
// The rest message for a remaining time in days: whole hours (also beyond a day), minutes, seconds.
UString RestMessage(double remaining_days);

}  // namespace kelo
