/*
 * Finds the installed WebView2 runtime through EdgeUpdate's registry keys, checks it, and starts
 * it through its DLL's exported entry point. Candidates builds the ordered list of folders through
 * an injected WebView2System. FindWebView2Runtime walks that list, drops repeated folders, logs
 * each skip, and stops at the first folder that passes the folder, DLL, version and entry-point
 * checks. SystemWebView2 supplies the real registry, file and LoadLibrary checks; the passing
 * check leaves the DLL loaded for StartWebView2Runtime. WebView2MissingReason and
 * WebView2FailedReason turn the search's outcome and code into the user's message.
 */
#include "backends/win32/WebView2Runtime.h"

#include <array>
#include <vector>

#include <shlobj.h>

#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {

// ClientState names the runtime's folder in its EBWebView value; Clients names only the version,
// in pv, so that folder has to be built.
const std::wstring kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(kWebView2ClientId);
const std::wstring kClientsKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(kWebView2ClientId);
// Begins with a backslash because every folder it is appended to has had its trailing separators
// removed.
constexpr std::wstring_view kDllInFolder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct Place {
  HKEY root;
  const char* name;
};
// The machine's install first, then the user's.
const Place kPlaces[] = {{HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"}};
struct View {
  REGSAM flag;
  const char* name;
};
// The runtime's installer writes the 32-bit view (Wow6432Node on a 64-bit system); the 64-bit one is read
// as well, for an install that wrote there.
constexpr View kViews[] = {{KEY_WOW64_32KEY, "32-bit view"}, {KEY_WOW64_64KEY, "64-bit view"}};

// On Windows wchar_t is 16-bit UTF-16, so the same code units are reread as char16_t without
// conversion.
std::string Narrow(std::wstring_view s) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::wstring LastComponent(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? folder : folder.substr(slash + 1);
}

// Accepts one to four dot-separated decimal numbers, each with at least one digit; parts not given
// stay 0. "97.1" gives {97,1,0,0}. "97." fails at the final check, ".5" fails on the leading dot,
// and a fifth part fails because part is already 3.
std::optional<std::array<unsigned long, 4>> ParseVersion(std::wstring_view v) {
  std::array<unsigned long, 4> parts{};
  size_t part = 0;
  bool digit = false;
  for (wchar_t c : v) {
    if (c >= L'0' && c <= L'9') {
      // Before a digit is added, a part over 100000000 is refused, so every part stays below
      // 1000000010 and fits a 32-bit unsigned long.
      if (parts[part] > 100000000) return std::nullopt;
      parts[part] = parts[part] * 10 + static_cast<unsigned long>(c - L'0');
      digit = true;
    } else if (c == L'.' && digit && part < 3) {
      ++part;
      digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return parts;
}

UString WideText(std::wstring_view s) {
  return UString(reinterpret_cast<const char16_t*>(s.data()), s.size());
}

}  // namespace

std::optional<int> CompareVersions(std::wstring_view a, std::wstring_view b) {
  const auto pa = ParseVersion(a);
  const auto pb = ParseVersion(b);
  if (!pa || !pb) return std::nullopt;
  return *pa < *pb ? -1 : (*pa == *pb ? 0 : 1);
}

std::optional<std::wstring> ReadRegistryString(HKEY root, std::wstring_view key, std::wstring_view value,
                                               REGSAM view) {
  HKEY opened = nullptr;
  const std::wstring key_name(key);
  if (RegOpenKeyExW(root, key_name.c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  const std::wstring value_name(value);
  DWORD type = 0;
  DWORD bytes = 0;
  std::optional<std::wstring> out;
  // The first query only asks for the size and type. Values that are not REG_SZ and values shorter
  // than one character give nullopt.
  if (RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes >= sizeof(wchar_t)) {
    // One zero character more than the value holds keeps the text terminated even when the stored
    // value lacks a terminator. The text ends at the first null, so an empty value also gives
    // nullopt.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) == ERROR_SUCCESS) {
      std::wstring text(buffer.data());
      if (!text.empty()) out = std::move(text);
    }
  }
  // Reached on every path after a successful open, so the key is always closed.
  RegCloseKey(opened);
  return out;
}

namespace {

struct Candidate {
  std::wstring folder;
  std::string where;  // the registry value it comes from
};

// Every place the runtime may be registered, in the order its own loader looks: the folder of EdgeUpdate's
// ClientState key, then the standard folder of the documented version value.
std::vector<Candidate> Candidates(const WebView2System& system) {
  // ClientState candidates come first, then Clients candidates, each in the order HKLM 32-bit,
  // HKLM 64-bit, HKCU 32-bit, HKCU 64-bit: at most eight.
  std::vector<Candidate> out;
  for (const Place& place : kPlaces) {
    for (const View& view : kViews) {
      if (auto v = system.read(place.root, kClientStateKey, L"EBWebView", view.flag))
        out.push_back({*v, std::string(place.name) + "\\" + Narrow(kClientStateKey) + " EBWebView (" +
                               view.name + ")"});
    }
  }
  for (const Place& place : kPlaces) {
    // A machine-wide pv "120.0.2210.91" becomes <Program Files
    // (x86)>\Microsoft\EdgeWebView\Application\120.0.2210.91. When the shell gave no folder, that
    // place adds no Clients candidate.
    const std::wstring& base =
        place.root == HKEY_LOCAL_MACHINE ? system.program_files_x86 : system.local_app_data;
    if (base.empty()) continue;
    for (const View& view : kViews) {
      // EdgeUpdate leaves 0.0.0.0 behind when the runtime is uninstalled.
      if (auto pv = system.read(place.root, kClientsKey, L"pv", view.flag); pv && *pv != L"0.0.0.0")
        out.push_back({base + L"\\Microsoft\\EdgeWebView\\Application\\" + *pv,
                       std::string(place.name) + "\\" + Narrow(kClientsKey) + " pv (" + view.name + ")"});
    }
  }
  return out;
}

bool SamePath(std::wstring_view a, std::wstring_view b) {
  // Lengths are compared first, then an ordinal comparison that ignores case, so "C:\A" and "c:\a"
  // match.
  return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

WebView2Search FindWebView2Runtime(const WebView2System& system) {
  WebView2Search search;
  std::vector<std::wstring> tried;
  bool registered = false;
  bool too_old = false;
  for (Candidate& c : Candidates(system)) {
    // Set as soon as any candidate exists, even if every one is then skipped; this is what tells
    // Broken or TooOld from Missing.
    registered = true;
    while (!c.folder.empty() && (c.folder.back() == L'\\' || c.folder.back() == L'/')) c.folder.pop_back();
    bool seen = false;
    // Both registry views can yield the same folder; a repeat is dropped without a log line.
    for (const std::wstring& t : tried) seen = seen || SamePath(t, c.folder);
    if (seen) continue;
    tried.push_back(c.folder);
    const WebView2Runtime runtime{c.folder, LastComponent(c.folder), c.folder + std::wstring(kDllInFolder)};
    const std::string name = "the WebView2 runtime in " + Narrow(c.folder) + " (" + c.where + ")";
    // Only the first skipped candidate's code is kept, so search.code names the earliest failure.
    auto skip = [&](const std::string& why, unsigned long code) {
      search.skipped.push_back(name + " is skipped: " + why);
      if (search.code == 0) search.code = code;
    };
    if (!system.is_folder(runtime.folder)) {
      skip("its folder is missing", ERROR_PATH_NOT_FOUND);
      continue;
    }
    if (!system.is_file(runtime.dll)) {
      skip(Narrow(runtime.dll) + " is missing", ERROR_MOD_NOT_FOUND);
      continue;
    }
    // The version is the folder's last component. A name that is not a dotted version gives
    // nullopt and is treated as too old.
    const auto order = CompareVersions(runtime.version, kWebView2MinimumVersion);
    if (!order || *order < 0) {
      skip("its version '" + Narrow(runtime.version) + "' is older than " + Narrow(kWebView2MinimumVersion) +
               " or none",
           ERROR_OLD_WIN_VERSION);
      // Only the first too-old runtime is kept for the message; the search goes on for a newer
      // one.
      if (!too_old) search.runtime = runtime;
      too_old = true;
      continue;
    }
    // Checked last because it loads the DLL, and only folders that passed the cheaper checks get
    // that far.
    if (auto failure = system.check_entry(runtime.dll)) {
      skip(failure->log, failure->code);
      continue;
    }
    search.outcome = WebView2Search::Outcome::Found;
    search.runtime = runtime;
    search.detail = "WebView2 runtime " + Narrow(runtime.version) + " in " + Narrow(runtime.folder) + " (" +
                    c.where + ")";
    return search;
  }
  // TooOld wins over Broken whenever any candidate was too old, even if others failed later
  // checks.
  if (too_old) {
    search.outcome = WebView2Search::Outcome::TooOld;
    search.detail = "the WebView2 runtime found is version '" + Narrow(search.runtime.version) +
                    "', older than " + Narrow(kWebView2MinimumVersion);
  } else if (registered) {
    search.outcome = WebView2Search::Outcome::Broken;
    search.runtime = {};
    search.detail = "no registered WebView2 runtime can be used";
  } else {
    search.outcome = WebView2Search::Outcome::Missing;
    // A Missing search reports no code.
    search.code = 0;
    search.detail = "no WebView2 runtime is registered (" + Narrow(kClientStateKey) + " and " +
                    Narrow(kClientsKey) + ", HKLM and HKCU, both registry views)";
  }
  return search;
}

namespace {

std::wstring ShellFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  // On failure an empty folder is returned, and Candidates then skips that place.
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

bool IsFolder(const std::wstring& path) {
  // A missing or inaccessible path gives INVALID_FILE_ATTRIBUTES, so it counts as neither folder
  // nor file.
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<WebView2Failure> LoadFailure(const std::wstring& dll, DWORD error) {
  return WebView2Failure{"the runtime's " + Narrow(dll) + " cannot be loaded: error " +
                             std::to_string(error) + " (" + win32::SystemErrorText(error) + ")",
                         error};
}

std::optional<WebView2Failure> CheckEntry(const std::wstring& dll) {
  // Its own dependencies are looked for beside it.
  const HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Uses GetLastError at once, before any other call can change it.
  if (!module) return LoadFailure(dll, GetLastError());
  if (!GetProcAddress(module, wv2::kCreateEnvironmentExport)) {
    // Freed only when the export is absent; a DLL that passes stays loaded.
    FreeLibrary(module);
    return WebView2Failure{Narrow(dll) + " has no entry point " + wv2::kCreateEnvironmentExport,
                           ERROR_PROC_NOT_FOUND};
  }
  return std::nullopt;  // kept loaded: the runtime is started from it next
}

}  // namespace

WebView2System SystemWebView2() {
  // Listed in the order of WebView2System's fields: read, is_folder, is_file, check_entry, then
  // the two shell folders.
  return {ReadRegistryString,
          IsFolder,
          IsFile,
          CheckEntry,
          ShellFolder(CSIDL_PROGRAM_FILESX86),
          ShellFolder(CSIDL_LOCAL_APPDATA)};
}

WebView2Search FindWebView2Runtime() { return FindWebView2Runtime(SystemWebView2()); }

std::string HresultText(HRESULT hr) {
  char hex[16];
  // "0x" plus eight hex digits and the terminator take 11 of the 16 characters.
  wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(hex) + " (" + win32::SystemErrorText(static_cast<DWORD>(hr)) + ")";
}

std::optional<WebView2Failure> StartWebView2Runtime(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Its own dependencies are looked for beside it.
  const HMODULE dll = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return LoadFailure(runtime.dll, GetLastError());
  const auto entry = reinterpret_cast<wv2::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(dll, wv2::kCreateEnvironmentExport)));
  if (!entry)
    return WebView2Failure{Narrow(runtime.dll) + " has no entry point " + wv2::kCreateEnvironmentExport,
                           ERROR_PROC_NOT_FOUND};
  const HRESULT hr = entry(TRUE, 0, user_data_folder.c_str(), options, handler);
  // A failed HRESULT is passed on unchanged as the code, so WebView2FailedReason prints it in hex.
  if (FAILED(hr))
    return WebView2Failure{"the runtime refused to start: " + HresultText(hr),
                           static_cast<unsigned long>(hr)};
  return std::nullopt;
}

UString WebView2MissingReason(const WebView2Search& search) {
  // A Broken search gets the "installed but does not start" text with its first skip's code.
  // TooOld names the version found; any other outcome gets the "not installed" text.
  if (search.outcome == WebView2Search::Outcome::Broken) return WebView2FailedReason(search.code);
  const UString install = u" Установите её с сайта Microsoft: " + UString(kWebView2InstallAddress) +
                          u" — и запустите программу снова.";
  if (search.outcome == WebView2Search::Outcome::TooOld) {
    return u"Сцены курса показывает среда выполнения Microsoft Edge WebView2, а установленная на этом "
           u"компьютере (версия " +
           WideText(search.runtime.version) + u") старее нужной " + WideText(kWebView2MinimumVersion) + u"." +
           install;
  }
  return u"Сцены курса показывает среда выполнения Microsoft Edge WebView2, а на этом компьютере она не "
         u"установлена." +
         install;
}

UString WebView2FailedReason(unsigned long code) {
  char number[16];
  // Codes above 0xFFFF, such as HRESULTs like 0x80070002, are shown in hex; small system codes are
  // shown in decimal, so 126 prints as "126".
  wsprintfA(number, code > 0xFFFF ? "0x%08lX" : "%lu", code);
  return u"Среда выполнения Microsoft Edge WebView2 установлена, но не запускается (код ошибки " +
         FromUtf8(number) + u"). Установите её заново с сайта Microsoft: " +
         UString(kWebView2InstallAddress) + u" — и запустите программу снова.";
}

}  // namespace kelo
