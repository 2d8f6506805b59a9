#include "scene/SceneLoader.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/File.h"
#include "framework/SystemPath.h"
#include "scene/RC6.h"
#include "scene/Stream.h"
#include "scene/Umd5.h"

namespace kelo {

namespace {
std::filesystem::path PathOf(const UString& data_dir, UStringView name) {
  return ToSystemPath(data_dir + UString(name));
}

void CopyPrefix(FileStream& from, FileStream& to, int64_t count) {
  std::vector<char> buffer(1 << 16);
  from.Seek(0);
  while (count > 0) {
    const auto want = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    const size_t got = from.Read(buffer.data(), want);
    if (got != want) throw Error(from.Name() + ": the file ended early");
    to.Write(buffer.data(), got);
    count -= static_cast<int64_t>(got);
  }
}
}  // namespace

bool SceneLoad(const UString& data_dir, UStringView file, UStringView scene_key, SceneHost& host) {
  host.SetMovie(data_dir);
  const UString key_text = FromUtf8(Md5HexDigest(host.Regional().ToAnsi(scene_key)));

  const auto package_path = PathOf(data_dir, file);
  const auto scratch_path = PathOf(data_dir, kScratchFileName);
  const auto movie_path = PathOf(data_dir, kTempMovieFileName);

  UniqueFile package;
  UniqueFile scratch;
  try {
    package = OpenUnshared(package_path, OpenMode::Existing);
    scratch = OpenUnshared(scratch_path, OpenMode::CreateFresh);
  } catch (const std::exception&) {
    package = UniqueFile();
    scratch = UniqueFile();
    host.ShowPlain(UString(kNoPackageAccessMessage));
    return false;
  }

  bool converted = true;
  try {
    {
      FileStream source(package.fd(), package_path.string());
      FileStream dest(scratch.fd(), scratch_path.string());
      // A write that fails part way (a full disk, a file-size limit) leaves a truncated movie behind: that
      // is a failure to save, not a scene to show.
      std::string error;
      if (!DecryptStream(dest, source, key_text, source.Size(), &error)) throw Error(error);
    }
    package.Close();
    scratch.Close();

    UniqueFile scratch_again = OpenUnshared(scratch_path, OpenMode::Existing);
    UniqueFile movie = OpenUnshared(movie_path, OpenMode::CreateFresh);
    {
      FileStream from(scratch_again.fd(), scratch_path.string());
      FileStream to(movie.fd(), movie_path.string());
      const int64_t size = from.Size();
      if (size < kPackageFillerBytes)
        throw Error(scratch_path.string() + ": shorter than the package filler");
      CopyPrefix(from, to, size - kPackageFillerBytes);
    }
    scratch_again.Close();
    movie.Close();
    std::error_code ignored;
    std::filesystem::remove(scratch_path, ignored);
  } catch (const std::exception&) {
    converted = false;
  }
  if (!converted) {
    // Nothing stays open or locked while the message waits for the user.
    package = UniqueFile();
    scratch = UniqueFile();
    host.ShowPlain(UString(kNoSaveAccessMessage));
  }

  host.ProcessMessages();
  host.SetMovie(data_dir + UString(kTempMovieFileName));
  return converted;
}

}  // namespace kelo
