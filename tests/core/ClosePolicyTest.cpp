// The program's own questions and the ends of a run, on the headless backend with real files: never two
// questions at once, a permitted close that waits for the Exit question, a save that can be retried,
// the end asked by the system, and the window on screen before the first box.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Entry.h"
#include "backends/headless/HeadlessPlatform.h"
#include "framework/posix/Regional.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// A local application data folder whose KELO/ holds the start scene, the first two scenes of the course
// and the end scene of a procedure, with their keys.
class CourseFolder {
 public:
  CourseFolder() {
    fs::create_directories(data());
    std::string keys;
    for (const char* scene : {"base1.db", "base2.db", "base3.db", "base8.db", "base6.db"}) {
      const std::string key = std::string("key of ") + scene;
      const std::string movie = "FWS" + std::string(29, '\x01');
      test::WriteFile(data() / scene, SealPackage(movie, PackageKeyText(FromUtf8(key)), 'Z'));
      keys += std::string(scene) + "=" + key + "\n";
    }
    test::WriteFile(data() / ToUtf8(kKeysFileName), keys);
  }
  UString app_data() const { return FromUtf8(root_.dir().string()); }
  fs::path data() const { return root_ / "KELO"; }
  fs::path progress() const { return data() / "KELO_step.ini"; }

 private:
  test::Sandbox root_{"kelo-close-policy"};
};

// The headless backend with its boxes open for a moment: `during` runs inside each question, as the
// events that arrive while a real box is open do; the deepest nesting of boxes is recorded.
class BoxPlatform : public HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;

  bool AskYesNo(const UString& caption, const UString& text) override {
    Open open(*this);
    ++questions;
    if (during_question) during_question();
    return HeadlessPlatform::AskYesNo(caption, text);
  }
  bool AskRetry(const UString& caption, const UString& text, const UString& retry,
                const UString& give_up) override {
    Open open(*this);
    retry_texts.push_back(text);
    if (during_retry) SetRetryAnswer(during_retry());
    return HeadlessPlatform::AskRetry(caption, text, retry, give_up);
  }
  void ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) override {
    Open open(*this);
    shown_at_box.push_back(window_shown());
    HeadlessPlatform::ShowMessageBox(kind, caption, text);
  }

  std::function<void()> during_question;
  // Runs inside each retry question; its result is the answer (true: retry).
  std::function<bool()> during_retry;
  int questions = 0;
  int depth = 0, deepest = 0;
  std::vector<UString> retry_texts;
  // Whether the window was on screen as each message box opened.
  std::vector<bool> shown_at_box;

 private:
  struct Open {
    explicit Open(BoxPlatform& p) : p_(p) { p_.deepest = std::max(p_.deepest, ++p_.depth); }
    ~Open() { --p_.depth; }
    BoxPlatform& p_;
  };
};

class ClosePolicy : public testing::Test {
 protected:
  void Start() {
    platform_.SetLocalAppDataPath(folder_.app_data());
    platform_.SetClock(ToMilliseconds(*EncodeDateTime({2024, 1, 3, 10, 0, 0, 0})));
    ASSERT_TRUE(program_.Start());
  }
  const CourseState& State() { return program_.form()->State(); }
  size_t LogLines(std::string_view text) const {
    return static_cast<size_t>(std::count_if(platform_.log().begin(), platform_.log().end(),
                                             [&](const std::string& l) { return l.find(text) != l.npos; }));
  }

  CourseFolder folder_;
  PosixRegionalSettings regional_{"C"};
  BoxPlatform platform_{regional_, nullptr};
  KeloProgram program_{platform_, {u"example.org", u"https://example.org/"}};
};

// A scene that keeps sending Exit, and close requests, while the Exit question is open: no second box,
// one log line per kind, and No leaves the user in the course.
TEST_F(ClosePolicy, ExitsAndClosesWhileTheExitQuestionIsOpenOpenNoOther) {
  ASSERT_NO_FATAL_FAILURE(Start());
  platform_.RaiseFSCommand(u"NextBtn", u"");  // row 1: the sitting has moved on, so Exit asks
  ASSERT_EQ(State().CourseStep, 2);
  platform_.during_question = [&] {
    for (int i = 0; i < 20; ++i) platform_.RaiseFSCommand(u"Exit", u"");
    for (int i = 0; i < 3; ++i) platform_.RequestClose();
  };
  platform_.RaiseFSCommand(u"Exit", u"");
  EXPECT_EQ(platform_.questions, 1);
  EXPECT_EQ(platform_.deepest, 1);
  EXPECT_FALSE(platform_.terminated()) << "No leaves the user in the course";
  EXPECT_EQ(LogLines("a scene's Exit while a question is open is dropped"), 1u);
  EXPECT_EQ(LogLines("a close request while a question is open is dropped"), 1u);
  // The close requests dropped meanwhile did not count towards the escape: one more is refused quietly.
  platform_.during_question = nullptr;
  platform_.RequestClose();
  EXPECT_EQ(platform_.questions, 1);
  EXPECT_FALSE(platform_.terminated());

  // The question asks again once the last one is answered; Yes leaves without saving.
  platform_.SetQuestionAnswer(true);
  platform_.RaiseFSCommand(u"Exit", u"");
  EXPECT_EQ(platform_.questions, 2);
  EXPECT_TRUE(platform_.terminated());
  EXPECT_FALSE(fs::exists(folder_.progress()));
  EXPECT_FALSE(fs::exists(folder_.data() / "KELO_Temp.db"));
}

