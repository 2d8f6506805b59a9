#include "backends/win32/WebView2Player.h"

#include <shlwapi.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backends/win32/WebView2Com.h"
#include "backends/win32/WebView2ProcessFailure.h"
#include "backends/win32/WindowObject.h"
#include "framework/Log.h"
#include "framework/win32/Win32Util.h"
#include "webplayer/PageServer.h"
#include "webplayer/SwfRewriter.h"
#include "webplayer/WebEngine.h"
#include "webplayer/WebPlayerHost.h"

namespace kelo {

namespace {

using namespace wv2;
using win32::FromWide;

// The environment's options: sound without a user gesture, and the program's language.
constexpr wchar_t kBrowserArguments[] = L"--autoplay-policy=no-user-gesture-required";
constexpr wchar_t kLanguage[] = L"ru-RU";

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

constexpr wchar_t kEngineWindowClass[] = L"KELOWebView2Player";
constexpr UINT kRunTask = WM_APP + 22;  // one task posted to the loop
constexpr UINT_PTR kTickerTimer = 1;

// The WebEngine port on WebView2. The runtime's events are handed to the host's client as they come, and
// the client queues them for Post, a message posted to a window of the engine's own: so no program code
// runs inside an event handler of the runtime, whose threading model allows no nested message loop there.
class WebView2Engine final : public WebEngine {
 public:
  WebView2Engine(Win32Platform& platform, Win32Window& parent, WebView2PlayerOptions options);
  ~WebView2Engine() override;
  WebView2Engine(const WebView2Engine&) = delete;
  WebView2Engine& operator=(const WebView2Engine&) = delete;

  // Starts the runtime, after Attach; the failure of a runtime that refuses at once.
  std::optional<WebView2Failure> Start();

  std::string Origin() const override { return Narrow(kWebView2Origin); }
  void Attach(WebEngineClient& client) override { client_ = &client; }
  void LoadPage() override;
  void PostToPage(const std::string& json) override;
  void Renew() override;
  bool TerminateRenderer() override;
  void Close() override;
  void FillParent() override {
    aligned_ = true;
    ApplyBounds();
  }
  void Focus() override;
  bool Shown() const override {
    return IsWindowVisible(parent_.Handle()) != FALSE && IsIconic(parent_.Handle()) == FALSE;
  }
  void Post(std::function<void()> task) override;
  void SetTicker(int64_t period_ms, std::function<void()> tick) override;
  int64_t NowMs() const override { return static_cast<int64_t>(GetTickCount64()); }

 private:
  template <class H, class F>
  H* Track(F f) {
    auto* h = new H(platform_.Log(), std::move(f));
    links_.push_back(h);
    return h;
  }
  static LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void PostRunTask();

  HRESULT OnEnvironment(HRESULT result, ICoreWebView2Environment* environment);
  HRESULT OnController(HRESULT result, ICoreWebView2Controller* controller);
  // Sets the view up; false, with what it refused, when it cannot be used.
  bool Configure(std::string& refused);
  HRESULT OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT OnNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT OnProcessFailed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT OnResource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT OnKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void ApplyBounds();
  void CloseView();
  // False, with the call and its HRESULT logged, when `hr` is a failure.
  bool Succeeded(std::string_view call, HRESULT hr);
  // The client while the engine is open: nothing is reported to it after Close.
  WebEngineClient* Client() const { return closed_ ? nullptr : client_; }

