#include "tests/progress/TestLocales.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

namespace kelo::test {

std::unique_ptr<PosixRegionalSettings> InstalledLocale(const std::string& name) {
  if (!PosixRegionalSettings::IsAvailable(name)) return nullptr;
  return std::make_unique<PosixRegionalSettings>(name);
}

std::unique_ptr<PosixRegionalSettings> CompiledLocale(const std::string& source, const std::string& charmap,
                                                      std::string& why) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "kelo-locale-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    why = "no temporary folder";
    return nullptr;
  }
  std::string input = source;
  if (source.find('\n') != std::string::npos) {
    input = dir + "/definition";
    std::ofstream(input) << source;
  }
  const std::string name = "xx_XX." + charmap;
  // -c: a definition that leaves categories out is still compiled (they are not read here).
  const std::string command =
      "localedef -c -i '" + input + "' -f '" + charmap + "' '" + dir + "/" + name + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::unique_ptr<PosixRegionalSettings> settings;
  if (!fs::exists(fs::path(dir) / name / "LC_TIME")) {
    why = "localedef could not compile " + source + " with " + charmap + " (status " +
          std::to_string(status) + ")";
  } else {
    // LOCPATH is read when a locale is loaded; the settings copy all they need then.
    setenv("LOCPATH", dir.c_str(), 1);
    if (PosixRegionalSettings::IsAvailable(name)) settings = std::make_unique<PosixRegionalSettings>(name);
    unsetenv("LOCPATH");
    if (!settings) why = "the compiled locale " + name + " does not load";
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return settings;
}

}  // namespace kelo::test

// glibc's newlocale does not free the search path it builds from LOCPATH; only the compiled locales above
// load with LOCPATH set.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }
