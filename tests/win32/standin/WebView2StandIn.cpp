// A stand-in for the WebView2 runtime, for the tests of the Windows program under Wine: an
// EmbeddedBrowserWebView.dll with the runtime's entry point, found by the program through the registry as
// the real one is. It is written from the runtime's published slot numbers (the tables below) and IIDs
// (the public SDK's table, WebView2AbiTable.h), apart from the program's own declarations, so a declaration
// that puts a method at the wrong slot calls the wrong function here and shows in the log, and a handler
// declared with another IID is refused as a runtime that asks for it would refuse it.
//
// Every object is a table of numbered slots. Each call the program makes is logged to
// <KELO_STANDIN_DIR>\webview.log (UTF-8, one line each) as "call <interface>.<method> <arguments>"; a slot
// it does not implement logs "unimplemented <interface> slot <n>" and fails with E_NOTIMPL.
//
// It plays the page as well: when the program navigates to its page, it fetches the page and the scripts
// the page names through the program's WebResourceRequested handler, completes the navigation and posts
// the page's "ready" message, and from then on its heartbeat every second (not logged); it answers "load" by
// fetching the movie (and reporting the bridge live and the movie shown), logs "setVariable" as `setvar
// "<name>" "<value>"`, and "blank" and "notice". Every fetched body is saved to
// <KELO_STANDIN_DIR>\fetched\<path, with / as _>, its status and headers logged.
//
// The test drives it through lines it appends to <KELO_STANDIN_DIR>\webview-commands.txt, read ten times a
// second (one command a line):
// - fscommand <command> [<args>]: the current movie's fscommand;
// - fetch <uri>: a fetch of the page, through the filters the program added;
// - fetch-any <uri>: the same, given to the program's handler whatever its filters;
// - navigate <uri>: the page navigates (NavigationStarting), logged with whether it was cancelled;
// - newwindow <uri>: the page asks for a window, logged with whether the program handled it;
// - permission <kind>: the page asks for a permission, logged with the state the program set;
// - processfailed <kind>: a browser process fails; after kind 0 (the browser) or 1 (the page's renderer)
//   the page is gone until the program reloads it;
// - key <virtual key> <kind>: AcceleratorKeyPressed (kind 2: a system key such as Alt+F4);
// - message <source uri> <json>: a web message from the page at that address;
// - hang: the page stops answering (no heartbeat, nothing posted or received) until it is loaded again;
// - probe: once a box captioned KELO is open, logs how many of the program's handlers are running then
//   (an event raised while one runs is logged as "re-entered").
// KELO_STANDIN_WEBVIEW set to "refuse" makes the entry point fail, "fail-environment" the environment's
// completion, "no-ruffle" the page report that the emulator did not load, "never-ready" the page stay silent.
// "refuse-view-slot-<n>" makes the web view's registration at slot n (an add_* or the resource filter) fail.
// The program's CallDevToolsProtocolMethod("Page.crash") ends the page's renderer (a failure of kind 1).
#include <objidl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WebView2AbiTable.h"

