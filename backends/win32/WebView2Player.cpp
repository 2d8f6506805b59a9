#include "backends/win32/WebView2Player.h"

#include <shlwapi.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backends/win32/WindowObject.h"
#include "framework/Log.h"
#include "framework/SystemPath.h"
#include "framework/win32/Win32Util.h"
#include "webplayer/PageProtocol.h"
#include "webplayer/PageServer.h"
#include "webplayer/SwfRewriter.h"

namespace kelo {

namespace {

using namespace wv2;
using win32::FromWide;

// The environment's options: sound without a user gesture, the program's language, and the oldest runtime
// whose interfaces the declarations match.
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

wchar_t* CoTaskString(const std::wstring& s) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

bool SameGuid(REFIID a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// IUnknown for an object of ours that offers one interface I: counted references (one for its maker),
// deleted with the last.
template <class I>
class ComObject : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!SameGuid(iid, IID_IUnknown) && !SameGuid(iid, I::kIid)) return E_NOINTERFACE;
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  virtual ~ComObject() = default;

 private:
  LONG refs_ = 1;
};

// An event handler of ours: the interface's Invoke calls a function until the player detaches it, so an
// event that comes after the player has gone does nothing.
class HandlerLink {
 public:
  virtual void Detach() = 0;
  virtual void Drop() = 0;  // the player's reference

 protected:
  ~HandlerLink() = default;
};

template <class I, class... A>
class Handler final : public ComObject<I>, public HandlerLink {
 public:
  explicit Handler(std::function<HRESULT(A...)> f) : f_(std::move(f)) {}
  STDMETHODIMP Invoke(A... args) override {
    if (!f_) return S_OK;
    const auto f = f_;  // the call may detach this handler
    try {
      return f(args...);
    } catch (const std::exception& e) {
      // The program's handlers report their own errors; nothing may unwind into the runtime.
      WriteLogToStderr(std::string("player event: ") + e.what());
    } catch (...) {
    }
    return S_OK;
  }
  void Detach() override { f_ = nullptr; }
  void Drop() override { this->Release(); }

 private:
  ~Handler() override = default;
  std::function<HRESULT(A...)> f_;
};

using EnvironmentDone =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using ProcessFailed =
    Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using AcceleratorKeyPressed = Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                                      ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;

// The options object the runtime reads when it starts.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  STDMETHODIMP get_AdditionalBrowserArguments(LPWSTR* v) override { return Get(v, arguments_); }
  STDMETHODIMP put_AdditionalBrowserArguments(LPCWSTR v) override { return Put(arguments_, v); }
  STDMETHODIMP get_Language(LPWSTR* v) override { return Get(v, language_); }
  STDMETHODIMP put_Language(LPCWSTR v) override { return Put(language_, v); }
  STDMETHODIMP get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return Get(v, target_); }
  STDMETHODIMP put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return Put(target_, v); }
  STDMETHODIMP get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  STDMETHODIMP put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  ~EnvironmentOptions() override = default;
  static HRESULT Get(LPWSTR* out, const std::wstring& value) {
    if (!out) return E_POINTER;
    *out = CoTaskString(value);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Put(std::wstring& value, LPCWSTR text) {
    value = text ? text : L"";
    return S_OK;
  }
  std::wstring arguments_ = kBrowserArguments;
  std::wstring language_ = kLanguage;
  std::wstring target_ = std::wstring(kWebView2MinimumVersion);
};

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
    auto* h = new H(std::move(f));
    links_.push_back(h);
    return h;
  }
  static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HRESULT OnEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT OnController(HRESULT result, ICoreWebView2Controller* controller);
  void Configure();
  void LoadPage();
  HRESULT OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT OnProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT OnResource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT OnKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void HandleMessage(const PageMessage& message);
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
  HWND window_ = nullptr;  // a message window of the player's own: the watch's timer and the gone event
  std::vector<HandlerLink*> links_;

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
  auto* options = new EnvironmentOptions;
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
  Configure();
  LoadPage();
  return S_OK;
}

