// The WebView2 runtime's loader: every registered candidate tried in order, each skipped one logged with
// why (a stale folder, a missing DLL or entry point, a version older than 97), both registry views, the
// documented version value's standard folders, no environment variable read; the version rule; start-up
// failures; what the user is told. The search runs on a fake registry and file system, and on real
// folders with the stand-in runtime's DLL (built beside this test) and a DLL without its entry point.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "backends/win32/WebView2Runtime.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// The key whose "EBWebView" value names a runtime folder directly. The cases put it under both
// roots and both registry views.
const std::wstring kState =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The key whose "pv" value holds only a version. The search joins that version to the standard
// folders under kProgramFiles or kLocal, as the "documented version value" cases expect.
const std::wstring kClients =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Appended to a runtime folder to name its DLL. FakeSystem uses it to fill `files`, and the checks
// on s.runtime.dll use it too, so it must match the path the search builds.
const std::wstring kDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// Handed to the search as program_files_x86 and local_app_data, so the standard folders the cases
// expect are built from these and not from the machine running the test.
const std::wstring kProgramFiles = L"C:\\Program Files (x86)";
const std::wstring kLocal = L"C:\\Users\\u\\AppData\\Local";
// The two registry views. Each search is expected to read each view exactly four times, whatever
// the case holds.
constexpr REGSAM k32 = KEY_WOW64_32KEY;
constexpr REGSAM k64 = KEY_WOW64_64KEY;

// One registry value for FakeSystem: root, view, key and value name form the lookup key, and
// `text` is what a read of it returns.
struct Value {
  HKEY root;
  REGSAM view;
  std::wstring key;
  std::wstring name;
  std::wstring text;
};

// A runtime's folder on the fake disk, and what its DLL is like.
enum class Dll { Good, Missing, NoEntry };
// `dll` defaults to Good, so a brace list holding only a path, such as {{m}}, is a folder with a
// working DLL.
struct Folder {
  std::wstring path;
  Dll dll = Dll::Good;
};

// Answers the search's registry, folder, file and entry-point questions from sets filled by the
// constructor. It also records every view read and every DLL whose entry was checked, for the test
// to inspect after the search.
struct FakeSystem {
  std::map<std::tuple<HKEY, REGSAM, std::wstring, std::wstring>, std::wstring> values;
  std::set<std::wstring> folders, files, without_entry;
  std::vector<REGSAM> views_read;
  std::vector<std::wstring> entries_checked;

