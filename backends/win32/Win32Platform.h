// The Win32 backend: the message loop, the main window (borderless, maximised, stay-on-top), timers on
// SetTimer, message boxes, the clock and the performance counter, the shell, the user's regional
// settings, and the player in the main window: the WebView2 runtime's when it is installed, else the Flash
// ActiveX control's when that is registered. COM is initialised (OleInitialize,
// single-threaded apartment) for the thread that creates the platform.
#pragma once

#include <windows.h>
// The framework's ports have a CreateWindow of their own; the API's is CreateWindowExW.
#undef CreateWindow

#include <functional>
#include <memory>

#include "framework/Log.h"
#include "framework/Platform.h"

namespace kelo {

// The operating-system window behind a form, as the player host needs it.
class Win32Window : public WindowPort {
 public:
  virtual HWND Handle() const = 0;
  // Called with the new client size whenever it changes.
  virtual void SetResizeHandler(std::function<void(int width, int height)> handler) = 0;
  // The window that takes the keyboard focus when the main window gets it (the player's).
  virtual void SetFocusTarget(std::function<void()> give_focus) = 0;
  // The layout applied to the window; nullptr before ApplyLayout.
  virtual const FormLayout* Layout() const = 0;
  // The window's dots per inch (96 at 100 %): the program is per-monitor aware, so this is the DPI of the
  // monitor it is on, and its sizes are physical pixels.
  virtual int Dpi() const = 0;
};

// A hook of the message loop: true when the message was handled (an accelerator of the player).
using MessageFilter = std::function<bool(MSG& message)>;

class Win32Platform : public Platform {
 public:
  // Adds a filter that every message of the loops passes before it is dispatched; removed with the
  // returned id.
  virtual int AddMessageFilter(MessageFilter filter) = 0;
  virtual void RemoveMessageFilter(int id) = 0;
};

// One KELO at a time in the user's session: the first start holds a named mutex for as long as it runs; a
// second start finds it held, brings the running program's window to the front and ends.
class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // False when another KELO of this session holds the mutex.
  bool First() const { return first_; }
  // Shows the other KELO's main window (restored when minimised) and makes it the foreground window.
  static void BringRunningToFront();

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

// The log's file, in the folder KELO of the local application data folder.
inline constexpr char16_t kLogFileName[] = u"kelo.log";

// The log of the Windows program, which has no console: every cause goes to stderr and, with the local
// time, to the file <local_app_data>\KELO\kelo.log (a BoundedLogFile of 1 MiB; the folder is made when it
// is missing), which FilePath() names. With an empty `local_app_data`, stderr alone.
std::unique_ptr<LogPort> CreateWin32Log(const UString& local_app_data);

// The platform for this process. The program's icon is the resource kKeloIconResource.
std::unique_ptr<Win32Platform> CreateWin32Platform(HINSTANCE instance);

inline constexpr int kKeloIconResource = 1;

}  // namespace kelo
