// The object a window procedure of the Win32 backend serves.
#pragma once

#include <windows.h>

namespace kelo::win32 {

// The object whose pointer was the lpCreateParams of the window's CreateWindowExW call, kept in the
// window's user data from WM_NCCREATE on; nullptr for the few messages that come before it, and once the
// object has cleared the user data.
template <class T>
T* WindowObject(HWND hwnd, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace kelo::win32
