// The keys file that comes with the scene packages ("KELO_keys.ini"): UTF-8 text, one `NAME=KEY` line per
// package, split at the first "="; blank lines and lines starting with "#" are ignored. A UTF-8 BOM and CR LF
// line ends are accepted; a key is kept exactly as written, blanks included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Status.h"
#include "framework/Text.h"

namespace kelo {

inline constexpr std::u16string_view kKeysFileName = u"KELO_keys.ini";
// Fourteen lines of a few dozen bytes each make a keys file; anything near this size is something else.
inline constexpr std::size_t kMaxKeysFileBytes = 256 * 1024;

struct SceneKeyEntry {
  UString name;  // the package's file name
  UString key;   // its scene key
  int line = 0;  // where it stands in the file, from 1
};

// Why `key` cannot be a scene key (empty, or a character outside printable ASCII), or nothing when it can.
std::optional<std::string> SceneKeyProblem(UStringView key);

class KeysFile {
 public:
  // Parses the text of a keys file. A malformed file fails with a message that names `source` and lists
  // every malformed line with its number and reason: no "=", an empty name, a name given twice, a key that
  // is not a scene key, bytes that are not UTF-8.
  static Result<KeysFile> Parse(std::string_view text, std::string_view source);
  // Reads and parses a file; a failure's message names the file and the reason. Only a regular file of at
  // most kMaxKeysFileBytes is read, and opening it never waits (a named pipe in its place is refused).
  static Result<KeysFile> Load(const std::filesystem::path& path);

  const std::vector<SceneKeyEntry>& Entries() const { return entries_; }
  // The key of a package, or null when the file does not list it.
  const UString* Find(UStringView name) const;

 private:
  std::vector<SceneKeyEntry> entries_;
};

}  // namespace kelo
