#include "backends/win32/WebView2Runtime.h"

#include <array>
#include <vector>

#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {

const std::wstring kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(kWebView2ClientId);
const std::wstring kClientsKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(kWebView2ClientId);
constexpr std::wstring_view kDllInFolder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

struct Place {
  HKEY root;
  const wchar_t* root_name;
};
// The machine's install first, then the user's.
const Place kPlaces[] = {{HKEY_LOCAL_MACHINE, L"HKLM"}, {HKEY_CURRENT_USER, L"HKCU"}};

std::string Narrow(std::wstring_view s) {
  return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::wstring LastComponent(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? folder : folder.substr(slash + 1);
}

std::optional<std::array<unsigned long, 4>> ParseVersion(std::wstring_view v) {
  std::array<unsigned long, 4> parts{};
  size_t part = 0;
  bool digit = false;
  for (wchar_t c : v) {
    if (c >= L'0' && c <= L'9') {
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
  if (RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes >= sizeof(wchar_t)) {
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(opened, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) == ERROR_SUCCESS) {
      std::wstring text(buffer.data());
      if (!text.empty()) out = std::move(text);
    }
  }
  RegCloseKey(opened);
  return out;
}

WebView2Search FindWebView2Runtime(const RegistryStringReader& read, const std::wstring& program_files_x86) {
  WebView2Search search;
  std::wstring folder;
  std::wstring where;
  for (const Place& place : kPlaces) {
    if (auto v = read(place.root, kClientStateKey, L"EBWebView", KEY_WOW64_32KEY)) {
      folder = *v;
      where = std::wstring(place.root_name) + L"\\" + kClientStateKey + L" EBWebView";
      break;
    }
  }
  if (folder.empty() && !program_files_x86.empty()) {
    for (const Place& place : kPlaces) {
      if (auto pv = read(place.root, kClientsKey, L"pv", KEY_WOW64_32KEY)) {
        folder = program_files_x86 + L"\\Microsoft\\EdgeWebView\\Application\\" + *pv;
        where = std::wstring(place.root_name) + L"\\" + kClientsKey + L" pv";
        break;
      }
    }
  }
  if (folder.empty()) {
    search.outcome = WebView2Search::Outcome::Missing;
    search.detail = "no WebView2 runtime is registered (" + Narrow(kClientStateKey) + ", HKLM and HKCU)";
    return search;
  }
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  search.runtime = {folder, LastComponent(folder), folder + std::wstring(kDllInFolder)};
  const auto order = CompareVersions(search.runtime.version, kWebView2MinimumVersion);
  if (!order || *order < 0) {
    search.outcome = WebView2Search::Outcome::TooOld;
    search.detail = "the WebView2 runtime in " + Narrow(folder) + " (" + Narrow(where) + ") is version '" +
                    Narrow(search.runtime.version) + "', older than " + Narrow(kWebView2MinimumVersion) +
                    " or none";
    return search;
  }
  search.outcome = WebView2Search::Outcome::Found;
  search.detail = "WebView2 runtime " + Narrow(search.runtime.version) + " in " + Narrow(folder) + " (" +
                  Narrow(where) + ")";
  return search;
}

WebView2Search FindWebView2Runtime() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableW(L"ProgramFiles(x86)", buffer, MAX_PATH);
  const std::wstring program_files = n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
  return FindWebView2Runtime(ReadRegistryString, program_files);
}

std::string HresultText(HRESULT hr) {
  char hex[16];
  wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(hex) + " (" + win32::SystemErrorText(static_cast<DWORD>(hr)) + ")";
}

std::optional<WebView2Failure> StartWebView2Runtime(
    const WebView2Runtime& runtime, const std::wstring& user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Its own dependencies are looked for beside it.
  const HMODULE dll = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    const DWORD error = GetLastError();
    return WebView2Failure{"the runtime's " + Narrow(runtime.dll) + " cannot be loaded: error " +
                               std::to_string(error) + " (" + win32::SystemErrorText(error) + ")",
                           error};
  }
  const auto entry = reinterpret_cast<wv2::CreateEnvironmentEntry>(
      reinterpret_cast<void*>(GetProcAddress(dll, wv2::kCreateEnvironmentExport)));
  if (!entry)
    return WebView2Failure{Narrow(runtime.dll) + " has no entry point " + wv2::kCreateEnvironmentExport,
                           ERROR_PROC_NOT_FOUND};
  const HRESULT hr = entry(TRUE, 0, user_data_folder.c_str(), options, handler);
  if (FAILED(hr))
    return WebView2Failure{"the runtime refused to start: " + HresultText(hr),
                           static_cast<unsigned long>(hr)};
  return std::nullopt;
}

UString WebView2MissingReason(const WebView2Search& search) {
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
  wsprintfA(number, code > 0xFFFF ? "0x%08lX" : "%lu", code);
  return u"Среда выполнения Microsoft Edge WebView2 установлена, но не запускается (код ошибки " +
         FromUtf8(number) + u"). Установите её заново с сайта Microsoft: " +
         UString(kWebView2InstallAddress) + u" — и запустите программу снова.";
}

}  // namespace kelo
