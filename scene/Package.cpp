/*
 * Seals a movie into a scene package by encrypting the movie followed by kPackageFillerBytes
 * filler bytes, and opens a package by decrypting all of it and keeping only the leading movie
 * bytes. SealSource and PrefixSink fit the movie and the destination to the streaming
 * EncryptStream and DecryptStream calls, so neither side is held whole in memory. Both refuse
 * Seek. The key text comes from PackageKeyText: the Md5HexDigest text of the UTF-8 scene key.
 */
#include "scene/Package.h"

#include <algorithm>
#include <cstring>

#include "scene/RC6.h"
#include "scene/Umd5.h"

namespace kelo {

namespace {

// The movie followed by the filler, as one read-only stream to encrypt.
class SealSource final : public Stream {
 public:
  SealSource(Stream& movie, int64_t movieBytes, std::string_view movieName, char filler)
      : movie_(movie), movie_bytes_(movieBytes), movie_name_(movieName), filler_(filler) {}
  // Movie bytes are served first, then filler up to Total. Example: with a 10-byte movie at
  // position 8 and size 16, 2 movie bytes are read, then min(14, kPackageFillerBytes) filler
  // bytes. At Total it returns 0.
  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    if (position_ < movie_bytes_) {
      const auto want =
          static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(size), movie_bytes_ - position_));
      const Result<std::size_t> got = movie_.Read(out, want);
      if (!got) return got.status();
      done = *got;
      // The length was fixed up front from movieBytes, so a short read means the file no longer
      // matches it.
      if (done != want) return Status(StatusCode::Malformed, movie_name_ + ": changed while being read");
    }
    const auto filler = static_cast<std::size_t>(
        std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(size - done),
                                               Total() - position_ - static_cast<int64_t>(done))));
    std::memset(out + done, filler_, filler);
    done += filler;
    position_ += static_cast<int64_t>(done);
    return done;
  }
  Status Write(const void*, std::size_t) override { return Status(StatusCode::Io, "read-only stream"); }
  Result<int64_t> Size() const override { return Total(); }
  Result<int64_t> Position() const override { return position_; }
  Status Seek(int64_t) override { return Status(StatusCode::Io, "sequential stream"); }

 private:
  int64_t Total() const { return movie_bytes_ + kPackageFillerBytes; }

  Stream& movie_;
  int64_t movie_bytes_;
  int64_t position_ = 0;
  std::string movie_name_;
  char filler_;
};

// Passes the first `keep` bytes written to it on to `dest` and drops the rest (the filler).
class PrefixSink final : public Stream {
 public:
  PrefixSink(Stream& dest, int64_t keep) : dest_(dest), keep_(keep) {}
  Result<std::size_t> Read(void*, std::size_t) override {
    return Status(StatusCode::Io, "write-only stream");
  }
  Status Write(const void* buffer, std::size_t size) override {
    // pass is how much of this chunk still falls inside keep. Example: with keep 100, position 96
    // and size 16, 4 bytes pass and position becomes 112. Later writes pass nothing and succeed
    // without touching dest.
    const auto pass =
        static_cast<std::size_t>(std::clamp<int64_t>(keep_ - position_, 0, static_cast<int64_t>(size)));
    position_ += static_cast<int64_t>(size);
    return pass == 0 ? Status() : dest_.Write(buffer, pass);
  }
  Result<int64_t> Size() const override { return position_; }
  Result<int64_t> Position() const override { return position_; }
  Status Seek(int64_t) override { return Status(StatusCode::Io, "sequential stream"); }

 private:
  Stream& dest_;
  int64_t keep_;
  int64_t position_ = 0;
};

}  // namespace

UString PackageKeyText(UStringView sceneKey) { return FromUtf8(Md5HexDigest(ToUtf8(sceneKey))); }

Status SealPackage(Stream& package, Stream& movie, int64_t movieBytes, UStringView keyText,
                   std::string_view movieName, char filler) {
  SealSource source(movie, movieBytes, movieName, filler);
  // The length given equals SealSource's Total, so the whole filler is encrypted after the movie.
  return EncryptStream(package, source, keyText, movieBytes + kPackageFillerBytes);
}

std::string SealPackage(std::string_view movie, UStringView keyText, char filler) {
  MemoryStream source{std::string(movie)}, package;
  // ThrowIfFailed turns a failure into an exception, because this overload returns bytes rather
  // than a Status.
  SealPackage(package, source, static_cast<int64_t>(movie.size()), keyText, "the movie", filler)
      .ThrowIfFailed();
  return package.TakeBytes();
}

std::optional<int64_t> PackageMovieBytes(int64_t packageBytes) {
  // A package of exactly kPackageFillerBytes holds an empty movie. A smaller one cannot be a
  // package.
  if (packageBytes < kPackageFillerBytes) return std::nullopt;
  return packageBytes - kPackageFillerBytes;
}

Status OpenPackage(Stream& movie, Stream& package, int64_t packageBytes, UStringView keyText,
                   std::string_view packageName) {
  const std::optional<int64_t> movieBytes = PackageMovieBytes(packageBytes);
  if (!movieBytes) {
    return Status(StatusCode::Malformed, std::string(packageName) +
                                             ": not a scene package: " + std::to_string(packageBytes) +
                                             " bytes, fewer than the " + std::to_string(kPackageFillerBytes) +
                                             " filler bytes every package ends with");
  }
  PrefixSink sink(movie, *movieBytes);
  // The whole package is decrypted. The sink discards the decrypted filler without comparing it to
  // anything.
  return DecryptStream(sink, package, keyText, packageBytes);
}

}  // namespace kelo
