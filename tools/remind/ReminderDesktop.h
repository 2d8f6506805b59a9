// The course's reminder on the user's desktop session: a systemd user timer where the user's systemd
// manager answers on the session bus, otherwise an XDG autostart entry with the reminder program waiting
// in the running session. Used by the program at a close and by the reminder program itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/remind/ReminderFiles.h"

namespace kelo {

enum class ReminderWay {
  kNone,      // removed, or nothing could be set
  kTimer,     // a systemd user timer
  kAutostart  // an autostart entry (and the reminder program started in this session)
};

struct ReminderOutcome {
  ReminderWay way = ReminderWay::kNone;
  // Empty when all went well; otherwise what failed, in English, for the program's error stream.
  std::string problem;
};

// Replaces the reminder with one due at `due_utc_seconds` (seconds since 1970 UTC), or removes it with
// nullopt. Every earlier file of the reminder goes first, whichever way it was set. Never throws.
ReminderOutcome SetDesktopReminder(const ReminderPlace& place, std::optional<int64_t> due_utc_seconds);

}  // namespace kelo
