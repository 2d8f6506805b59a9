// Runs the built kelo-pack on real files in a sandbox folder.
#include <fcntl.h>
#include <lzma.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scene/Umd5.h"
#include "tests/scene/CryptoTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

// Whether this build (and so kelo-pack) runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define KELO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef KELO_ADDRESS_SANITIZER
#define KELO_ADDRESS_SANITIZER 0
#endif

namespace kelo {
namespace {

using test::ReadFile;
using test::WriteFile;

namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// Movies of the three kinds, with the length their header should give.
std::string Fws(std::string_view body, uint32_t lengthDelta = 0) {
  return "FWS\x0A" + Le32(static_cast<uint32_t>(8 + body.size()) + lengthDelta) + std::string(body);
}

std::string Cws(std::string_view body, uint32_t lengthDelta = 0) {
  uLongf size = compressBound(body.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(body.data()),
           body.size());
  packed.resize(size);
  return "CWS\x0B" + Le32(static_cast<uint32_t>(8 + body.size()) + lengthDelta) + packed;
}

std::string Zws(std::string_view body) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&z, &options) != LZMA_OK) return {};
  std::string alone(body.size() + 1024, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(body.data());
  z.avail_in = body.size();
  z.next_out = reinterpret_cast<uint8_t*>(alone.data());
  z.avail_out = alone.size();
  while (lzma_code(&z, LZMA_FINISH) == LZMA_OK) {
  }
  alone.resize(z.total_out);
  lzma_end(&z);
  // .lzma is 5 property bytes, the 64-bit size, then the data; ZWS drops the size.
  const std::string data = alone.substr(13);
  return "ZWS\x0D" + Le32(static_cast<uint32_t>(8 + body.size())) + Le32(static_cast<uint32_t>(data.size())) +
         alone.substr(0, 5) + data;
}

std::string PackageKeyTextOf(std::string_view sceneKey) {
  std::string hex;
  for (uint8_t b : test::TomMd5(sceneKey)) {
    hex.push_back("0123456789abcdef"[b >> 4]);
    hex.push_back("0123456789abcdef"[b & 15]);
  }
  return hex;
}

// A package sealed by libtomcrypt: the 64-byte key from characters 0, 1, 4, 5, ... of the key text, each a
// 16-bit code unit, the odd words zero; `filler` and the tail are random.
std::string SealIndependently(std::string_view movie, std::string_view sceneKey,
                              const std::string& filler = test::RandomBytes(15, 77)) {
  const std::string text = PackageKeyTextOf(sceneKey);
  std::string key(64, '\0');
  for (std::size_t k = 0; k < 8; ++k) {
    key[8 * k] = text[4 * k];
    key[8 * k + 2] = text[4 * k + 1];
  }
  std::string plain = std::string(movie) + filler;
  std::string sealed = test::TomRc6(key).Encrypt(plain);
  const std::size_t tail = sealed.size() % 16;
  sealed.replace(sealed.size() - tail, tail, test::RandomBytes(tail, 78));
  return sealed;
}

class KeloPackTest : public testing::Test {
 protected:
  // A folder of the test's own, so that runs of the tests side by side (two builds) do not meet.
  test::Sandbox sandbox_{"kelo-pack-test"};
  const fs::path dir_ = sandbox_.dir();

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // `limits`: shell commands run first, in the tool's own shell (ulimit).
  Outcome Run(const std::vector<std::string>& args, const std::string& limits = "", int seconds = 30) const {
    // Bounded, so that a tool that waits on a pipe fails the test instead of hanging it (exit 124).
    std::string command = limits + "timeout " + std::to_string(seconds) + " '" + KELO_PACK + "'";
    for (const std::string& a : args) {
      std::string quoted = "'";
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " " + quoted + "'";
    }
    command += " >'" + Path("stdout").string() + "' 2>'" + Path("stderr").string() + "'";
    Outcome o;
    const int status = std::system(command.c_str());
    o.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadFile(Path("stdout"));
    o.err = ReadFile(Path("stderr"));
    fs::remove(Path("stdout"));
    fs::remove(Path("stderr"));
    return o;
  }