  Win32Platform& platform_;
  Win32Window& parent_;
  WebView2PlayerOptions options_;
  WebEngineClient* client_ = nullptr;
  HWND window_ = nullptr;  // a message window of the engine's own: its tasks and its ticker
  std::vector<HandlerLink*> links_;
  std::deque<std::function<void()>> tasks_;
  size_t tasks_posted_ = 0;  // kRunTask messages in the queue
  std::function<void()> tick_;

  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  bool aligned_ = false;
  bool expect_page_load_ = false;  // the engine itself is loading the page: its navigation may start
  bool awaiting_page_ = false;     // ... and it has not completed
  bool closed_ = false;
};

WebView2Engine::WebView2Engine(Win32Platform& platform, Win32Window& parent, WebView2PlayerOptions options)
    : platform_(platform), parent_(parent), options_(std::move(options)) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProcedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kEngineWindowClass;
  RegisterClassExW(&wc);
  window_ =
      CreateWindowExW(0, kEngineWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  if (!window_)
    throw Error("the player's message window was not created: " +
                HresultText(HRESULT_FROM_WIN32(GetLastError())));

  parent_.SetResizeHandler([this](int, int) {
    ApplyBounds();
    if (controller_)
      Succeeded("NotifyParentWindowPositionChanged", controller_->NotifyParentWindowPositionChanged());
  });
  parent_.SetFocusTarget([this] { Focus(); });
}

WebView2Engine::~WebView2Engine() {
  parent_.SetResizeHandler(nullptr);
  parent_.SetFocusTarget(nullptr);
  closed_ = true;
  CloseView();
  for (HandlerLink* link : links_) {
    link->Detach();
    link->Drop();
  }
  links_.clear();
  // Its posted tasks go with the window.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

LRESULT CALLBACK WebView2Engine::WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = win32::WindowObject<WebView2Engine>(hwnd, message, lparam);
  if (self && message == WM_TIMER && wparam == kTickerTimer) {
    if (self->tick_) {
      const std::function<void()> tick = self->tick_;
      tick();
    }
    return 0;
  }
  if (self && message == kRunTask) {
    if (self->tasks_posted_ > 0) --self->tasks_posted_;
    if (self->tasks_.empty()) return 0;
    const std::function<void()> task = std::move(self->tasks_.front());
    self->tasks_.pop_front();
    // The tasks after it are posted before it runs: a modal box it opens runs them in its own loop.
    if (self->tasks_.size() > self->tasks_posted_) self->PostRunTask();
    // It may destroy the engine: nothing of it is touched after.
    task();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void WebView2Engine::Post(std::function<void()> task) {
  tasks_.push_back(std::move(task));
  PostRunTask();
}

void WebView2Engine::PostRunTask() {
  if (PostMessageW(window_, kRunTask, 0, 0)) {
    ++tasks_posted_;
  } else {
    // The thread's queue is full; the task runs with the next one that is posted.
    platform_.Log().Write("a player task is late: the message queue is full");
  }
}

void WebView2Engine::SetTicker(int64_t period_ms, std::function<void()> tick) {
  tick_ = std::move(tick);
  SetTimer(window_, kTickerTimer, static_cast<UINT>(std::clamp<int64_t>(period_ms, 10, 60000)), nullptr);
}

bool WebView2Engine::Succeeded(std::string_view call, HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  platform_.Log().Write("WebView2 " + std::string(call) + " failed: " + HresultText(hr));
  return false;
}

std::optional<WebView2Failure> WebView2Engine::Start() {
  auto* options = new EnvironmentOptions(kBrowserArguments, kLanguage, std::wstring(kWebView2MinimumVersion));
  auto* done = Track<EnvironmentDone>([this](HRESULT result, ICoreWebView2Environment* environment) {
    return OnEnvironment(result, environment);
  });
  auto failure = StartWebView2Runtime(options_.runtime, options_.user_data_folder, options, done);
  options->Release();
  return failure;
}

void WebView2Engine::Renew() {
  // The browser is gone with every web view of it: a new one is started, the page loaded in it.
  CloseView();
  if (auto failure = Start()) {
    if (WebEngineClient* client = Client()) client->EngineFailed(failure->log);
  }
}

HRESULT WebView2Engine::OnEnvironment(HRESULT result, ICoreWebView2Environment* environment) {
  WebEngineClient* client = Client();
  if (!client) return S_OK;
  SafeRelease(environment_);
  if (FAILED(result) || !environment ||
      FAILED(environment->QueryInterface(ICoreWebView2Environment::kIid,
                                         reinterpret_cast<void**>(&environment_)))) {
    const HRESULT hr = FAILED(result) ? result : E_NOINTERFACE;
    client->EngineFailed("the WebView2 runtime did not start: " + HresultText(hr));
    return S_OK;
  }
  LPWSTR version = nullptr;
  if (SUCCEEDED(environment_->get_BrowserVersionString(&version)))
    platform_.Log().Write("WebView2 runtime " + TakeString(version) + " started");
  auto* done = Track<ControllerDone>(
      [this](HRESULT r, ICoreWebView2Controller* controller) { return OnController(r, controller); });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent_.Handle(), done);
  if (FAILED(hr)) client->EngineFailed("the web view was not created: " + HresultText(hr));
  return S_OK;
}

HRESULT WebView2Engine::OnController(HRESULT result, ICoreWebView2Controller* controller) {
  WebEngineClient* client = Client();
  if (!client) {
    if (controller) controller->Close();
    return S_OK;
  }
  if (FAILED(result) || !controller) {
    client->EngineFailed("the web view was not created: " + HresultText(FAILED(result) ? result : E_POINTER));
    return S_OK;
  }
  controller_ = controller;
  controller_->AddRef();
  const HRESULT hr = controller_->get_CoreWebView2(&view_);
  if (FAILED(hr) || !view_) {
    client->EngineFailed("the web view has no page: " + HresultText(hr));
    return S_OK;
  }
  std::string refused;
  if (!Configure(refused)) {
    client->EngineFailed("the web view refused " + refused);
    return S_OK;
  }
  client->EngineReady();
  return S_OK;
}

bool WebView2Engine::Configure(std::string& refused) {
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
  // page watch or the runtime's defaults make up for.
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
               return OnNewWindow(a);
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
  auto refuse = [&refused](std::string_view call) {
    refused += refused.empty() ? std::string(call) : ", " + std::string(call);
  };
  for (const Registration& r : registrations) {
    EventRegistrationToken token{};
    if (!Succeeded(r.call, r.add(&token)) && r.required) refuse(r.call);
  }
  ApplyBounds();
  if (!Succeeded("put_IsVisible", controller_->put_IsVisible(TRUE))) refuse("put_IsVisible");
  if (!refused.empty()) return false;
  // The window may have been shown, and have taken the keyboard focus, before the view was there.
  if (GetFocus() == parent_.Handle()) Focus();
  return true;
}

void WebView2Engine::LoadPage() {
  if (!view_ || closed_) return;
  expect_page_load_ = true;
  awaiting_page_ = true;
  const std::wstring page = std::wstring(kWebView2Origin) + WideOf(kPagePath);
  const HRESULT hr = view_->Navigate(page.c_str());
  if (FAILED(hr)) {
    expect_page_load_ = awaiting_page_ = false;
    if (WebEngineClient* client = Client()) client->PageLoadFailed("Navigate: " + HresultText(hr));
  }
}

HRESULT WebView2Engine::OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR text = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&text)) ? TakeString(text) : std::string();
  // The page itself is loaded only when the player asks for it (at start and after it ended); everything
  // else a movie or the page asks to navigate to leaves the page where it is.
  const std::string page = Origin() + std::string(kPagePath);
  if (expect_page_load_ && (uri == page || uri.starts_with(page + "#"))) {
    expect_page_load_ = false;
    return S_OK;
  }
  Succeeded("NavigationStarting put_Cancel", args->put_Cancel(TRUE));
  if (WebEngineClient* client = Client()) client->NavigationRefused(uri);
  return S_OK;
}

