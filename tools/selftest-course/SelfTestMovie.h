// The movie of the self-test course (kelo --self-test): a stage of the window's colour that says what it
// is, a short quiet tone from its first frame (so that the player wakes its sound output), and a script
// that sends the value of its variable kSelfTestVariable back through the fscommand kSelfTestEchoCommand
// five times a second, so that the program can see a SetVariable make its round trip.
#pragma once

#include <string_view>

#include "tools/swf/SwfWriter.h"

namespace kelo {

inline constexpr std::string_view kSelfTestVariable = "selftest";
inline constexpr std::string_view kSelfTestEchoCommand = "SelfTestEcho";
inline constexpr int kSelfTestEchoIntervalMs = 200;

SwfMovie MakeSelfTestMovie();

}  // namespace kelo
