#include "backends/win32/WebView2Player.h"

#include <shlwapi.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backends/win32/WebView2Com.h"
#include "backends/win32/WebView2ProcessFailure.h"
#include "backends/win32/WindowObject.h"
#include "framework/Log.h"
#include "framework/SystemPath.h"
#include "framework/win32/Win32Util.h"
#include "webplayer/SwfRewriter.h"
#include "webplayer/PageProtocol.h"
#include "webplayer/PageServer.h"

namespace kelo {

namespace {

using namespace wv2;
using win32::FromWide;

// The environment's options: sound without a user gesture, and the program's language.
constexpr wchar_t kBrowserArguments[] = L"--autoplay-policy=no-user-gesture-required";
constexpr wchar_t kLanguage[] = L"ru-RU";

// The watch's clock: monotonic, in milliseconds.
int64_t Now() { return static_cast<int64_t>(GetTickCount64()); }

std::wstring WideOf(std::string_view utf8) {
  const UString text = FromUtf8(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}
std::string Utf8Of(const wchar_t* text) { return text ? ToUtf8(FromWide(text)) : std::string(); }
std::string Narrow(std::wstring_view s) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

// A string the runtime returns, freed with CoTaskMemFree.
std::string TakeString(LPWSTR text) {
  std::string out = Utf8Of(text);
  if (text) CoTaskMemFree(text);
  return out;
}

template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The bytes of a file, or nullopt when it cannot be read. A movie larger than any the player takes is
// refused unread.
Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path, uintmax_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return Status::System(ec.value(), "cannot read " + path.string());
  if (size > limit) return Status(StatusCode::TooLarge, "the file is larger than 256 MiB");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
    return Status(StatusCode::Io, "cannot read " + path.string());
  return data;
}

constexpr wchar_t kPlayerWindowClass[] = L"KELOWebView2Player";
constexpr UINT kRaiseGone = WM_APP + 21;
constexpr UINT kRunEvent = WM_APP + 22;  // one deferred event of the runtime's
constexpr UINT_PTR kWatchTimer = 1;

class WebView2Player final : public TShockwaveFlash {
 public:
  WebView2Player(Win32Platform& platform, Win32Window& parent, const PlayerSettings& settings,
                 WebView2PlayerOptions options);
  ~WebView2Player() override;
  WebView2Player(const WebView2Player&) = delete;
  WebView2Player& operator=(const WebView2Player&) = delete;

  // Starts the runtime; the failure of a runtime that refuses at once.
  std::optional<WebView2Failure> Start();

  void SetMovie(const UString& path) override;
  void SetVariable(const UString& name, const UString& value) override;
  void AlignToClient() override;
  void ShowNotice(const PlayerNotice& notice) override;

 private:
  struct Movie {
    uint64_t id = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    bool bridged = false;
    bool silent = false;  // no sound at all: the page may rest its audio output
  };

  template <class H, class F>
  H* Track(F f) {
    auto* h = new H(platform_.Log(), std::move(f));
    links_.push_back(h);
    return h;
  }
  static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HRESULT OnEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT OnController(HRESULT result, ICoreWebView2Controller* controller);
  // Sets the view up; false when it cannot be used (the player has been given up).
  bool Configure();
  void LoadPage();
  HRESULT OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT OnProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT OnResource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT OnKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void HandleProcessFailed(INT32 kind);
  void HandleMessage(const PageMessage& message);
  // Runs `event` from the message loop, after the runtime's handler that calls this has returned: the
  // runtime's event handlers must not run a nested message loop, and the program's answer to a page event
  // may open a modal box. One posted message runs one event, so an event that arrives while a box is open
  // runs inside that box's loop. An event of a page that has been loaded again since is dropped.
  void Defer(std::function<void()> event);
  void PostRunEvent();
  // False, with the call and its HRESULT logged, when `hr` is a failure.
  bool Succeeded(std::string_view call, HRESULT hr);
  bool RouteExternalUrl(const std::string& uri);
  void PageReady();
  void Send(const std::string& json);
  void SendLoad();
  void SendVariable(const UString& name, const UString& value);
  void SendNotice();
  void Blank();
  void ApplyBounds();
  void GiveFocus();
  // Gives the player up for good, and tells the program from the message loop.
  void GiveUp(const std::string& reason, const UString& problem);
  void GiveUp(PageVerdict verdict, const std::string& detail = "");
  void CloseView();