// The escape's question (the second close within seconds) takes no Exit question over it.
TEST_F(ClosePolicy, TheEscapeQuestionTakesNoOtherOverIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  platform_.RaiseFSCommand(u"NextBtn", u"");
  platform_.during_question = [&] {
    for (int i = 0; i < 5; ++i) platform_.RaiseFSCommand(u"Exit", u"");
    platform_.RequestClose();
  };
  platform_.RequestClose();  // refused
  EXPECT_EQ(platform_.questions, 0);
  platform_.RequestClose();  // the escape asks
  EXPECT_EQ(platform_.questions, 1);
  EXPECT_EQ(platform_.deepest, 1);
  EXPECT_FALSE(platform_.terminated());
  EXPECT_EQ(LogLines("a scene's Exit while a question is open is dropped"), 1u);
  EXPECT_EQ(LogLines("a close request while a question is open is dropped"), 1u);
  EXPECT_FALSE(State().ClosePermitted);
  EXPECT_FALSE(State().SkipProgressSave) << "a dropped Exit changed the course state";
}

// The end scene of a procedure is on screen and its Далее arrives while the Exit question is open: the
// close the course permits waits for the answer, then saves.
TEST_F(ClosePolicy, APermittedCloseDuringTheExitQuestionSavesOnceItIsAnswered) {
  test::WriteFile(folder_.progress(), "11\r\n01/01/24 10:00:00\r\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(State().CourseStep, 12);  // row 11 replayed: base8.db on screen
  bool closed_inside = true;
  platform_.during_question = [&] {
    platform_.RaiseFSCommand(u"NextBtn", u"");  // row 12: the procedure's close
    closed_inside = platform_.terminated();
  };
  platform_.RaiseFSCommand(u"Exit", u"");
  EXPECT_FALSE(closed_inside) << "the close ran inside the question";
  EXPECT_TRUE(platform_.terminated());
  EXPECT_EQ(platform_.deepest, 1);
  const auto saved = test::TryReadFile(folder_.progress());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->starts_with("13\r\n")) << *saved;
}

// Ignores SIGXFSZ and limits the size of the files this process writes, for the life of the object.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { Lift(); }
  void Lift() {
    if (lifted_) return;
    lifted_ = true;
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
  bool lifted_ = false;
};

// Makes a folder read-only, also for the superuser (who writes into any folder whatever its mode): the
// folder is then made immutable too.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    if (geteuid() == 0) immutable_ = SetImmutable(true);
  }
  ~ReadOnlyFolder() { MakeWritable(); }
  void MakeWritable() {
    if (immutable_) SetImmutable(false);
    immutable_ = false;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  }
  // Whether writing into the folder fails for this process.
  bool Holds() const { return access(dir_.c_str(), W_OK) != 0 || immutable_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  fs::path dir_;
  bool immutable_ = false;
};