namespace {

// ---- The runtime's interface identifiers, from the public SDK's table -------------------------------------
// WebView2AbiTable.h is generated from tests/win32/webview2-abi.tsv at build time; the program's own
// declarations are never included here, so an IID mistyped there is one this runtime does not answer.

GUID TableIid(std::string_view name) {
  const kelo::wv2abi::AbiInterface* i = kelo::wv2abi::FindAbiInterface(name);
  if (!i) std::abort();  // a name mistyped here: the stand-in is broken, not the program
  return i->iid;
}

constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIidEnvironmentOptions = TableIid("ICoreWebView2EnvironmentOptions");
const GUID kIidEnvironment = TableIid("ICoreWebView2Environment");
const GUID kIidController = TableIid("ICoreWebView2Controller");
const GUID kIidController2 = TableIid("ICoreWebView2Controller2");
const GUID kIidWebView = TableIid("ICoreWebView2");
const GUID kIidSettings[] = {
    TableIid("ICoreWebView2Settings"),  TableIid("ICoreWebView2Settings2"),
    TableIid("ICoreWebView2Settings3"), TableIid("ICoreWebView2Settings4"),
    TableIid("ICoreWebView2Settings5"),
};
const GUID kIidResponse = TableIid("ICoreWebView2WebResourceResponse");
const GUID kIidRequest = TableIid("ICoreWebView2WebResourceRequest");
const GUID kIidResourceArgs = TableIid("ICoreWebView2WebResourceRequestedEventArgs");
const GUID kIidMessageArgs = TableIid("ICoreWebView2WebMessageReceivedEventArgs");
const GUID kIidNavStartingArgs = TableIid("ICoreWebView2NavigationStartingEventArgs");
const GUID kIidNavCompletedArgs = TableIid("ICoreWebView2NavigationCompletedEventArgs");
const GUID kIidNewWindowArgs = TableIid("ICoreWebView2NewWindowRequestedEventArgs");
const GUID kIidProcessFailedArgs = TableIid("ICoreWebView2ProcessFailedEventArgs");
const GUID kIidPermissionArgs = TableIid("ICoreWebView2PermissionRequestedEventArgs");
const GUID kIidKeyArgs = TableIid("ICoreWebView2AcceleratorKeyPressedEventArgs");

// ---- The runtime's slots, from its published tables
// --------------------------------------------------------

// An event registration token: an int64 in a struct.
struct EventRegistrationToken {
  INT64 value;
};

// Every handler the program passes has Invoke at slot 3.
constexpr int kInvoke = 3;
// The options object's getters.
constexpr int kOptionsGetArguments = 3, kOptionsGetLanguage = 5, kOptionsGetTargetVersion = 7,
              kOptionsGetSingleSignOn = 9;

// Slot names, for the log, of the interfaces whose slots the program calls.
const char* const kEnvironmentSlots[] = {"QueryInterface",
                                         "AddRef",
                                         "Release",
                                         "CreateCoreWebView2Controller",
                                         "CreateWebResourceResponse",
                                         "get_BrowserVersionString",
                                         "add_NewBrowserVersionAvailable",
                                         "remove_NewBrowserVersionAvailable"};
const char* const kControllerSlots[] = {"QueryInterface",
                                        "AddRef",
                                        "Release",
                                        "get_IsVisible",
                                        "put_IsVisible",
                                        "get_Bounds",
                                        "put_Bounds",
                                        "get_ZoomFactor",
                                        "put_ZoomFactor",
                                        "add_ZoomFactorChanged",
                                        "remove_ZoomFactorChanged",
                                        "SetBoundsAndZoomFactor",
                                        "MoveFocus",
                                        "add_MoveFocusRequested",
                                        "remove_MoveFocusRequested",
                                        "add_GotFocus",
                                        "remove_GotFocus",
                                        "add_LostFocus",
                                        "remove_LostFocus",
                                        "add_AcceleratorKeyPressed",
                                        "remove_AcceleratorKeyPressed",
                                        "get_ParentWindow",
                                        "put_ParentWindow",
                                        "NotifyParentWindowPositionChanged",
                                        "Close",
                                        "get_CoreWebView2",
                                        "get_DefaultBackgroundColor",
                                        "put_DefaultBackgroundColor"};
const char* const kSettingsSlots[] = {"QueryInterface",
                                      "AddRef",
                                      "Release",
                                      "get_IsScriptEnabled",
                                      "put_IsScriptEnabled",
                                      "get_IsWebMessageEnabled",
                                      "put_IsWebMessageEnabled",
                                      "get_AreDefaultScriptDialogsEnabled",
                                      "put_AreDefaultScriptDialogsEnabled",
                                      "get_IsStatusBarEnabled",
                                      "put_IsStatusBarEnabled",
                                      "get_AreDevToolsEnabled",
                                      "put_AreDevToolsEnabled",
                                      "get_AreDefaultContextMenusEnabled",
                                      "put_AreDefaultContextMenusEnabled",
                                      "get_AreHostObjectsAllowed",
                                      "put_AreHostObjectsAllowed",
                                      "get_IsZoomControlEnabled",
                                      "put_IsZoomControlEnabled",
                                      "get_IsBuiltInErrorPageEnabled",
                                      "put_IsBuiltInErrorPageEnabled",
                                      "get_UserAgent",
                                      "put_UserAgent",
                                      "get_AreBrowserAcceleratorKeysEnabled",
                                      "put_AreBrowserAcceleratorKeysEnabled",
                                      "get_IsPasswordAutosaveEnabled",
                                      "put_IsPasswordAutosaveEnabled",
                                      "get_IsGeneralAutofillEnabled",
                                      "put_IsGeneralAutofillEnabled",
                                      "get_IsPinchZoomEnabled",
                                      "put_IsPinchZoomEnabled"};
const char* const kWebViewSlots[] = {"QueryInterface",
                                     "AddRef",
                                     "Release",
                                     "get_Settings",
                                     "get_Source",
                                     "Navigate",
                                     "NavigateToString",
                                     "add_NavigationStarting",
                                     "remove_NavigationStarting",
                                     "add_ContentLoading",
                                     "remove_ContentLoading",
                                     "add_SourceChanged",
                                     "remove_SourceChanged",
                                     "add_HistoryChanged",
                                     "remove_HistoryChanged",
                                     "add_NavigationCompleted",
                                     "remove_NavigationCompleted",
                                     "add_FrameNavigationStarting",
                                     "remove_FrameNavigationStarting",
                                     "add_FrameNavigationCompleted",
                                     "remove_FrameNavigationCompleted",
                                     "add_ScriptDialogOpening",
                                     "remove_ScriptDialogOpening",
                                     "add_PermissionRequested",
                                     "remove_PermissionRequested",
                                     "add_ProcessFailed",
                                     "remove_ProcessFailed",
                                     "AddScriptToExecuteOnDocumentCreated",
                                     "RemoveScriptToExecuteOnDocumentCreated",
                                     "ExecuteScript",
                                     "CapturePreview",
                                     "Reload",
                                     "PostWebMessageAsJson",
                                     "PostWebMessageAsString",
                                     "add_WebMessageReceived",
                                     "remove_WebMessageReceived",
                                     "CallDevToolsProtocolMethod",
                                     "get_BrowserProcessId",
                                     "get_CanGoBack",
                                     "get_CanGoForward",
                                     "GoBack",
                                     "GoForward",
                                     "GetDevToolsProtocolEventReceiver",
                                     "Stop",
                                     "add_NewWindowRequested",
                                     "remove_NewWindowRequested",
                                     "add_DocumentTitleChanged",
                                     "remove_DocumentTitleChanged",
                                     "get_DocumentTitle",
                                     "AddHostObjectToScript",
                                     "RemoveHostObjectFromScript",
                                     "OpenDevToolsWindow",
                                     "add_ContainsFullScreenElementChanged",
                                     "remove_ContainsFullScreenElementChanged",
                                     "get_ContainsFullScreenElement",
                                     "add_WebResourceRequested",
                                     "remove_WebResourceRequested",
                                     "AddWebResourceRequestedFilter",
                                     "RemoveWebResourceRequestedFilter",
                                     "add_WindowCloseRequested",
                                     "remove_WindowCloseRequested"};

// ---- Text and the log -----------------------------------------------------------------------------------

std::string Utf8(const wchar_t* s) {
  if (!s) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::wstring Wide(const std::string& s) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), size);
  return out;
}

std::string Env(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? Utf8(buffer) : std::string();
}

std::string Dir() {
  const std::string dir = Env(L"KELO_STANDIN_DIR");
  return dir.empty() ? std::string(".\\") : dir + "\\";
}

void Log(const std::string& line) {
  std::ofstream out(std::filesystem::path(Wide(Dir() + "webview.log")), std::ios::app | std::ios::binary);
  out << line << "\n";
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

wchar_t* CoString(const std::wstring& s) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
  return out;
}

// Calls slot `slot` of a COM object of the program's.
template <class R, class... A>
R CallSlot(void* object, int slot, A... args) {
  using Fn = R(STDMETHODCALLTYPE*)(void*, A...);
  return reinterpret_cast<Fn>((*static_cast<void***>(object))[slot])(object, args...);
}
void AddRefOf(void* object) { CallSlot<ULONG>(object, 1); }
void ReleaseOf(void* object) { CallSlot<ULONG>(object, 2); }

// A string the program returns from a getter: freed with CoTaskMemFree.
std::string TakeString(wchar_t* s) {
  const std::string out = Utf8(s);
  if (s) CoTaskMemFree(s);
  return out;
}

// ---- Handlers asked for their own interface
// -----------------------------------------------------------------

// A runtime may ask a handler it is given for the handler's own interface before it keeps it; this one
// always does, with the table's IID, and refuses a handler that does not answer (the add_ or Create call
// fails with E_NOINTERFACE, logged as "refused <interface>"), so a handler declared with another IID fails
// here as it would on such a runtime.
bool AnswersItsInterface(void* handler, const std::string& interface_name) {
  const GUID iid = TableIid(interface_name);
  void* same = nullptr;
  const HRESULT hr = CallSlot<HRESULT>(handler, 0, &iid, &same);
  if (FAILED(hr) || same != handler) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    Log("refused " + interface_name + ": its QueryInterface for the interface's IID answered " + code);
    if (SUCCEEDED(hr) && same) ReleaseOf(same);
    return false;
  }
  ReleaseOf(same);
  return true;
}

// The handler interface of an add_<Event> method: ICoreWebView2<Event>EventHandler.
std::string HandlerOfEvent(std::string_view add_method) {
  add_method.remove_prefix(std::string_view("add_").size());
  return "ICoreWebView2" + std::string(add_method) + "EventHandler";
}

// ---- Objects made of numbered slots ---------------------------------------------------------------------

struct Object;
struct Kind {
  const char* name;
  const char* const* slot_names;  // for the log; may be shorter than the table
  size_t slot_name_count;
  std::vector<GUID> iids;  // answered by QueryInterface, IUnknown besides
  void** table;
  void (*destroy)(Object*);
};

