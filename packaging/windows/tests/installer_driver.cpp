// Answers the installer's windows for the interactive test under Wine, through the window system only:
//   installer_driver box <fragment> <yes|no> <timeout-ms>
//       waits for a message box whose text contains <fragment>, prints its caption and its text
//       (UTF-8, a line each) and presses its Yes or No button
//   installer_driver finish <checkbox text> <timeout-ms>
//       waits for the installer's last page, unticks the check box of that text and presses the page's
//       default button (Готово)
// Exit code 0 on success, 1 on a timeout or failure.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[4096];
  const int n = GetWindowTextW(hwnd, buffer, 4096);
  return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[256];
  const int n = GetClassNameW(hwnd, buffer, 256);
  return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

// The first visible window, top-level or inside one, for which `match` holds.
struct Search {
  bool (*match)(HWND, const std::wstring&);
  const std::wstring* text;
  HWND found;
};

BOOL CALLBACK VisitChild(HWND hwnd, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  if (IsWindowVisible(hwnd) && s->match(hwnd, *s->text)) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK VisitTop(HWND hwnd, LPARAM p) {
  auto* s = reinterpret_cast<Search*>(p);
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (s->match(hwnd, *s->text)) {
    s->found = hwnd;
    return FALSE;
  }
  EnumChildWindows(hwnd, VisitChild, p);
  return s->found ? FALSE : TRUE;
}

HWND WaitFor(bool (*match)(HWND, const std::wstring&), const std::wstring& text, DWORD timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    Search s{match, &text, nullptr};
    EnumWindows(VisitTop, reinterpret_cast<LPARAM>(&s));
    if (s.found) return s.found;
    if (GetTickCount64() >= end) return nullptr;
    Sleep(50);
  }
}

// A message box's text: that of its static controls (its icon is one without text).
std::wstring MessageOf(HWND box) {
  std::wstring text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == L"Static") text += TextOf(child);
  }
  return text;
}

// A dialog window of its own (a message box is owned by the installer's window, not its child).
bool IsMessageBoxWith(HWND hwnd, const std::wstring& fragment) {
  if (ClassOf(hwnd) != L"#32770" || (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) != 0) return false;
  return MessageOf(hwnd).find(fragment) != std::wstring::npos;
}

bool IsCheckBox(HWND hwnd, const std::wstring& label) {
  return ClassOf(hwnd) == L"Button" && TextOf(hwnd) == label;
}

void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int Box(const std::wstring& fragment, const std::wstring& answer, DWORD timeout) {
  HWND box = WaitFor(IsMessageBoxWith, fragment, timeout);
  if (!box) {
    std::fprintf(stderr, "installer_driver: no message box with \"%s\"\n", Utf8(fragment).c_str());
    return 1;
  }
  std::printf("%s\n%s\n", Utf8(TextOf(box)).c_str(), Utf8(MessageOf(box)).c_str());
  std::fflush(stdout);
  const int id = answer == L"yes" ? IDYES : IDNO;
  if (!GetDlgItem(box, id)) {
    std::fprintf(stderr, "installer_driver: the box has no %s button\n", Utf8(answer).c_str());
    return 1;
  }
  Press(box, id);
  return 0;
}

int Finish(const std::wstring& label, DWORD timeout) {
  HWND check = WaitFor(IsCheckBox, label, timeout);
  if (!check) {
    std::fprintf(stderr, "installer_driver: no check box \"%s\"\n", Utf8(label).c_str());
    return 1;
  }
  SendMessageW(check, BM_SETCHECK, BST_UNCHECKED, 0);
  // The page sits inside the installer's window, whose default button (IDOK) ends it.
  HWND window = GetAncestor(check, GA_ROOT);
  Press(window, IDOK);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring verb = argc > 1 ? argv[1] : L"";
  if (verb == L"box" && argc == 5) return Box(argv[2], argv[3], static_cast<DWORD>(std::stoul(argv[4])));
  if (verb == L"finish" && argc == 4) return Finish(argv[2], static_cast<DWORD>(std::stoul(argv[3])));
  std::fprintf(stderr,
               "usage: installer_driver box <fragment> <yes|no> <timeout-ms>\n"
               "       installer_driver finish <checkbox text> <timeout-ms>\n");
  return 2;
}
