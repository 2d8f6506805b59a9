#include "tests/support/Sandbox.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelo::test {

namespace fs = std::filesystem;

Sandbox::Sandbox(std::string_view prefix) {
#ifdef _WIN32
  // No mkdtemp: a random name, taken only when nothing has it yet.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) dir_ = candidate;
  }
  if (dir_.empty()) throw std::runtime_error("cannot create a temporary folder for " + std::string(prefix));
#else
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder " + templ + ": " + std::strerror(errno));
  dir_ = templ;
#endif
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Folders a test made read-only cannot be emptied until their owner may write them again; the
  // iterator enters a folder only when it moves on from its entry, after the entry's rights are back.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(dir_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(dir_, ec);
}

}  // namespace kelo::test
