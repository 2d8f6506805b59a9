// Drives the Windows program from outside for the tests under Wine, through the window system only:
//   win_driver dialog <caption> <timeout-ms>   waits for a message box with that caption, prints its text
//                                              (UTF-8) and presses its OK button
//   win_driver yes|no <caption> <timeout-ms>   the same for a question, answered with its Yes or No button
//   win_driver press <caption> <label> <timeout-ms>
//                                              the same for a dialog of buttons of its own: prints its text,
//                                              then its buttons' labels on one line ("a | b"), and presses
//                                              the button labelled <label>
//   win_driver dismiss <caption> <timeout-ms>  prints a dialog's text and closes it as its close box does
//   win_driver window <timeout-ms>             waits for the main window to be shown and prints its state
//   win_driver close <keys|syscommand|message> asks the main window to close: Alt+F4 typed, the system
//                                              menu's (taskbar's) Close, or a WM_CLOSE
//   win_driver gone <timeout-ms>               waits until the main window no longer exists
//   win_driver count                           prints how many main windows there are
//   win_driver foreground                      prints 1 when a main window is the foreground window
// Exit code 0 on success, 1 on a timeout or failure.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kMainWindowClass[] = L"KELOMainWindow";

void Print(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::wstring Wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  out.pop_back();
  return out;
}

// The i-th argument as the system has it, in UTF-16: the narrow one is in the ANSI code page, which may not
// hold a Russian label.
std::wstring Argument(int i) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring out = words && i < count ? words[i] : L"";
  if (words) LocalFree(words);
  return out;
}

template <typename Find>
HWND WaitFor(DWORD timeout_ms, Find find) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    if (HWND h = find()) return h;
    if (GetTickCount64() >= end) return nullptr;
    Sleep(50);
  }
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[4096];
  const int n = GetWindowTextW(hwnd, buffer, 4096);
  return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

int Dialog(const std::wstring& caption, DWORD timeout, int button = IDOK) {
  HWND box = WaitFor(timeout, [&] {
    HWND h = FindWindowW(L"#32770", caption.c_str());
    return h && IsWindowVisible(h) ? h : nullptr;
  });
  if (!box) {
    std::fprintf(stderr, "win_driver: no message box \"%ls\"\n", caption.c_str());
    return 1;
  }
  // The message is the box's static text; its icon is a static control without text.
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    const std::wstring t = TextOf(child);
    if (lstrcmpiW(cls, L"Static") == 0 && !t.empty()) text += t;
  }
  Print(text);
  HWND ok = GetDlgItem(box, button);
  if (ok) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  } else {
    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
  }
  return 0;
}

HWND VisibleDialog(const std::wstring& caption, DWORD timeout) {
  HWND box = WaitFor(timeout, [&] {
    HWND h = FindWindowW(L"#32770", caption.c_str());
    return h && IsWindowVisible(h) ? h : nullptr;
  });
  if (!box) std::fprintf(stderr, "win_driver: no dialog \"%ls\"\n", caption.c_str());
  return box;
}

// The texts of a dialog's controls of one class, in their order, the empty ones left out.
std::vector<std::pair<HWND, std::wstring>> ControlsOf(HWND box, const wchar_t* class_name) {
  std::vector<std::pair<HWND, std::wstring>> found;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    std::wstring t = TextOf(child);
    if (lstrcmpiW(cls, class_name) == 0 && !t.empty() && IsWindowVisible(child)) found.emplace_back(child, t);
  }
  return found;
}

int Press(const std::wstring& caption, const std::wstring& label, DWORD timeout) {
  HWND box = VisibleDialog(caption, timeout);
  if (!box) return 1;
  std::wstring text;
  for (const auto& [h, t] : ControlsOf(box, L"Static")) text += t;
  Print(text);
  std::wstring labels;
  HWND target = nullptr;
  for (const auto& [h, t] : ControlsOf(box, L"Button")) {
    labels += (labels.empty() ? L"" : L" | ") + t;
    if (t == label) target = h;
  }
  Print(labels);
  if (!target) {
    std::fprintf(stderr, "win_driver: no button \"%ls\"\n", label.c_str());
    return 1;
  }
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(target), BN_CLICKED),
               reinterpret_cast<LPARAM>(target));
  return 0;
}

