// What the program asks of the user's desktop session beyond its window: the screen kept awake while a
// sitting runs, and the reminder of the next sitting. A backend that has neither keeps the defaults,
// which do nothing.
#pragma once

#include <optional>

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  // While on, the desktop is asked not to blank or lock the screen nor to suspend for being idle. Called
  // on every change; the request also ends with the process.
  virtual void KeepAwake(bool on) { (void)on; }
  // Replaces the reminder that the course can go on: shown at `due` (local date-time), or, with nullopt,
  // none at all. `data_dir` is the course's data folder (ending with the separator), which the reminder
  // reads again when it is due. Failures are the backend's to report; the program goes on.
  virtual void SetReminder(std::optional<DateTime> due, const UString& data_dir) {
    (void)due;
    (void)data_dir;
  }
};

}  // namespace kelo
