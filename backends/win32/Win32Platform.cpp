#include "backends/win32/Win32Platform.h"

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <map>
#include <vector>

#include "backends/win32/FlashPlayer.h"
#include "backends/win32/WebView2Player.h"
#include "backends/win32/WebView2Runtime.h"
#include "backends/win32/Win32Reminder.h"
#include "backends/win32/WindowObject.h"
#include "framework/DesktopSession.h"
#include "framework/Layout.h"
#include "framework/Log.h"
#include "framework/RateLimit.h"
#include "framework/ShockwaveFlash.h"
#include "framework/win32/Regional.h"
#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {

using win32::FromWide;
using win32::Wide;

constexpr wchar_t kMainWindowClass[] = L"KELOMainWindow";
constexpr wchar_t kUtilityWindowClass[] = L"KELOUtilityWindow";
// Web addresses a movie opens go to the user's browser, at most this many a second.
constexpr size_t kMaxUrlsPerSecond = 3;
// Milliseconds the player's page may take to come up, when set: tests shorten the wait with it.
constexpr wchar_t kPlayerStartTimeoutVariable[] = L"KELO_PLAYER_START_TIMEOUT_MS";
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

// The DPI of a window's monitor (Windows 10 1607 and later; the system's DPI before that).
int WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi && hwnd) {
    if (const UINT dpi = get_dpi(hwnd)) return static_cast<int>(dpi);
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

bool IsWebAddress(const UString& url) {
  const size_t colon = url.find(u':');
  if (colon == UString::npos) return false;
  UString scheme = url.substr(0, colon);
  for (char16_t& c : scheme) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return scheme == u"http" || scheme == u"https";
}

struct BoxStyle {
  MessageBoxKind kind;
  UINT flags;
};
constexpr BoxStyle kBoxStyles[] = {
    {MessageBoxKind::Information, MB_OK | MB_ICONINFORMATION},
    {MessageBoxKind::Plain, MB_OK},
    {MessageBoxKind::Error, MB_OK | MB_ICONERROR},
};

// The log of a program without a console: stderr, for a run whose stderr was redirected, and the bounded
// file, for the user to find. The file's lines start with the local time.
class Win32Log final : public LogPort {
 public:
  explicit Win32Log(const UString& local_app_data) {
    if (local_app_data.empty()) return;
    folder_ = local_app_data + u"\\KELO";
    file_.emplace(folder_ + u"\\" + kLogFileName, BoundedLogFile::kDefaultLimit, "\r\n");
  }
  void Write(std::string_view cause) override {
    WriteLogToStderr(cause);
    if (!file_) return;
    // The data folder may not be there yet (a first start, before the course is installed).
    CreateDirectoryW(Wide(folder_), nullptr);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char time[32];
    wsprintfA(time, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
              t.wSecond, t.wMilliseconds);
    file_->Append(std::string(time) + std::string(kLogPrefix) + std::string(cause));
  }
  std::optional<std::filesystem::path> FilePath() const override {
    if (!file_) return std::nullopt;
    return std::filesystem::path(file_->path());
  }

 private:
  UString folder_;
  std::optional<BoundedLogFile> file_;
};

class Platform32;

// The desktop session on Windows: while a sitting runs, the system neither blanks the display nor sleeps
// for being idle (SetThreadExecutionState on the user-interface thread), and the main window refuses the
// screen saver and the monitor's power-saving. The reminder of the next sitting is a task of the user's in
// the Task Scheduler (Win32Reminder).
class Win32Session final : public DesktopSession {
 public:
  void SetReminder(std::optional<DateTime> due, const UString&) override {
    const std::string problem = SetWindowsReminder(due);
    if (!problem.empty()) WriteLogToStderr("reminder: " + problem);
  }
  void KeepAwake(bool on) override {
    awake_ = on;
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
  }
  bool awake() const { return awake_; }

 private:
  bool awake_ = false;
};

// The main window: a borderless popup, maximised when shown, filled with the layout's colour.
class MainWindow final : public Win32Window {
 public:
  MainWindow(Platform32& platform, WindowEvents& events) : platform_(platform), events_(events) {}
  ~MainWindow() override;

  void ApplyLayout(const FormLayout& layout) override;
  void SetStayOnTop(bool on) override {
    SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  void Show() override {
    ShowWindow(hwnd_, maximised_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    SetForegroundWindow(hwnd_);
  }
  HWND Handle() const override { return hwnd_; }
  void SetResizeHandler(std::function<void(int, int)> handler) override { on_resize_ = std::move(handler); }
  void SetFocusTarget(std::function<void()> give_focus) override { give_focus_ = std::move(give_focus); }
  const FormLayout* Layout() const override { return layout_; }
  int Dpi() const override { return WindowDpi(hwnd_); }

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);

  Platform32& platform_;
  WindowEvents& events_;
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  bool maximised_ = true;
  const FormLayout* layout_ = nullptr;
  std::function<void(int, int)> on_resize_;
  std::function<void()> give_focus_;
};

class Platform32 final : public Win32Platform {
 public:
  explicit Platform32(HINSTANCE instance);
  ~Platform32() override;

  HINSTANCE instance() const { return instance_; }
  HWND main_window() const { return main_window_; }
  void SetMainWindow(HWND hwnd) { main_window_ = hwnd; }
  const UString& title() const { return title_; }

  // Platform.
  void SetApplicationTitle(const UString& title) override {
    title_ = title;
    if (main_window_) SetWindowTextW(main_window_, Wide(title_));
  }
  void RunMessageLoop() override;
  void Terminate() override {
    terminated_ = true;
    PostQuitMessage(0);
  }
  void ProcessMessages() override;
  void MinimiseApplication() override {
    if (main_window_) ShowWindow(main_window_, SW_MINIMIZE);
  }
  void ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) override;
  bool AskYesNo(const UString& caption, const UString& text) override;
  bool AskRetry(const UString& caption, const UString& text, const UString& retry,
                const UString& give_up) override;
  DateTime Now() override;
  uint64_t HighResolutionCounter() override {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart);
  }
  std::unique_ptr<TimerPort> CreateTimer(std::string_view name, std::function<void()> on_tick) override;
  UString LocalAppDataPath() override;
  void OpenUrl(const UString& url) override {
    // Only web addresses, and only a few at once: a movie must not start programs or flood the desktop.
    if (!IsWebAddress(url)) return;
    if (!url_limit_.Allow(static_cast<int64_t>(GetTickCount64()))) {
      Log().Write("too many web addresses at once, not opened: " + ToUtf8(url));
      return;
    }
    ShellExecuteW(main_window_, nullptr, Wide(url), nullptr, nullptr, SW_SHOWNORMAL);
  }
  std::filesystem::path ExecutablePath() override;
  const RegionalSettings& Regional() override { return regional_; }
  DesktopSession* Session() override { return &session_; }
  bool KeepsAwake() const { return session_.awake(); }
  std::unique_ptr<WindowPort> CreateWindow(WindowEvents& events) override {
    return std::make_unique<MainWindow>(*this, events);
  }
  std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort& parent, const PlayerSettings& settings) override;
  LogPort& Log() override { return *log_; }

  // Win32Platform.
  int AddMessageFilter(MessageFilter filter) override {
    filters_[next_filter_] = std::move(filter);
    return next_filter_++;
  }
  void RemoveMessageFilter(int id) override { filters_.erase(id); }

  // Timers.
  UINT_PTR AddTimer(std::function<void()> on_tick) {
    timers_[next_timer_] = std::move(on_tick);
    return next_timer_++;
  }
  void RemoveTimer(UINT_PTR id) {
    KillTimer(utility_, id);
    timers_.erase(id);
  }
  HWND utility() const { return utility_; }

 private:
  static LRESULT CALLBACK UtilityProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Dispatch(MSG& message);

  HINSTANCE instance_;
  HRESULT ole_ = E_FAIL;
  HWND utility_ = nullptr;
  HWND main_window_ = nullptr;
  UString title_;
  bool terminated_ = false;
  Win32RegionalSettings regional_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
  std::map<int, MessageFilter> filters_;
  int next_filter_ = 1;
  RateLimit url_limit_{kMaxUrlsPerSecond, 1000};
  Win32Session session_;
  std::unique_ptr<LogPort> log_;
};

