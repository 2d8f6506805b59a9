// The scene package format: a movie followed by 15 filler bytes, every whole 16-byte block of that encrypted
// with RC6 (RC6.h) under the package key text of the scene's key, the last 0 to 15 bytes stored as they are.
// Every program that seals or opens a package does it through these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Status.h"
#include "framework/Text.h"
#include "scene/Stream.h"

namespace kelo {

// The decrypted package ends with this many filler bytes that are not part of the movie.
inline constexpr int64_t kPackageFillerBytes = 15;
// What sealing puts there unless told otherwise: zero bytes. Opening ignores them, whatever they are.
inline constexpr char kPackageFillerByte = '\0';

// The package key text of a scene key: the MD5 digest of the key's bytes as 32 lower-case hex digits. A
// scene key is printable ASCII (SceneKeyProblem), whose bytes are the same in UTF-8 and in every ANSI code
// page, so the text does not depend on the system's settings.
UString PackageKeyText(UStringView sceneKey);

// Seals `movieBytes` bytes of `movie`, read from its position, into `package` at its position. Reads and
// writes in large pieces; memory does not grow with the movie. Fails with the streams' own messages, or
// when the movie ends early ("changed while being read", with `movieName`).
Status SealPackage(Stream& package, Stream& movie, int64_t movieBytes, UStringView keyText,
                   std::string_view movieName = "the movie", char filler = kPackageFillerByte);
// The same in memory.
std::string SealPackage(std::string_view movie, UStringView keyText, char filler = kPackageFillerByte);

// The length of the movie inside a package of `packageBytes` bytes; nothing for one shorter than the filler.
std::optional<int64_t> PackageMovieBytes(int64_t packageBytes);

// Opens a package of `packageBytes` bytes read from the position of `package`: writes the movie, the
// decrypted bytes without the filler, to `movie` at its position. Streams as SealPackage does; a package
// shorter than the filler fails (Malformed, naming `packageName`).
Status OpenPackage(Stream& movie, Stream& package, int64_t packageBytes, UStringView keyText,
                   std::string_view packageName = "the package");

}  // namespace kelo
