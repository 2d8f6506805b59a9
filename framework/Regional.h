// The user's regional settings as the program uses them: the short date and long time formats, and the
// system ANSI code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

class RegionalSettings {
 public:
  virtual ~RegionalSettings() = default;
  // The date part of t in the user's short date format.
  virtual UString FormatShortDate(DateTime t) const = 0;
  // The time part of t in the user's long time format.
  virtual UString FormatLongTime(DateTime t) const = 0;
  // Reads a date in the user's short date format, optionally followed by a blank and a time in the
  // user's long time format; a date alone gives midnight. nullopt when the text is no such date-time.
  virtual std::optional<DateTime> ParseDateTime(UStringView text) const = 0;
  // Conversion to and from the system ANSI code page. Characters the code page lacks become "?".
  virtual std::string ToAnsi(UStringView text) const = 0;
  virtual UString FromAnsi(std::string_view bytes) const = 0;
};

}  // namespace kelo