// A periodic timer on the utility window: SetTimer with the same id restarts it.
class Timer32 final : public TimerPort {
 public:
  Timer32(Platform32& platform, std::function<void()> on_tick)
      : platform_(platform), id_(platform.AddTimer([this, tick = std::move(on_tick)] {
          if (running_) tick();
        })) {}
  ~Timer32() override { platform_.RemoveTimer(id_); }
  void Start(unsigned interval_ms) override {
    running_ = SetTimer(platform_.utility(), id_, interval_ms, nullptr) != 0;
  }
  void Stop() override {
    running_ = false;
    KillTimer(platform_.utility(), id_);
  }

 private:
  Platform32& platform_;
  UINT_PTR id_;
  bool running_ = false;
};

Platform32::Platform32(HINSTANCE instance) : instance_(instance), log_(CreateWin32Log(LocalAppDataPath())) {
  // COM for the ActiveX player, in a single-threaded apartment. When it fails, creating the player fails.
  ole_ = OleInitialize(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW utility{};
  utility.cbSize = sizeof utility;
  utility.lpfnWndProc = UtilityProcedure;
  utility.hInstance = instance_;
  utility.lpszClassName = kUtilityWindowClass;
  RegisterClassExW(&utility);
  utility_ =
      CreateWindowExW(0, kUtilityWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
}

Platform32::~Platform32() {
  if (utility_) DestroyWindow(utility_);
  if (SUCCEEDED(ole_)) OleUninitialize();
}

LRESULT CALLBACK Platform32::UtilityProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = win32::WindowObject<Platform32>(hwnd, message, lparam);
  if (self && message == WM_TIMER) {
    const auto it = self->timers_.find(wparam);
    if (it != self->timers_.end()) {
      const auto tick = it->second;  // the tick may stop or destroy its own timer
      try {
        tick();
      } catch (...) {
        // Ticks run guarded by the framework; nothing may cross the system's frames.
      }
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Platform32::Dispatch(MSG& message) {
  for (auto& [id, filter] : filters_) {
    if (filter(message)) return;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

void Platform32::RunMessageLoop() {
  MSG message;
  while (!terminated_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    Dispatch(message);
  }
}

void Platform32::ProcessMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Leave it for the loop that waits for it.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    Dispatch(message);
  }
}

void Platform32::ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) {
  UINT flags = MB_OK;
  for (const BoxStyle& s : kBoxStyles) {
    if (s.kind == kind) flags = s.flags;
  }
  // Over the main window when it is on screen (it stays on top, so the box must belong to it); before
  // that, a box of its own on top of everything.
  HWND owner = main_window_ && IsWindowVisible(main_window_) ? main_window_ : nullptr;
  if (!owner) flags |= MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
  MessageBoxW(owner, Wide(text), Wide(caption), flags);
}

bool Platform32::AskYesNo(const UString& caption, const UString& text) {
  // No is the default button, so Enter answers No; the box has no Cancel, so Escape does nothing.
  UINT flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  HWND owner = main_window_ && IsWindowVisible(main_window_) ? main_window_ : nullptr;
  if (!owner) flags |= MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
  return MessageBoxW(owner, Wide(text), Wide(caption), flags) == IDYES;
}

bool Platform32::AskRetry(const UString& caption, const UString& text, const UString& retry,
                          const UString& give_up) {
  // A plain message box carries the system's Retry and Cancel (on a Russian system «Повтор» and
  // «Отмена»): the text says which is which.
  const UString full = text + u"\n\n«Повтор»: " + retry + u". «Отмена»: " + give_up + u".";
  UINT flags = MB_RETRYCANCEL | MB_ICONWARNING | MB_DEFBUTTON1;
  HWND owner = main_window_ && IsWindowVisible(main_window_) ? main_window_ : nullptr;
  if (!owner) flags |= MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
  return MessageBoxW(owner, Wide(full), Wide(caption), flags) == IDRETRY;
}

DateTime Platform32::Now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  const auto now =
      EncodeDateTime({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds});
  return now ? *now : 0.0;
}

std::unique_ptr<TimerPort> Platform32::CreateTimer(std::string_view, std::function<void()> on_tick) {
  return std::make_unique<Timer32>(*this, std::move(on_tick));
}

UString Platform32::LocalAppDataPath() {
  wchar_t buffer[MAX_PATH] = {};  // 260 UTF-16 characters
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, TRUE)) return {};
  return FromWide(buffer);
}

