// Finding and starting the installed WebView2 runtime, as the runtime's own loader does it: the runtime's
// folder from the registry (EdgeUpdate's ClientState key, the machine's first, then the user's; the
// documented version value as the fallback), its EmbeddedBrowserWebView.dll and that DLL's entry point.
// "No runtime" (nothing registered, or a version older than the player needs) is told apart from "a
// runtime that fails to start" (the DLL or its entry point is missing, or the entry point refuses).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backends/win32/WebView2.h"
#include "framework/Text.h"

namespace kelo {

// The runtime's client id in EdgeUpdate's keys.
inline constexpr std::wstring_view kWebView2ClientId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The oldest runtime whose interfaces the player's declarations match.
inline constexpr std::wstring_view kWebView2MinimumVersion = L"86.0.616.0";
// Microsoft's bootstrapper, which installs the runtime for the user without administrator rights.
inline constexpr std::u16string_view kWebView2InstallAddress =
    u"https://go.microsoft.com/fwlink/p/?LinkId=2124703";

struct WebView2Runtime {
  std::wstring folder;   // the runtime's folder; its last component is its version
  std::wstring version;  // "120.0.2210.91"
  std::wstring dll;      // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
};

struct WebView2Search {
  enum class Outcome { Found, Missing, TooOld };
  Outcome outcome = Outcome::Missing;
  WebView2Runtime runtime;  // Found, and TooOld (the version found)
  std::string detail;       // for the log: where it was looked for, what was found
};

// Reads a REG_SZ value under `root` (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) in the registry view `view`
// (KEY_WOW64_32KEY or 0); nullopt when the key or the value is absent or empty.
using RegistryStringReader = std::function<std::optional<std::wstring>(HKEY root, std::wstring_view key,
                                                                       std::wstring_view value, REGSAM view)>;
std::optional<std::wstring> ReadRegistryString(HKEY root, std::wstring_view key, std::wstring_view value,
                                               REGSAM view);

// Looks for the installed runtime. `program_files_x86` is %ProgramFiles(x86)%, for the fallback folder.
WebView2Search FindWebView2Runtime(const RegistryStringReader& read, const std::wstring& program_files_x86);
// The same on this system's registry and environment.
WebView2Search FindWebView2Runtime();

// -1, 0 or 1 as dotted version `a` is older than, the same as or newer than `b`; nullopt when either is
// not a dotted version of up to four numbers.
std::optional<int> CompareVersions(std::wstring_view a, std::wstring_view b);

struct WebView2Failure {
  std::string log;     // what failed, for the log
  unsigned long code;  // the system's error code or HRESULT, for the user
};

// Starts the runtime found: loads its DLL (kept loaded for the life of the process) and calls its entry
// point, which calls `handler` later from this thread's message loop.
std::optional<WebView2Failure> StartWebView2Runtime(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// What the user is told, after the program's message that no player is installed, in the program's
// language: the runtime is missing (or too old) and where to install it from; or it is there but does not
// start.
UString WebView2MissingReason(const WebView2Search& search);
UString WebView2FailedReason(unsigned long code);

// "0x80070002" and the system's text for an HRESULT.
std::string HresultText(HRESULT hr);

}  // namespace kelo
