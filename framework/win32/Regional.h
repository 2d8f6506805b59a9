// Regional settings from the Windows locale: the short date format (LOCALE_SSHORTDATE), the long time
// format (LOCALE_STIMEFORMAT) with its AM/PM markers, month and day names, and the system ANSI code page
// (GetACP) for the conversions.
#pragma once

#include <string>
#include <vector>

#include "framework/PictureReader.h"
#include "framework/Regional.h"

namespace kelo {

class Win32RegionalSettings final : public RegionalSettings {
 public:
  // locale names a Windows locale ("ru-RU"); empty means the user's own settings. code_page 0 means the
  // system ANSI code page. Read once here; the object is immutable afterwards. Throws kelo::Error when the
  // locale is unknown.
  explicit Win32RegionalSettings(const UString& locale = u"", unsigned code_page = 0);
  // The same with the locale's short date and long time pictures replaced ("dd.MM.yyyy", "h:mm:ss tt").
  Win32RegionalSettings(const UString& locale, unsigned code_page, const UString& short_date,
                        const UString& long_time);

  UString FormatShortDate(DateTime t) const override;
  UString FormatLongTime(DateTime t) const override;
  std::optional<DateTime> ParseDateTime(UStringView text) const override;
  std::string ToAnsi(UStringView text) const override;
  UString FromAnsi(std::string_view bytes) const override;

  const UString& ShortDateFormat() const { return short_date_; }
  const UString& LongTimeFormat() const { return long_time_; }
  unsigned CodePage() const { return code_page_; }

 private:
  void Compile();

  unsigned code_page_;
  UString short_date_;
  UString long_time_;
  Picture date_;
  Picture time_;
  PictureNames names_;  // letter case folded as the system does
};

}  // namespace kelo
