// The narrow ports the course engine and the scene loader are written against: the clock, the modal
// message boxes and the message pump. The platform and the application object implement them; tests give
// small fakes. The regional settings (framework/Regional.h), the player (framework/ShockwaveFlash.h) and
// the log (framework/Log.h) are ports of their own.
#pragma once

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

// The local clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date-time.
  virtual DateTime Now() = 0;
};

// The program's modal message boxes; each returns once the user has answered it.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Information icon, one OK button, the caption "Information".
  virtual void ShowInformation(const UString& text) = 0;
  // The text alone, one OK button, the application title as caption.
  virtual void ShowPlain(const UString& text) = 0;
  // A question with the buttons Yes and No, the application title as caption; No is the default, so
  // Enter answers No, and so does closing the box where the system lets it be closed. True for Yes.
  virtual bool AskYesNo(const UString& text) = 0;
};

// Handles the events that are pending (due timer ticks, input, player events) and returns.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  virtual void ProcessMessages() = 0;
};

}  // namespace kelo
