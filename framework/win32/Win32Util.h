// Small helpers of the Win32 backend: UTF-16 text to and from the API's wchar_t, system error texts.
#pragma once

#include <windows.h>
// The framework's ports have a CreateWindow of their own; the API's is CreateWindowExW.
#undef CreateWindow

#include <string>

#include "framework/Status.h"
#include "framework/Text.h"

namespace kelo::win32 {

// On Windows wchar_t is a UTF-16 code unit, so the program's text is passed to the API as it is.
inline const wchar_t* Wide(const UString& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline UString FromWide(const wchar_t* text) {
  return text ? UString(reinterpret_cast<const char16_t*>(text)) : UString();
}
inline UString FromWide(const wchar_t* text, size_t length) {
  return UString(reinterpret_cast<const char16_t*>(text), length);
}

// The system's text for an error code (GetLastError, or an HRESULT), in UTF-8, without the line end.
std::string SystemErrorText(DWORD code);

// The errno code that stands for a Win32 error; EIO when none fits.
int ErrnoOf(DWORD error);

// A failure the system reported as Win32 error `error`: "context: <the system's text>", with the errno
// code that stands for it.
Status SystemStatus(DWORD error, std::string_view context);

}  // namespace kelo::win32