  // A Missing DLL leaves its path out of `files`. A NoEntry DLL goes into `files` and also into
  // `without_entry`, so it passes is_file and fails only at check_entry.
  FakeSystem(const std::vector<Value>& registry, const std::vector<Folder>& disk) {
    for (const Value& v : registry) values[{v.root, v.view, v.key, v.name}] = v.text;
    for (const Folder& f : disk) {
      folders.insert(f.path);
      if (f.dll != Dll::Missing) files.insert(f.path + kDll);
      if (f.dll == Dll::NoEntry) without_entry.insert(f.path + kDll);
    }
  }
  // The lambdas capture `this`, so the FakeSystem must outlive every search run with the returned
  // WebView2System, and its records keep growing across calls.
  WebView2System System() {
    WebView2System s;
    s.read = [this](HKEY root, std::wstring_view key, std::wstring_view value,
                    REGSAM view) -> std::optional<std::wstring> {
      // Every read is recorded, found or not, so views can be counted even for an empty registry.
      views_read.push_back(view);
      const auto it = values.find({root, view, std::wstring(key), std::wstring(value)});
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
    s.is_folder = [this](const std::wstring& p) { return folders.count(p) > 0; };
    s.is_file = [this](const std::wstring& p) { return files.count(p) > 0; };
    // A DLL in without_entry reports ERROR_PROC_NOT_FOUND, the code
    // ABrokenSearchTellsTheFirstFailuresCode expects for that case.
    s.check_entry = [this](const std::wstring& dll) -> std::optional<WebView2Failure> {
      entries_checked.push_back(dll);
      if (without_entry.count(dll)) return WebView2Failure{"no entry point", ERROR_PROC_NOT_FOUND};
      return std::nullopt;
    };
    s.program_files_x86 = kProgramFiles;
    s.local_app_data = kLocal;
    return s;
  }
};

// Ends each line with a newline, so a failure message shows the skipped lines one per row before
// the detail.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

using O = WebView2Search::Outcome;

// `skipped` is matched by substring, so each entry holds only the telling part of a line. `where`
// is looked for in s.detail only when the outcome is Found.
struct SearchCase {
  const char* name;
  std::vector<Value> registry;
  std::vector<Folder> disk;
  O outcome;
  std::wstring folder;               // Found, TooOld
  std::vector<std::string> skipped;  // a text each skipped line holds, in order
  std::string where;                 // Found: a text of the detail
};

TEST(WebView2Loader, TriesEveryCandidateAndSkipsTheUnusableOnes) {
  // m and u are different folders, so each case can tell whose entry was taken.
  const std::wstring m = L"C:\\M\\120.0.2210.91", u = L"C:\\U\\121.0.1.2";
  // standard and per_user are the folders expected from a pv value: the base folder, the fixed
  // Application subpath, then the version.
  const std::wstring standard = kProgramFiles + L"\\Microsoft\\EdgeWebView\\Application\\118.0.2088.76";
  const std::wstring per_user = kLocal + L"\\Microsoft\\EdgeWebView\\Application\\119.0.2151.58";
  const SearchCase cases[] = {
      {"nothing registered", {}, {}, O::Missing, L"", {}, ""},
      {"the machine's install",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m}},
       {{m}},
       O::Found,
       m,
       {},
       "HKLM\\"},
      {"the user's install, with a trailing backslash",
       {{HKEY_CURRENT_USER, k32, kState, L"EBWebView", u + L"\\"}},
       {{u}},
       O::Found,
       u,
       {},
       "HKCU\\"},
      {"the machine's before the user's",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m},
        {HKEY_CURRENT_USER, k32, kState, L"EBWebView", u}},
       {{m}, {u}},
       O::Found,
       m,
       {},
       "HKLM\\"},
      {"a stale machine entry beside a good user one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m},
        {HKEY_CURRENT_USER, k32, kState, L"EBWebView", u}},
       {{u}},
       O::Found,
       u,
       {"the WebView2 runtime in C:\\M\\120.0.2210.91 (HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\"
        "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} EBWebView (32-bit view)) is skipped: its folder is missing"},
       "HKCU\\"},
      {"a machine entry without its DLL beside a good user one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m},
        {HKEY_CURRENT_USER, k32, kState, L"EBWebView", u}},
       {{m, Dll::Missing}, {u}},
       O::Found,
       u,
       {"EmbeddedBrowserWebView.dll is missing"},
       "HKCU\\"},
      {"a machine entry whose DLL has no entry point beside a good user one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m},
        {HKEY_CURRENT_USER, k32, kState, L"EBWebView", u}},
       {{m, Dll::NoEntry}, {u}},
       O::Found,
       u,
       {"is skipped: no entry point"},
       "HKCU\\"},
      {"an old machine install beside a good user one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"C:\\M\\96.0.1054.62"},
        {HKEY_CURRENT_USER, k32, kState, L"EBWebView", u}},
       {{L"C:\\M\\96.0.1054.62"}, {u}},
       O::Found,
       u,
       {"is skipped: its version '96.0.1054.62' is older than 97.0.0.0"},
       "HKCU\\"},
      {"only an old version",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"C:\\M\\96.0.1054.62"}},
       {{L"C:\\M\\96.0.1054.62"}},
       O::TooOld,
       L"C:\\M\\96.0.1054.62",
       {"older than 97.0.0.0"},
       ""},
      {"exactly the oldest version taken",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"C:\\M\\97.0.0.0"}},
       {{L"C:\\M\\97.0.0.0"}},
       O::Found,
       L"C:\\M\\97.0.0.0",
       {},
       ""},
      {"the last build of 96 refused",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"C:\\M\\96.99.9999.99"}},
       {{L"C:\\M\\96.99.9999.99"}},
       O::TooOld,
       L"C:\\M\\96.99.9999.99",
       {"older than"},
       ""},
      {"a folder without a version",
       {{HKEY_CURRENT_USER, k32, kState, L"EBWebView", L"C:\\WV\\current"}},
       {{L"C:\\WV\\current"}},
       O::TooOld,
       L"C:\\WV\\current",
       {"its version 'current' is older"},
       ""},
      {"the machine's install in the 64-bit view",
       {{HKEY_LOCAL_MACHINE, k64, kState, L"EBWebView", m}},
       {{m}},
       O::Found,
       m,
       {},
       "EBWebView (64-bit view)"},
      {"the user's install in the 64-bit view",
       {{HKEY_CURRENT_USER, k64, kState, L"EBWebView", u}},
       {{u}},
       O::Found,
       u,
       {},
       "HKCU\\"},
      {"a stale 32-bit view beside a good 64-bit one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"C:\\Old\\110.0.0.0"},
        {HKEY_LOCAL_MACHINE, k64, kState, L"EBWebView", m}},
       {{m}},
       O::Found,
       m,
       {"(32-bit view)) is skipped: its folder is missing"},
       "(64-bit view)"},
      {"one folder in both views is tried once",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m},
        {HKEY_LOCAL_MACHINE, k64, kState, L"EBWebView", m}},
       {},
       O::Broken,
       L"",
       {"its folder is missing"},
       ""},
      {"the documented version value and the machine's standard folder",
       {{HKEY_LOCAL_MACHINE, k32, kClients, L"pv", L"118.0.2088.76"}},
       {{standard}},
       O::Found,
       standard,
       {},
       "Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5} pv (32-bit view)"},
      {"the documented version value and the user's standard folder",
       {{HKEY_CURRENT_USER, k64, kClients, L"pv", L"119.0.2151.58"}},
       {{per_user}},
       O::Found,
       per_user,
       {},
       "HKCU\\"},
      {"the version value of an uninstalled runtime",
       {{HKEY_LOCAL_MACHINE, k32, kClients, L"pv", L"0.0.0.0"}},
       {},
       O::Missing,
       L"",
       {},
       ""},
      {"the override folder before the standard one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"D:\\Runtimes\\WebView2\\120.0.1.2"},
        {HKEY_LOCAL_MACHINE, k32, kClients, L"pv", L"118.0.2088.76"}},
       {{L"D:\\Runtimes\\WebView2\\120.0.1.2"}, {standard}},
       O::Found,
       L"D:\\Runtimes\\WebView2\\120.0.1.2",
       {},
       "EBWebView"},
      {"a stale override folder: the standard one",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", L"D:\\Runtimes\\WebView2\\120.0.1.2"},
        {HKEY_LOCAL_MACHINE, k32, kClients, L"pv", L"118.0.2088.76"}},
       {{standard}},
       O::Found,
       standard,
       {"D:\\Runtimes\\WebView2\\120.0.1.2 (HKLM"},
       "pv (32-bit view)"},
      {"every candidate broken",
       {{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m},
        {HKEY_CURRENT_USER, k32, kState, L"EBWebView", u}},
       {{u, Dll::Missing}},
       O::Broken,
       L"",
       {"its folder is missing", "EmbeddedBrowserWebView.dll is missing"},
       ""},
  };
  // A fresh FakeSystem per case keeps one case's recorded reads and entry checks out of the next.
  for (const SearchCase& c : cases) {
    FakeSystem fake(c.registry, c.disk);
    const WebView2Search s = FindWebView2Runtime(fake.System());
    const std::string log = Joined(s.skipped) + s.detail;
    EXPECT_EQ(s.outcome, c.outcome) << c.name << ":\n" << log;
    // The count is checked on its own, because the loop below compares only as many lines as both
    // lists have and would miss an extra or missing one.
    EXPECT_EQ(s.skipped.size(), c.skipped.size()) << c.name << ":\n" << log;
    for (size_t i = 0; i < c.skipped.size() && i < s.skipped.size(); ++i)
      EXPECT_NE(s.skipped[i].find(c.skipped[i]), std::string::npos) << c.name << ": " << s.skipped[i];
    // Both registry views of both places are read, for both values.
    EXPECT_EQ(std::count(fake.views_read.begin(), fake.views_read.end(), k32), 4) << c.name;
    // Four reads per view come from two roots times two values (EBWebView and pv). This holds even
    // when the first candidate is taken, so every candidate is read before choosing.
    EXPECT_EQ(std::count(fake.views_read.begin(), fake.views_read.end(), k64), 4) << c.name;
    // TooOld still fills the runtime, so its folder and DLL path are checked just as for a found
    // one.
    if (c.outcome == O::Found || c.outcome == O::TooOld) {
      EXPECT_EQ(s.runtime.folder, c.folder) << c.name;
      EXPECT_EQ(s.runtime.dll, c.folder + kDll) << c.name;
    }
    if (c.outcome == O::Found) {
      EXPECT_NE(s.detail.find(c.where), std::string::npos) << c.name << ": " << s.detail;
      // The entry point is checked only where the rest passed, and the one found last.
      ASSERT_FALSE(fake.entries_checked.empty()) << c.name;
      // Entry checks come last and in candidate order, so the final one is the DLL that was taken.
      // In the case "a machine entry whose DLL has no entry point", the list holds m's DLL, then
      // u's.
      EXPECT_EQ(fake.entries_checked.back(), c.folder + kDll) << c.name;
    }
  }
}

