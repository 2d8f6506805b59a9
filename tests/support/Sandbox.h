// A temporary folder for one test: made fresh (mkdtemp, so that only its owner may enter it) and removed
// with everything in it, also where a test left read-only files or folders behind.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelo::test {

class Sandbox {
 public:
  // `prefix` names the folder in the system's temporary folder: <prefix>-XXXXXX. Throws std::runtime_error,
  // saying why, when it cannot be made.
  explicit Sandbox(std::string_view prefix = "kelo-test");
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kelo::test
