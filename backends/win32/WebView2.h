// The WebView2 runtime's COM interfaces as the player uses them, declared here from the runtime's published
// interface identifiers and vtable slots (no SDK header is used). Only the methods the player calls or
// implements have names; the slots before and between them are placeholders (UnusedN, N the slot), so that
// every named method sits at the slot the runtime's table gives it. Slots 0-2 are IUnknown's; an interface
// derived from another continues its numbering. tests/win32/WebView2AbiTest.cpp checks every interface
// declared here, its IID, its base and every slot, against the public SDK's table (webview2-abi.tsv).
//
// Threads and lifetimes: every call is made from, and every event arrives on, the thread that created the
// environment (a single-threaded apartment with a message loop). Strings the runtime returns (LPWSTR out
// parameters) are freed with CoTaskMemFree; strings the host returns from its own getters are allocated
// with CoTaskMemAlloc.
#pragma once

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

namespace kelo::wv2 {

// A slot the player neither calls nor implements.
#define KELO_WV2_UNUSED(n) virtual HRESULT STDMETHODCALLTYPE Unused##n() = 0

// Enumerations, passed as 32-bit integers.
enum PermissionState : INT32 { kPermissionDefault = 0, kPermissionAllow = 1, kPermissionDeny = 2 };
// Read as a raw INT32 from get_ProcessFailedKind, slot 3 of the failed-event arguments, so any
// value the runtime writes fits the type and reaches the host unchanged for it to compare.
enum ProcessFailedKind : INT32 {
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,  // later runtimes add more kinds: each counts as a failure of the page
};
// The only context named here; it is passed as the INT32 context argument of
// AddWebResourceRequestedFilter, slot 57 of ICoreWebView2.
enum WebResourceContext : INT32 { kResourceContextAll = 0 };
// Matched against the INT32 that get_KeyEventKind writes on the accelerator-key arguments; the
// INT32 base keeps the enum the width of that out parameter.
enum KeyEventKind : INT32 { kKeyDown = 0, kKeyUp = 1, kSystemKeyDown = 2, kSystemKeyUp = 3 };
// Handed to ICoreWebView2Controller::MoveFocus at slot 12, which takes a plain INT32, so an
// unscoped enumerator converts to it implicitly.
enum MoveFocusReason : INT32 { kMoveFocusProgrammatic = 0, kMoveFocusNext = 1, kMoveFocusPrevious = 2 };

// Four bytes, by value.
struct Color {
  // Field order is the byte layout that put_DefaultBackgroundColor, slot 27 of
  // ICoreWebView2Controller2, receives, so reordering the fields changes which value lands in each
  // byte the runtime reads.
  BYTE A, R, G, B;
};

// Declared ahead because interfaces above their definitions take them by pointer: the
// environment's completion handler receives an ICoreWebView2Environment, and the environment's
// CreateWebResourceResponse returns an ICoreWebView2WebResourceResponse.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// Implemented by the host, as EnvironmentDone in WebView2Com.h, and passed as the last argument of
// the CreateEnvironmentEntry function; its kIid is what that object's QueryInterface compares
// against.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
  // Slot 3, right after IUnknown's 0-2; in a table of 8-byte function pointers on 64-bit, this is
  // the entry at byte offset 24.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;  // 3
};

// The host's counterpart for CreateCoreWebView2Controller, slot 3 of the environment: the
// controller it receives is the object whose get_CoreWebView2 leads to the view.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;  // 3
};

// Its three named methods fill slots 3-5 with no placeholders, so the table ends at slot 5.
struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID kIid = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
  // The outcome comes back through the handler's Invoke rather than here, so this return value
  // only tells whether the request was taken.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(  // 3
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Builds the response that ICoreWebView2WebResourceRequestedEventArgs::put_Response at slot 5
  // hands back. Content, status code, reason phrase and headers are all given up front, since the
  // response interface declares no setters.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(  // 4
      IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;  // 5
};