// One candidate is broken in three ways. s.code must carry that candidate's failure code, and
// WebView2MissingReason must put the code into the user's text.
TEST(WebView2Loader, ABrokenSearchTellsTheFirstFailuresCode) {
  struct Case {
    const char* name;
    Folder disk;
    unsigned long code;
  };
  const std::wstring m = L"C:\\M\\120.0.2210.91";
  const Case cases[] = {
      {"a missing folder", {L"C:\\elsewhere"}, ERROR_PATH_NOT_FOUND},
      {"a missing DLL", {m, Dll::Missing}, ERROR_MOD_NOT_FOUND},
      {"a DLL without the entry point", {m, Dll::NoEntry}, ERROR_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // The only candidate is m under HKLM. For "a missing folder" the disk holds only C:\elsewhere,
    // so m's folder check fails.
    FakeSystem fake({{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", m}}, {c.disk});
    const WebView2Search s = FindWebView2Runtime(fake.System());
    EXPECT_EQ(s.outcome, O::Broken) << c.name;
    EXPECT_EQ(s.code, c.code) << c.name;
    const UString text = WebView2MissingReason(s);
    EXPECT_NE(
        text.find(u"установлена, но не запускается (код ошибки " + FromUtf8(std::to_string(c.code)) + u")"),
        UString::npos)
        << c.name;
  }
}

TEST(WebView2Loader, ComparesDottedVersions) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    std::optional<int> order;
  };
  const Case cases[] = {
      {L"86.0.616.0", L"86.0.616.0", 0},
      {L"100.0.0.0", L"86.0.616.0", 1},
      {L"86.0.616", L"86.0.616.0", 0},
      {L"9.9.9.9", L"86.0.0.0", -1},
      {L"97.0.0.0", L"97.0", 0},
      {L"96.0.1054.62", L"97.0.0.0", -1},
      {L"", L"1.0", std::nullopt},
      {L"1..2", L"1.0", std::nullopt},
      {L"1.2.3.4.5", L"1.0", std::nullopt},
      {L"1.0 beta", L"1.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
}

// ---- This system's registry, folders and DLLs
// --------------------------------------------------------------

fs::path HereFolder() {
  // The DLLs copied into runtime folders are looked up in the folder of the running test
  // executable.
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(buffer).parent_path();
}

TEST(WebView2Loader, AMissingKeyReadsAsNoValueInEitherView) {
  for (REGSAM view : {k32, k64}) {
    EXPECT_FALSE(
        ReadRegistryString(HKEY_CURRENT_USER, L"Software\\KELO test key that is not there", L"v", view));
  }
}

TEST(WebView2Loader, ReadsTheViewItIsAskedFor) {
  // HKLM's SOFTWARE is split between the views on a 64-bit system: a value written in one is not in the
  // other.
  const wchar_t* key = L"SOFTWARE\\KELO loader test";
  HKEY opened = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | k32, nullptr, &opened, nullptr),
      ERROR_SUCCESS);
  const wchar_t text[] = L"C:\\WV\\120.0.0.0";
  // sizeof text counts the terminating null, which the REG_SZ data then includes.
  RegSetValueExW(opened, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  RegCloseKey(opened);
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"EBWebView", k32), std::wstring(text));
  // The value was written only through KEY_WOW64_32KEY, so the 64-bit view must not see it.
  EXPECT_FALSE(ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"EBWebView", k64));
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, k32, 0);
}

