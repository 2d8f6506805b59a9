#include "tests/support/Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kelo::test {

std::optional<std::string> TryReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Copied through the stream buffer, so that what opens but cannot be read (a folder) gives no bytes
  // instead of an exception.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::optional<std::string> bytes = TryReadFile(path);
  if (!bytes) ADD_FAILURE() << "cannot read " << path;
  return bytes.value_or(std::string());
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) ADD_FAILURE() << "cannot write " << path;
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace kelo::test
