// Finding and starting the installed WebView2 runtime, as the runtime's own loader does it, without the
// SDK's loader: every place the runtime is registered is a candidate (EdgeUpdate's ClientState key, the
// machine's and then the user's, each in the registry's 32-bit and 64-bit views; then the documented
// version value under EdgeUpdate's Clients key, whose runtime is in the standard folder), and the first
// whose version is new enough and whose folder, EmbeddedBrowserWebView.dll and entry point are there is the
// one used; each one skipped is logged with why. The loader reads no environment variable: the standard
// folders come from the shell. "No runtime" (nothing registered, or only versions older than the player
// needs) is told apart from "a runtime that fails to start" (registered, but none usable, or the entry
// point refuses).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/win32/WebView2.h"
#include "framework/Text.h"

namespace kelo {

// The runtime's client id in EdgeUpdate's keys.
inline constexpr std::wstring_view kWebView2ClientId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The oldest runtime the player takes: the page's content security policy allows WebAssembly through
// 'wasm-unsafe-eval', which Chromium knows from version 97 on.
inline constexpr std::wstring_view kWebView2MinimumVersion = L"97.0.0.0";
// Microsoft's bootstrapper, which installs the runtime for the user without administrator rights.
inline constexpr std::u16string_view kWebView2InstallAddress =
    u"https://go.microsoft.com/fwlink/p/?LinkId=2124703";

struct WebView2Runtime {
  std::wstring folder;   // the runtime's folder; its last component is its version
  std::wstring version;  // "120.0.2210.91"
  std::wstring dll;      // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

struct WebView2Failure {
  std::string log;     // what failed, for the log
  unsigned long code;  // the system's error code or HRESULT, for the user
};

struct WebView2Search {
  // Broken: registered, but no candidate's folder, DLL and entry point are all there.
  enum class Outcome { Found, Missing, TooOld, Broken };
  Outcome outcome = Outcome::Missing;
  WebView2Runtime runtime;           // Found; TooOld: the first of the old versions found
  unsigned long code = 0;            // Broken: the system's error code of the first candidate skipped
  std::vector<std::string> skipped;  // for the log, one line per candidate skipped, in the order tried
  std::string detail;                // for the log: what was found, or where it was looked for
};

// Reads a REG_SZ value under `root` (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) in the registry view `view`
// (KEY_WOW64_32KEY or KEY_WOW64_64KEY); nullopt when the key or the value is absent or empty.
using RegistryStringReader = std::function<std::optional<std::wstring>(HKEY root, std::wstring_view key,
                                                                       std::wstring_view value, REGSAM view)>;
std::optional<std::wstring> ReadRegistryString(HKEY root, std::wstring_view key, std::wstring_view value,
                                               REGSAM view);

// What the search looks at. SystemWebView2() gives this system's; tests give fakes.
struct WebView2System {
  RegistryStringReader read;
  std::function<bool(const std::wstring& path)> is_folder;
  std::function<bool(const std::wstring& path)> is_file;
  // nullopt when the DLL loads and exports the runtime's entry point; else what failed. The real check
  // keeps a DLL that passes loaded, for StartWebView2Runtime.
  std::function<std::optional<WebView2Failure>(const std::wstring& dll)> check_entry;
  std::wstring program_files_x86;  // the shell's Program Files (x86): a machine-wide install's folder
  std::wstring local_app_data;     // the shell's local application data: a per-user install's folder
};
WebView2System SystemWebView2();

// Looks for the installed runtime.
WebView2Search FindWebView2Runtime(const WebView2System& system);
// The same on this system.
WebView2Search FindWebView2Runtime();

// -1, 0 or 1 as dotted version `a` is older than, the same as or newer than `b`; nullopt when either is
// not a dotted version of up to four numbers.
std::optional<int> CompareVersions(std::wstring_view a, std::wstring_view b);

// Starts the runtime found: loads its DLL (kept loaded for the life of the process) and calls its entry
// point, which calls `handler` later from this thread's message loop.
std::optional<WebView2Failure> StartWebView2Runtime(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// What the user is told, after the program's message that no player is installed, in the program's
// language: the runtime is missing (or too old) and where to install it from; or it is there but does not
// start (WebView2MissingReason says that too for a Broken search).
UString WebView2MissingReason(const WebView2Search& search);
UString WebView2FailedReason(unsigned long code);

// "0x80070002" and the system's text for an HRESULT.
std::string HresultText(HRESULT hr);

}  // namespace kelo
