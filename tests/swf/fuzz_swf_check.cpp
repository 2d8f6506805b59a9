// libFuzzer target: kelo-pack's movie check must take any bytes without crashing, and give the same verdict
// whether the movie comes whole or piece by piece (as the decrypting stream hands it over). The input's
// length chooses the pieces' size, so that every byte is the movie's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/kelo-pack/SwfCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t piece = size % 32 + 1;
  const std::string_view movie(reinterpret_cast<const char*>(data), size);
  const kelo::SwfCheckResult whole = kelo::CheckSwf(movie);
  kelo::SwfChecker checker;
  for (std::size_t at = 0; at < movie.size(); at += piece) checker.Add(movie.substr(at, piece));
  const kelo::SwfCheckResult pieces = checker.Finish();
  if (whole.ok != pieces.ok || whole.detail != pieces.detail || whole.signature != pieces.signature ||
      whole.version != pieces.version || whole.detail.empty())
    std::abort();
  return 0;
}
