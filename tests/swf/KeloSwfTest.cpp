// Runs the built kelo-swf on real files: what "patch" prints is read by other tools, line by line.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "player/SwfRewriter.h"
#include "tests/support/Sandbox.h"
#include "tests/swf/SwfTestSupport.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using swftest::Bytes;
using swftest::MakeTag;

constexpr std::uint16_t kEnd = 0, kShowFrame = 1;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

struct Outcome {
  int exit = -1;
  std::string out, err;
};

Outcome Patch(const test::Sandbox& sandbox, const fs::path& in, const fs::path& out) {
  const std::string command = std::string("'") + KELO_SWF + "' patch '" + in.string() + "' '" + out.string() +
                              "' >'" + (sandbox / "stdout").string() + "' 2>'" +
                              (sandbox / "stderr").string() + "'";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(sandbox / "stdout"),
          ReadText(sandbox / "stderr")};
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
    WriteBytes(in, c.input);
    const Outcome o = Patch(sandbox, in, out);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(fs::exists(out), c.writes);
    if (c.writes) {
      EXPECT_EQ(ReadText(out), std::string(c.written.begin(), c.written.end()));
    }
  }
  const Outcome missing = Patch(sandbox, sandbox / "none.swf", sandbox / "out.swf");
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.err, "kelo-swf: cannot open " + (sandbox / "none.swf").string() + "\n");
}

}  // namespace
}  // namespace kelo
