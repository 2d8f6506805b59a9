// Whole files for the tests' fixtures: read and written in binary, a failure reported as a test failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

// The bytes of the file, or "" (with a test failure) when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// The bytes of a file that may not be there (yet): nullopt when it cannot be read.
std::optional<std::string> TryReadFile(const std::filesystem::path& path);
// Writes the bytes in place of whatever the file held; a failure is a test failure.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace kelo::test