// Implemented by the host: the options of the environment it creates.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Every slot from 3 to 10 is named, with no placeholders, because the host implements this
  // interface and EnvironmentOptions gives each slot a body. Getters and putters alternate, with
  // the getter at the odd slot.
  static constexpr GUID kIid = {0x2FDE08A8, 0x1E9A, 0x4766, {0x8C, 0x05, 0x95, 0xA9, 0xCE, 0xB9, 0xD1, 0xC5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;            // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;            // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                              // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                              // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;        // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;        // 8
  // This pair takes a BOOL rather than a string; EnvironmentOptions answers FALSE and accepts any
  // put without storing it.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;   // 10
};

// put_Handled sits at 8 only because placeholders hold slots 5-7; dropping one of them would send
// the call into a different runtime method.
struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x9F760F8A, 0xFB79, 0x42BE, {0x99, 0x90, 0x7B, 0x56, 0x90, 0x0F, 0xA9, 0xC7}};
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(INT32* kind) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) = 0;      // 4
  KELO_WV2_UNUSED(5);                                                   // get_KeyEventLParam
  KELO_WV2_UNUSED(6);                                                   // get_PhysicalKeyStatus
  KELO_WV2_UNUSED(7);                                                   // get_Handled
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;      // 8
};

// Unlike the view's event handlers below, whose sender is ICoreWebView2, this one is registered on
// the controller and receives the controller as its sender.
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,  // 3
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

// Slots run from 3 to 25 without gaps. Each placeholder keeps its runtime name as a trailing
// comment for checking, but only its position matters to a call.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID kIid = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
  KELO_WV2_UNUSED(3);                                                 // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
  KELO_WV2_UNUSED(5);                                                 // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;      // 6
  KELO_WV2_UNUSED(7);                                                 // get_ZoomFactor
  KELO_WV2_UNUSED(8);                                                 // put_ZoomFactor
  KELO_WV2_UNUSED(9);                                                 // add_ZoomFactorChanged
  KELO_WV2_UNUSED(10);                                                // remove_ZoomFactorChanged
  KELO_WV2_UNUSED(11);                                                // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(INT32 reason) = 0;      // 12
  KELO_WV2_UNUSED(13);                                                // add_MoveFocusRequested
  KELO_WV2_UNUSED(14);                                                // remove_MoveFocusRequested
  KELO_WV2_UNUSED(15);                                                // add_GotFocus
  KELO_WV2_UNUSED(16);                                                // remove_GotFocus
  KELO_WV2_UNUSED(17);                                                // add_LostFocus
  KELO_WV2_UNUSED(18);                                                // remove_LostFocus
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(        // 19
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(20);                                                        // remove_AcceleratorKeyPressed
  KELO_WV2_UNUSED(21);                                                        // get_ParentWindow
  KELO_WV2_UNUSED(22);                                                        // put_ParentWindow
  // Both take no arguments. They sit at 23 and 24, after placeholders at 20-22.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                              // 24
  // Slot 25 is the base's last, which is why ICoreWebView2Controller2 below starts at 26; the view
  // it returns is the object the page events are registered on.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

// A further interface on the same object, obtained by QueryInterface with this kIid. COM lets that
// query answer E_NOINTERFACE, so the background colour can be set only where it succeeds.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID kIid = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
  KELO_WV2_UNUSED(26);  // get_DefaultBackgroundColor
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;  // 27
};

// Slots 3-20 alternate between a placeholder at each odd slot and a named put_ method at the even
// slot after it.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID kIid = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
  KELO_WV2_UNUSED(3);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) = 0;  // 4
  KELO_WV2_UNUSED(5);
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) = 0;  // 6
  KELO_WV2_UNUSED(7);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) = 0;  // 8
  KELO_WV2_UNUSED(9);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;  // 10
  KELO_WV2_UNUSED(11);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;  // 12
  KELO_WV2_UNUSED(13);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) = 0;  // 14
  KELO_WV2_UNUSED(15);
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) = 0;  // 16
  KELO_WV2_UNUSED(17);
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) = 0;  // 18
  KELO_WV2_UNUSED(19);
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL on) = 0;  // 20
};

// Adds only placeholders, 21 and 22, yet must be declared so that ICoreWebView2Settings3 derives
// from it and continues at 23.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  static constexpr GUID kIid = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
  // Placeholder names carry their slot numbers, so none repeats a name in a base. A derived
  // Unused3, for instance, would override the base's slot 3 instead of adding slot 21, and every
  // later method would land one slot early.
  KELO_WV2_UNUSED(21);  // get_UserAgent
  KELO_WV2_UNUSED(22);  // put_UserAgent
};