  Win32Platform& platform_;
  Win32Window& parent_;
  WebView2PlayerOptions options_;
  std::string config_json_;
  PageServer server_;
  HWND window_ = nullptr;  // a message window of the player's own: the watch's timer, events, the gone event
  std::vector<HandlerLink*> links_;
  std::deque<std::function<void()>> events_;
  size_t events_posted_ = 0;  // kRunEvent messages in the queue
  uint64_t page_load_ = 0;    // counts the loads of the page, and the ends of the view

  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  bool aligned_ = false;
  bool expect_page_load_ = false;  // the player itself is loading the page: its navigation may start
  bool awaiting_page_ = false;     // ... and has not completed
  bool page_ready_ = false;
  bool ever_ready_ = false;
  bool gone_ = false;
  UString gone_problem_;
  PageWatch watch_;

  uint64_t next_movie_id_ = 0;
  std::optional<Movie> movie_;
  std::vector<std::pair<UString, UString>> variables_;  // replayed when the page comes back
  std::optional<PlayerNotice> notice_;
};

WebView2Player::WebView2Player(Win32Platform& platform, Win32Window& parent, const PlayerSettings& settings,
                               WebView2PlayerOptions options)
    : platform_(platform),
      parent_(parent),
      options_(std::move(options)),
      server_(options_.assets),
      watch_(options_.watch) {
  const std::string origin = Narrow(kWebView2Origin);
  std::vector<std::string> font_urls;
  for (const std::string& path : FontPaths(options_.assets)) font_urls.push_back(origin + path);
  config_json_ = RuffleConfigJson(settings, origin + std::string(kRufflePath), font_urls, kDefaultRenderer);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProcedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kPlayerWindowClass;
  RegisterClassExW(&wc);
  window_ =
      CreateWindowExW(0, kPlayerWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);

  parent_.SetResizeHandler([this](int, int) {
    ApplyBounds();
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  });
  parent_.SetFocusTarget([this] { GiveFocus(); });
}

WebView2Player::~WebView2Player() {
  parent_.SetResizeHandler(nullptr);
  parent_.SetFocusTarget(nullptr);
  CloseView();
  for (HandlerLink* link : links_) {
    link->Detach();
    link->Drop();
  }
  links_.clear();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK WebView2Player::WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = win32::WindowObject<WebView2Player>(hwnd, message, lparam);
  if (self && message == WM_TIMER && wparam == kWatchTimer) {
    const PageVerdict verdict = self->watch_.Check(Now());
    if (verdict != PageVerdict::Fine) self->GiveUp(verdict);
    return 0;
  }
  if (self && message == kRunEvent) {
    if (self->events_posted_ > 0) --self->events_posted_;
    if (self->events_.empty()) return 0;
    const std::function<void()> event = std::move(self->events_.front());
    self->events_.pop_front();
    // The events after it are posted before it runs: a modal box it opens runs them in its own loop.
    if (self->events_.size() > self->events_posted_) self->PostRunEvent();
    try {
      event();
    } catch (const std::exception& e) {
      self->platform_.Log().Write(std::string("player event: ") + e.what());
    } catch (...) {
      self->platform_.Log().Write("player event: an unknown exception");
    }
    return 0;
  }
  if (self && message == kRaiseGone) {
    try {
      self->RaiseGone(self->gone_problem_);
    } catch (...) {
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::optional<WebView2Failure> WebView2Player::Start() {
  auto* options = new EnvironmentOptions(kBrowserArguments, kLanguage, std::wstring(kWebView2MinimumVersion));
  auto* done = Track<EnvironmentDone>([this](HRESULT result, ICoreWebView2Environment* environment) {
    return OnEnvironment(result, environment);
  });
  auto failure = StartWebView2Runtime(options_.runtime, options_.user_data_folder, options, done);
  options->Release();
  if (!failure && window_) {
    // From the start of the runtime to the page's "ready", the page's start is watched.
    watch_.PageLoading(Now());
    SetTimer(window_, kWatchTimer, static_cast<UINT>(std::max<int64_t>(watch_.limits().beat_ms, 10)),
             nullptr);
  }
  return failure;
}

HRESULT WebView2Player::OnEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  if (gone_) return S_OK;
  SafeRelease(environment_);
  if (FAILED(result) || !environment ||
      FAILED(environment->QueryInterface(ICoreWebView2Environment::kIid,
                                         reinterpret_cast<void**>(&environment_)))) {
    const HRESULT hr = FAILED(result) ? result : E_NOINTERFACE;
    GiveUp("the WebView2 runtime did not start: " + HresultText(hr),
           u"Среда выполнения Microsoft Edge WebView2 не запустилась (код ошибки " +
               FromUtf8(HresultText(hr).substr(0, 10)) + u").");
    return S_OK;
  }
  LPWSTR version = nullptr;
  if (SUCCEEDED(environment_->get_BrowserVersionString(&version)))
    platform_.Log().Write("WebView2 runtime " + TakeString(version) + " started");
  auto* done = Track<ControllerDone>(
      [this](HRESULT r, ICoreWebView2Controller* controller) { return OnController(r, controller); });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent_.Handle(), done);
  if (FAILED(hr))
    GiveUp("the web view was not created: " + HresultText(hr),
           UString(PageVerdictProblem(PageVerdict::NotStarted)));
  return S_OK;
}

HRESULT WebView2Player::OnController(HRESULT result, ICoreWebView2Controller* controller) {
  if (gone_) {
    if (controller) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || !controller) {
    GiveUp("the web view was not created: " + HresultText(FAILED(result) ? result : E_POINTER),
           UString(PageVerdictProblem(PageVerdict::NotStarted)));
    return S_OK;
  }
  controller_ = controller;
  controller_->AddRef();
  const HRESULT hr = controller_->get_CoreWebView2(&view_);
  if (FAILED(hr) || !view_) {
    GiveUp("the web view has no page: " + HresultText(hr),
           UString(PageVerdictProblem(PageVerdict::NotStarted)));
    return S_OK;
  }
  if (Configure()) LoadPage();
  return S_OK;
}

// The browser's settings: scripts and web messages for the page; no dialogs, bars, tools, menus, zoom or
// browser keys of the browser's own. The defaults of a runtime whose setting fails to change leave the
// page working, so a failure is logged only.
using PutFlag = HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*)(BOOL);
struct Setting {
  std::string_view call;
  PutFlag put;
  BOOL value;
};
constexpr Setting kSettings[] = {
    {"put_IsScriptEnabled", &ICoreWebView2Settings::put_IsScriptEnabled, TRUE},
    {"put_IsWebMessageEnabled", &ICoreWebView2Settings::put_IsWebMessageEnabled, TRUE},
    {"put_AreDefaultScriptDialogsEnabled", &ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled, FALSE},
    {"put_IsStatusBarEnabled", &ICoreWebView2Settings::put_IsStatusBarEnabled, FALSE},
    {"put_AreDevToolsEnabled", &ICoreWebView2Settings::put_AreDevToolsEnabled, FALSE},
    {"put_AreDefaultContextMenusEnabled", &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled, FALSE},
    {"put_AreHostObjectsAllowed", &ICoreWebView2Settings::put_AreHostObjectsAllowed, FALSE},
    {"put_IsZoomControlEnabled", &ICoreWebView2Settings::put_IsZoomControlEnabled, FALSE},
    {"put_IsBuiltInErrorPageEnabled", &ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled, FALSE},
};

bool WebView2Player::Succeeded(std::string_view call, HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  platform_.Log().Write("WebView2 " + std::string(call) + " failed: " + HresultText(hr));
  return false;
}

bool WebView2Player::Configure() {
  ICoreWebView2Controller2* controller2 = nullptr;
  if (SUCCEEDED(controller_->QueryInterface(ICoreWebView2Controller2::kIid,
                                            reinterpret_cast<void**>(&controller2)))) {
    Succeeded("put_DefaultBackgroundColor",
              controller2->put_DefaultBackgroundColor(
                  Color{0xFF, options_.background.red, options_.background.green, options_.background.blue}));
    controller2->Release();
  }
  ICoreWebView2Settings* settings = nullptr;
  if (Succeeded("get_Settings", view_->get_Settings(&settings)) && settings) {
    for (const Setting& s : kSettings) Succeeded(s.call, (settings->*s.put)(s.value));
    // Newer settings, on the runtimes that have them.
    ICoreWebView2Settings3* settings3 = nullptr;
    if (SUCCEEDED(
            settings->QueryInterface(ICoreWebView2Settings3::kIid, reinterpret_cast<void**>(&settings3)))) {
      Succeeded("put_AreBrowserAcceleratorKeysEnabled",
                settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE));
      settings3->Release();
    }
    ICoreWebView2Settings5* settings5 = nullptr;
    if (SUCCEEDED(
            settings->QueryInterface(ICoreWebView2Settings5::kIid, reinterpret_cast<void**>(&settings5)))) {
      Succeeded("put_IsPinchZoomEnabled", settings5->put_IsPinchZoomEnabled(FALSE));
      settings5->Release();
    }
    settings->Release();
  }

