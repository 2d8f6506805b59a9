// Regional settings taken from a C-library locale: the short date format is the locale's D_FMT, the long
// time format its T_FMT (with its AM/PM markers), and the ANSI code page its CODESET. Formats the
// picture engine cannot carry (a missing field, a specifier it does not implement) become ISO 8601.
#pragma once

#include <string>
#include <vector>

#include "framework/PictureReader.h"
#include "framework/Regional.h"

namespace kelo {

class PosixRegionalSettings final : public RegionalSettings {
 public:
  // locale_name names a C-library locale ("ru_RU.UTF-8"); "" means the user's environment (LC_ALL,
  // LC_TIME/LC_CTYPE, LANG), which falls back to "C" when it names no installed locale. Only LC_TIME and
  // LC_CTYPE are read, once, here; the object is immutable afterwards and may be used from any thread.
  // Throws kelo::Error when a named locale is not installed.
  explicit PosixRegionalSettings(const std::string& locale_name = "");

  // Whether the C library has the named locale.
  static bool IsAvailable(const std::string& locale_name);

  UString FormatShortDate(DateTime t) const override;
  UString FormatLongTime(DateTime t) const override;
  std::optional<DateTime> ParseDateTime(UStringView text) const override;
  std::string ToAnsi(UStringView text) const override;
  UString FromAnsi(std::string_view bytes) const override;

  // The locale's code set as iconv names it ("UTF-8", "CP1251", "ANSI_X3.4-1968").
  const std::string& CodeSet() const { return codeset_; }

 private:
  std::string codeset_;
  bool utf8_ = false;
  Picture date_;
  Picture time_;
  PictureNames names_;  // markers and month names; letter case folded in ASCII, as the C library does
};

}  // namespace kelo