  // The folder's file names, to see that no temporary file is left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

const std::string kSceneKey = "Scene key, with blanks: 29 ch";

TEST_F(KeloPackTest, SealThenOpenGivesTheMovieBack) {
  // Any bytes, with --force and --raw: the cipher does not care what it seals.
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 4099u, 300001u}) {
    SCOPED_TRACE("movie of " + std::to_string(size) + " bytes");
    const std::string movie = test::RandomBytes(size, static_cast<uint32_t>(size));
    WriteFile(Path("movie.swf"), movie);
    ASSERT_EQ(Run({"seal", "--key", kSceneKey, "--force", Path("movie.swf"), Path("scene.db")}).exit, 0);
    const std::string package = ReadFile(Path("scene.db"));
    ASSERT_EQ(package.size(), size + 15);
    // Whole blocks as an independent RC6 seals them; the tail stored as it is.
    const std::string independent = SealIndependently(movie, kSceneKey, std::string(15, '\0'));
    const std::size_t whole = package.size() / 16 * 16;
    EXPECT_TRUE(test::SameBytes(package.substr(0, whole), independent.substr(0, whole)));
    EXPECT_TRUE(test::SameBytes(package.substr(whole), (movie + std::string(15, '\0')).substr(whole)));

    const Outcome open = Run({"open", "--raw", "--key", kSceneKey, Path("scene.db"), Path("back.swf")});
    ASSERT_EQ(open.exit, 0) << open.err;
    EXPECT_TRUE(test::SameBytes(ReadFile(Path("back.swf")), movie));
    EXPECT_EQ(Files(), (std::vector<std::string>{"back.swf", "movie.swf", "scene.db"}));
  }
  // A real movie needs neither.
  const std::string movie = Cws(test::RandomBytes(3000, 5));
  WriteFile(Path("movie.swf"), movie);
  ASSERT_EQ(Run({"seal", "--key", kSceneKey, Path("movie.swf"), Path("scene.db")}).exit, 0);
  ASSERT_EQ(Run({"open", "--key", kSceneKey, Path("scene.db"), Path("back.swf")}).exit, 0);
  EXPECT_TRUE(test::SameBytes(ReadFile(Path("back.swf")), movie));
}

// What is not a movie is not sealed, and a package that does not open into one is not written out, each
// with the reason and exit code 1; --force and --raw are the way to do it all the same.
TEST_F(KeloPackTest, SealAndOpenRefuseWhatIsNotAMovieUnlessAskedTo) {
  const std::string movie = Fws(test::RandomBytes(2000, 9));
  WriteFile(Path("movie.swf"), movie);
  WriteFile(Path("notes.txt"), "not a movie at all");
  WriteFile(Path("cut.swf"), movie.substr(0, 1000));
  WriteFile(Path("scene.db"), SealIndependently(movie, kSceneKey));
  WriteFile(Path("random.db"), test::RandomBytes(4000, 10));
  WriteFile(Path("existing"), "keep me");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;  // on standard error; empty: none
    std::string written;  // what "existing" then holds
  };
  const std::string out = Path("existing");
  const std::vector<Case> cases = {
      {{"seal", "--key", kSceneKey, Path("notes.txt"), out},
       1,
       "notes.txt: not a whole SWF movie (no SWF signature)",
       "keep me"},
      {{"seal", "--key", kSceneKey, Path("cut.swf"), out}, 1, "cut.swf: not a whole SWF movie", "keep me"},
      {{"open", "--key", "another key", Path("scene.db"), out},
       1,
       "scene.db: the decrypted movie is not a whole SWF file",
       "keep me"},
      {{"open", "--key", kSceneKey, Path("random.db"), out},
       1,
       "a wrong key, or not a scene package",
       "keep me"},
      {{"open", "--key", kSceneKey, Path("scene.db"), out}, 0, "", movie},
      {{"seal", "--key", kSceneKey, "--force", Path("notes.txt"), out}, 0, "", ""},
      {{"open", "--raw", "--key", kSceneKey, out, Path("back")}, 0, "", ""},
      {{"open", "--raw", "--raw", "--key", kSceneKey, out, Path("back")}, 2, "--raw given twice", ""},
      {{"seal", "--raw", "--key", kSceneKey, Path("movie.swf"), out},
       2,
       "unknown option for seal: --raw",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.exit, c.exit) << o.err;
    if (c.message.empty()) {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    if (!c.written.empty()) {
      EXPECT_TRUE(test::SameBytes(ReadFile(out), c.written));
    }
  }
  EXPECT_EQ(ReadFile(Path("back")), "not a movie at all");
}

