// Prepares a movie for the web player: gives AVM1 movies a host-callable SetVariable.
//
// The web player has no SetVariable of its own. For an AVM1 movie the rewriter inserts, at the start of
// frame 1, a DoAction that registers the ExternalInterface callback "SetVariable" (name, value) which runs
// ActionSetVariable, so paths such as "_root.x" or "/:x" work as they do in the desktop player. The code then
// sends the private command kBridgeReadyCommand through fscommand, with "true" as its argument when the
// callback was registered; the page must keep that command to itself and never pass it on to the program.
// The page calls the callback with callExternalInterface("SetVariable", name, value), but not from inside its
// fscommand handler: the player is busy there and drops the call, so the call goes to a later task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo {

// The fscommand the injected code sends once the callback is live.
inline constexpr std::string_view kBridgeReadyCommand = "kelo.bridge.ready";
// The ExternalInterface callback name the page calls to set a variable of the movie.
inline constexpr std::string_view kBridgeCallbackName = "SetVariable";
// Movies whose uncompressed size (as the header gives it) exceeds this are refused.
inline constexpr std::size_t kMaxSwfSize = std::size_t{256} << 20;
// The AVM1 SWF versions the bridge is made for.
inline constexpr int kMinBridgeSwfVersion = 5;
inline constexpr int kMaxBridgeSwfVersion = 10;

enum class SwfRewriteStatus {
  Patched,        // bytes: the movie as uncompressed FWS with the bridge inserted
  Avm2Unchanged,  // an ActionScript 3 movie; bytes: the input unchanged (it has no SetVariable route)
  Refused,        // not a movie that can be played; reason says why; bytes empty
};

struct SwfRewriteResult {
  SwfRewriteStatus status = SwfRewriteStatus::Refused;
  std::string reason;  // English, for logs; empty when Patched
  std::vector<std::uint8_t> bytes;
};

// Rewrites any input without throwing for bad data: truncated, malformed, oversized or undecodable input
// gives Refused with a reason. Only std::bad_alloc may escape.
[[nodiscard]] SwfRewriteResult RewriteSwf(std::span<const std::uint8_t> movie);

// The AVM1 code (action records ending with ActionEnd) that RewriteSwf injects into a movie of `version`.
[[nodiscard]] std::vector<std::uint8_t> BridgeActions(int version);

}  // namespace kelo
