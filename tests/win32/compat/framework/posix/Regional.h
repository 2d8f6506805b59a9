// The shared tests of the core name the C library's regional settings ("C"), which Windows does not have.
// In the Windows test build this header stands in for framework/posix/Regional.h: the same class name over
// the Win32 regional settings of US English with the US-ASCII code page, the nearest Windows has to "C".
#pragma once

#include <string>

#include "framework/win32/Regional.h"

namespace kelo {

class PosixRegionalSettings final : public RegionalSettings {
 public:
  explicit PosixRegionalSettings(const std::string& locale_name = "") {
    if (!locale_name.empty() && locale_name != "C")
      throw Error("Only the \"C\" settings exist here: " + locale_name);
  }
  UString FormatShortDate(DateTime t) const override { return settings_.FormatShortDate(t); }
  UString FormatLongTime(DateTime t) const override { return settings_.FormatLongTime(t); }
  std::optional<DateTime> ParseDateTime(UStringView text) const override {
    return settings_.ParseDateTime(text);
  }
  std::string ToAnsi(UStringView text) const override { return settings_.ToAnsi(text); }
  UString FromAnsi(std::string_view bytes) const override { return settings_.FromAnsi(bytes); }

 private:
  Win32RegionalSettings settings_{u"en-US", 20127};
};

}  // namespace kelo
