/*
 * Turns a Windows locale into regional settings. The constructor reads the short date and long
 * time pictures, the AM/PM markers and the month and day names through LocaleText. Compile then
 * turns the pictures into Picture values, falling back to the ISO pictures when a compiled form
 * cannot carry its date or time. Formatting and parsing work from date_, time_ and names_, and the
 * ANSI conversions from code_page_, so nothing changes after construction. The second constructor
 * reuses the first, then replaces the pictures and compiles them again.
 */
#include "framework/win32/Regional.h"

#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {

using win32::FromWide;
using win32::Wide;

UString LocaleText(const UString& locale, LCTYPE type) {
  // An empty locale asks for the user's defaults; otherwise the pointer points into locale's own
  // buffer, which lives for the whole call.
  const wchar_t* name = locale.empty() ? LOCALE_NAME_USER_DEFAULT : Wide(locale);
  wchar_t buffer[256];
  // A lookup that fails, or whose text needs more than 256 units, returns 0 and gives an empty
  // string, never a cut one.
  const int n = GetLocaleInfoEx(name, type, buffer, 256);
  return n > 0 ? FromWide(buffer) : UString();
}

// Letter case as the system folds it, for names and markers in any script.
UString Upper(UStringView s) {
  UString u(s);
  if (!u.empty()) CharUpperBuffW(reinterpret_cast<wchar_t*>(u.data()), static_cast<DWORD>(u.size()));
  return u;
}

}  // namespace

Win32RegionalSettings::Win32RegionalSettings(const UString& locale, unsigned code_page)
    : code_page_(code_page ? code_page : GetACP()) {
  // An empty locale is not checked, since it stands for the user's own settings.
  if (!locale.empty() && !IsValidLocaleName(Wide(locale))) {
    throw Error(u"The regional settings \"" + locale + u"\" are not known to this system");
  }
  short_date_ = LocaleText(locale, LOCALE_SSHORTDATE);
  long_time_ = LocaleText(locale, LOCALE_STIMEFORMAT);
  names_.fold = Upper;
  names_.am = LocaleText(locale, LOCALE_S1159);
  names_.pm = LocaleText(locale, LOCALE_S2359);
  // This relies on the month and day constants being consecutive, so index 0 holds the NAME1 entry
  // and index 11 (or 6 for days) the last one.
  for (LCTYPE m = 0; m < 12; ++m) {
    names_.months_short.push_back(LocaleText(locale, LOCALE_SABBREVMONTHNAME1 + m));
    names_.months_full.push_back(LocaleText(locale, LOCALE_SMONTHNAME1 + m));
  }
  for (LCTYPE d = 0; d < 7; ++d) {
    names_.days_short.push_back(LocaleText(locale, LOCALE_SABBREVDAYNAME1 + d));
    names_.days_full.push_back(LocaleText(locale, LOCALE_SDAYNAME1 + d));
  }
  Compile();
}

Win32RegionalSettings::Win32RegionalSettings(const UString& locale, unsigned code_page,
                                             const UString& short_date, const UString& long_time)
    : Win32RegionalSettings(locale, code_page) {
  short_date_ = short_date;
  long_time_ = long_time;
  // Compiles again because the delegated constructor compiled the locale's own pictures, which the
  // two lines above have just replaced.
  Compile();
}

void Win32RegionalSettings::Compile() {
  // A picture that cannot carry a date (or a time) would lose it; such settings get the ISO forms.
  date_ = CompileWindowsPicture(short_date_);
  if (!UsableDatePicture(date_)) date_ = IsoDatePicture();
  time_ = CompileWindowsPicture(long_time_);
  if (!UsableTimePicture(time_, names_)) time_ = IsoTimePicture();
}

UString Win32RegionalSettings::FormatShortDate(DateTime t) const {
  return FormatPicture(date_, DecodeDateTime(t), names_);
}

UString Win32RegionalSettings::FormatLongTime(DateTime t) const {
  return FormatPicture(time_, DecodeDateTime(t), names_);
}

std::optional<DateTime> Win32RegionalSettings::ParseDateTime(UStringView text) const {
  const std::optional<PictureReading> r = ReadPictures(text, date_, time_, names_);
  if (!r) return std::nullopt;
  return r->value;
}

std::string Win32RegionalSettings::ToAnsi(UStringView text) const {
  if (text.empty()) return {};
  const auto* in = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // UTF-8 and the other code pages without a default character take no flags and no substitute.
  const bool utf8 = code_page_ == CP_UTF8;
  // For the other code pages, characters with no mapping become '?' rather than a best-fit
  // lookalike; this first call only measures the output.
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* substitute = utf8 ? nullptr : "?";
  int n = WideCharToMultiByte(code_page_, flags, in, length, nullptr, 0, substitute, nullptr);
  // Some code pages reject these flags, so the retry drops them; if that also fails, each UTF-16
  // unit becomes one '?'.
  if (n <= 0) {
    n = WideCharToMultiByte(code_page_, 0, in, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string(text.size(), '?');
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page_, 0, in, length, out.data(), n, nullptr, nullptr);
    return out;
  }
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page_, flags, in, length, out.data(), n, substitute, nullptr);
  return out;
}

UString Win32RegionalSettings::FromAnsi(std::string_view bytes) const {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page_, 0, bytes.data(), length, nullptr, 0);
  // Bytes that cannot be decoded give one '?' per byte.
  if (n <= 0) return UString(bytes.size(), u'?');
  UString out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(code_page_, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

}  // namespace kelo