  // The handlers. Without the page's messages or its files there is no player; without the navigation and
  // window checks the page could leave for any site; the others only lose a recovery or a refusal that the
  // watch or the runtime's defaults make up for.
  struct Registration {
    std::string_view call;
    bool required;
    std::function<HRESULT(EventRegistrationToken*)> add;
  };
  const std::wstring filter = std::wstring(kWebView2Origin) + L"/*";
  const Registration registrations[] = {
      {"add_NavigationStarting", true,
       [this](EventRegistrationToken* t) {
         return view_->add_NavigationStarting(
             Track<NavigationStarting>([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
               return OnNavigationStarting(a);
             }),
             t);
       }},
      {"add_NavigationCompleted", false,
       [this](EventRegistrationToken* t) {
         return view_->add_NavigationCompleted(
             Track<NavigationCompleted>([this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
               return OnNavigationCompleted(a);
             }),
             t);
       }},
      {"add_NewWindowRequested", true,
       [this](EventRegistrationToken* t) {
         return view_->add_NewWindowRequested(
             Track<NewWindowRequested>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
               // No new windows: a web address goes to the user's browser, as a navigation's does.
               Succeeded("NewWindowRequested put_Handled", a->put_Handled(TRUE));
               LPWSTR uri = nullptr;
               if (SUCCEEDED(a->get_Uri(&uri))) Defer([this, u = TakeString(uri)] { RouteExternalUrl(u); });
               return S_OK;
             }),
             t);
       }},
      {"add_PermissionRequested", false,
       [this](EventRegistrationToken* t) {
         return view_->add_PermissionRequested(
             Track<PermissionRequested>([this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
               Succeeded("PermissionRequested put_State", a->put_State(kPermissionDeny));
               return S_OK;
             }),
             t);
       }},
      {"add_ProcessFailed", false,
       [this](EventRegistrationToken* t) {
         return view_->add_ProcessFailed(
             Track<ProcessFailed>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) {
               return OnProcessFailed(a);
             }),
             t);
       }},
      {"add_WebMessageReceived", true,
       [this](EventRegistrationToken* t) {
         return view_->add_WebMessageReceived(
             Track<WebMessageReceived>([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
               return OnWebMessage(a);
             }),
             t);
       }},
      {"add_WebResourceRequested", true,
       [this](EventRegistrationToken* t) {
         return view_->add_WebResourceRequested(
             Track<WebResourceRequested>(
                 [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                   return OnResource(a);
                 }),
             t);
       }},
      {"AddWebResourceRequestedFilter", true,
       [this, &filter](EventRegistrationToken*) {
         return view_->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll);
       }},
      {"add_AcceleratorKeyPressed", false,
       [this](EventRegistrationToken* t) {
         return controller_->add_AcceleratorKeyPressed(
             Track<AcceleratorKeyPressed>(
                 [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
                   return OnKey(a);
                 }),
             t);
       }},
  };
  bool usable = true;
  std::string missing;
  for (const Registration& r : registrations) {
    EventRegistrationToken token{};
    if (!Succeeded(r.call, r.add(&token)) && r.required) {
      usable = false;
      missing += missing.empty() ? std::string(r.call) : ", " + std::string(r.call);
    }
  }
  ApplyBounds();
  if (!Succeeded("put_IsVisible", controller_->put_IsVisible(TRUE))) {
    usable = false;
    missing += missing.empty() ? "put_IsVisible" : ", put_IsVisible";
  }
  if (!usable) {
    GiveUp("the web view refused " + missing, UString(PageVerdictProblem(PageVerdict::NotStarted)));
    return false;
  }
  // The window may have been shown, and have taken the keyboard focus, before the view was there.
  if (GetFocus() == parent_.Handle()) GiveFocus();
  return true;
}

