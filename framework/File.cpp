/*
 * Owns a descriptor. The destructor and move assignment close it silently, while Close reports the
 * system's error and leaves the object empty either way.
 */
#include "framework/File.h"

namespace kelo {

UniqueFile::~UniqueFile() {
  if (fd_ >= 0) CloseDescriptor(fd_);
}

UniqueFile& UniqueFile::operator=(UniqueFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseDescriptor(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Status UniqueFile::Close() {
  if (fd_ < 0) return {};
  if (const int error = CloseDescriptor(Release()); error != 0) return Status::System(error, "close");
  return {};
}

}  // namespace kelo