// A progress file that cannot be written at the procedure's close: the user is asked, the window and
// the course state stay as they were while the question is open, Повторить tries again and succeeds once
// the cause is gone; the step is lowered once.
TEST_F(ClosePolicy, AFailedSaveIsRetriedUntilItSucceeds) {
  struct Case {
    const char* name;
    std::function<std::function<void()>(const fs::path& data)> block;  // returns what lifts the block
  };
  const Case kCases[] = {
      {"file-size limit",
       [](const fs::path&) {
         auto limit = std::make_shared<FileSizeLimit>(5);
         return [limit] { limit->Lift(); };
       }},
      {"read-only folder",
       [](const fs::path& data) {
         auto folder = std::make_shared<ReadOnlyFolder>(data);
         return [folder] { folder->MakeWritable(); };
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CourseFolder folder;
    BoxPlatform platform(regional_, nullptr);
    platform.SetLocalAppDataPath(folder.app_data());
    platform.SetClock(ToMilliseconds(*EncodeDateTime({2024, 1, 3, 10, 0, 0, 0})));
    const std::string old = "11\r\n01/01/24 10:00:00\r\n";
    test::WriteFile(folder.progress(), old);
    KeloProgram program(platform, {u"example.org", u"https://example.org/"});
    ASSERT_TRUE(program.Start());
    ASSERT_EQ(program.form()->State().CourseStep, 12);
    std::function<void()> lift;
    int tries = 0;
    platform.during_retry = [&] {
      ++tries;
      // The window stays, the course state stays as before the close, and nothing else asks.
      EXPECT_FALSE(platform.terminated());
      EXPECT_EQ(program.form()->State().CourseStep, 14);
      EXPECT_EQ(test::TryReadFile(folder.progress()), old);
      platform.RaiseFSCommand(u"Exit", u"");
      platform.RaiseFSCommand(u"NextBtn", u"");
      platform.RequestClose();
      EXPECT_EQ(program.form()->State().CourseStep, 14);
      if (tries == 2) lift();
      return true;
    };
    lift = c.block(folder.data());
    platform.RaiseFSCommand(u"NextBtn", u"");  // row 12: the procedure's close
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(platform.deepest, 1);
    EXPECT_EQ(platform.questions, 0);
    EXPECT_TRUE(platform.terminated());
    const auto saved = test::TryReadFile(folder.progress());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->starts_with("13\r\n")) << *saved;
    EXPECT_EQ(program.form()->State().CourseStep, 13);
    ASSERT_FALSE(platform.retry_texts.empty());
    EXPECT_NE(platform.retry_texts[0].find(u"Не удалось сохранить ход курса в файл «"), UString::npos);
    EXPECT_NE(platform.retry_texts[0].find(UString(kSaveRetryAdvice)), UString::npos);
    EXPECT_FALSE(fs::exists(folder.data() / "KELO_Temp.db"));
    EXPECT_FALSE(fs::exists(folder.data() / "KELO_step.ini.tmp"));
  }
}

// «Закрыть без сохранения» closes, and the progress file is as it was.
TEST_F(ClosePolicy, AFailedSaveCanBeLeftUnsaved) {
  const std::string old = "11\r\n01/01/24 10:00:00\r\n";
  test::WriteFile(folder_.progress(), old);
  ASSERT_NO_FATAL_FAILURE(Start());
  fs::create_directory(folder_.data() / "KELO_step.ini.tmp");  // in the way of the replacement
  platform_.during_retry = [] { return false; };
  platform_.RaiseFSCommand(u"NextBtn", u"");
  EXPECT_EQ(platform_.retry_texts.size(), 1u);
  EXPECT_TRUE(platform_.terminated());
  EXPECT_EQ(test::TryReadFile(folder_.progress()), old);
  EXPECT_EQ(State().CourseStep, 14) << "the step was lowered without a save";
  EXPECT_FALSE(fs::exists(folder_.data() / "KELO_Temp.db"));
}

// The system asks the program to end while a scene plays, and while the Exit question is open: the
// decrypted movie goes at once, the window closes without saving.
TEST_F(ClosePolicy, AnEndRequestRemovesTheMovieAndClosesWithoutSaving) {
  for (const bool in_question : {false, true}) {
    SCOPED_TRACE(in_question ? "in the Exit question" : "while a scene plays");
    CourseFolder folder;
    BoxPlatform platform(regional_, nullptr);
    platform.SetLocalAppDataPath(folder.app_data());
    platform.SetClock(ToMilliseconds(*EncodeDateTime({2024, 1, 3, 10, 0, 0, 0})));
    const std::string old = "1\r\n01/01/24 10:00:00\r\n";
    test::WriteFile(folder.progress(), old);
    KeloProgram program(platform, {u"example.org", u"https://example.org/"});
    ASSERT_TRUE(program.Start());
    platform.RaiseFSCommand(u"NextBtn", u"");
    ASSERT_TRUE(fs::exists(folder.data() / "KELO_Temp.db"));
    test::WriteFile(folder.data() / "TempCrupt.tmp", "scratch");
    bool gone_at_once = false;
    auto end = [&] {
      platform.RaiseEndRequest();
      gone_at_once =
          !fs::exists(folder.data() / "KELO_Temp.db") && !fs::exists(folder.data() / "TempCrupt.tmp");
    };
    if (in_question) {
      platform.during_question = end;
      platform.SetQuestionAnswer(false);
      platform.RaiseFSCommand(u"Exit", u"");
    } else {
      end();
    }
    EXPECT_TRUE(gone_at_once);
    EXPECT_TRUE(platform.terminated());
    EXPECT_EQ(test::TryReadFile(folder.progress()), old);
    EXPECT_EQ(program.Finish(), 0);
    EXPECT_FALSE(fs::exists(folder.data() / "KELO_Temp.db"));
  }
}

// A decrypted movie and a scratch file left by a program that did not end are removed at the start, also
// when the start scene then cannot be loaded.
TEST_F(ClosePolicy, AStartRemovesTheMovieLeftByACrash) {
  fs::remove(folder_.data() / "base1.db");
  test::WriteFile(folder_.data() / "KELO_Temp.db", "FWS left by a crash");
  test::WriteFile(folder_.data() / "TempCrupt.tmp", "scratch");
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_FALSE(fs::exists(folder_.data() / "KELO_Temp.db"));
  EXPECT_FALSE(fs::exists(folder_.data() / "TempCrupt.tmp"));
}

// The first box of the start-up and of a scene load opens over the window, not over an empty screen.
TEST_F(ClosePolicy, TheWindowIsOnScreenBeforeTheFirstBox) {
  struct Case {
    const char* name;
    std::function<void(const CourseFolder&)> prepare;
  };
  const Case kCases[] = {
      {"damaged progress file", [](const CourseFolder& f) { test::WriteFile(f.progress(), "55\r\n"); }},
      {"missing start scene", [](const CourseFolder& f) { fs::remove(f.data() / "base1.db"); }},
      {"missing keys file", [](const CourseFolder& f) { fs::remove(f.data() / "KELO_keys.ini"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CourseFolder folder;
    c.prepare(folder);
    BoxPlatform platform(regional_, nullptr);
    platform.SetLocalAppDataPath(folder.app_data());
    KeloProgram program(platform, {u"example.org", u"https://example.org/"});
    ASSERT_TRUE(program.Start());
    ASSERT_FALSE(platform.shown_at_box.empty()) << "no box";
    EXPECT_TRUE(platform.shown_at_box.front());
    // With the start-up look on it.
    ASSERT_FALSE(platform.notices().empty());
    EXPECT_TRUE(platform.notices().front().loading);
  }
}

// A player that records the notes it shows and each time it takes the keyboard.
class NotingPlayer final : public TShockwaveFlash {
 public:
  void SetMovie(const UString&) override {}
  void SetVariable(const UString&, const UString&) override {}
  void AlignToClient() override {}
  void ShowHint(const UString& text) override { hints.push_back(text); }
  void TakeFocus() override { ++focused; }

  std::vector<UString> hints;
  int focused = 0;
};

class NotingPlatform : public BoxPlatform {
 public:
  using BoxPlatform::BoxPlatform;
  std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort&, const PlayerSettings&) override {
    auto p = std::make_unique<NotingPlayer>();
    player = p.get();
    return p;
  }
  NotingPlayer* player = nullptr;
};

// The first close request a scene refuses says on the page what a second one does; the second asks, and
// says nothing more. After every box the player takes the keyboard back.
TEST(CloseNotes, ARefusedCloseSaysWhatTheNextDoesAndThePlayerTakesTheKeyboardAfterEachBox) {
  CourseFolder folder;
  PosixRegionalSettings regional("C");
  NotingPlatform platform(regional, nullptr);
  platform.SetLocalAppDataPath(folder.app_data());
  KeloProgram program(platform, {u"example.org", u"https://example.org/"});
  ASSERT_TRUE(program.Start());
  ASSERT_NE(platform.player, nullptr);
  const int focused_at_start = platform.player->focused;
  platform.RequestClose();
  EXPECT_EQ(platform.player->hints, std::vector<UString>{UString(kCloseHint)});
  EXPECT_EQ(platform.questions, 0);
  platform.RequestClose();
  EXPECT_EQ(platform.questions, 1);
  EXPECT_EQ(platform.player->hints.size(), 1u);
  EXPECT_EQ(platform.player->focused, focused_at_start + 1) << "the keyboard did not come back after No";
  // Seconds later the escape starts anew, with its note.
  platform.Advance(kCloseEscapeMs + 1000);
  platform.RequestClose();
  EXPECT_EQ(platform.player->hints.size(), 2u);
  EXPECT_FALSE(platform.terminated());
  // A message box of the course (the rest gate's, a load's) gives the keyboard back too.
  for (int row = 1; row <= 3; ++row) program.form()->ShockwaveFlash1FSCommand(u"NextBtn", u"");
  // Row 3's base4.db is missing: its box was shown.
  EXPECT_FALSE(platform.shown_at_box.empty());
  EXPECT_EQ(platform.player->focused, focused_at_start + 1 + static_cast<int>(platform.shown_at_box.size()));
}

}  // namespace
}  // namespace kelo