void WebView2Player::LoadPage() {
  page_ready_ = false;
  expect_page_load_ = true;
  awaiting_page_ = true;
  server_.OpenPage();
  const std::wstring page = std::wstring(kWebView2Origin) + WideOf(kPagePath);
  const HRESULT hr = view_->Navigate(page.c_str());
  if (FAILED(hr) && !ever_ready_)
    GiveUp("the page was not loaded: " + HresultText(hr),
           UString(PageVerdictProblem(PageVerdict::NotStarted)));
}

HRESULT WebView2Player::OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR text = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&text)) ? TakeString(text) : std::string();
  // The page itself is loaded only when the player asks for it (at start and after a failure); everything
  // else a movie or the page asks to navigate to leaves the page where it is.
  const std::string page = Narrow(kWebView2Origin) + std::string(kPagePath);
  if (expect_page_load_ && (uri == page || uri.starts_with(page + "#"))) {
    expect_page_load_ = false;
    return S_OK;
  }
  Succeeded("NavigationStarting put_Cancel", args->put_Cancel(TRUE));
  Defer([this, uri] { RouteExternalUrl(uri); });
  return S_OK;
}

HRESULT WebView2Player::OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
  // Navigations away are cancelled and complete unsuccessfully too; only the page's own load counts.
  if (!awaiting_page_) return S_OK;
  awaiting_page_ = false;
  BOOL success = TRUE;
  args->get_IsSuccess(&success);
  if (success) return S_OK;
  INT32 status = 0;
  args->get_WebErrorStatus(&status);
  const std::string reason = "the page did not load (web error " + std::to_string(status) + ")";
  if (ever_ready_) {
    platform_.Log().Write(reason);
  } else {
    GiveUp(reason, UString(PageVerdictProblem(PageVerdict::NotStarted)));
  }
  return S_OK;
}