std::filesystem::path Platform32::ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

// WebView2 first; the Flash control only when there is no WebView2 runtime; with neither, the program's
// message that no player is installed, followed by what is missing and where to get it.
std::unique_ptr<TShockwaveFlash> Platform32::CreatePlayer(WindowPort& parent,
                                                          const PlayerSettings& settings) {
  if (FAILED(ole_))
    throw Error("COM could not be initialised: " + win32::SystemErrorText(static_cast<DWORD>(ole_)));
  auto& window = dynamic_cast<Win32Window&>(parent);
  const WebView2Search search = FindWebView2Runtime();
  for (const std::string& skipped : search.skipped) Log().Write(skipped);
  Log().Write(search.detail);
  if (search.outcome != WebView2Search::Outcome::Found) {
    try {
      return CreateFlashPlayer(*this, window, settings);
    } catch (const Error& e) {
      throw PlayerUnavailable(search.detail + "; " + e.what(), WebView2MissingReason(search));
    }
  }
  WebView2PlayerOptions o;
  o.runtime = search.runtime;
  const UString data = LocalAppDataPath();
  if (data.empty()) throw Error("The local application data folder is not known");
  o.user_data_folder = std::wstring(Wide(data)) + L"\\KELO\\WebView2";
  // The player's page and files: <prefix>\share\kelo\player beside the program's <prefix>\bin.
  try {
    o.assets = LocatePlayerAssets(ExecutablePath());
  } catch (const Error& e) {
    throw PlayerUnavailable(
        e.what(), u"Рядом с программой не найдены файлы проигрывателя сцен. Установите программу заново.");
  }
  o.assets.fonts = FindDeviceFonts(o.assets.page_dir / "fonts");
  if (const FormLayout* layout = window.Layout()) {
    o.background = layout->colour;
    // The stored bounds are at the design resolution; the window's monitor may have another.
    const int dpi = window.Dpi();
    const int design = layout->design_pixels_per_inch;
    const ControlBounds& b = layout->player_bounds;
    o.bounds = {MulDiv(b.left, dpi, design), MulDiv(b.top, dpi, design), MulDiv(b.width, dpi, design),
                MulDiv(b.height, dpi, design)};
  }
  o.open_url = [this](const UString& url) { OpenUrl(url); };
  wchar_t timeout[32] = {};
  const DWORD n = GetEnvironmentVariableW(kPlayerStartTimeoutVariable, timeout, 32);
  if (n > 0 && n < 32) {
    const unsigned long ms = std::wcstoul(timeout, nullptr, 10);
    if (ms > 0 && ms <= 0xFFFFFFFFul) o.watch.start_ms = static_cast<int64_t>(ms);
  }
  return CreateWebView2Player(*this, window, settings, std::move(o));
}

