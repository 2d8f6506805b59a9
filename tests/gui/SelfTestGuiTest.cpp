// kelo --self-test as a user runs it, on a virtual screen: the program as built plays its self-test course
// in its window and passes, printing the report it writes; and a program whose player page never comes up
// (an installation whose page script is empty) fails, naming the check. Neither touches the user's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/gui/Desktop.h"
#include "tests/gui/SoundServer.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSelfTestBound = 240s;

// A user's home in the sandbox: the folders the program reads and writes under, and a course under way in
// the data folder (its progress file, which the self-test must leave alone).
struct Home {
  explicit Home(const fs::path& folder) : root(folder) {
    fs::create_directories(data());
    WriteFile(data() / "KELO_step.ini", "7\r\n01.01.2024\r\n");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::path data() const { return root / "data" / "KELO"; }
  fs::path report() const { return root / "state" / "KELO" / "kelo-self-test.txt"; }
  std::vector<std::string> Env() const {
    // The runtime folder is one of its own, so that no sound server of the machine is found.
    return {"HOME=" + root.string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_STATE_HOME=" + (root / "state").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root / "run").string()};
  }
  fs::path root;
};

struct Outcome {
  std::optional<int> exit;
  std::string out;
};

Outcome RunSelfTest(const fs::path& program, const fs::path& dir, std::vector<std::string> env,
                    bool expect_window) {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = Spawn({program.string(), "--self-test"},
                          {.stdout_fd = out_fd, .stderr_fd = err_fd, .env = std::move(env)});
  ::close(out_fd);
  ::close(err_fd);
  if (expect_window) {
    EXPECT_TRUE(WaitForWindow("KELO", 60s).has_value()) << "no window titled KELO showed";
  }
  Outcome o;
  o.exit = WaitExit(pid, kSelfTestBound);
  if (!o.exit) Stop(pid);
  o.out = ReadFile(out);
  if (o.exit != 0) std::cout << "stderr of kelo --self-test:\n" << ReadFile(err);
  return o;
}

class SelfTestGui : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingTools({"Xvfb", "openbox", "xdotool"});
    if (!missing.empty()) GTEST_SKIP() << "missing:" << missing;
    desktop_ = std::make_unique<Desktop>(1280, 800);
    ASSERT_TRUE(desktop_->ready());
  }
  std::unique_ptr<Desktop> desktop_;
  Sandbox sandbox_{"kelo-selftest-gui"};
};

TEST_F(SelfTestGui, TheBuiltProgramPassesEveryCheckAndWritesWhatItPrints) {
  Home home(sandbox_.dir() / "home");
  const Outcome o = RunSelfTest(KELO_PROGRAM, sandbox_.dir(), home.Env(), true);
  ASSERT_EQ(o.exit, 0) << o.out;
  for (const char* line :
       {"[ ok ] package ", "[ ok ] page ", "[ ok ] frame ", "[ ok ] roundtrip ", "[ ok ] crash "}) {
    EXPECT_NE(o.out.find(std::string("\n") + line), std::string::npos) << line << "\n" << o.out;
  }
  // No sound server in the test's runtime folder: said, and skipped.
  EXPECT_NE(o.out.find("\n[skip] audio "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Итог: все проверки пройдены. Отчёт: " + home.report().string() + "\n"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(o.out.starts_with("KELO 2.7")) << o.out;
  EXPECT_EQ(ReadFile(home.report()), o.out);
  // The user's data folder holds what it held.
  EXPECT_EQ(ReadFile(home.data() / "KELO_step.ini"), "7\r\n01.01.2024\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data()), fs::directory_iterator()), 1);
}

TEST_F(SelfTestGui, WithASoundServerTheSoundOutputIsCheckedAndRuns) {
  SoundServer sound;
  if (!sound.ready()) GTEST_SKIP() << "no PulseAudio server: " << sound.why();
  Home home(sandbox_.dir() / "home");
  std::vector<std::string> env = home.Env();
  env.pop_back();  // the runtime folder is the sound server's
  for (const std::string& e : sound.ClientEnv()) env.push_back(e);
  const Outcome o = RunSelfTest(KELO_PROGRAM, sandbox_.dir(), env, true);
  EXPECT_EQ(o.exit, 0) << o.out;
  EXPECT_NE(o.out.find("\n[ ok ] audio "), std::string::npos) << o.out;
}

// An installation laid out as the real one, <prefix>/bin/kelo with <prefix>/share/kelo/, whose page script
// is empty: the page loads and never says it is ready.
TEST_F(SelfTestGui, APageThatNeverComesUpFailsThePageCheckAndSaysSo) {
  const fs::path prefix = sandbox_.dir() / "prefix";
  fs::create_directories(prefix / "bin");
  fs::copy_file(KELO_PROGRAM, prefix / "bin" / "kelo");
  const fs::path player = prefix / "share" / "kelo" / "player";
  fs::create_directories(player);
  for (const auto& entry : fs::directory_iterator(KELO_PLAYER_BUILD_DIR)) {
    const fs::path target = player / entry.path().filename();
    if (entry.path().filename() == "player.js") {
      WriteFile(target, "// A page that never comes up.\n");
    } else {
      fs::create_symlink(fs::canonical(entry.path()), target);
    }
  }
  fs::create_symlink(KELO_SELFTEST_COURSE_DIR, prefix / "share" / "kelo" / "self-test");

  Home home(sandbox_.dir() / "home");
  std::vector<std::string> env = home.Env();
  env.push_back("KELO_PLAYER_START_TIMEOUT_MS=5000");
  const Outcome o = RunSelfTest(prefix / "bin" / "kelo", sandbox_.dir(), env, false);
  EXPECT_EQ(o.exit, 1) << o.out;
  EXPECT_NE(o.out.find("\n[ ok ] package "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\n[FAIL] page "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\n[skip] frame         0.000 с  не проводилась: не пройдена проверка «page»\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Итог: ошибка, не пройдена проверка «page»."), std::string::npos) << o.out;
  EXPECT_EQ(ReadFile(home.report()), o.out);
  EXPECT_EQ(ReadFile(home.data() / "KELO_step.ini"), "7\r\n01.01.2024\r\n");
}

}  // namespace
}  // namespace kelo::test
