#include "scene/SceneLoader.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/File.h"
#include "framework/SystemPath.h"
#include "scene/Package.h"
#include "scene/RC6.h"
#include "scene/Stream.h"

namespace kelo {

namespace {
std::filesystem::path PathOf(const UString& data_dir, UStringView name) {
  return ToSystemPath(data_dir + UString(name));
}

Status CopyPrefix(FileStream& from, FileStream& to, int64_t count) {
  std::vector<char> buffer(1 << 16);
  if (Status seek = from.Seek(0); !seek) return seek;
  while (count > 0) {
    const auto want = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    const Result<size_t> got = from.Read(buffer.data(), want);
    if (!got) return got.status();
    if (*got != want) return Status(StatusCode::Malformed, from.Name() + ": the file ended early");
    if (Status written = to.Write(buffer.data(), want); !written) return written;
    count -= static_cast<int64_t>(want);
  }
  return {};
}

// Decrypts the package into the scratch file, then copies the scratch file without its filler into the
// movie file, and removes the scratch file. The package and the scratch file are open already.
Status Convert(UniqueFile& package, UniqueFile& scratch, const std::filesystem::path& package_path,
               const std::filesystem::path& scratch_path, const std::filesystem::path& movie_path,
               UStringView key_text) {
  {
    FileStream source(package.fd(), package_path.string());
    FileStream dest(scratch.fd(), scratch_path.string());
    const Result<int64_t> size = source.Size();
    if (!size) return size.status();
    // A write that fails part way (a full disk, a file-size limit) leaves a truncated movie behind: that
    // is a failure to save, not a scene to show.
    if (Status decrypted = DecryptStream(dest, source, key_text, *size); !decrypted) return decrypted;
  }
  if (Status closed = package.Close(); !closed) return closed;
  if (Status closed = scratch.Close(); !closed) return closed;

  Result<UniqueFile> scratch_again = OpenUnshared(scratch_path, OpenMode::Existing);
  if (!scratch_again) return scratch_again.status();
  Result<UniqueFile> movie = OpenUnshared(movie_path, OpenMode::CreateFresh);
  if (!movie) return movie.status();
  {
    FileStream from(scratch_again->fd(), scratch_path.string());
    FileStream to(movie->fd(), movie_path.string());
    const Result<int64_t> size = from.Size();
    if (!size) return size.status();
    const std::optional<int64_t> movieBytes = PackageMovieBytes(*size);
    if (!movieBytes) {
      return Status(StatusCode::Malformed, scratch_path.string() + ": shorter than the package filler");
    }
    if (Status copied = CopyPrefix(from, to, *movieBytes); !copied) return copied;
  }
  if (Status closed = scratch_again->Close(); !closed) return closed;
  if (Status closed = movie->Close(); !closed) return closed;
  std::error_code ignored;
  std::filesystem::remove(scratch_path, ignored);
  return {};
}
// Points the player at path; false, with the cause logged, when the player throws.
bool SetMovie(const SceneLoaderPorts& ports, const UString& path) {
  try {
    ports.player.SetMovie(path);
    return true;
  } catch (const std::exception& e) {
    ports.log.Write("the player did not take the movie " + ToUtf8(path) + ": " + e.what());
    return false;
  }
}
}  // namespace

SceneLoadResult SceneLoad(const UString& data_dir, UStringView file, UStringView scene_key,
                          const SceneLoaderPorts& ports, SceneLoadFailure* failure) {
  SetMovie(ports, data_dir);
  const UString key_text = PackageKeyText(scene_key);

  const auto package_path = PathOf(data_dir, file);
  const auto scratch_path = PathOf(data_dir, kScratchFileName);
  const auto movie_path = PathOf(data_dir, kTempMovieFileName);

  auto fail = [&](Status cause, const std::filesystem::path& concerns) {
    if (failure) *failure = {std::move(cause), concerns};
  };

  Result<UniqueFile> package = OpenUnshared(package_path, OpenMode::Existing);
  if (package) {
    // Decrypting a package only to find that no player takes its movie would block the window and fill
    // the disk with two copies of it first.
    const Result<int64_t> size = FileStream(package->fd(), package_path.string()).Size();
    if (size && *size > kMaxPackageBytes) {
      const Status too_large(StatusCode::TooLarge, package_path.string() + ": " + std::to_string(*size) +
                                                       " bytes, more than a scene package can hold");
      ports.log.Write("the scene package is not decrypted: " + too_large.message());
      *package = UniqueFile();
      fail(too_large, package_path);
      return SceneLoadResult::TooLarge;
    }
  }
  Result<UniqueFile> scratch = package ? OpenUnshared(scratch_path, OpenMode::CreateFresh) : package.status();
  if (!package || !scratch) {
    const Status& cause = package ? scratch.status() : package.status();
    ports.log.Write("the scene package cannot be opened: " + cause.message());
    fail(cause, package ? scratch_path : package_path);
    if (package) *package = UniqueFile();
    ports.dialogs.ShowPlain(UString(kNoPackageAccessMessage));
    return SceneLoadResult::NoPackageAccess;
  }

  Status converted;
  try {
    converted = Convert(*package, *scratch, package_path, scratch_path, movie_path, key_text);
  } catch (const std::exception& e) {
    // Out of memory for the buffers: the movie was not made either.
    converted = Status(StatusCode::Io, movie_path.string() + ": " + e.what());
  }
  if (!converted) {
    ports.log.Write("the movie of the scene package cannot be made: " + converted.message());
    // Each file's failures name the file first.
    const std::filesystem::path* concerns = &movie_path;
    for (const auto* path : {&package_path, &scratch_path}) {
      if (converted.message().starts_with(path->string())) concerns = path;
    }
    fail(converted, *concerns);
    // Nothing stays open or locked while the message waits for the user.
    *package = UniqueFile();
    *scratch = UniqueFile();
    ports.dialogs.ShowPlain(UString(kNoSaveAccessMessage));
  }

  ports.pump.ProcessMessages();
  const bool taken = SetMovie(ports, data_dir + UString(kTempMovieFileName));
  if (!converted) return SceneLoadResult::NoSaveAccess;
  if (!taken) fail(Status(StatusCode::Io, "the player did not take the movie"), movie_path);
  return taken ? SceneLoadResult::Loaded : SceneLoadResult::NotTaken;
}

}  // namespace kelo
