// The frame of the tests that drive real windows: one virtual desktop for all the tests of a suite, a
// sandbox folder for each test, the bounds of their waits, and the files they read and write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/Desktop.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo::test {

// Every wait polls and ends at its bound; a test that passes never waits for one. A program's first window
// and movie can take several seconds on an idle machine without a GPU (the emulator's WebAssembly is
// compiled then), and many times that on a fully loaded one (tools/test-gui-loaded.sh), so the bounds that
// depend on the machine's speed are given here once, generously.
inline constexpr std::chrono::seconds kStartTimeout{180};
// A movie set on a running player, until its first frame is painted.
inline constexpr std::chrono::seconds kMovieTimeout{120};
// The player's own bounds (the page's start, its silence, a movie's first frame) for the programs the tests
// start: given once and generously, as a fully loaded machine may take many times longer than an idle one.
// A test of a bound itself sets it after these (a later setting wins).
inline const std::vector<std::string> kGenerousPlayerBounds = {"KELO_PLAYER_START_TIMEOUT_MS=180000",
                                                               "KELO_PLAYER_SILENCE_MS=60000",
                                                               "KELO_PLAYER_FIRST_FRAME_MS=180000"};
// The first-frame bound of the test host's player (kelo-gui-host, HostProcess), shorter than kMovieTimeout: a
// movie that never shows has the player given up ("event gone") while a test still waits for it, rather
// than the test's wait running out on a player that says nothing.
inline constexpr std::chrono::seconds kHostFirstFrameBound{90};
static_assert(kHostFirstFrameBound < kMovieTimeout);
// The program's own bounds, for the tests of them.
inline const std::vector<std::string> kProgramPlayerBounds = {
    "KELO_PLAYER_START_TIMEOUT_MS=20000", "KELO_PLAYER_SILENCE_MS=15000", "KELO_PLAYER_FIRST_FRAME_MS=30000"};
// A scene the program loads after a click, until it is played.
inline constexpr std::chrono::seconds kSceneTimeout{20};
// Anything else: a window, an answer of the host, a screen that changes.
inline constexpr std::chrono::seconds kShortTimeout{10};

// The virtual screen: the demo course's stage size, so that the program's maximised window shows a demo
// scene one to one.
inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 800;

// A test suite on the virtual desktop. The suite's SetUpTestSuite calls StartDesktop(); SetUp() skips or
// fails each test as StartDesktop was told when tools are missing, and fails it when the desktop did not
// start (a suite's own SetUp calls DesktopTest::SetUp() first and goes on only when GoesOn()). Each test
// has its own sandbox_, removed after it.
class DesktopTest : public testing::Test {
 protected:
  enum class WhenMissing { kSkip, kFail };

  // `missing`: the tools the suite needs that are not installed (MissingTools(), and any further check);
  // the desktop starts only when there are none.
  static void StartDesktop(std::string missing, WhenMissing when = WhenMissing::kSkip);
  static void TearDownTestSuite();

  void SetUp() override;
  // Whether the test goes on after what SetUp has found.
  static bool GoesOn() { return !HasFatalFailure() && !IsSkipped(); }

  // Writes `bytes` to the file `name` in the sandbox; its path.
  std::filesystem::path InSandbox(const std::filesystem::path& name,
                                  const std::vector<std::uint8_t>& bytes) const;

  // The name of the test running.
  static std::string TestName();

  Sandbox sandbox_{"kelo-" + TestName()};

 private:
  static inline std::string missing_;
  static inline WhenMissing when_missing_ = WhenMissing::kSkip;
  static inline Desktop* desktop_ = nullptr;
};

}  // namespace kelo::test