// Named pipes and devices in place of an input are refused at once, never waited on.
TEST_F(KeloPackTest, InputsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  WriteFile(Path("movie.swf"), Fws("body"));
  WriteFile(Path("KELO_keys.ini"), "pipe=" + kSceneKey + "\n");
  const std::string pipe = Path("pipe");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"check", "--keys", pipe, dir_.string()}, pipe + ": not a regular file"},
      {{"check", "--keys", "/dev/zero", dir_.string()}, "/dev/zero: not a regular file"},
      {{"open", "--key-file", pipe, Path("movie.swf"), Path("out")},
       pipe + ": cannot open: not a regular file"},
      {{"open", "--key-file", "/dev/zero", Path("movie.swf"), Path("out")}, "/dev/zero: cannot open"},
      {{"open", "--key", kSceneKey, pipe, Path("out")}, pipe + ": cannot open"},
      {{"seal", "--key", kSceneKey, pipe, Path("out")}, pipe + ": cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2]);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.exit, 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // check lists the pipe as a failed package and goes on.
  const Outcome check = Run({"check", "--keys", Path("KELO_keys.ini"), dir_.string()});
  EXPECT_EQ(check.exit, 1);
  EXPECT_NE(check.out.find("FAILED: " + pipe + ": cannot open"), std::string::npos) << check.out;
  // A key file whose first line never ends is no key file.
  WriteFile(Path("long-key.txt"), std::string(5000, 'k'));
  const Outcome longKey = Run({"open", "--key-file", Path("long-key.txt"), Path("movie.swf"), Path("out")});
  EXPECT_EQ(longKey.exit, 1);
  EXPECT_NE(longKey.err.find("first line: longer than 4096 bytes"), std::string::npos) << longKey.err;
}

