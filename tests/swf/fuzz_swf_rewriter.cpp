// libFuzzer target: the movie rewriter must take any bytes without crashing, what it calls patched must be
// an uncompressed movie whose header gives its length, and what it plays unchanged must be the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "webplayer/SwfRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = kelo::RewriteSwf({data, size});
  if (!result) {
    const auto code = result.status().code();
    if (result.status().message().empty() ||
        (code != kelo::StatusCode::Malformed && code != kelo::StatusCode::TooLarge))
      std::abort();
  } else if (result->outcome == kelo::SwfRewriteOutcome::Patched) {
    const auto& out = result->bytes;
    if (out.size() < 8 || out[0] != 'F' || out[1] != 'W' || out[2] != 'S') std::abort();
    const std::uint32_t length =
        out[4] | std::uint32_t{out[5]} << 8 | std::uint32_t{out[6]} << 16 | std::uint32_t{out[7]} << 24;
    if (length != out.size()) std::abort();
  } else {
    // Played unchanged: exactly the input.
    if (result->reason.empty() || result->bytes.size() != size ||
        (size != 0 && !std::equal(result->bytes.begin(), result->bytes.end(), data)))
      std::abort();
  }
  return 0;
}