HRESULT WebView2Player::OnProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  INT32 kind = kRenderProcessExited;
  Succeeded("get_ProcessFailedKind", args->get_ProcessFailedKind(&kind));
  // The view may be closed and started again: not inside the runtime's own event.
  Defer([this, kind] { HandleProcessFailed(kind); });
  return S_OK;
}

void WebView2Player::HandleProcessFailed(INT32 kind) {
  if (gone_) return;
  const ProcessFailure failure = ProcessFailureOf(kind);
  platform_.Log().Write("a WebView2 process failed: " + std::string(failure.name) + " (kind " +
                        std::to_string(static_cast<int>(kind)) + ")");
  switch (failure.action) {
    case ProcessFailureAction::LogOnly:
    case ProcessFailureAction::LeftToWatch:
      return;
    case ProcessFailureAction::NewEnvironment:
    case ProcessFailureAction::Reload:
      break;
  }
  page_ready_ = false;
  ++page_load_;
  if (watch_.ProcessEnded(Now()) == PageVerdict::KeepsEnding) {
    GiveUp(PageVerdict::KeepsEnding);
    return;
  }
  if (failure.action == ProcessFailureAction::NewEnvironment) {
    // The browser is gone with every web view of it: a new one is started, the page loaded in it.
    CloseView();
    if (auto start = Start()) GiveUp(start->log, UString(PageVerdictProblem(PageVerdict::KeepsEnding)));
    return;
  }
  // The page's process ended: the page is loaded again, and the current movie plays from its first frame
  // with its variables set again.
  expect_page_load_ = true;
  awaiting_page_ = true;
  server_.OpenPage();
  watch_.PageLoading(Now());
  const HRESULT hr = view_ ? view_->Reload() : E_POINTER;
  if (FAILED(hr))
    GiveUp("the page was not loaded again: " + HresultText(hr),
           UString(PageVerdictProblem(PageVerdict::KeepsEnding)));
}

