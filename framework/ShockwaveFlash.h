// The Flash player as the program uses it: a write-only movie path, SetVariable, and the FSCommand event.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/Text.h"

namespace kelo {

// A page of the program's own that the player shows in place of a scene while it has none to show: what
// happened, what to do and how to leave, or, at start-up, a quiet sign of life until the first scene.
struct PlayerNotice {
  UString heading;            // what happened, one sentence; empty for the start-up look
  UString details;            // plain text (line breaks kept): the file and folder, what to do
  bool loading = false;       // the start-up look: the window's colour, the program's name, "загрузка…"
  bool close_button = false;  // a visible "Закрыть" button that raises the close-request event
};

// Thrown by a platform's CreatePlayer when it has no player to offer. `reason` tells the user, in the
// program's language, what is missing and how to get it; the program shows it after its own message that
// no player is installed.
class PlayerUnavailable : public Error {
 public:
  PlayerUnavailable(const std::string& what, UString reason) : Error(what), reason_(std::move(reason)) {}
  const UString& reason() const { return reason_; }

 private:
  UString reason_;
};

class TShockwaveFlash {
 public:
  using FSCommandHandler = std::function<void(const UString& command, const UString& args)>;
  // What a web player reports besides fscommands, for tests, measurements and the self-test: "ready",
  // "bridge", "shown", "error", "navigation-refused", "url-opened", "restarted", "gone", "notice", "hint";
  // about a movie being set: "refused" (not played), "unchanged" (played without SetVariable),
  // "tolerated" (a fault the emulator plays around); detail is free text (a movie's id for "bridge" and
  // "shown"). Raised on the user-interface thread, never inside a call of the browser engine.
  using PageEventHandler = std::function<void(std::string_view event, std::string_view detail)>;

  virtual ~TShockwaveFlash() = default;

  // The Movie property. A path that names no file (the data folder) empties the player and lets go of the
  // previous movie file; a file path reads that file now and plays it from its start, also when the path
  // is the same as before. A file that cannot be read or played leaves the player empty and raises the
  // refused event.
  virtual void SetMovie(const UString& path) = 0;
  // Sets a variable of the running movie. With no movie, or one that cannot take variables, the value is
  // dropped silently, and so it is after the gone event; a call the player fails throws kelo::Error.
  virtual void SetVariable(const UString& name, const UString& value) = 0;
  // Makes the player fill its window's client area and follow its size.
  virtual void AlignToClient() = 0;
  // Shows `notice` instead of a scene until the next SetMovie with a file. A player that cannot show pages
  // of its own ignores it (the program's message boxes have said what happened).
  virtual void ShowNotice(const PlayerNotice& notice) { (void)notice; }
  // Shows a short note over the scene for a few seconds, read out by screen readers; the scene plays on.
  // A player that cannot show one ignores it.
  virtual void ShowHint(const UString& text) { (void)text; }
  // Gives the player the keyboard: the movie takes key presses and shows its focus frame.
  virtual void TakeFocus() {}
  // Ends the page's renderer process as a crash would, to see the player come back; true when it was
  // ended, false when this player cannot do that.
  virtual bool CrashRendererForTest() { return false; }

  // Raised on the user-interface thread for every fscommand of the movie.
  void SetFSCommandHandler(FSCommandHandler handler) { on_fscommand_ = std::move(handler); }
  // Raised on the user-interface thread when the movie last set cannot be played (not a movie, malformed),
  // so the program knows that no scene is on screen.
  void SetMovieRefusedHandler(std::function<void()> handler) { on_refused_ = std::move(handler); }
  // Raised once, from the message loop, when the player has stopped working for good (its runtime did not
  // start, or keeps failing): nothing is on screen from then on, no command comes any more, and SetMovie
  // and SetVariable do nothing. The problem is a sentence for the user.
  void SetGoneHandler(std::function<void(const UString& problem)> handler) { on_gone_ = std::move(handler); }
  // Raised on the user-interface thread when the user presses the notice's "Закрыть" button.
  void SetCloseRequestHandler(std::function<void()> handler) { on_close_request_ = std::move(handler); }
  // A player without a page reports nothing.
  void SetPageEventHandler(PageEventHandler handler) { on_page_event_ = std::move(handler); }

 protected:
  void RaiseFSCommand(const UString& command, const UString& args) {
    if (on_fscommand_) on_fscommand_(command, args);
  }
  void RaiseMovieRefused() {
    if (on_refused_) on_refused_();
  }
  void RaiseGone(const UString& problem) {
    if (on_gone_) on_gone_(problem);
  }
  void RaiseCloseRequest() {
    if (on_close_request_) on_close_request_();
  }
  void ReportPageEvent(std::string_view event, std::string_view detail = {}) {
    if (on_page_event_) on_page_event_(event, detail);
  }

 private:
  FSCommandHandler on_fscommand_;
  std::function<void()> on_refused_;
  std::function<void(const UString& problem)> on_gone_;
  std::function<void()> on_close_request_;
  PageEventHandler on_page_event_;
};

}  // namespace kelo