void WebView2Player::Configure() {
  ICoreWebView2Controller2* controller2 = nullptr;
  if (SUCCEEDED(controller_->QueryInterface(ICoreWebView2Controller2::kIid,
                                            reinterpret_cast<void**>(&controller2)))) {
    controller2->put_DefaultBackgroundColor(
        Color{0xFF, options_.background.red, options_.background.green, options_.background.blue});
    controller2->Release();
  }
  ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // Newer settings, on the runtimes that have them.
    ICoreWebView2Settings3* settings3 = nullptr;
    if (SUCCEEDED(
            settings->QueryInterface(ICoreWebView2Settings3::kIid, reinterpret_cast<void**>(&settings3)))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      settings3->Release();
    }
    ICoreWebView2Settings5* settings5 = nullptr;
    if (SUCCEEDED(
            settings->QueryInterface(ICoreWebView2Settings5::kIid, reinterpret_cast<void**>(&settings5)))) {
      settings5->put_IsPinchZoomEnabled(FALSE);
      settings5->Release();
    }
    settings->Release();
  }
  EventRegistrationToken token{};
  view_->add_NavigationStarting(
      Track<NavigationStarting>([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
        return OnNavigationStarting(a);
      }),
      &token);
  view_->add_NavigationCompleted(
      Track<NavigationCompleted>([this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
        return OnNavigationCompleted(a);
      }),
      &token);
  view_->add_NewWindowRequested(
      Track<NewWindowRequested>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) {
        // No new windows: a web address goes to the user's browser, as a navigation's does.
        a->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        if (SUCCEEDED(a->get_Uri(&uri))) RouteExternalUrl(TakeString(uri));
        return S_OK;
      }),
      &token);
  view_->add_PermissionRequested(
      Track<PermissionRequested>([](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
        return a->put_State(kPermissionDeny);
      }),
      &token);
  view_->add_ProcessFailed(
      Track<ProcessFailed>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* a) { return OnProcessFailed(a); }),
      &token);
  view_->add_WebMessageReceived(
      Track<WebMessageReceived>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) { return OnWebMessage(a); }),
      &token);
  view_->add_WebResourceRequested(
      Track<WebResourceRequested>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) { return OnResource(a); }),
      &token);
  const std::wstring filter = std::wstring(kWebView2Origin) + L"/*";
  view_->AddWebResourceRequestedFilter(filter.c_str(), kResourceContextAll);
  controller_->add_AcceleratorKeyPressed(
      Track<AcceleratorKeyPressed>(
          [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) {
            return OnKey(a);
          }),
      &token);
  ApplyBounds();
  controller_->put_IsVisible(TRUE);
  // The window may have been shown, and have taken the keyboard focus, before the view was there.
  if (GetFocus() == parent_.Handle()) GiveFocus();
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
  args->put_Cancel(TRUE);
  RouteExternalUrl(uri);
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
  args->get_ProcessFailedKind(&kind);
  page_ready_ = false;
  if (gone_) return S_OK;
  platform_.Log().Write("a WebView2 process failed (kind " + std::to_string(static_cast<int>(kind)) + ")");
  if (watch_.ProcessEnded(Now()) == PageVerdict::KeepsEnding) {
    GiveUp(PageVerdict::KeepsEnding);
    return S_OK;
  }
  if (kind == kBrowserProcessExited) {
    // The browser is gone with every web view of it: a new one is started, the page loaded in it.
    CloseView();
    if (auto failure = Start()) GiveUp(failure->log, UString(PageVerdictProblem(PageVerdict::KeepsEnding)));
    return S_OK;
  }
  // The page's process ended or hangs (or a kind this program does not know): the page is loaded again, and
  // the current movie plays from its first frame with its variables set again.
  expect_page_load_ = true;
  awaiting_page_ = true;
  server_.OpenPage();
  watch_.PageLoading(Now());
  const HRESULT hr = view_ ? view_->Reload() : E_POINTER;
  if (FAILED(hr))
    GiveUp("the page was not loaded again: " + HresultText(hr),
           UString(PageVerdictProblem(PageVerdict::KeepsEnding)));
  return S_OK;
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
  if (FAILED(args->get_WebMessageAsJson(&text))) return S_OK;
  Result<PageMessage> message = ReadPageMessage(TakeString(text));
  if (!message) {
    platform_.Log().Write("player page: " + message.status().message());
    return S_OK;
  }
  HandleMessage(*message);
  return S_OK;
}

void WebView2Player::HandleMessage(const PageMessage& message) {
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
  controller_->put_Bounds(r);
}

void WebView2Player::GiveFocus() {
  if (controller_) {
    controller_->MoveFocus(kMoveFocusProgrammatic);
  }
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