// The first member is the table, as COM lays an object out.
struct Object {
  void** table;
  const Kind* kind;
  LONG refs = 1;
};

std::string SlotName(const Kind* kind, int slot) {
  return slot < static_cast<int>(kind->slot_name_count) ? kind->slot_names[slot] : "#" + std::to_string(slot);
}

void LogCall(Object* self, int slot, const std::string& arguments = {}) {
  Log("call " + std::string(self->kind->name) + "." + SlotName(self->kind, slot) +
      (arguments.empty() ? "" : " " + arguments));
}

template <int N>
HRESULT STDMETHODCALLTYPE Unimplemented(Object* self) {
  Log("unimplemented " + std::string(self->kind->name) + " slot " + std::to_string(N));
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE QueryInterfaceOf(Object* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  bool known = IsEqualGUID(iid, kIidUnknown);
  for (const GUID& g : self->kind->iids) known = known || IsEqualGUID(iid, g);
  if (!known) return E_NOINTERFACE;
  ++self->refs;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE AddRefOfObject(Object* self) { return static_cast<ULONG>(++self->refs); }
ULONG STDMETHODCALLTYPE ReleaseOfObject(Object* self) {
  const LONG n = --self->refs;
  if (n == 0) self->kind->destroy(self);
  return static_cast<ULONG>(n);
}

constexpr int kMaxSlots = 80;
template <size_t... I>
void FillUnimplemented(void** table, std::index_sequence<I...>) {
  ((table[I] = reinterpret_cast<void*>(&Unimplemented<static_cast<int>(I)>)), ...);
}

// A table of `count` slots: IUnknown's three, the given ones, and every other slot unimplemented.
void** MakeTable(int count, std::initializer_list<std::pair<int, void*>> slots) {
  auto** table = new void*[kMaxSlots];  // lives as long as the DLL
  FillUnimplemented(table, std::make_index_sequence<kMaxSlots>());
  table[0] = reinterpret_cast<void*>(&QueryInterfaceOf);
  table[1] = reinterpret_cast<void*>(&AddRefOfObject);
  table[2] = reinterpret_cast<void*>(&ReleaseOfObject);
  for (const auto& [slot, fn] : slots) {
    if (slot < count) table[slot] = fn;
  }
  return table;
}

template <class T>
void Destroy(Object* o) {
  delete static_cast<T*>(o);
}

template <class F>
void* Fn(F f) {
  return reinterpret_cast<void*>(f);
}

// ---- Work for later, on the thread that created the environment -----------------------------------------

HWND g_window = nullptr;
std::vector<std::function<void()>> g_later;
constexpr UINT kRunLater = WM_APP + 7;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kBeatTimer = 2;
void Poll();
void Beat();

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunLater) {
    std::vector<std::function<void()>> due;
    due.swap(g_later);
    for (auto& f : due) f();
    return 0;
  }
  if (message == WM_TIMER && wparam == kPollTimer) {
    Poll();
    return 0;
  }
  if (message == WM_TIMER && wparam == kBeatTimer) {
    Beat();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void Later(std::function<void()> f) {
  g_later.push_back(std::move(f));
  PostMessageW(g_window, kRunLater, 0, 0);
}

void MakeWindow() {
  if (g_window) return;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProcedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KeloWebView2StandIn";
  RegisterClassW(&wc);
  g_window =
      CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  SetTimer(g_window, kPollTimer, 100, nullptr);
  SetTimer(g_window, kBeatTimer, 1000, nullptr);
}

// ---- Re-entry: the runtime's events must not be raised again while a handler of the program runs -------

// The program's handlers on the stack. A second event raised while one runs means the program runs a
// message loop inside the runtime's event (a modal box, say), which the runtime does not support.
int g_handlers_running = 0;
// "probe": logged once a box captioned KELO is open, with the handlers then running.
bool g_probe_pending = false;

void EnterHandler() {
  if (g_handlers_running > 0) Log("re-entered: an event raised while a handler of the program runs");
  ++g_handlers_running;
}
void LeaveHandler() { --g_handlers_running; }

void CheckProbe() {
  if (!g_probe_pending) return;
  const HWND box = FindWindowW(L"#32770", L"KELO");
  if (!box || !IsWindowVisible(box)) return;
  g_probe_pending = false;
  Log("probe: a box is open, handlers running=" + std::to_string(g_handlers_running));
}

// ---- Event handlers the program adds ---------------------------------------------------------------------

struct Handlers {
  std::map<INT64, void*> by_token;
  void Add(void* handler, EventRegistrationToken* token) {
    static INT64 next = 1;
    AddRefOf(handler);
    by_token[next] = handler;
    if (token) token->value = next;
    ++next;
  }
  void Remove(EventRegistrationToken token) {
    const auto it = by_token.find(token.value);
    if (it == by_token.end()) return;
    ReleaseOf(it->second);
    by_token.erase(it);
  }
  // Invokes each with (sender, args); the handlers are held while they run.
  void Raise(void* sender, void* args) {
    std::vector<void*> now;
    for (auto& [token, h] : by_token) {
      AddRefOf(h);
      now.push_back(h);
    }
    for (void* h : now) {
      EnterHandler();
      CallSlot<HRESULT>(h, kInvoke, sender, args);
      LeaveHandler();
      ReleaseOf(h);
    }
  }
};

// ---- Event arguments --------------------------------------------------------------------------------------

struct UriArgs : Object {
  std::wstring uri;
  BOOL flag = FALSE;  // Cancel, Handled
  INT32 value = 0;    // the permission state, the failure kind, the key
  INT32 kind2 = 0;
  std::wstring json;
};

HRESULT STDMETHODCALLTYPE ArgsGetUri(UriArgs* self, LPWSTR* out) {
  *out = CoString(self->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetFalse(UriArgs*, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetFlag(UriArgs* self, BOOL* out) {
  *out = self->flag;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsPutFlag(UriArgs* self, BOOL v) {
  self->flag = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetValue(UriArgs* self, INT32* out) {
  *out = self->value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetKind2(UriArgs* self, INT32* out) {
  *out = self->kind2;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsPutValue(UriArgs* self, INT32 v) {
  self->value = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetUnsigned(UriArgs* self, UINT* out) {
  *out = static_cast<UINT>(self->value);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetLParam(UriArgs* self, INT* out) {
  *out = self->value == VK_F4 ? (1 << 29) : 0;  // the context bit: Alt is down
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetNavigationId(UriArgs*, UINT64* out) {
  *out = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetJson(UriArgs* self, LPWSTR* out) {
  *out = CoString(self->json);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ArgsGetString(UriArgs* self, LPWSTR* out) {
  *out = CoString(self->json);
  return S_OK;
}

// NavigationStarting: 3 get_Uri, 4 get_IsUserInitiated, 5 get_IsRedirected, 6 get_RequestHeaders,
// 7 get_Cancel, 8 put_Cancel, 9 get_NavigationId.
const Kind kNavStartingArgs{"ICoreWebView2NavigationStartingEventArgs",
                            nullptr,
                            0,
                            {kIidNavStartingArgs},
                            MakeTable(10, {{3, Fn(&ArgsGetUri)},
                                           {4, Fn(&ArgsGetFalse)},
                                           {5, Fn(&ArgsGetFalse)},
                                           {7, Fn(&ArgsGetFlag)},
                                           {8, Fn(&ArgsPutFlag)},
                                           {9, Fn(&ArgsGetNavigationId)}}),
                            &Destroy<UriArgs>};
// NavigationCompleted: 3 get_IsSuccess, 4 get_WebErrorStatus, 5 get_NavigationId.
const Kind kNavCompletedArgs{
    "ICoreWebView2NavigationCompletedEventArgs",
    nullptr,
    0,
    {kIidNavCompletedArgs},
    MakeTable(6, {{3, Fn(&ArgsGetFlag)}, {4, Fn(&ArgsGetValue)}, {5, Fn(&ArgsGetNavigationId)}}),
    &Destroy<UriArgs>};
// NewWindowRequested: 3 get_Uri, 4 put_NewWindow, 5 get_NewWindow, 6 put_Handled, 7 get_Handled,
// 8 get_IsUserInitiated, 9 GetDeferral, 10 get_WindowFeatures.
const Kind kNewWindowArgs{
    "ICoreWebView2NewWindowRequestedEventArgs",
    nullptr,
    0,
    {kIidNewWindowArgs},
    MakeTable(11,
              {{3, Fn(&ArgsGetUri)}, {6, Fn(&ArgsPutFlag)}, {7, Fn(&ArgsGetFlag)}, {8, Fn(&ArgsGetFalse)}}),
    &Destroy<UriArgs>};
// ProcessFailed: 3 get_ProcessFailedKind.
const Kind kProcessFailedArgs{
    "ICoreWebView2ProcessFailedEventArgs",  nullptr,          0, {kIidProcessFailedArgs},
    MakeTable(4, {{3, Fn(&ArgsGetValue)}}), &Destroy<UriArgs>};
// PermissionRequested: 3 get_Uri, 4 get_PermissionKind, 5 get_IsUserInitiated, 6 get_State, 7 put_State,
// 8 GetDeferral.
const Kind kPermissionArgs{"ICoreWebView2PermissionRequestedEventArgs",
                           nullptr,
                           0,
                           {kIidPermissionArgs},
                           MakeTable(9, {{3, Fn(&ArgsGetUri)},
                                         {4, Fn(&ArgsGetKind2)},
                                         {5, Fn(&ArgsGetFalse)},
                                         {6, Fn(&ArgsGetValue)},
                                         {7, Fn(&ArgsPutValue)}}),
                           &Destroy<UriArgs>};
// AcceleratorKeyPressed: 3 get_KeyEventKind, 4 get_VirtualKey, 5 get_KeyEventLParam,
// 6 get_PhysicalKeyStatus, 7 get_Handled, 8 put_Handled.
const Kind kKeyArgs{"ICoreWebView2AcceleratorKeyPressedEventArgs",
                    nullptr,
                    0,
                    {kIidKeyArgs},
                    MakeTable(9, {{3, Fn(&ArgsGetKind2)},
                                  {4, Fn(&ArgsGetUnsigned)},
                                  {5, Fn(&ArgsGetLParam)},
                                  {7, Fn(&ArgsGetFlag)},
                                  {8, Fn(&ArgsPutFlag)}}),
                    &Destroy<UriArgs>};
// WebMessageReceived: 3 get_Source, 4 get_WebMessageAsJson, 5 TryGetWebMessageAsString.
const Kind kMessageArgs{"ICoreWebView2WebMessageReceivedEventArgs",
                        nullptr,
                        0,
                        {kIidMessageArgs},
                        MakeTable(6, {{3, Fn(&ArgsGetUri)}, {4, Fn(&ArgsGetJson)}, {5, Fn(&ArgsGetString)}}),
                        &Destroy<UriArgs>};

UriArgs* NewArgs(const Kind& kind, const std::wstring& uri = {}) {
  auto* a = new UriArgs;
  a->table = kind.table;
  a->kind = &kind;
  a->uri = uri;
  return a;
}

// ---- Web resources
// ------------------------------------------------------------------------------------------

struct Response : Object {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
};
HRESULT STDMETHODCALLTYPE ResponseGetStatus(Response* self, int* out) {
  *out = self->status;
  return S_OK;
}
// 3 get_Content, 4 put_Content, 5 get_Headers, 6 get_StatusCode, 7 put_StatusCode, 8 get_ReasonPhrase,
// 9 put_ReasonPhrase.
const Kind kResponse{"ICoreWebView2WebResourceResponse",
                     nullptr,
                     0,
                     {kIidResponse},
                     MakeTable(10, {{6, Fn(&ResponseGetStatus)}}),
                     [](Object* o) {
                       auto* r = static_cast<Response*>(o);
                       if (r->content) r->content->Release();
                       delete r;
                     }};

struct Request : Object {
  std::wstring uri;
  std::wstring method = L"GET";
};
HRESULT STDMETHODCALLTYPE RequestGetUri(Request* self, LPWSTR* out) {
  *out = CoString(self->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE RequestGetMethod(Request* self, LPWSTR* out) {
  *out = CoString(self->method);
  return S_OK;
}
// 3 get_Uri, 4 put_Uri, 5 get_Method, 6 put_Method, 7 get_Content, 8 put_Content, 9 get_Headers.
const Kind kRequest{"ICoreWebView2WebResourceRequest",
                    nullptr,
                    0,
                    {kIidRequest},
                    MakeTable(10, {{3, Fn(&RequestGetUri)}, {5, Fn(&RequestGetMethod)}}),
                    &Destroy<Request>};

struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
};
HRESULT STDMETHODCALLTYPE ResourceArgsGetRequest(ResourceArgs* self, Object** out) {
  ++self->request->refs;
  *out = self->request;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ResourceArgsGetResponse(ResourceArgs* self, Object** out) {
  if (self->response) ++self->response->refs;
  *out = self->response;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ResourceArgsPutResponse(ResourceArgs* self, Object* response) {
  if (response && response->kind != &kResponse) {
    Log("error: put_Response got an object that is no response of this runtime");
    return E_INVALIDARG;
  }
  if (response) ++response->refs;
  if (self->response) ReleaseOfObject(self->response);
  self->response = static_cast<Response*>(response);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ResourceArgsGetContext(ResourceArgs*, INT32* out) {
  *out = 0;
  return S_OK;
}
// 3 get_Request, 4 get_Response, 5 put_Response, 6 GetDeferral, 7 get_ResourceContext.
const Kind kResourceArgs{"ICoreWebView2WebResourceRequestedEventArgs",
                         nullptr,
                         0,
                         {kIidResourceArgs},
                         MakeTable(8, {{3, Fn(&ResourceArgsGetRequest)},
                                       {4, Fn(&ResourceArgsGetResponse)},
                                       {5, Fn(&ResourceArgsPutResponse)},
                                       {7, Fn(&ResourceArgsGetContext)}}),
                         [](Object* o) {
                           auto* a = static_cast<ResourceArgs*>(o);
                           ReleaseOfObject(a->request);
                           if (a->response) ReleaseOfObject(a->response);
                           delete a;
                         }};

// ---- Settings
// ------------------------------------------------------------------------------------------------

struct Settings : Object {};
template <int N>
HRESULT STDMETHODCALLTYPE SettingsPut(Settings* self, BOOL on) {
  LogCall(self, N, std::to_string(on));
  return S_OK;
}
template <int N>
HRESULT STDMETHODCALLTYPE SettingsGet(Settings* self, BOOL* out) {
  LogCall(self, N);
  *out = TRUE;
  return S_OK;
}
const Kind kSettings{
    "ICoreWebView2Settings",
    kSettingsSlots,
    std::size(kSettingsSlots),
    {std::begin(kIidSettings), std::end(kIidSettings)},
    MakeTable(31, {{3, Fn(&SettingsGet<3>)},   {4, Fn(&SettingsPut<4>)},   {5, Fn(&SettingsGet<5>)},
                   {6, Fn(&SettingsPut<6>)},   {7, Fn(&SettingsGet<7>)},   {8, Fn(&SettingsPut<8>)},
                   {9, Fn(&SettingsGet<9>)},   {10, Fn(&SettingsPut<10>)}, {11, Fn(&SettingsGet<11>)},
                   {12, Fn(&SettingsPut<12>)}, {13, Fn(&SettingsGet<13>)}, {14, Fn(&SettingsPut<14>)},
                   {15, Fn(&SettingsGet<15>)}, {16, Fn(&SettingsPut<16>)}, {17, Fn(&SettingsGet<17>)},
                   {18, Fn(&SettingsPut<18>)}, {19, Fn(&SettingsGet<19>)}, {20, Fn(&SettingsPut<20>)},
                   {23, Fn(&SettingsGet<23>)}, {24, Fn(&SettingsPut<24>)}, {25, Fn(&SettingsGet<25>)},
                   {26, Fn(&SettingsPut<26>)}, {27, Fn(&SettingsGet<27>)}, {28, Fn(&SettingsPut<28>)},
                   {29, Fn(&SettingsGet<29>)}, {30, Fn(&SettingsPut<30>)}}),
    &Destroy<Settings>};

// ---- The web view: the page
// ------------------------------------------------------------------------------------

struct WebView : Object {
  Handlers navigation_starting, navigation_completed, permission, process_failed, message, new_window,
      resource;
  std::vector<std::wstring> filters;
  std::wstring source;   // the page's address, once navigated
  bool alive = false;    // the page runs (after its navigation, until a process failure)
  bool beating = false;  // ... and has said it is ready
  bool hung = false;     // ... but answers nothing
  bool closed = false;
  double movie = 0;  // the id of the movie the page was last told to load
};
WebView* g_view = nullptr;
struct Controller;
Controller* g_controller = nullptr;

std::string Env(const wchar_t* name);
std::string Mode() { return Env(L"KELO_STANDIN_WEBVIEW"); }

bool Matches(const std::wstring& filter, const std::wstring& uri) {
  if (!filter.empty() && filter.back() == L'*')
    return uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0;
  return filter == uri;
}

std::string FileNameOf(std::string uri) {
  const size_t scheme = uri.find("://");
  if (scheme != std::string::npos) uri = uri.substr(scheme + 3);
  const size_t slash = uri.find('/');
  std::string path = slash == std::string::npos ? "_" : uri.substr(slash + 1);
  for (char& c : path) {
    if (c == '/' || c == '\\' || c == ':' || c == '?' || c == '*' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      c = '_';
  }
  return path.empty() ? "_" : path;
}

// Fetches `uri` as the page would: through the program's handler when a filter of its covers the address
// (or when `any`). Returns the body when the status is 200.
std::optional<std::string> Fetch(WebView* view, const std::wstring& uri, bool any) {
  bool filtered = any;
  for (const auto& f : view->filters) filtered = filtered || Matches(f, uri);
  const std::string name = Utf8(uri.c_str());
  if (!filtered) {
    Log("fetch " + name + " unfiltered: would go to the network");
    return std::nullopt;
  }
  auto* request = new Request;
  request->table = kRequest.table;
  request->kind = &kRequest;
  request->uri = uri;
  auto* args = new ResourceArgs;
  args->table = kResourceArgs.table;
  args->kind = &kResourceArgs;
  args->request = request;
  view->resource.Raise(view, args);
  std::optional<std::string> body;
  if (!args->response) {
    Log("fetch " + name + " no response");
  } else {
    const Response* r = args->response;
    std::string bytes;
    if (r->content) {
      LARGE_INTEGER zero{};
      r->content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[65536];
      ULONG n = 0;
      while (SUCCEEDED(r->content->Read(buffer, sizeof buffer, &n)) && n > 0) bytes.append(buffer, n);
    }
    // The body is saved and the headers logged before the line that says it was fetched, which the test
    // waits for.
    if (r->status == 200) {
      std::filesystem::create_directories(std::filesystem::path(Wide(Dir() + "fetched")));
      std::ofstream out(std::filesystem::path(Wide(Dir() + "fetched\\" + FileNameOf(name))),
                        std::ios::binary);
      out << bytes;
      body = bytes;
    }
    std::istringstream headers(Utf8(r->headers.c_str()));
    for (std::string line; std::getline(headers, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) Log("header " + name + " " + line);
    }
    Log("fetch " + name + " " + std::to_string(r->status) + " " + Quote(Utf8(r->reason.c_str())) +
        " bytes=" + std::to_string(bytes.size()));
  }
  ReleaseOfObject(args);
  return body;
}

void PostToProgram(WebView* view, const std::wstring& source, const std::string& json, bool logged = true) {
  auto* args = NewArgs(kMessageArgs, source);
  args->json = Wide(json);
  if (logged) Log("post " + json);
  view->message.Raise(view, args);
  ReleaseOfObject(args);
}
void Post(WebView* view, const std::string& json) {
  if (!view->alive) {
    Log("page gone, not posted: " + json);
    return;
  }
  if (view->hung) {
    Log("page hung, not posted: " + json);
    return;
  }
  PostToProgram(view, view->source, json);
}

// The scripts a page names (<script src="...">), as addresses relative to the page's folder.
std::vector<std::wstring> ScriptsOf(const std::string& html, const std::wstring& page) {
  std::vector<std::wstring> out;
  const std::wstring base = page.substr(0, page.find_last_of(L'/') + 1);
  for (size_t at = html.find("<script src=\""); at != std::string::npos;
       at = html.find("<script src=\"", at + 1)) {
    const size_t start = at + 13;
    const size_t end = html.find('"', start);
    if (end == std::string::npos) break;
    out.push_back(base + Wide(html.substr(start, end - start)));
  }
  return out;
}

// The page comes up: its files, the completed navigation, its ready message.
void SelfTestPageUp(WebView* view);

void LoadPage(WebView* view, const std::wstring& uri) {
  view->alive = false;
  view->beating = false;
  view->hung = false;
  const auto html = Fetch(view, uri, false);
  if (html) {
    for (const std::wstring& script : ScriptsOf(*html, uri)) Fetch(view, script, false);
  }
  auto* done = NewArgs(kNavCompletedArgs, uri);
  done->flag = html ? TRUE : FALSE;
  done->value = html ? 0 : 7;  // COREWEBVIEW2_WEB_ERROR_STATUS_... a failed connection
  view->navigation_completed.Raise(view, done);
  ReleaseOfObject(done);
  if (!html) return;
  view->source = uri;
  view->alive = true;
  if (Mode() == "never-ready") return;
  Post(view,
       std::string("{\"kind\":\"ready\",\"ruffle\":") + (Mode() == "no-ruffle" ? "false" : "true") + "}");
  view->beating = true;
  SelfTestPageUp(view);
}

// Starts a navigation; true when the program let it go on.
bool Navigate(WebView* view, const std::wstring& uri) {
  auto* args = NewArgs(kNavStartingArgs, uri);
  view->navigation_starting.Raise(view, args);
  const bool cancelled = args->flag != FALSE;
  ReleaseOfObject(args);
  Log("navigation " + Utf8(uri.c_str()) + (cancelled ? " cancelled" : " goes on"));
  return !cancelled;
}

// A small reader of the flat JSON objects the program posts.
struct Json {
  std::map<std::string, std::string> fields;  // strings unquoted, other values as written
  static Json Parse(const std::string& s) {
    Json j;
    size_t i = 0;
    auto ws = [&] {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    };
    auto string = [&]() {
      std::string out;
      ++i;  // the quote
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char e = s[++i];
          if (e == 'n')
            out += '\n';
          else if (e == 'r')
            out += '\r';
          else if (e == 't')
            out += '\t';
          else if (e == 'u' && i + 4 < s.size()) {
            const unsigned code = static_cast<unsigned>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
            i += 4;
            wchar_t w[2] = {static_cast<wchar_t>(code), 0};
            out += Utf8(w);
          } else
            out += e;
          ++i;
        } else {
          out += s[i++];
        }
      }
      ++i;
      return out;
    };
    ws();
    if (i >= s.size() || s[i] != '{') return j;
    ++i;
    for (;;) {
      ws();
      if (i >= s.size() || s[i] != '"') break;
      const std::string key = string();
      ws();
      if (i < s.size() && s[i] == ':') ++i;
      ws();
      if (i < s.size() && s[i] == '"') {
        j.fields[key] = string();
      } else {
        const size_t start = i;
        while (i < s.size() && s[i] != ',' && s[i] != '}') ++i;
        j.fields[key] = s.substr(start, i - start);
      }
      ws();
      if (i < s.size() && s[i] == ',') ++i;
    }
    return j;
  }
  std::string Get(const std::string& key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  }
};

std::string Number(double d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", d);
  return buffer;
}

// ---- What the self-test course needs of the page (kelo.exe --self-test) ----------------------------------
// Its movie sends the value of its variable "selftest" back through the fscommand "SelfTestEcho"; the page
// reports its sound output running.

void SelfTestEcho(WebView* view, const std::string& name, const std::string& value) {
  if (name != "selftest") return;
  Later([view, value] {
    if (view->alive && !view->hung) {
      Post(view, "{\"kind\":\"fscommand\",\"id\":" + Number(view->movie) +
                     ",\"command\":\"SelfTestEcho\",\"args\":" + Quote(value) + "}");
    }
  });
}

void SelfTestPageUp(WebView* view) { Post(view, "{\"kind\":\"audio\",\"state\":\"running\"}"); }

// What the page does with a message from the program.
void Receive(WebView* view, const std::string& json) {
  const Json message = Json::Parse(json);
  const std::string kind = message.Get("kind");
  if (!view->alive) {
    Log("page gone, dropped " + kind);
    return;
  }
  if (view->hung) {
    Log("page hung, dropped " + kind);
    return;
  }
  if (kind == "load") {
    const std::string id = message.Get("id");
    const std::string url = message.Get("url");
    Log("load id=" + id + " url=" + url + " bridged=" + message.Get("bridged") +
        " readyCommand=" + message.Get("readyCommand"));
    Log("config " + message.Get("config"));
    view->movie = std::atof(id.c_str());
    Later([view, id, url, bridged = message.Get("bridged") == "true"] {
      const auto movie = Fetch(view, Wide(url), false);
      if (!movie) {
        Post(view, "{\"kind\":\"error\",\"id\":" + id + ",\"text\":\"the movie could not be fetched\"}");
        return;
      }
      Log("movie " + id + " bytes=" + std::to_string(movie->size()) + " signature=" + movie->substr(0, 3));
      if (bridged) Post(view, "{\"kind\":\"bridge\",\"id\":" + id + ",\"ok\":true}");
      Post(view, "{\"kind\":\"shown\",\"id\":" + id + "}");
    });
  } else if (kind == "setVariable") {
    Log("setvar " + Quote(message.Get("name")) + " " + Quote(message.Get("value")) +
        " id=" + message.Get("id"));
    SelfTestEcho(view, message.Get("name"), message.Get("value"));
  } else if (kind == "blank") {
    view->movie = 0;
    Log("blank");
  } else if (kind == "notice") {
    Log("notice heading=" + Quote(message.Get("heading")) + " details=" + Quote(message.Get("details")) +
        " loading=" + message.Get("loading") + " closeButton=" + message.Get("closeButton"));
  } else {
    Log("unknown message " + json);
  }
}

HRESULT STDMETHODCALLTYPE ViewGetSettings(WebView* self, Object** out) {
  LogCall(self, 3);
  auto* s = new Settings;
  s->table = kSettings.table;
  s->kind = &kSettings;
  *out = s;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ViewNavigate(WebView* self, LPCWSTR uri) {
  LogCall(self, 5, Utf8(uri));
  const std::wstring target = uri ? uri : L"";
  Later([self, target] {
    if (self->closed) return;
    if (Navigate(self, target)) LoadPage(self, target);
  });
  return S_OK;
}
// KELO_STANDIN_WEBVIEW "refuse-view-slot-<n>": the web view's registration at slot n fails, as a runtime
// fails one whose handler does not answer for its interface.
bool RefusesViewSlot(int slot) {
  if (Mode() != "refuse-view-slot-" + std::to_string(slot)) return false;
  Log("refused ICoreWebView2 slot " + std::to_string(slot));
  return true;
}
template <int N, Handlers WebView::* Member>
HRESULT STDMETHODCALLTYPE ViewAdd(WebView* self, void* handler, EventRegistrationToken* token) {
  LogCall(self, N);
  if (!handler) return E_INVALIDARG;
  if (!AnswersItsInterface(handler, HandlerOfEvent(kWebViewSlots[N]))) return E_NOINTERFACE;
  if (RefusesViewSlot(N)) return E_NOINTERFACE;
  (self->*Member).Add(handler, token);
  return S_OK;
}
template <int N, Handlers WebView::* Member>
HRESULT STDMETHODCALLTYPE ViewRemove(WebView* self, EventRegistrationToken token) {
  LogCall(self, N);
  (self->*Member).Remove(token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ViewReload(WebView* self) {
  LogCall(self, 31);
  Later([self] {
    if (self->closed || self->source.empty()) return;
    if (Navigate(self, self->source)) LoadPage(self, self->source);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ViewPostJson(WebView* self, LPCWSTR json) {
  const std::string text = Utf8(json);
  LogCall(self, 32, text);
  Later([self, text] { Receive(self, text); });
  return S_OK;
}
// A process of the runtime's fails: the program's ProcessFailed handlers hear of it. The browser's (kind
// 0) and the page's renderer's (kind 1) exits take the page with them; an unresponsive renderer still runs
// the page, and the runtime starts its helper processes again by itself.
void FailProcess(WebView* view, int kind) {
  if (kind == 0 || kind == 1) view->alive = false;
  auto* args = NewArgs(kProcessFailedArgs);
  args->value = kind;
  Log("process failed " + std::to_string(kind));
  ++view->refs;  // the program may let go of the view while it handles the failure
  view->process_failed.Raise(view, args);
  ReleaseOfObject(args);
  ReleaseOfObject(view);
}
// The DevTools protocol: only Page.crash, which ends the page's renderer as a crash would (a process
// failure of kind 1, the page gone until it is loaded again). Its answer never comes, as the renderer
// that would give it is gone.
HRESULT STDMETHODCALLTYPE ViewCallDevTools(WebView* self, LPCWSTR method, LPCWSTR parameters, void* handler) {
  LogCall(self, 36, Utf8(method) + " " + Utf8(parameters));
  if (!method || std::wstring(method) != L"Page.crash") return E_NOTIMPL;
  if (handler) AddRefOf(handler);
  ++self->refs;
  Later([self, handler] {
    if (handler) ReleaseOf(handler);
    if (!self->closed) FailProcess(self, 1);
    ReleaseOfObject(self);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ViewAddFilter(WebView* self, LPCWSTR uri, INT32 context) {
  LogCall(self, 57, Utf8(uri) + " " + std::to_string(context));
  if (RefusesViewSlot(57)) return E_INVALIDARG;
  self->filters.push_back(uri ? uri : L"");
  return S_OK;
}
const Kind kWebView{"ICoreWebView2",
                    kWebViewSlots,
                    std::size(kWebViewSlots),
                    {kIidWebView},
                    MakeTable(61, {{3, Fn(&ViewGetSettings)},
                                   {5, Fn(&ViewNavigate)},
                                   {7, Fn(&ViewAdd<7, &WebView::navigation_starting>)},
                                   {8, Fn(&ViewRemove<8, &WebView::navigation_starting>)},
                                   {15, Fn(&ViewAdd<15, &WebView::navigation_completed>)},
                                   {16, Fn(&ViewRemove<16, &WebView::navigation_completed>)},
                                   {23, Fn(&ViewAdd<23, &WebView::permission>)},
                                   {24, Fn(&ViewRemove<24, &WebView::permission>)},
                                   {25, Fn(&ViewAdd<25, &WebView::process_failed>)},
                                   {26, Fn(&ViewRemove<26, &WebView::process_failed>)},
                                   {31, Fn(&ViewReload)},
                                   {32, Fn(&ViewPostJson)},
                                   {34, Fn(&ViewAdd<34, &WebView::message>)},
                                   {35, Fn(&ViewRemove<35, &WebView::message>)},
                                   {36, Fn(&ViewCallDevTools)},
                                   {44, Fn(&ViewAdd<44, &WebView::new_window>)},
                                   {45, Fn(&ViewRemove<45, &WebView::new_window>)},
                                   {55, Fn(&ViewAdd<55, &WebView::resource>)},
                                   {56, Fn(&ViewRemove<56, &WebView::resource>)},
                                   {57, Fn(&ViewAddFilter)}}),
                    [](Object* o) {
                      if (g_view == o) g_view = nullptr;
                      delete static_cast<WebView*>(o);
                    }};

// ---- The controller
// ------------------------------------------------------------------------------------------------

struct Controller : Object {
  WebView* view = nullptr;
  Handlers keys;
};
HRESULT STDMETHODCALLTYPE ControllerPutVisible(Controller* self, BOOL on) {
  LogCall(self, 4, std::to_string(on));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerPutBounds(Controller* self, RECT r) {
  LogCall(self, 6,
          std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
              std::to_string(r.bottom));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerMoveFocus(Controller* self, INT32 reason) {
  LogCall(self, 12, std::to_string(reason));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerAddKeys(Controller* self, void* handler, EventRegistrationToken* token) {
  LogCall(self, 19);
  if (!handler) return E_INVALIDARG;
  if (!AnswersItsInterface(handler, HandlerOfEvent(kControllerSlots[19]))) return E_NOINTERFACE;
  self->keys.Add(handler, token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerRemoveKeys(Controller* self, EventRegistrationToken token) {
  LogCall(self, 20);
  self->keys.Remove(token);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerNotify(Controller* self) {
  LogCall(self, 23);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerClose(Controller* self) {
  LogCall(self, 24);
  if (self->view) {
    self->view->closed = true;
    self->view->alive = false;
  }
  for (auto& [token, h] : self->keys.by_token) ReleaseOf(h);
  self->keys.by_token.clear();
  if (g_controller == self) g_controller = nullptr;
  Log("closed");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerGetView(Controller* self, Object** out) {
  LogCall(self, 25);
  ++self->view->refs;
  *out = self->view;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE ControllerPutColor(Controller* self, UINT32 argb) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&argb);  // four bytes A, R, G, B in memory order
  char text[32];
  std::snprintf(text, sizeof text, "A=%u R=%u G=%u B=%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  LogCall(self, 27, text);
  return S_OK;
}
const Kind kController{"ICoreWebView2Controller",
                       kControllerSlots,
                       std::size(kControllerSlots),
                       {kIidController, kIidController2},
                       MakeTable(28, {{4, Fn(&ControllerPutVisible)},
                                      {6, Fn(&ControllerPutBounds)},
                                      {12, Fn(&ControllerMoveFocus)},
                                      {19, Fn(&ControllerAddKeys)},
                                      {20, Fn(&ControllerRemoveKeys)},
                                      {23, Fn(&ControllerNotify)},
                                      {24, Fn(&ControllerClose)},
                                      {25, Fn(&ControllerGetView)},
                                      {27, Fn(&ControllerPutColor)}}),
                       [](Object* o) {
                         auto* c = static_cast<Controller*>(o);
                         if (g_controller == c) g_controller = nullptr;
                         if (c->view) ReleaseOfObject(c->view);
                         for (auto& [token, h] : c->keys.by_token) ReleaseOf(h);
                         delete c;
                       }};

// ---- The environment
// -------------------------------------------------------------------------------------------------

struct Environment : Object {};

HRESULT STDMETHODCALLTYPE EnvironmentCreateController(Environment* self, HWND parent, void* handler) {
  char text[32];
  std::snprintf(text, sizeof text, "hwnd=%s", parent && IsWindow(parent) ? "window" : "none");
  LogCall(self, 3, text);
  if (!handler) return E_INVALIDARG;
  if (!AnswersItsInterface(handler, "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler"))
    return E_NOINTERFACE;
  AddRefOf(handler);
  Later([handler] {
    auto* view = new WebView;
    view->table = kWebView.table;
    view->kind = &kWebView;
    auto* controller = new Controller;
    controller->table = kController.table;
    controller->kind = &kController;
    controller->view = view;
    g_view = view;
    g_controller = controller;
    Log("controller created");
    CallSlot<HRESULT>(handler, kInvoke, S_OK, static_cast<void*>(controller));
    ReleaseOfObject(controller);  // the program holds what it keeps
    ReleaseOf(handler);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE EnvironmentCreateResponse(Environment* self, IStream* content, int status,
                                                    LPCWSTR reason, LPCWSTR headers, Object** out) {
  LogCall(self, 4, std::to_string(status) + " " + Quote(Utf8(reason)));
  auto* r = new Response;
  r->table = kResponse.table;
  r->kind = &kResponse;
  r->content = content;
  if (content) content->AddRef();
  r->status = status;
  r->reason = reason ? reason : L"";
  r->headers = headers ? headers : L"";
  *out = r;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE EnvironmentGetVersion(Environment* self, LPWSTR* out) {
  LogCall(self, 5);
  *out = CoString(L"120.0.0.0 stand-in");
  return S_OK;
}
const Kind kEnvironment{"ICoreWebView2Environment",
                        kEnvironmentSlots,
                        std::size(kEnvironmentSlots),
                        {kIidEnvironment},
                        MakeTable(8, {{3, Fn(&EnvironmentCreateController)},
                                      {4, Fn(&EnvironmentCreateResponse)},
                                      {5, Fn(&EnvironmentGetVersion)}}),
                        &Destroy<Environment>};

// ---- The test's commands
// -------------------------------------------------------------------------------------------------

size_t g_done = 0;
bool g_polling = false;

void Run(const std::string& line) {
  std::istringstream words(line);
  std::string verb, first, rest;
  words >> verb >> first;
  std::getline(words >> std::ws, rest);
  WebView* view = g_view;
  if (!view) {
    Log("no web view for: " + line);
    return;
  }
  if (verb == "fscommand") {
    Post(view, "{\"kind\":\"fscommand\",\"id\":" + Number(view->movie) + ",\"command\":" + Quote(first) +
                   ",\"args\":" + Quote(rest) + "}");
  } else if (verb == "fetch" || verb == "fetch-any") {
    Fetch(view, Wide(first), verb == "fetch-any");
  } else if (verb == "navigate") {
    Navigate(view, Wide(first));
  } else if (verb == "newwindow") {
    auto* args = NewArgs(kNewWindowArgs, Wide(first));
    view->new_window.Raise(view, args);
    Log("newwindow " + first + (args->flag ? " handled" : " not handled"));
    ReleaseOfObject(args);
  } else if (verb == "permission") {
    auto* args = NewArgs(kPermissionArgs, view->source);
    args->kind2 = std::atoi(first.c_str());
    view->permission.Raise(view, args);
    Log("permission " + first + " state=" + std::to_string(args->value));
    ReleaseOfObject(args);
  } else if (verb == "processfailed") {
    FailProcess(view, std::atoi(first.c_str()));
  } else if (verb == "key") {
    if (!g_controller) {
      Log("no controller for: " + line);
      return;
    }
    auto* args = NewArgs(kKeyArgs);
    args->value = std::atoi(first.c_str());
    args->kind2 = std::atoi(rest.c_str());
    g_controller->keys.Raise(g_controller, args);
    Log("key " + first + " " + rest + (args->flag ? " handled" : " not handled"));
    ReleaseOfObject(args);
  } else if (verb == "message") {
    PostToProgram(view, Wide(first), rest);
  } else if (verb == "probe") {
    g_probe_pending = true;
  } else if (verb == "hang") {
    view->hung = true;
    Log("page hangs");
  } else {
    Log("unknown command: " + line);
  }
}

// The page's heartbeat while it runs and answers.
void Beat() {
  WebView* view = g_view;
  if (view && view->alive && view->beating && !view->hung)
    PostToProgram(view, view->source, "{\"kind\":\"alive\",\"visible\":true}", false);
}

void Poll() {
  CheckProbe();
  if (g_polling) return;  // a command's handler may open a box whose loop ticks this timer again
  g_polling = true;
  std::ifstream in(std::filesystem::path(Wide(Dir() + "webview-commands.txt")), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  while (g_done < lines.size()) {
    const std::string line = lines[g_done++];
    if (line.empty()) continue;
    Log("command " + line);
    Run(line);
  }
  g_polling = false;
}

}  // namespace

// The runtime's entry point.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL one, int runtime_type, PCWSTR user_data_folder, IUnknown* options, void* handler) {
  Log("entry one=" + std::to_string(one) + " runtime=" + std::to_string(runtime_type) +
      " folder=" + Utf8(user_data_folder));
  if (options) {
    void* o = nullptr;
    if (FAILED(options->QueryInterface(kIidEnvironmentOptions, &o)) || !o) {
      Log("error: the options answer no ICoreWebView2EnvironmentOptions");
      return E_INVALIDARG;
    }
    wchar_t* text = nullptr;
    CallSlot<HRESULT>(o, kOptionsGetArguments, &text);
    Log("option arguments=" + TakeString(text));
    text = nullptr;
    CallSlot<HRESULT>(o, kOptionsGetLanguage, &text);
    Log("option language=" + TakeString(text));
    text = nullptr;
    CallSlot<HRESULT>(o, kOptionsGetTargetVersion, &text);
    Log("option target=" + TakeString(text));
    BOOL sso = TRUE;
    CallSlot<HRESULT>(o, kOptionsGetSingleSignOn, &sso);
    Log("option sso=" + std::to_string(sso));
    ReleaseOf(o);
  }
  if (Mode() == "refuse") return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (!handler) return E_INVALIDARG;
  if (!AnswersItsInterface(handler, "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler"))
    return E_NOINTERFACE;
  MakeWindow();
  AddRefOf(handler);
  Later([handler] {
    if (Mode() == "fail-environment") {
      CallSlot<HRESULT>(handler, kInvoke, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                        static_cast<void*>(nullptr));
    } else {
      auto* environment = new Environment;
      environment->table = kEnvironment.table;
      environment->kind = &kEnvironment;
      Log("environment created");
      CallSlot<HRESULT>(handler, kInvoke, S_OK, static_cast<void*>(environment));
      ReleaseOfObject(environment);
    }
    ReleaseOf(handler);
  });
  return S_OK;
}
