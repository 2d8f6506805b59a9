// Prepares a movie for the web player: gives AVM1 movies a host-callable SetVariable.
//
// The web player has no SetVariable of its own. For an AVM1 movie the rewriter inserts, at the start of
// frame 1, a DoAction that registers the ExternalInterface callback "SetVariable" (name, value) which runs
// ActionSetVariable, so paths such as "_root.x" or "/:x" work as they do in the desktop player. The code then
// sends the private command kBridgeReadyCommand through fscommand, with "true" as its argument when the
// callback was registered; the page must keep that command to itself and never pass it on to the program.
// The page calls the callback with callExternalInterface("SetVariable", name, kBridgeValueMark + value), but
// not from inside its fscommand handler: the player is busy there and drops the call, so the call goes to a
// later task. The value carries the mark in front because the emulator, as the desktop player did, hands an
// AVM1 movie before SWF 9 the text "null" for a string from the page that is empty or white space only
// ("", " ", "\r"); the marked value never is, and the callback sets the variable to what follows the mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ShockwaveFlash.h"
#include "framework/Status.h"

namespace kelo {

// The fscommand the injected code sends once the callback is live.
inline constexpr std::string_view kBridgeReadyCommand = "kelo.bridge.ready";
// The ExternalInterface callback name the page calls to set a variable of the movie.
inline constexpr std::string_view kBridgeCallbackName = "SetVariable";
// What the page puts in front of each value it passes to the callback (webplayer/page/player.js, setNow).
inline constexpr std::string_view kBridgeValueMark = "=";
// Files, and movies once decompressed, larger than this are refused.
inline constexpr std::size_t kMaxSwfSize = static_cast<std::size_t>(kMaxMovieBytes);
// The first SWF version whose AVM1 has the functions the bridge is made of; every later AVM1 version
// gets the bridge too.
inline constexpr int kMinBridgeSwfVersion = 5;

enum class SwfRewriteOutcome {
  Patched,        // bytes: the movie as uncompressed FWS with the bridge inserted
  Avm2Unchanged,  // an ActionScript 3 movie; bytes: the input unchanged (it has no SetVariable route)
  Unchanged,      // an AVM1 movie the bridge cannot be given (SWF 1-4, or no frame to run it in); reason
                  // says why; bytes: the input unchanged, played without SetVariable
};

// A movie the player plays, as the rewriter leaves it.
struct RewrittenSwf {
  SwfRewriteOutcome outcome = SwfRewriteOutcome::Unchanged;
  std::string reason;  // English, for logs; empty when Patched
  std::vector<std::uint8_t> bytes;
  int version = 0;  // the header's SWF version
  // What the player tolerates in the file and how it is played, e.g. bytes after the header's length
  // (ignored) or a last tag that runs past the end (dropped); empty for a well-formed movie. English.
  std::string warning;
  // The movie cannot make a sound: neither it nor its sprites has a sound or video tag, it imports no
  // assets, and no action of it names a way to load or attach sound (loadSound, NetStream, attachAudio).
  // ActionScript 3 movies are never judged silent. The player may stop its sound output while it plays.
  bool silent = false;
};

// Reads the movie as the web player reads it and rewrites it without throwing for bad data. Only input
// that is no movie at all is refused, with an English reason as the failure's message: no FWS/CWS/ZWS
// signature, or a header that cannot be read (also when nothing of a compressed body decompresses)
// (StatusCode::Malformed), or more than 256 MiB in the file or in the length its header declares, refused
// before anything is decompressed (StatusCode::TooLarge). A movie that is truncated, longer
// than its header says, lacks its End tag or whose compressed stream ends early is played as far as the
// player would play it (the patched output holds exactly that part). Only std::bad_alloc may escape.
[[nodiscard]] Result<RewrittenSwf> RewriteSwf(std::span<const std::uint8_t> movie);

// The AVM1 code (action records ending with ActionEnd) that RewriteSwf injects into a movie of `version`.
[[nodiscard]] std::vector<std::uint8_t> BridgeActions(int version);

// The bytes of a whole file, or the failure; a file larger than kMaxSwfSize is refused unread (TooLarge).
Result<std::vector<uint8_t>> ReadFileWithinSwfLimit(const std::filesystem::path& path);

}  // namespace kelo