HRESULT WebView2Player::OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // A page that comes up after the player was given up is not used.
  if (gone_) return S_OK;
  LPWSTR text = nullptr;
  const std::string source = SUCCEEDED(args->get_Source(&text)) ? TakeString(text) : std::string();
  const std::string page = Narrow(kWebView2Origin) + std::string(kPagePath);
  if (source != page && !source.starts_with(page + "#")) {
    platform_.Log().Write("a message from " + source + " was ignored");
    return S_OK;
  }
  text = nullptr;
  if (!Succeeded("get_WebMessageAsJson", args->get_WebMessageAsJson(&text))) return S_OK;
  Result<PageMessage> message = ReadPageMessage(TakeString(text));
  if (!message) {
    platform_.Log().Write("player page: " + message.status().message());
    return S_OK;
  }
  Defer([this, message = std::move(message).value()] { HandleMessage(message); });
  return S_OK;
}

void WebView2Player::Defer(std::function<void()> event) {
  events_.push_back([this, load = page_load_, event = std::move(event)] {
    if (load == page_load_) event();
  });
  PostRunEvent();
}

void WebView2Player::PostRunEvent() {
  if (PostMessageW(window_, kRunEvent, 0, 0)) {
    ++events_posted_;
  } else {
    // The thread's queue is full; the event runs with the next one that is posted.
    platform_.Log().Write("a player event is late: the message queue is full");
  }
}

void WebView2Player::HandleMessage(const PageMessage& message) {
  if (gone_) return;
  const int64_t now = Now();
  watch_.Heard(now);
  const std::string& kind = message.kind();
  if (kind == "alive") {
    watch_.Alive(now, message.Flag("visible"));
    return;
  }
  if (kind == "shown") {
    if (movie_ && message.Id() == movie_->id) watch_.MovieShown();
    return;
  }
  if (kind == "ready") {
    if (message.Flag("ruffle")) {
      PageReady();
    } else {
      platform_.Log().Write("the Flash emulator did not load");
      if (!ever_ready_)
        GiveUp("the Flash emulator did not load", UString(PageVerdictProblem(PageVerdict::NotStarted)));
    }
    return;
  }
  if (kind == "navigate") {
    RouteExternalUrl(message.Text("url"));
    return;
  }
  if (kind == "close") {
    RaiseCloseRequest();
    return;
  }
  if (kind == "error") {
    platform_.Log().Write("player page: " + message.Text("text"));
    return;
  }
  if (kind == "fscommand") {
    // Commands of a movie that has been replaced meanwhile are dropped, as the replaced movie is gone.
    if (!movie_ || message.Id() != movie_->id) return;
    const std::string& command = message.Text("command");
    if (command == kBridgeReadyCommand) return;
    RaiseFSCommand(FromUtf8(command), FromUtf8(message.Text("args")));
  }
}

