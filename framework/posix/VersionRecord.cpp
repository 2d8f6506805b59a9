// ReadVersionRecord for ELF systems: the record is the section ".kelo_version" of the executable file.
#include <limits>

#include "framework/VersionRecord.h"
#include "framework/posix/ElfSection.h"

namespace kelo {

std::vector<std::byte> ReadVersionRecord(const std::filesystem::path& file) {
  // A record is never longer than its root node's 16-bit length.
  constexpr std::size_t kMaxRecordSize = std::numeric_limits<std::uint16_t>::max();
  return ReadElfSectionOfFile(file, kVersionSectionName, kMaxRecordSize).value_or(std::vector<std::byte>{});
}

}  // namespace kelo
