// Reads one named section out of an ELF file (32- or 64-bit, either byte order) without loading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kelo {

// Fills `out` with the bytes of a source from `offset` on; false when they are not all there or cannot be
// read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::byte> out)>;

// The contents of the first section called `name` in the ELF image of `size` bytes that `read` gives, cut to
// at most `maxSize` bytes. Nothing when the image is not ELF, is malformed, or has no such section with
// contents in it.
[[nodiscard]] std::optional<std::vector<std::byte>> ReadElfSection(const ReadAt& read, std::uint64_t size,
                                                                   std::string_view name,
                                                                   std::size_t maxSize);

// The same over the regular file `file`; nothing also when it is missing, not a regular file, or unreadable.
[[nodiscard]] std::optional<std::vector<std::byte>> ReadElfSectionOfFile(const std::filesystem::path& file,
                                                                         std::string_view name,
                                                                         std::size_t maxSize);

}  // namespace kelo