bool WebView2Player::RouteExternalUrl(const std::string& uri) {
  std::string scheme = uri.substr(0, uri.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (uri.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) {
    platform_.Log().Write("navigation refused: " + uri);
    return false;
  }
  if (options_.open_url) options_.open_url(FromUtf8(uri));
  return true;
}

HRESULT WebView2Player::OnResource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || !request) return S_OK;
  LPWSTR text = nullptr;
  const std::string uri = SUCCEEDED(request->get_Uri(&text)) ? TakeString(text) : std::string();
  text = nullptr;
  const std::string method = SUCCEEDED(request->get_Method(&text)) ? TakeString(text) : std::string();
  request->Release();
  if (!environment_) return S_OK;

  const std::string origin = Narrow(kWebView2Origin);
  ServedAnswer answer;
  if (uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/') {
    std::string path = uri.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    answer = server_.Resolve(method, path);
  }
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (answer.source == ServedAnswer::Source::File) {
    Result<std::vector<uint8_t>> data = ReadWholeFile(answer.file, kMaxSwfSize);
    if (data) bytes = std::make_shared<const std::vector<uint8_t>>(std::move(data).value());
  } else if (answer.source == ServedAnswer::Source::Movie && movie_ && movie_->id == answer.movie) {
    bytes = movie_->bytes;
  }
  ICoreWebView2WebResourceResponse* response = nullptr;
  if (!bytes) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  } else {
    IStream* stream = SHCreateMemStream(bytes->data(), static_cast<UINT>(bytes->size()));
    std::string headers;
    for (const auto& [name, value] : ResponseHeaders(answer, bytes->size())) {
      if (!headers.empty()) headers += "\r\n";
      headers += name + ": " + value;
    }
    const std::wstring wide_headers = WideOf(headers);
    environment_->CreateWebResourceResponse(stream, 200, L"OK", wide_headers.c_str(), &response);
    SafeRelease(stream);
  }
  if (response) {
    args->put_Response(response);
    response->Release();
  }
  return S_OK;
}

