// Regional settings for the tests: installed locales, and locales compiled on the spot with localedef.
#pragma once

#include <memory>
#include <string>

#include "framework/posix/Regional.h"

namespace kelo::test {

// The installed locale, or nullptr when this machine lacks it (tools/setup.sh installs ru_RU.UTF-8,
// en_US.UTF-8, en_GB.UTF-8 and de_DE.UTF-8).
std::unique_ptr<PosixRegionalSettings> InstalledLocale(const std::string& name);

// A locale compiled with localedef into a temporary folder and loaded from there. `source` is an installed
// locale source ("ru_RU") or the text of a locale definition; `charmap` a character map ("CP1251").
// nullptr, with the reason in `why`, when localedef is missing or fails.
std::unique_ptr<PosixRegionalSettings> CompiledLocale(const std::string& source, const std::string& charmap,
                                                      std::string& why);

}  // namespace kelo::test