MainWindow::~MainWindow() {
  if (hwnd_) {
    if (platform_.main_window() == hwnd_) platform_.SetMainWindow(nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  if (brush_) DeleteObject(brush_);
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

void MainWindow::ApplyLayout(const FormLayout& layout) {
  layout_ = &layout;
  const HINSTANCE instance = platform_.instance();
  brush_ = CreateSolidBrush(RGB(layout.colour.red, layout.colour.green, layout.colour.blue));
  // The icon is a resource of the executable itself.
  const HINSTANCE executable = GetModuleHandleW(nullptr);
  const auto icon = [&](int metric_x, int metric_y) {
    return static_cast<HICON>(LoadImageW(executable, MAKEINTRESOURCEW(kKeloIconResource), IMAGE_ICON,
                                         GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), 0));
  };
  big_icon_ = icon(SM_CXICON, SM_CYICON);
  small_icon_ = icon(SM_CXSMICON, SM_CYSMICON);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = Procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = big_icon_;
  wc.hIconSm = small_icon_;
  wc.lpszClassName = kMainWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when a second window registers it again

  maximised_ = layout.maximised;
  const DWORD style = (layout.borderless ? WS_POPUP : WS_OVERLAPPEDWINDOW) | WS_CLIPCHILDREN;
  RECT work{0, 0, 800, 600};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const UString caption(layout.caption);
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, kMainWindowClass, Wide(caption), style, work.left, work.top,
                          work.right - work.left, work.bottom - work.top, nullptr, nullptr, instance, this);
  if (!hwnd_) throw Error("The main window cannot be created: " + win32::SystemErrorText(GetLastError()));
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  platform_.SetMainWindow(hwnd_);
}

LRESULT CALLBACK MainWindow::Procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = win32::WindowObject<MainWindow>(hwnd, message, lparam);
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCCREATE) self->hwnd_ = hwnd;
  try {
    return self->OnMessage(message, wparam, lparam);
  } catch (...) {
    // Handlers run guarded by the framework; nothing may cross the system's frames.
    return 0;
  }
}

