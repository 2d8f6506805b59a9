// The course state that lasts for one run of the program. The main window owns the one instance.
#pragma once

#include <cstdint>

#include "framework/DateTime.h"

namespace kelo {

struct CourseState {
  // The schedule row that the next NextBtn runs; 1 at first start.
  int32_t CourseStep = 1;
  // Local date-time of the last saved close; 0 when there is none.
  DateTime LastRunEnd = 0;
  // Set once the program itself asks to close; never set back.
  bool ClosePermitted = false;
  // Set when the close must not write the progress file; never set back.
  bool SkipProgressSave = false;
  // Length and elapsed seconds of the current pause.
  int32_t PauseLength = 0;
  int32_t PauseElapsed = 0;
};

}  // namespace kelo
