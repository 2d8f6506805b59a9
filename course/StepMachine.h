// The course step machine: NextBtn runs the schedule row of the current step, PrevBtn goes back one scene,
// and RestGateCheck keeps 17 hours between two procedures.
#pragma once

#include "course/CourseState.h"
#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

enum class CourseTimer { Text, Wait, Pause };

// What the rows need from the main window.
class CourseHost {
 public:
  virtual ~CourseHost() = default;
  // Loads a scene package with its own key. Failures are shown to the user, not returned.
  virtual void LoadScene(UStringView package) = 0;
  virtual void SetTimerInterval(CourseTimer timer, unsigned interval_ms) = 0;
  virtual void EnableTimer(CourseTimer timer) = 0;
  // The program's own close: permits it, then asks the main window to close.
  virtual void CloseProgram() = 0;
  // A modal information box with one OK button.
  virtual void ShowInformation(const UString& text) = 0;
  virtual DateTime Now() = 0;
};

// Runs the row of state.CourseStep; a step with no row does nothing.
void NextBtn(CourseState& state, CourseHost& host);
// Moves the step back by two and runs NextBtn. At steps 1 and 2 the scene on screen is the start scene or
// the first scene of the course, which has nothing before it in the schedule: the command is ignored there
// so that the run never lands on a step with no row.
void PrevBtn(CourseState& state, CourseHost& host);
// True when 17 hours have passed since state.LastRunEnd. Otherwise shows how long the rest still lasts,
// sets SkipProgressSave and returns false.
bool RestGateCheck(CourseState& state, CourseHost& host);
// The rest message for a remaining time in days.
UString RestMessage(double remaining_days);

}  // namespace kelo
