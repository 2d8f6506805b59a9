// The ports through which the program reaches the desktop: the application, its window, timers, message
// boxes, the clock, the shell and the regional settings. A backend (GTK, headless, Win32) implements them;
// nothing above this layer includes a toolkit header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "framework/DateTime.h"
#include "framework/Log.h"
#include "framework/Ports.h"
#include "framework/Regional.h"
#include "framework/Text.h"

namespace kelo {

class DesktopSession;
class TShockwaveFlash;
struct FormLayout;
struct PlayerSettings;

enum class MessageBoxKind {
  Information,  // information icon, one OK button
  Plain,        // no icon, one OK button
  Error,        // error icon, one OK button
};

// A periodic timer of the backend. Started, it ticks every interval on the user-interface thread, also
// inside a nested message pump or an open modal box, until it is stopped.
class TimerPort {
 public:
  virtual ~TimerPort() = default;
  // Starts a full interval from now; a running timer is restarted.
  virtual void Start(unsigned interval_ms) = 0;
  virtual void Stop() = 0;
};

// What the backend's window tells the form.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // The user or the desktop asked the window to close (Alt+F4, the window manager, the taskbar).
  // The window stays unless the form decides otherwise.
  virtual void CloseRequested() = 0;
};

// The operating-system window behind a form.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Applies the stored properties before the window is first shown.
  virtual void ApplyLayout(const FormLayout& layout) = 0;
  virtual void SetStayOnTop(bool on) = 0;
  // Shows the window in the state its layout gives (maximised).
  virtual void Show() = 0;
  // The form has decided a close request: closes is false when the window stays.
  virtual void CloseDecided(bool closes) { (void)closes; }
};

// Time: the local clock (Clock::Now) and the high-resolution counter and timers below.
class Platform : public Clock {
 public:
  ~Platform() override = default;

  // Application.
  virtual void SetApplicationTitle(const UString& title) = 0;
  // Runs the message loop until Terminate is called.
  virtual void RunMessageLoop() = 0;
  virtual void Terminate() = 0;
  // Handles every pending event (due timer ticks, input, player events) and returns.
  virtual void ProcessMessages() = 0;
  virtual void MinimiseApplication() = 0;
  // A modal message box; returns when the user has dismissed it.
  virtual void ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) = 0;
  // A modal question with the buttons Yes and No, No the default (Enter answers No, and so does closing the
  // box where the system lets it be closed); true when the user answered Yes.
  virtual bool AskYesNo(const UString& caption, const UString& text) = 0;
  // A modal question whether to try a failed action again, with a button labelled `retry`, the default
  // (Enter answers it, and so does closing the box where the system lets it be closed), and one labelled
  // `give_up`; true for `retry`. A backend whose boxes cannot carry labels of their own shows its system's
  // Retry and Cancel in their place. Once the process has been asked to end (see SetEndRequestHandler) it
  // answers `give_up`.
  virtual bool AskRetry(const UString& caption, const UString& text, const UString& retry,
                        const UString& give_up) = 0;
  // The process has been asked to end by the system (SIGTERM, SIGINT, SIGHUP or SIGQUIT, where there are
  // such signals): `handler` runs once, on the user-interface thread, from the message loop or any nested
  // one, and nothing else of the program runs inside the signal itself. Then the backend closes every box
  // that is open, and opens none from then on, so that the program's handlers return and the message loop
  // ends once the handler has terminated it. A backend without such signals never calls it.
  virtual void SetEndRequestHandler(std::function<void()> handler) { (void)handler; }
  // Where failure causes go: stderr, unless the backend keeps them itself.
  virtual LogPort& Log() { return StderrLog(); }

  // Time.
  // A high-resolution counter; only its change over time matters.
  virtual uint64_t HighResolutionCounter() = 0;
  // name identifies the timer in traces ("TextTimer").
  virtual std::unique_ptr<TimerPort> CreateTimer(std::string_view name, std::function<void()> on_tick) = 0;

  // Shell and system.
  // The local application data folder without a trailing separator, or empty when it cannot be had.
  virtual UString LocalAppDataPath() = 0;
  virtual void OpenUrl(const UString& url) = 0;
  virtual std::filesystem::path ExecutablePath() = 0;
  virtual const RegionalSettings& Regional() = 0;
  // The desktop session's services (framework/DesktopSession.h); nullptr when the backend has none.
  virtual DesktopSession* Session() { return nullptr; }

  // Windows and the player. Both throw kelo::Error when they cannot be created.
  virtual std::unique_ptr<WindowPort> CreateWindow(WindowEvents& events) = 0;
  virtual std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort& parent,
                                                        const PlayerSettings& settings) = 0;
};

// The separator between the folders of a path on this platform.
#ifdef _WIN32
inline constexpr char16_t kPathDelimiter = u'\\';
#else
inline constexpr char16_t kPathDelimiter = u'/';
#endif

}  // namespace kelo