// Reached by QueryInterface on the settings object; slot 24 follows 3 IUnknown slots, 18 of
// ICoreWebView2Settings, 2 of ICoreWebView2Settings2 and this interface's own placeholder at 23.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr GUID kIid = {0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
  KELO_WV2_UNUSED(23);
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) = 0;  // 24
};

// Four placeholders, 25 to 28, that exist only to carry the numbering through to
// ICoreWebView2Settings5.
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  static constexpr GUID kIid = {0xCB56846C, 0x4168, 0x4D53, {0xB0, 0x4F, 0x03, 0xB6, 0xD6, 0x79, 0x6F, 0xF2}};
  KELO_WV2_UNUSED(25);  // get_IsPasswordAutosaveEnabled
  KELO_WV2_UNUSED(26);  // put_IsPasswordAutosaveEnabled
  KELO_WV2_UNUSED(27);  // get_IsGeneralAutofillEnabled
  KELO_WV2_UNUSED(28);  // put_IsGeneralAutofillEnabled
};

struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  static constexpr GUID kIid = {0x183E7052, 0x1D03, 0x43A0, {0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
  KELO_WV2_UNUSED(29);
  // Slot 30 counts 3 + 18 + 2 + 2 + 4 + 1 slots before it: IUnknown's, those of the four earlier
  // settings interfaces, and Unused29. At 8 bytes each on 64-bit, that is byte offset 240.
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL on) = 0;  // 30
};

// Carries a message in the opposite direction to PostWebMessageAsJson, slot 32 of ICoreWebView2:
// the source URI and the message as JSON text.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;             // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;  // 4
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// The host reads the URI at slot 3 and may refuse the navigation with put_Cancel at slot 8;
// placeholders hold slots 4-7 between them.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID kIid = {0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;     // 3
  KELO_WV2_UNUSED(4);                                             // get_IsUserInitiated
  KELO_WV2_UNUSED(5);                                             // get_IsRedirected
  KELO_WV2_UNUSED(6);                                             // get_RequestHeaders
  KELO_WV2_UNUSED(7);                                             // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID kIid = {0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
  // get_IsSuccess writes a BOOL, while get_WebErrorStatus writes a raw INT32.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;       // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(INT32* status) = 0;  // 4
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
  // get_Uri is at 3 and put_Handled at 6, with the pair at 4 and 5 held by placeholders.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;       // 3
  KELO_WV2_UNUSED(4);                                               // put_NewWindow
  KELO_WV2_UNUSED(5);                                               // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// Its single method writes an INT32 that the host compares with the ProcessFailedKind values.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(INT32* kind) = 0;  // 3
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// Only put_State is named. Through these declarations the host can answer a request with a
// PermissionState value as INT32, but cannot read its URI, kind or current state.
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x973AE2EF, 0xFF18, 0x4894, {0x8F, 0xB2, 0x3C, 0x75, 0x8F, 0x04, 0x68, 0x10}};
  KELO_WV2_UNUSED(3);                                            // get_Uri
  KELO_WV2_UNUSED(4);                                            // get_PermissionKind
  KELO_WV2_UNUSED(5);                                            // get_IsUserInitiated
  KELO_WV2_UNUSED(6);                                            // get_State
  virtual HRESULT STDMETHODCALLTYPE put_State(INT32 state) = 0;  // 7
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x15E1C6A3, 0xC72A, 0x4DF3, {0x91, 0xD7, 0xD0, 0x97, 0xFB, 0xEC, 0x6B, 0xFD}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

// Named at 3 and 5 only; a placeholder for put_Uri holds slot 4 between them.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID kIid = {0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;        // 3
  KELO_WV2_UNUSED(4);                                                // put_Uri
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
};

