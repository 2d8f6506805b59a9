// Runs the built kelo-swf on real files: what "patch" prints is read by other tools, line by line.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tests/swf/SwfTestSupport.h"
#include "webplayer/SwfRewriter.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using swftest::Bytes;
using swftest::MakeTag;

constexpr std::uint16_t kEnd = 0, kShowFrame = 1;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

Outcome RunKeloSwf(const test::Sandbox& sandbox, const std::vector<std::string>& args) {
  std::string command = std::string("'") + KELO_SWF + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + (sandbox / "stdout").string() + "' 2>'" + (sandbox / "stderr").string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadFile(sandbox / "stdout"),
          test::ReadFile(sandbox / "stderr")};
}

Outcome Patch(const test::Sandbox& sandbox, const fs::path& in, const fs::path& out) {
  return RunKeloSwf(sandbox, {"patch", in.string(), out.string()});
}

TEST(KeloSwf, PatchPrintsWhatBecameOfTheMovie) {
  const test::Sandbox sandbox("kelo-swf");
  const Bytes bridged = swftest::BuildFws(8, {MakeTag(kShowFrame), MakeTag(kEnd)});
  const Bytes old = swftest::BuildFws(4, {MakeTag(kShowFrame)});  // no End tag either
  const Bytes noMovie = {'X', 'W', 'S', 8, 9, 0, 0, 0, 0};
  const Result<RewrittenSwf> patched = RewriteSwf(bridged);
  ASSERT_TRUE(patched.ok());
  struct Case {
    const char* name;
    Bytes input;
    int exit;
    std::string out, err;
    Bytes written;  // what OUT then holds
    bool writes = true;
  };
  const Case cases[] = {
      {"patched", bridged, 0, "patched: " + std::to_string(patched->bytes.size()) + " bytes\nversion: 8\n",
       "", patched->bytes},
      {"unchanged and tolerated", old, 0,
       "unchanged: SWF version 4 has no ActionScript functions for the SetVariable bridge (it needs version "
       "5 or later)\nversion: 4\ntolerated: the movie has no End tag\n",
       "", old},
      {"refused",
       noMovie,
       1,
       "",
       "refused: the file does not start with a movie signature (FWS, CWS or ZWS)\n",
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = sandbox / "in.swf";
    const fs::path out = sandbox / "out.swf";
    fs::remove(out);
    test::WriteFile(in, c.input);
    const Outcome o = Patch(sandbox, in, out);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(fs::exists(out), c.writes);
    if (c.writes) {
      EXPECT_EQ(test::ReadFile(out), std::string(c.written.begin(), c.written.end()));
    }
  }
  const Outcome missing = Patch(sandbox, sandbox / "none.swf", sandbox / "out.swf");
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err, "kelo-swf: cannot open " + (sandbox / "none.swf").string() + "\n");
}

// A write that fails part way (here at the file-size limit, which ends the process) leaves the file that
// was there: the movie is written beside it and renamed over it only when whole.
TEST(KeloSwf, AWriteCutShortLeavesTheFileThatWasThere) {
  const test::Sandbox sandbox("kelo-swf-limit");
  const fs::path in = sandbox / "in.swf";
  const fs::path out = sandbox / "out.swf";
  constexpr std::uint16_t kDefineBinaryData = 87;
  test::WriteFile(in, swftest::BuildFws(8, {MakeTag(kDefineBinaryData, Bytes(64 * 1024, 7)),
                                            MakeTag(kShowFrame), MakeTag(kEnd)}));
  test::WriteFile(out, Bytes(100, 'o'));
  // 16 blocks of 512 bytes: far less than the patched movie.
  const std::string command = "ulimit -f 16; exec '" + std::string(KELO_SWF) + "' patch '" + in.string() +
                              "' '" + out.string() + "' >/dev/null 2>&1";
  const int status = std::system(("sh -c \"" + command + "\"").c_str());
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write was not cut short";
  const std::string left = test::ReadFile(out);
  EXPECT_TRUE(left == std::string(100, 'o')) << "OUT now holds " << left.size() << " other bytes";
}

// The scene commands read their options from a table each: every option reaches the movie, and what is
// not an option of the command, or lacks its value, gives the usage (exit code 2) and writes nothing.
TEST(KeloSwf, SceneCommandsTakeTheirOptions) {
  const test::Sandbox sandbox("kelo-swf");
  const std::string out = (sandbox / "out.swf").string();
  ASSERT_EQ(
      RunKeloSwf(sandbox, {"sample", out, "--zlib", "--version", "7", "--size", "320x200", "--fps", "12.5"})
          .exit,
      0);
  const std::string cws = test::ReadFile(out);
  ASSERT_GT(cws.size(), 8u);
  EXPECT_EQ(cws[0], 'C');
  const swftest::Fws movie = swftest::ParseFws(swftest::FromCws(Bytes(cws.begin(), cws.end())));
  EXPECT_EQ(movie.version, 7);
  EXPECT_EQ(movie.stageXMax, 320 * 20);
  EXPECT_EQ(movie.stageYMax, 200 * 20);
  EXPECT_EQ(movie.frameRate, 12 * 256 + 128);

  const std::vector<std::string> refused[] = {
      {"sample", out, "--scene", "bogus"}, {"sample", out, "--scene"},
      {"sample", out, "--size", "320"},    {"sample", out, "--stream"},
      {"tone", out, "--scene", "moving"},  {"tone", out, "--adpcm"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[2]);
    fs::remove(out);
    const Outcome o = RunKeloSwf(sandbox, args);
    EXPECT_EQ(o.exit, 2);
    EXPECT_NE(o.err.find("usage: kelo-swf"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace kelo