HRESULT WebView2Engine::OnNavigationCompleted(ICoreWebView2NavigationCompletedEventArgs* args) {
  // Navigations away are cancelled and complete unsuccessfully too; only the page's own load counts.
  if (!awaiting_page_) return S_OK;
  awaiting_page_ = false;
  BOOL success = TRUE;
  Succeeded("get_IsSuccess", args->get_IsSuccess(&success));
  if (success) return S_OK;
  INT32 status = 0;
  args->get_WebErrorStatus(&status);
  if (WebEngineClient* client = Client())
    client->PageLoadFailed("web error " + std::to_string(static_cast<int>(status)));
  return S_OK;
}

HRESULT WebView2Engine::OnNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // No new windows: a web address goes to the user's browser, as a navigation's does.
  Succeeded("NewWindowRequested put_Handled", args->put_Handled(TRUE));
  LPWSTR uri = nullptr;
  if (SUCCEEDED(args->get_Uri(&uri))) {
    const std::string address = TakeString(uri);
    if (WebEngineClient* client = Client()) client->NavigationRefused(address);
  }
  return S_OK;
}

HRESULT WebView2Engine::OnProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
  INT32 kind = kRenderProcessExited;
  Succeeded("get_ProcessFailedKind", args->get_ProcessFailedKind(&kind));
  const ProcessFailure failure = ProcessFailureOf(kind);
  if (WebEngineClient* client = Client())
    client->ProcessFailed(failure.failure,
                          std::string(failure.name) + ", kind " + std::to_string(static_cast<int>(kind)));
  return S_OK;
}

HRESULT WebView2Engine::OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  WebEngineClient* client = Client();
  if (!client) return S_OK;
  LPWSTR text = nullptr;
  const std::string source = SUCCEEDED(args->get_Source(&text)) ? TakeString(text) : std::string();
  const std::string page = Origin() + std::string(kPagePath);
  if (source != page && !source.starts_with(page + "#")) {
    platform_.Log().Write("a message from " + source + " was ignored");
    return S_OK;
  }
  text = nullptr;
  if (!Succeeded("get_WebMessageAsJson", args->get_WebMessageAsJson(&text))) return S_OK;
  client->PageMessage(TakeString(text));
  return S_OK;
}