// A runtime's folder on the real disk: <sandbox>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll, a copy
// of `dll`.
std::wstring RuntimeFolder(const test::Sandbox& sandbox, const std::wstring& name, const fs::path& dll) {
  const fs::path folder = sandbox / name;
  fs::create_directories(folder / "EBWebView" / "x64");
  // copy_file throws if the target already exists, so each folder name can be used only once per
  // sandbox.
  fs::copy_file(dll, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  return folder.wstring();
}

// Only the registry read is replaced, so the folder, file and entry checks run on real files. The
// HKLM entry is tried first and skipped because its DLL lacks the entry point; the HKCU entry's
// copy is then taken.
TEST(WebView2Loader, OnRealFoldersTheStandInIsTakenAndADllWithoutTheEntryPointSkipped) {
  test::Sandbox sandbox("kelo-webview2-loader");
  // Named 130, so this folder passes the version rule and its skip can come only from the entry
  // check.
  const std::wstring no_entry = RuntimeFolder(sandbox, L"130.0.1.1", HereFolder() / "kelo_flash_standin.dll");
  const std::wstring good =
      RuntimeFolder(sandbox, L"120.0.2210.91", HereFolder() / "EmbeddedBrowserWebView.dll");
  FakeSystem registry({{HKEY_LOCAL_MACHINE, k32, kState, L"EBWebView", no_entry},
                       {HKEY_CURRENT_USER, k32, kState, L"EBWebView", good}},
                      {});
  WebView2System system = SystemWebView2();
  system.read = registry.System().read;
  const WebView2Search s = FindWebView2Runtime(system);
  EXPECT_EQ(s.outcome, O::Found) << Joined(s.skipped) << s.detail;
  EXPECT_EQ(s.runtime.folder, good);
  ASSERT_EQ(s.skipped.size(), 1u) << Joined(s.skipped);
  EXPECT_NE(s.skipped[0].find("has no entry point CreateWebViewEnvironmentWithOptionsInternal"),
            std::string::npos)
      << s.skipped[0];
  // The one found stays loaded for the start; let it go, so that the sandbox can be removed.
  if (const HMODULE loaded =
          GetModuleHandleW((good + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str()))
    FreeLibrary(loaded);
}

TEST(WebView2Loader, ReadsNoEnvironmentVariable) {
  // The variables the SDK's loader would act on, and the one the standard folder is usually spelled with,
  // all pointing at a good runtime: the search finds none of it, and the standard folders are the shell's.
  test::Sandbox sandbox("kelo-webview2-env");
  const std::wstring good =
      RuntimeFolder(sandbox, L"120.0.2210.91", HereFolder() / "EmbeddedBrowserWebView.dll");
  const fs::path fake_program_files = sandbox / "Program Files (x86)";
  RuntimeFolder(sandbox, L"Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91",
                HereFolder() / "EmbeddedBrowserWebView.dll");
  wchar_t shell_folder[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, shell_folder)));
  const std::pair<const wchar_t*, std::wstring> variables[] = {
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", good},
      {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"},
      {L"WEBVIEW2_USER_DATA_FOLDER", sandbox.dir().wstring()},
      {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--no-sandbox"},
      {L"ProgramFiles(x86)", fake_program_files.wstring()},
      {L"LOCALAPPDATA", sandbox.dir().wstring()},
  };
  // Set for the whole process before SystemWebView2 is called, so anything it read from the
  // environment would point into the sandbox.
  for (const auto& [name, value] : variables) ASSERT_TRUE(SetEnvironmentVariableW(name, value.c_str()));
  WebView2System system = SystemWebView2();
  // The standard folder must come from the shell, not from the ProgramFiles(x86) value set above.
  EXPECT_EQ(system.program_files_x86, std::wstring(shell_folder));
  FakeSystem nothing({}, {});
  system.read = nothing.System().read;
  EXPECT_EQ(FindWebView2Runtime(system).outcome, O::Missing);
  // With only a pv value, the search derives the standard folders. The sandbox's Program Files
  // copy holds a good runtime, so a Found outcome or a skipped line naming the sandbox would show
  // an environment variable was used.
  FakeSystem version_only({{HKEY_LOCAL_MACHINE, k32, kClients, L"pv", L"120.0.2210.91"}}, {});
  system.read = version_only.System().read;
  const WebView2Search s = FindWebView2Runtime(system);
  EXPECT_NE(s.outcome, O::Found) << s.detail;
  for (const std::string& line : s.skipped)
    EXPECT_EQ(line.find("kelo-webview2-env"), std::string::npos) << line;
  // Passing nullptr deletes each variable, so later tests in the process do not inherit them.
  for (const auto& [name, value] : variables) SetEnvironmentVariableW(name, nullptr);
}

// The DLL path is given directly, so the start itself must fail. Either code is accepted, because
// the whole folder is missing, not just the DLL.
TEST(WebView2Loader, ARegisteredFolderWithoutTheDllIsARuntimeThatFailsToStart) {
  const WebView2Runtime runtime{L"C:\\no such folder\\120.0.0.0", L"120.0.0.0",
                                L"C:\\no such folder\\120.0.0.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"};
  const auto failure = StartWebView2Runtime(runtime, L"C:\\data", nullptr, nullptr);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->code == ERROR_MOD_NOT_FOUND || failure->code == ERROR_PATH_NOT_FOUND) << failure->code;
  EXPECT_NE(failure->log.find("EmbeddedBrowserWebView.dll cannot be loaded"), std::string::npos)
      << failure->log;
}

// A default-built search must still produce text that names the runtime, says it is not installed
// and gives the download link.
TEST(WebView2Loader, TheUserLearnsWhatIsMissingAndWhereToGetIt) {
  WebView2Search missing;
  const UString text = WebView2MissingReason(missing);
  EXPECT_NE(text.find(u"Microsoft Edge WebView2"), UString::npos);
  EXPECT_NE(text.find(u"не установлена"), UString::npos);
  EXPECT_NE(text.find(u"https://go.microsoft.com/fwlink/p/?LinkId=2124703"), UString::npos);
  WebView2Search old;
  old.outcome = WebView2Search::Outcome::TooOld;
  old.runtime.version = L"96.0.1054.62";
  EXPECT_NE(WebView2MissingReason(old).find(u"(версия 96.0.1054.62) старее нужной 97.0.0.0"), UString::npos);
  // WebView2FailedReason takes a bare code, shows it in parentheses and repeats the download link.
  const UString failed = WebView2FailedReason(126);
  EXPECT_NE(failed.find(u"не запускается (код ошибки 126)"), UString::npos);
  EXPECT_NE(failed.find(u"https://go.microsoft.com/fwlink/p/?LinkId=2124703"), UString::npos);
}

}  // namespace
}  // namespace kelo