HRESULT WebView2Player::OnKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  INT32 kind = 0;
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  // With the focus in the page, Alt+F4 goes to the browser: it is the window's close request, decided by
  // the program as any other.
  if (kind == kSystemKeyDown && key == VK_F4) {
    args->put_Handled(TRUE);
    PostMessageW(parent_.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  return S_OK;
}

void WebView2Player::PageReady() {
  watch_.PageReady(Now());
  page_ready_ = true;
  ever_ready_ = true;
  server_.PageReady();
  if (movie_) {
    SendLoad();
    for (const auto& [name, value] : variables_) SendVariable(name, value);
  } else if (notice_) {
    SendNotice();
  }
}

void WebView2Player::Send(const std::string& json) {
  if (!view_) return;
  const std::wstring wide = WideOf(json);
  const HRESULT hr = view_->PostWebMessageAsJson(wide.c_str());
  if (FAILED(hr)) platform_.Log().Write("player page call: " + HresultText(hr));
}

void WebView2Player::SendLoad() {
  server_.ArmMovie();
  watch_.MovieLoading(Now());
  Send(PageCall("load", {{"id", static_cast<double>(movie_->id)},
                         {"url", Narrow(kWebView2Origin) + MoviePath(movie_->id)},
                         {"config", config_json_},
                         {"readyCommand", std::string(kBridgeReadyCommand)},
                         {"bridged", movie_->bridged},
                         {"silent", movie_->silent}}));
}

void WebView2Player::SendVariable(const UString& name, const UString& value) {
  Send(PageCall("setVariable",
                {{"id", static_cast<double>(movie_->id)}, {"name", ToUtf8(name)}, {"value", ToUtf8(value)}}));
}

void WebView2Player::SendNotice() {
  Send(PageCall("notice", {{"heading", ToUtf8(notice_->heading)},
                           {"details", ToUtf8(notice_->details)},
                           {"loading", notice_->loading},
                           {"closeButton", notice_->close_button}}));
}

void WebView2Player::Blank() {
  const bool had_movie = movie_.has_value();
  movie_.reset();
  variables_.clear();
  server_.SetMovie(0);
  watch_.MovieGone();
  if (had_movie && page_ready_) Send(PageCall("blank", {}));
}

void WebView2Player::SetMovie(const UString& path) {
  const std::filesystem::path file = ToSystemPath(path);
  std::error_code ec;
  // Whatever comes next, the previous movie is gone; its file was never kept open.
  Blank();
  if (gone_ || !std::filesystem::is_regular_file(file, ec)) return;
  notice_.reset();
  Result<RewrittenSwf> rewritten = [&]() -> Result<RewrittenSwf> {
    Result<std::vector<uint8_t>> data = ReadWholeFile(file, kMaxSwfSize);
    if (!data) return data.status();
    return RewriteSwf(*data);
  }();
  if (!rewritten) {
    // As the desktop player does with a file that it cannot read or that is no movie: it shows nothing.
    platform_.Log().Write("movie refused: " + rewritten.status().message());
    RaiseMovieRefused();
    return;
  }
  const bool bridged = rewritten->outcome == SwfRewriteOutcome::Patched;
  movie_ = Movie{++next_movie_id_, std::make_shared<const std::vector<uint8_t>>(std::move(rewritten->bytes)),
                 bridged, rewritten->silent};
  server_.SetMovie(movie_->id);
  if (page_ready_) SendLoad();
}

void WebView2Player::SetVariable(const UString& name, const UString& value) {
  if (gone_ || !movie_ || !movie_->bridged) return;
  std::erase_if(variables_, [&](const auto& v) { return v.first == name; });
  variables_.emplace_back(name, value);
  if (page_ready_) SendVariable(name, value);
}

void WebView2Player::ShowNotice(const PlayerNotice& notice) {
  if (gone_) return;
  Blank();
  notice_ = notice;
  if (page_ready_) SendNotice();
}

void WebView2Player::AlignToClient() {
  aligned_ = true;
  ApplyBounds();
}

void WebView2Player::ApplyBounds() {
  if (!controller_) return;
  RECT r{options_.bounds.left, options_.bounds.top, options_.bounds.left + options_.bounds.width,
         options_.bounds.top + options_.bounds.height};
  // The window is per-monitor aware: its client area is in physical pixels, as the view's bounds are.
  if (aligned_) GetClientRect(parent_.Handle(), &r);
  Succeeded("put_Bounds", controller_->put_Bounds(r));
}

void WebView2Player::GiveFocus() {
  if (controller_) Succeeded("MoveFocus", controller_->MoveFocus(kMoveFocusProgrammatic));
}

void WebView2Player::GiveUp(const std::string& reason, const UString& problem) {
  if (gone_) return;
  gone_ = true;
  platform_.Log().Write("the Flash player is given up: " + reason);
  KillTimer(window_, kWatchTimer);
  page_ready_ = false;
  movie_.reset();
  variables_.clear();
  notice_.reset();
  server_.SetMovie(0);
  // The browser's processes end with the view, also one that merely hangs; the window keeps the keyboard.
  CloseView();
  SetFocus(parent_.Handle());
  // Told from the message loop: the program shows a modal box then, which must not run inside an event of
  // the runtime.
  gone_problem_ = problem;
  PostMessageW(window_, kRaiseGone, 0, 0);
}

// The watch's verdict: the same reason and sentence as the WebKit player gives.
void WebView2Player::GiveUp(PageVerdict verdict, const std::string& detail) {
  std::string reason(PageVerdictReason(verdict));
  if (!detail.empty()) reason += ": " + detail;
  GiveUp(reason, UString(PageVerdictProblem(verdict)));
}

void WebView2Player::CloseView() {
  page_ready_ = false;
  if (controller_) controller_->Close();
  SafeRelease(view_);
  SafeRelease(controller_);
  SafeRelease(environment_);
}

}  // namespace

std::unique_ptr<TShockwaveFlash> CreateWebView2Player(Win32Platform& platform, Win32Window& parent,
                                                      const PlayerSettings& settings,
                                                      WebView2PlayerOptions options) {
  auto player = std::make_unique<WebView2Player>(platform, parent, settings, std::move(options));
  if (auto failure = player->Start()) {
    throw PlayerUnavailable("the WebView2 runtime does not start: " + failure->log,
                            WebView2FailedReason(failure->code));
  }
  return player;
}

}  // namespace kelo
