// The version record (a Windows VS_VERSIONINFO block) of an executable file, read from the file itself: a
// port with the system's side in the platform split, the ELF section ".kelo_version" on ELF systems
// (posix/VersionRecord.cpp) and the system's version functions on Windows (win32/VersionRecord.cpp). The
// block's parser is the player bridge's (player/VersionInfo.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kelo {

// The ELF section that carries the version record of our Linux executables.
inline constexpr std::string_view kVersionSectionName = ".kelo_version";

// The version record of the executable `file`; empty when it has none or it cannot be read.
[[nodiscard]] std::vector<std::byte> ReadVersionRecord(const std::filesystem::path& file);

}  // namespace kelo