LRESULT MainWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Alt+F4, the taskbar's Close and the system's close requests all come here; the form decides,
      // and the window is destroyed only when the program ends.
      events_.CloseRequested();
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, brush_);
      return 1;
    }
    case WM_SIZE:
      if (on_resize_ && wparam != SIZE_MINIMIZED) on_resize_(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_SETFOCUS:
      if (give_focus_) give_focus_();
      return 0;
    case WM_SYSCOMMAND:
      // While a sitting runs, the screen saver and the monitor's power-saving are refused.
      if (((wparam & 0xFFF0) == SC_SCREENSAVE || (wparam & 0xFFF0) == SC_MONITORPOWER) &&
          platform_.KeepsAwake())
        return 0;
      return DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI (or its scale changed): the system's suggested place keeps the
      // window's look; the new client size reaches the player through WM_SIZE.
      const auto* r = reinterpret_cast<const RECT*>(lparam);
      if (r) {
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace

// Local\: the user's session (another user's KELO in another session is theirs).
constexpr wchar_t kSingleInstanceMutex[] = L"Local\\KELO.SingleInstance";

SingleInstance::SingleInstance() {
  mutex_ = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
  // A mutex that cannot be made at all leaves the program to start: being alone is not worth not starting.
  first_ = !(mutex_ && GetLastError() == ERROR_ALREADY_EXISTS);
}

SingleInstance::~SingleInstance() {
  if (mutex_) CloseHandle(mutex_);
}

void SingleInstance::BringRunningToFront() {
  // The running program may still be starting: its window comes a moment later.
  HWND running = nullptr;
  for (int i = 0; i < 50 && !running; ++i) {
    running = FindWindowW(kMainWindowClass, nullptr);
    if (!running) Sleep(100);
  }
  if (!running) return;
  if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
  SetForegroundWindow(running);
}

std::unique_ptr<LogPort> CreateWin32Log(const UString& local_app_data) {
  return std::make_unique<Win32Log>(local_app_data);
}

std::unique_ptr<Win32Platform> CreateWin32Platform(HINSTANCE instance) {
  return std::make_unique<Platform32>(instance);
}

}  // namespace kelo