HRESULT WebView2Engine::OnResource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  WebEngineClient* client = Client();
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (!client || !environment_ || FAILED(args->get_Request(&request)) || !request) return S_OK;
  LPWSTR text = nullptr;
  const std::string uri = SUCCEEDED(request->get_Uri(&text)) ? TakeString(text) : std::string();
  text = nullptr;
  const std::string method = SUCCEEDED(request->get_Method(&text)) ? TakeString(text) : std::string();
  request->Release();

  const std::string origin = Origin();
  EngineResource resource;
  if (uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/') {
    std::string path = uri.substr(origin.size());
    resource = client->Answer(method, path.substr(0, path.find_first_of("?#")));
  }
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (resource.answer.source == ServedAnswer::Source::File) {
    Result<std::vector<uint8_t>> data = ReadFileWithinSwfLimit(resource.answer.file);
    if (data) bytes = std::make_shared<const std::vector<uint8_t>>(std::move(data).value());
  } else if (resource.answer.source == ServedAnswer::Source::Movie) {
    bytes = resource.bytes;
  }
  ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT hr = S_OK;
  if (!bytes) {
    hr = environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  } else {
    IStream* stream = SHCreateMemStream(bytes->data(), static_cast<UINT>(bytes->size()));
    std::string headers;
    for (const auto& [name, value] : ResponseHeaders(resource.answer, bytes->size())) {
      if (!headers.empty()) headers += "\r\n";
      headers += name + ": " + value;
    }
    const std::wstring wide_headers = WideOf(headers);
    hr = stream ? environment_->CreateWebResourceResponse(stream, 200, L"OK", wide_headers.c_str(), &response)
                : E_OUTOFMEMORY;
    SafeRelease(stream);
  }
  if (Succeeded("CreateWebResourceResponse", hr) && response) {
    Succeeded("put_Response", args->put_Response(response));
    response->Release();
  }
  return S_OK;
}

HRESULT WebView2Engine::OnKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  INT32 kind = 0;
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  // With the focus in the page, Alt+F4 goes to the browser: it is the window's close request, decided by
  // the program as any other.
  if (kind == kSystemKeyDown && key == VK_F4) {
    Succeeded("AcceleratorKeyPressed put_Handled", args->put_Handled(TRUE));
    PostMessageW(parent_.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  return S_OK;
}

void WebView2Engine::PostToPage(const std::string& json) {
  if (!view_ || closed_) return;
  const std::wstring wide = WideOf(json);
  Succeeded("PostWebMessageAsJson", view_->PostWebMessageAsJson(wide.c_str()));
}

bool WebView2Engine::TerminateRenderer() {
  if (!view_ || closed_) return false;
  // The DevTools protocol's Page.crash ends the page's renderer; the runtime then reports its exit. The
  // method's own answer may never come, the renderer being gone.
  auto* done = Track<DevToolsMethodDone>([this](HRESULT error, LPCWSTR) {
    if (FAILED(error)) platform_.Log().Write("Page.crash answered " + HresultText(error));
    return S_OK;
  });
  return Succeeded("CallDevToolsProtocolMethod Page.crash",
                   view_->CallDevToolsProtocolMethod(L"Page.crash", L"{}", done));
}

void WebView2Engine::Close() {
  if (closed_) return;
  closed_ = true;
  KillTimer(window_, kTickerTimer);
  // The browser's processes end with the view, also one that merely hangs; the window keeps the keyboard.
  CloseView();
  SetFocus(parent_.Handle());
}

void WebView2Engine::Focus() {
  if (controller_) Succeeded("MoveFocus", controller_->MoveFocus(kMoveFocusProgrammatic));
}

void WebView2Engine::ApplyBounds() {
  if (!controller_) return;
  RECT r{options_.bounds.left, options_.bounds.top, options_.bounds.left + options_.bounds.width,
         options_.bounds.top + options_.bounds.height};
  // The window is per-monitor aware: its client area is in physical pixels, as the view's bounds are.
  if (aligned_) GetClientRect(parent_.Handle(), &r);
  Succeeded("put_Bounds", controller_->put_Bounds(r));
}

void WebView2Engine::CloseView() {
  expect_page_load_ = awaiting_page_ = false;
  if (controller_) Succeeded("Close", controller_->Close());
  SafeRelease(view_);
  SafeRelease(controller_);
  SafeRelease(environment_);
}

}  // namespace

std::unique_ptr<TShockwaveFlash> CreateWebView2Player(Win32Platform& platform, Win32Window& parent,
                                                      const PlayerSettings& settings,
                                                      WebView2PlayerOptions options) {
  WebPlayerHostOptions host;
  host.assets = options.assets;
  host.open_url = options.open_url;
  host.watch = options.watch;
  host.log = &platform.Log();
  auto engine = std::make_unique<WebView2Engine>(platform, parent, std::move(options));
  WebView2Engine& web = *engine;
  // The host is attached before the runtime starts: a runtime may complete its start at once.
  auto player = std::make_unique<WebPlayerHost>(std::move(engine), settings, std::move(host));
  // The window has the keyboard again (activated, restored, a box above it closed): the player takes it,
  // and the movie shows its focus frame. The engine lets go of the window's focus when it is destroyed,
  // with the host.
  parent.SetFocusTarget([p = player.get()] { p->TakeFocus(); });
  if (auto failure = web.Start()) {
    throw PlayerUnavailable("the WebView2 runtime does not start: " + failure->log,
                            WebView2FailedReason(failure->code));
  }
  return player;
}

}  // namespace kelo
