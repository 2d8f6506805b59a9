// The COM objects the WebView2 player implements for the runtime: its event and completion handlers and
// the environment's options. Each answers QueryInterface for IID_IUnknown and for its own interface, and
// nothing else: the runtime asks a handler for its interface before it registers it, so a handler that
// refuses is a registration that fails.
#pragma once

#include <windows.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "backends/win32/WebView2.h"
#include "framework/Log.h"

namespace kelo::wv2 {

// A copy of `s` in memory the receiver frees with CoTaskMemFree; nullptr when there is none.
inline wchar_t* CoTaskString(std::wstring_view s) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = L'\0';
  return out;
}

// IUnknown for an object of ours that offers one interface I: counted references (one for its maker),
// deleted with the last.
template <class I>
class ComObject : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, I::kIid)) return E_NOINTERFACE;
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
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  LONG refs_ = 1;
};

// A handler the player has handed to the runtime: Detach makes its Invoke do nothing from then on (an event
// that comes after the player has gone), Drop gives up the player's reference.
class HandlerLink {
 public:
  virtual void Detach() = 0;
  virtual void Drop() = 0;

 protected:
  ~HandlerLink() = default;
};

// An event or completion handler of interface I whose Invoke(A...) calls a function until it is detached.
// An exception of the function is logged, never passed into the runtime.
template <class I, class... A>
class Handler final : public ComObject<I>, public HandlerLink {
 public:
  Handler(LogPort& log, std::function<HRESULT(A...)> f) : log_(log), f_(std::move(f)) {}
  STDMETHODIMP Invoke(A... args) override {
    if (!f_) return S_OK;
    const auto f = f_;  // the call may detach this handler
    try {
      return f(args...);
    } catch (const std::exception& e) {
      log_.Write(std::string("player event: ") + e.what());
    } catch (...) {
      log_.Write("player event: an unknown exception");
    }
    return S_OK;
  }
  void Detach() override { f_ = nullptr; }
  void Drop() override { this->Release(); }

 private:
  ~Handler() override = default;
  LogPort& log_;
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
using DevToolsMethodDone = Handler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, HRESULT, LPCWSTR>;
using AcceleratorKeyPressed = Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
                                      ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*>;

// The options object the runtime reads when it starts: sound without a user gesture, the program's
// language, and the oldest runtime whose interfaces the declarations match.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language, std::wstring target)
      : arguments_(std::move(arguments)), language_(std::move(language)), target_(std::move(target)) {}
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
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_;
};

}  // namespace kelo::wv2
