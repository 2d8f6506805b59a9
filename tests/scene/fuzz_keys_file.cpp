// libFuzzer target: the parsing of a keys file's bytes. Whatever the bytes, the parser either reports the
// file as malformed or gives entries that each name a package once, with a key the loader can use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scene/KeysFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kelo::Result<kelo::KeysFile> parsed = kelo::KeysFile::Parse(bytes, "fuzz");
  if (!parsed) {
    if (parsed.status().code() != kelo::StatusCode::Malformed) std::abort();
    return 0;
  }
  const kelo::KeysFile& file = *parsed;
  int previous_line = 0;
  for (const kelo::SceneKeyEntry& entry : file.Entries()) {
    const kelo::UString* key = file.Find(entry.name);
    if (entry.name.empty() || key != &entry.key || kelo::SceneKeyProblem(entry.key) ||
        entry.line <= previous_line) {
      std::abort();
    }
    previous_line = entry.line;
  }
  return 0;
}