TEST_F(KeloPackTest, AReplacedOutputKeepsItsPermissionBits) {
  const std::string movie = Fws(test::RandomBytes(100, 11));
  WriteFile(Path("movie.swf"), movie);
  WriteFile(Path("scene.db"), "old package");
  WriteFile(Path("back.swf"), "old movie");
  fs::permissions(Path("scene.db"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::permissions(Path("back.swf"), fs::perms::owner_all | fs::perms::others_read);
  ASSERT_EQ(Run({"seal", "--key", kSceneKey, Path("movie.swf"), Path("scene.db")}).exit, 0);
  ASSERT_EQ(Run({"open", "--key", kSceneKey, Path("scene.db"), Path("back.swf")}).exit, 0);
  EXPECT_EQ(fs::status(Path("scene.db")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::status(Path("back.swf")).permissions(), fs::perms::owner_all | fs::perms::others_read);
  EXPECT_EQ(ReadFile(Path("back.swf")), movie);
  // A new file gets what the umask leaves of rw-rw-rw-.
  const mode_t mask = ::umask(027);
  const Outcome fresh = Run({"open", "--key", kSceneKey, Path("scene.db"), Path("new.swf")});
  ::umask(mask);
  ASSERT_EQ(fresh.exit, 0) << fresh.err;
  EXPECT_EQ(fs::status(Path("new.swf")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// kelo-pack writes regular files only: a link, a pipe or a device in the output's place, or the input
// itself as the output, is refused and left as it was.
TEST_F(KeloPackTest, OutputsThatAreNoRegularFilesOrTheInputAreRefused) {
  const std::string movie = Fws(test::RandomBytes(300, 5));
  WriteFile(Path("movie.swf"), movie);
  ASSERT_EQ(Run({"seal", "--key", kSceneKey, Path("movie.swf"), Path("scene.db")}).exit, 0);
  const std::string package = ReadFile(Path("scene.db"));
  WriteFile(Path("target"), "a file the link points at");
  fs::create_symlink(Path("target"), Path("link"));
  fs::create_symlink("/dev/null", Path("null-link"));
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::link(Path("movie.swf").c_str(), Path("hard-link.swf").c_str()), 0);
  // A device node of the test's own (a null device, made where root may make one).
  const bool device = ::mknod(Path("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  struct Case {
    std::string command, input, output, message;
  };
  std::vector<Case> cases = {
      {"seal", Path("movie.swf"), Path("link"), "the output is a link"},
      {"seal", Path("movie.swf"), Path("null-link"), "the output is a link"},
      {"open", Path("scene.db"), Path("link"), "the output is a link"},
      {"seal", Path("movie.swf"), Path("pipe"), "the output is not a regular file"},
      {"open", Path("scene.db"), Path("pipe"), "the output is not a regular file"},
      {"seal", Path("movie.swf"), Path("movie.swf"), "the output is the input file"},
      {"seal", Path("movie.swf"), Path("hard-link.swf"), "the output is the input file"},
      {"open", Path("scene.db"), Path("scene.db"), "the output is the input file"},
  };
  if (device)
    cases.push_back({"seal", Path("movie.swf"), Path("device"), "the output is not a regular file"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " into " + c.output);
    const Outcome o = Run({c.command, "--key", kSceneKey, c.input, c.output});
    EXPECT_EQ(o.exit, 1) << o.err;
    EXPECT_NE(o.err.find(c.output + ": " + c.message), std::string::npos) << o.err;
  }
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(ReadFile(Path("target")), "a file the link points at");
  EXPECT_TRUE(fs::is_symlink(Path("null-link")));
  EXPECT_TRUE(fs::is_fifo(Path("pipe")));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(Path("device")));
  }
  EXPECT_EQ(ReadFile(Path("movie.swf")), movie);
  EXPECT_EQ(ReadFile(Path("scene.db")), package);
  std::vector<std::string> want = {"hard-link.swf", "link",     "movie.swf", "null-link",
                                   "pipe",          "scene.db", "target"};
  if (device) want.insert(want.begin(), "device");
  EXPECT_EQ(Files(), want);
}

// A file-size limit makes the write fail (SIGXFSZ is ignored, the write reports EFBIG): the failure is
// reported, no temporary file stays, and an existing output is kept.
TEST_F(KeloPackTest, AFileSizeLimitIsAFailureThatLeavesNothingBehind) {
  const std::string movie = Fws(test::RandomBytes(200 * 1024, 9));
  WriteFile(Path("movie.swf"), movie);
  ASSERT_EQ(Run({"seal", "--key", kSceneKey, Path("movie.swf"), Path("small.db")}).exit, 0);
  WriteFile(Path("scene.db"), "old package");
  WriteFile(Path("back.swf"), "old movie");
  // ulimit -f counts 1024-byte blocks: 64 KiB, less than either output.
  const Outcome seal =
      Run({"seal", "--key", kSceneKey, Path("movie.swf"), Path("scene.db")}, "ulimit -f 64; ");
  EXPECT_EQ(seal.exit, 1) << seal.err;
  EXPECT_NE(seal.err.find("File too large"), std::string::npos) << seal.err;
  const Outcome open =
      Run({"open", "--key", kSceneKey, Path("small.db"), Path("back.swf")}, "ulimit -f 64; ");
  EXPECT_EQ(open.exit, 1) << open.err;
  EXPECT_NE(open.err.find("File too large"), std::string::npos) << open.err;
  EXPECT_EQ(ReadFile(Path("scene.db")), "old package");
  EXPECT_EQ(ReadFile(Path("back.swf")), "old movie");
  EXPECT_EQ(Files(), (std::vector<std::string>{"back.swf", "movie.swf", "scene.db", "small.db"}));
}

// seal and open stream: a 3 GiB movie (a sparse file) is sealed and opened again with 1 GiB of address
// space, a third of the movie. The files are real, so this writes 6 GiB to the test's folder for a while.
TEST_F(KeloPackTest, AThreeGibibyteMovieIsSealedAndOpenedInAThirdOfItsSize) {
#if KELO_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than any such limit";
#endif
  constexpr int64_t kMovieBytes = int64_t{3} << 30;
  {
    const std::string header = "FWS\x0A" + Le32(static_cast<uint32_t>(kMovieBytes));
    WriteFile(Path("big.swf"), header);
    fs::resize_file(Path("big.swf"), static_cast<std::uintmax_t>(kMovieBytes));
  }
  const std::string limit = "ulimit -v 1048576; ";  // KiB
  const Outcome seal = Run({"seal", "--key", kSceneKey, Path("big.swf"), Path("big.db")}, limit, 600);
  ASSERT_EQ(seal.exit, 0) << seal.err;
  EXPECT_EQ(fs::file_size(Path("big.db")), static_cast<std::uintmax_t>(kMovieBytes + 15));
  fs::remove(Path("big.swf"));
  const Outcome open = Run({"open", "--key", kSceneKey, Path("big.db"), Path("back.swf")}, limit, 600);
  fs::remove(Path("big.db"));
  ASSERT_EQ(open.exit, 0) << open.err;
  EXPECT_EQ(fs::file_size(Path("back.swf")), static_cast<std::uintmax_t>(kMovieBytes));
  // The header came back, and the end: zeros, as the sparse movie held.
  const int fd = ::open(Path("back.swf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char head[8] = {}, tail[4096] = {};
  EXPECT_EQ(::pread(fd, head, sizeof head, 0), 8);
  EXPECT_EQ(::pread(fd, tail, sizeof tail, kMovieBytes - 4096), 4096);
  ::close(fd);
  fs::remove(Path("back.swf"));
  EXPECT_EQ(std::string(head, 8), "FWS\x0A" + Le32(static_cast<uint32_t>(kMovieBytes)));
  EXPECT_EQ(std::string(tail, sizeof tail), std::string(sizeof tail, '\0'));
}

TEST_F(KeloPackTest, OpensAPackageSealedByAnIndependentRc6) {
  const std::string movie = Fws(test::RandomBytes(5000, 3));
  WriteFile(Path("base2.db"), SealIndependently(movie, kSceneKey));
  // The key file's first line, without its CR LF, is the key; blanks are part of it.
  WriteFile(Path("key.txt"), kSceneKey + "\r\nsecond line\n");
  const Outcome open = Run({"open", "--key-file", Path("key.txt"), Path("base2.db"), Path("movie.swf")});
  ASSERT_EQ(open.exit, 0) << open.err;
  EXPECT_TRUE(test::SameBytes(ReadFile(Path("movie.swf")), movie));
}

TEST_F(KeloPackTest, ErrorsNameTheFileAndTheReason) {
  WriteFile(Path("movie.swf"), Fws(""));
  WriteFile(Path("short.db"), "0123456789");
  WriteFile(Path("empty-key.txt"), "\n");
  WriteFile(Path("existing.swf"), "keep me");
  const std::string movie = Path("movie.swf"), missing = Path("missing.swf");
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string message;
  };
  const Case kCases[] = {
      {{}, 2, "no command"},
      {{"pack"}, 2, "unknown command: pack"},
      {{"seal", movie, "out.db"}, 2, "--key KEY or --key-file FILE"},
      {{"seal", "--key", "k", "--key-file", "f", movie, "out.db"}, 2, "either"},
      {{"seal", "--key", "k", movie}, 2, "takes 2 operand(s), 1 given"},
      {{"seal", "--keys", "k", movie, "out.db"}, 2, "unknown option for seal: --keys"},
      {{"seal", "--key", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", movie, "out.db"}, 2, "not printable ASCII"},
      {{"seal", "--key", "k", missing, Path("out.db")}, 1, missing + ": cannot open: No such file"},
      {{"seal", "--key", "k", movie, Path("no/such/dir/out.db")}, 1, Path("no/such/dir/out.db").string()},
      {{"open", "--key", "k", Path("short.db"), Path("existing.swf")},
       1,
       Path("short.db").string() + ": not a scene package"},
      {{"open", "--key-file", Path("empty-key.txt"), Path("short.db"), Path("existing.swf")},
       1,
       Path("empty-key.txt").string() + ": first line: empty key"},
      {{"open", "--key-file", missing, Path("short.db"), Path("existing.swf")}, 1, missing + ": cannot open"},
      {{"check", "--keys", missing, dir_.string()}, 1, missing + ": cannot open"},
      {{"check", dir_.string()}, 2, "check needs --keys"},
  };
  for (const Case& c : kCases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.exit, c.exit) << c.message << "\n" << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // A failed open left the existing movie and no temporary file.
  EXPECT_EQ(ReadFile(Path("existing.swf")), "keep me");
  EXPECT_EQ(Files(), (std::vector<std::string>{"empty-key.txt", "existing.swf", "movie.swf", "short.db"}));
}

TEST_F(KeloPackTest, RefusesAPackageThatTheProgramHoldsLocked) {
  WriteFile(Path("base1.db"), SealIndependently("FWS", kSceneKey));
  const int fd = ::open(Path("base1.db").c_str(), O_RDWR);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const Outcome o = Run({"open", "--key", kSceneKey, Path("base1.db"), Path("movie.swf")});
  ::close(fd);
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("base1.db: locked by another program"), std::string::npos) << o.err;
}

TEST_F(KeloPackTest, HelpExplainsTheCommands) {
  const Outcome o = Run({"--help"});
  EXPECT_EQ(o.exit, 0);
  for (const char* text : {"seal", "open", "check", "--key-file", "--keys", "NAME=KEY", "Exit codes"}) {
    EXPECT_NE(o.out.find(text), std::string::npos) << text;
  }
}

TEST_F(KeloPackTest, CheckReportsEveryListedPackage) {
  const std::string body = test::RandomBytes(3000, 9) + std::string(3000, 'x');
  struct Package {
    std::string name, movie, key;
    bool good;
    std::string row;
  };
  const std::vector<Package> kPackages = {
      {"base1.db", Fws(body), "key one", true, "FWS        10       ok"},
      {"base2.db", Cws(body), "key two with blanks", true, "CWS        11       ok"},
      {"base3.db", Zws(body), "key three", true, "ZWS        13       ok"},
      {"base4.db", Fws(body, 1), "key four", false, "FAILED: header length 6009, movie is 6008 bytes"},
      {"base6.db", Cws(body, 5), "key six", false,
       "FAILED: header length 6013, decompressed movie is 6008 bytes"},
      {"base9.db", Cws(body, static_cast<uint32_t>(-1)), "key nine", false, "decompressed movie is longer"},
      {"base10.db", Zws(body).substr(0, 500), "key ten", false, "FAILED: LZMA data ends early"},
      // A dictionary of 1 GiB: more than the player's decoder may take, so the scene would not play.
      {"base13.db", Zws(body).replace(13, 4, std::string("\x00\x00\x00\x40", 4)), "key thirteen", false,
       "FAILED: LZMA data needs more than 128 MiB to decode"},
  };
  std::string keys = "# test packages\n";
  for (const Package& p : kPackages) {
    WriteFile(Path(p.name), SealIndependently(p.movie, p.key));
    keys += p.name + "=" + p.key + "\n";
  }
  WriteFile(Path("base11.db"), SealIndependently(Fws(body), "the right key"));
  keys += "base11.db=a wrong key\nbase12.db=missing package\n";
  WriteFile(Path("KELO_keys.ini"), keys);

  const Outcome o = Run({"check", "--keys", Path("KELO_keys.ini"), dir_.string()});
  EXPECT_EQ(o.exit, 1) << o.err;
  std::istringstream rows(o.out);
  std::string header, line;
  std::getline(rows, header);
  EXPECT_NE(header.find("signature"), std::string::npos);
  for (const Package& p : kPackages) {
    ASSERT_TRUE(std::getline(rows, line));
    EXPECT_TRUE(line.starts_with(p.name + " ")) << line;
    EXPECT_NE(line.find(std::to_string(p.movie.size() + 15)), std::string::npos) << line;
    EXPECT_NE(line.find(p.row), std::string::npos) << line;
  }
  ASSERT_TRUE(std::getline(rows, line));
  EXPECT_NE(line.find("FAILED: no SWF signature (wrong key?)"), std::string::npos) << line;
  ASSERT_TRUE(std::getline(rows, line));
  EXPECT_NE(line.find("FAILED: " + Path("base12.db").string() + ": cannot open"), std::string::npos) << line;
  EXPECT_NE(o.out.find("10 packages, 7 failed"), std::string::npos) << o.out;

  WriteFile(Path("good.ini"), "base1.db=key one\r\nbase2.db=key two with blanks\r\nbase3.db=key three\r\n");
  const Outcome good = Run({"check", "--keys", Path("good.ini"), dir_.string()});
  EXPECT_EQ(good.exit, 0) << good.out << good.err;

  WriteFile(Path("bad.ini"), "base1.db=key one\nbase2.db\n");
  const Outcome bad = Run({"check", "--keys", Path("bad.ini"), dir_.string()});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.err.find(Path("bad.ini").string() + ": malformed keys file:\n  line 2: no \"=\""),
            std::string::npos)
      << bad.err;
}

}  // namespace
}  // namespace kelo
