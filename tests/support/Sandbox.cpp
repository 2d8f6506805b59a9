#include "tests/support/Sandbox.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelo::test {

namespace fs = std::filesystem;

Sandbox::Sandbox(std::string_view prefix) {
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder " + templ + ": " + std::strerror(errno));
  dir_ = templ;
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