// Made by the environment's CreateWebResourceResponse and handed back to the runtime; never called.
struct ICoreWebView2WebResourceResponse : IUnknown {
  // With no methods of its own, its table is IUnknown's three slots alone.
  static constexpr GUID kIid = {0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
  // Gives the request with a reference the caller owns, as COM out parameters do. put_Response at
  // 5 installs a response made by the environment's CreateWebResourceResponse.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  KELO_WV2_UNUSED(4);  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
};

// Raised for requests whose URI matches a filter added with AddWebResourceRequestedFilter, slot 57
// of ICoreWebView2.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,  // 3
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// The completion for CallDevToolsProtocolMethod at slot 36. error is the call's HRESULT, and
// result_json is an input string owned by the runtime that holds the method's reply.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x5C4889F0, 0x5EF6, 0x4C5A, {0x95, 0x2C, 0xD8, 0xF1, 0xB9, 0x2D, 0x05, 0x74}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_json) = 0;  // 3
};

// Named methods sit at 3, 5, 7, 15, 23, 25, 31, 32, 34, 36, 44, 55 and 57, with placeholders
// filling every gap. The last, slot 57, is at byte offset 456 on 64-bit and 228 on 32-bit.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID kIid = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
  // Gives the base settings interface; the setters at slots 24 and 30 need QueryInterface on it
  // for ICoreWebView2Settings3 or ICoreWebView2Settings5.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  KELO_WV2_UNUSED(4);                                                                    // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  KELO_WV2_UNUSED(6);                                                                    // NavigateToString
  // Each add_ method here takes a handler built from WebView2Com.h's Handler template and writes
  // an EventRegistrationToken for that registration.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(                              // 7
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(8);
  KELO_WV2_UNUSED(9);
  KELO_WV2_UNUSED(10);
  KELO_WV2_UNUSED(11);
  KELO_WV2_UNUSED(12);
  KELO_WV2_UNUSED(13);
  KELO_WV2_UNUSED(14);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(  // 15
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(16);
  KELO_WV2_UNUSED(17);
  KELO_WV2_UNUSED(18);
  KELO_WV2_UNUSED(19);
  KELO_WV2_UNUSED(20);
  KELO_WV2_UNUSED(21);  // add_ScriptDialogOpening
  KELO_WV2_UNUSED(22);
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(  // 23
      ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(24);
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(  // 25
      ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(26);
  KELO_WV2_UNUSED(27);
  KELO_WV2_UNUSED(28);
  KELO_WV2_UNUSED(29);  // ExecuteScript
  KELO_WV2_UNUSED(30);
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                            // 31
  // Sends JSON text to the page; messages from the page come back through add_WebMessageReceived
  // at slot 34.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
  KELO_WV2_UNUSED(33);                                                       // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(                  // 34
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(35);
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(  // 36
      LPCWSTR method, LPCWSTR parameters_json,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  KELO_WV2_UNUSED(37);
  KELO_WV2_UNUSED(38);
  KELO_WV2_UNUSED(39);
  KELO_WV2_UNUSED(40);
  KELO_WV2_UNUSED(41);
  KELO_WV2_UNUSED(42);
  KELO_WV2_UNUSED(43);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(  // 44
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(45);
  KELO_WV2_UNUSED(46);
  KELO_WV2_UNUSED(47);
  KELO_WV2_UNUSED(48);
  KELO_WV2_UNUSED(49);
  KELO_WV2_UNUSED(50);
  KELO_WV2_UNUSED(51);  // OpenDevToolsWindow
  KELO_WV2_UNUSED(52);
  KELO_WV2_UNUSED(53);
  KELO_WV2_UNUSED(54);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(  // 55
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  KELO_WV2_UNUSED(56);
  // context takes a WebResourceContext value converted to INT32, where kResourceContextAll is 0.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, INT32 context) = 0;  // 57
};

#undef KELO_WV2_UNUSED

// The runtime's entry point, exported by EmbeddedBrowserWebView.dll: starts the browser for the user data
// folder with `options` (an ICoreWebView2EnvironmentOptions, or null) and calls `handler` later, from the
// calling thread's message loop. `one` is 1; `runtime_type` 0 is an installed runtime, 1 a fixed one.
using CreateEnvironmentEntry =
    HRESULT(STDAPICALLTYPE*)(BOOL one, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// A narrow string, since GetProcAddress takes export names as ANSI. The address found is called
// through CreateEnvironmentEntry, so that type has to match the export's parameters and calling
// convention exactly.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace kelo::wv2
