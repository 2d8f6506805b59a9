// Whole files for the tests' fixtures: read and written in binary, a failure reported as a test failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelo::test {

// The bytes of the file, or "" (with a test failure) when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes the bytes in place of whatever the file held; a failure is a test failure.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelo::test
