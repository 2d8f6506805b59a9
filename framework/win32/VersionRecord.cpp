// ReadVersionRecord on Windows: the system's version functions give the executable's version block,
// which the portable parser then reads.
#include <windows.h>

#include <cstring>

#include "framework/VersionRecord.h"

namespace kelo {

std::vector<std::byte> ReadVersionRecord(const std::filesystem::path& file) {
  // A zero-terminated copy of the name, as the functions want it.
  const std::wstring name = file.wstring();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &handle);
  if (size == 0) return {};
  std::vector<std::byte> block(size);
  if (!GetFileVersionInfoW(name.c_str(), handle, size, block.data())) return {};
  // The system may append working space after the record; the record's own length bounds what is parsed.
  if (block.size() >= 2) {
    const auto length = static_cast<std::size_t>(std::to_integer<unsigned>(block[0]) |
                                                 std::to_integer<unsigned>(block[1]) << 8);
    if (length >= 6 && length < block.size()) block.resize(length);
  }
  return block;
}

}  // namespace kelo
