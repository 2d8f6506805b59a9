// Feeds any bytes to the version reader, both as a version block and as an ELF file that may carry one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "framework/posix/ElfSection.h"
#include "player/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);

  (void)kelo::ProductVersionOfBlock(input);
  (void)kelo::QueryVersionValue(input, u"\\StringFileInfo\\041904E3\\ProductName");

  const kelo::ReadAt read = [input](std::uint64_t offset, std::span<std::byte> out) {
    if (offset > input.size() || out.size() > input.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), input.data() + offset, out.size());
    return true;
  };
  if (const auto section = kelo::ReadElfSection(read, input.size(), kelo::kVersionSectionName, 0xFFFF)) {
    (void)kelo::ProductVersionOfBlock(*section);
  }
  return 0;
}