int Dismiss(const std::wstring& caption, DWORD timeout) {
  HWND box = VisibleDialog(caption, timeout);
  if (!box) return 1;
  std::wstring text;
  for (const auto& [h, t] : ControlsOf(box, L"Static")) text += t;
  Print(text);
  PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
  return 0;
}

HWND MainWindow() {
  HWND h = FindWindowW(kMainWindowClass, nullptr);
  return h && IsWindowVisible(h) ? h : nullptr;
}

int Window(DWORD timeout) {
  HWND main = WaitFor(timeout, MainWindow);
  if (!main) {
    std::fprintf(stderr, "win_driver: the main window is not shown\n");
    return 1;
  }
  const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
  const LONG_PTR ex = GetWindowLongPtrW(main, GWL_EXSTYLE);
  RECT r{};
  GetClientRect(main, &r);
  Print(L"title=" + TextOf(main) + L" popup=" + std::to_wstring((style & WS_POPUP) != 0) + L" caption=" +
        std::to_wstring((style & WS_CAPTION) == WS_CAPTION) + L" topmost=" +
        std::to_wstring((ex & WS_EX_TOPMOST) != 0) + L" maximised=" + std::to_wstring(IsZoomed(main) != 0) +
        L" client=" + std::to_wstring(r.right - r.left) + L"x" + std::to_wstring(r.bottom - r.top));
  return 0;
}

void Key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

int Close(const std::string& how) {
  HWND main = MainWindow();
  if (!main) {
    std::fprintf(stderr, "win_driver: no main window to close\n");
    return 1;
  }
  if (how == "keys") {
    SetForegroundWindow(main);
    Sleep(200);
    Key(VK_MENU, false);
    Key(VK_F4, false);
    Key(VK_F4, true);
    Key(VK_MENU, true);
  } else if (how == "syscommand") {
    PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (how == "message") {
    PostMessageW(main, WM_CLOSE, 0, 0);
  } else {
    return 1;
  }
  return 0;
}

int Gone(DWORD timeout) {
  const ULONGLONG end = GetTickCount64() + timeout;
  while (FindWindowW(kMainWindowClass, nullptr)) {
    if (GetTickCount64() >= end) return 1;
    Sleep(50);
  }
  return 0;
}

int Count() {
  int n = 0;
  for (HWND h = FindWindowExW(nullptr, nullptr, kMainWindowClass, nullptr); h;
       h = FindWindowExW(nullptr, h, kMainWindowClass, nullptr)) {
    ++n;
  }
  Print(std::to_wstring(n));
  return 0;
}

int Foreground() {
  wchar_t cls[64] = {};
  const HWND h = GetForegroundWindow();
  if (h) GetClassNameW(h, cls, 64);
  Print(lstrcmpW(cls, kMainWindowClass) == 0 ? L"1" : L"0");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "dialog" && argc == 4) return Dialog(Wide(argv[2]), static_cast<DWORD>(std::atol(argv[3])));
  if (verb == "yes" && argc == 4) return Dialog(Wide(argv[2]), static_cast<DWORD>(std::atol(argv[3])), IDYES);
  if (verb == "no" && argc == 4) return Dialog(Wide(argv[2]), static_cast<DWORD>(std::atol(argv[3])), IDNO);
  if (verb == "press" && argc == 5)
    return Press(Argument(2), Argument(3), static_cast<DWORD>(std::atol(argv[4])));
  if (verb == "dismiss" && argc == 4) return Dismiss(Wide(argv[2]), static_cast<DWORD>(std::atol(argv[3])));
  if (verb == "window" && argc == 3) return Window(static_cast<DWORD>(std::atol(argv[2])));
  if (verb == "close" && argc == 3) return Close(argv[2]);
  if (verb == "count" && argc == 2) return Count();
  if (verb == "foreground" && argc == 2) return Foreground();
  if (verb == "gone" && argc == 3) return Gone(static_cast<DWORD>(std::atol(argv[2])));
  std::fprintf(
      stderr,
      "usage: win_driver dialog <caption> <ms> | yes|no <caption> <ms> | press <caption> <label> <ms> | "
      "dismiss <caption> <ms> | window <ms> | close <how> | "
      "gone <ms> | count | "
      "foreground\n");
  return 2;
}
