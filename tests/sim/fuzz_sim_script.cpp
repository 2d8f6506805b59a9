// libFuzzer target: the kelo-sim script reader, on any bytes, with the whole program behind it in a
// fresh data folder per input. Quoted strings must read back what the trace writes of them.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "backends/headless/HeadlessPlatform.h"
#include "framework/posix/Regional.h"
#include "tools/kelo-sim/Harness.h"

namespace {

namespace fs = std::filesystem;

// Lines that would only make the run long (waits beyond a virtual hour), and symbolic links, the one
// fixture that can point the program's writes out of the run's own folder.
std::string WithoutLongWaits(const std::string& script) {
  std::istringstream in(script);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("wait ", 0) == 0 && line.size() > 5 + 7) continue;
    if (line.find("symlink") != std::string::npos) continue;
    kept += line + "\n";
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kelo::PosixRegionalSettings regional("C");
  const std::string script(reinterpret_cast<const char*>(data), size);

  // Every quoted string the reader accepts reads back the same from its trace form.
  for (size_t pos = script.find('"'); pos != std::string::npos; pos = script.find('"', pos + 1)) {
    size_t at = pos;
    if (const auto value = kelo::sim::ReadQuoted(script, at)) {
      const std::string traced = kelo::QuoteForTrace(*value);
      size_t start = 0;
      if (kelo::sim::ReadQuoted(traced, start) != value || start != traced.size()) __builtin_trap();
    }
  }

  std::string dir = (fs::temp_directory_path() / "kelo-sim-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 0;
  {
    kelo::sim::Harness harness(dir, "/proc/self/exe", regional, [](const std::string&) {});
    std::istringstream in(WithoutLongWaits(script));
    (void)kelo::sim::RunScript(in, harness, [](const kelo::sim::ScriptError&) {});
  }
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir, ec);
  return 0;
}
