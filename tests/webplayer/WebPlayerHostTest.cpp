// The web player above the engine, the same for WebKitGTK and WebView2, over a fake engine on a virtual
// clock: the page's messages, replaced movies, a page that stops answering, process failures by kind, a
// notice then a movie, floods of addresses, and no program code running inside an engine's callback.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Log.h"
#include "framework/Text.h"
#include "tests/support/Files.h"
#include "tests/support/Sandbox.h"
#include "tools/swf/SampleScene.h"
#include "webplayer/WebPlayerHost.h"

namespace kelo {
namespace {

// The kind of a message to the page ({"kind":"load",...}).
std::string KindOfJson(const std::string& json) {
  const std::string mark = "\"kind\":\"";
  const size_t at = json.find(mark);
  if (at == std::string::npos) return {};
  const size_t from = at + mark.size();
  return json.substr(from, json.find('"', from) - from);
}

// An engine that does what the test says, on a clock the test moves. Its callbacks into the player are
// marked, so that a handler of the program can see whether it runs inside one.
class FakeEngine final : public WebEngine {
 public:
  std::string Origin() const override { return "fake://app"; }
  void Attach(WebEngineClient& client) override {
    client_ = &client;
    Callback([&] { client_->EngineReady(); });
  }
  void LoadPage() override { ++page_loads; }
  void PostToPage(const std::string& json) override { posted.push_back(json); }
  void Renew() override {
    ++renewals;
    Callback([&] { client_->EngineReady(); });
  }
  bool TerminateRenderer() override {
    ++terminations;
    Callback([&] { client_->ProcessFailed(EngineFailure::RendererExited, "ended"); });
    return true;
  }
  void Close() override { closed = true; }
  void FillParent() override { filled = true; }
  void Focus() override { ++focused; }
  bool Shown() const override { return shown; }
  void Post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void SetTicker(int64_t period_ms, std::function<void()> tick) override {
    period = period_ms;
    tick_ = std::move(tick);
  }
  int64_t NowMs() const override { return now; }

  // What the engine reports, each from inside a callback of its own.
  void Message(const std::string& json) {
    Callback([&] { client_->PageMessage(json); });
  }
  void Fail(EngineFailure failure) {
    Callback([&] { client_->ProcessFailed(failure, ""); });
  }
  void Navigation(const std::string& url) {
    Callback([&] { client_->NavigationRefused(url); });
  }
  EngineResource Fetch(const std::string& path) {
    EngineResource r;
    Callback([&] { r = client_->Answer("GET", path); });
    return r;
  }

  // One turn of the loop: every task posted so far and those they post.
  void RunPending() {
    while (!tasks.empty()) {
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  // Time passes in beats; the page sends its heartbeat when `beating`.
  void Advance(int64_t ms, bool beating = true) {
    for (int64_t end = now + ms; now < end;) {
      now += period;
      if (beating) Message(R"({"kind":"alive","visible":true})");
      RunPending();
      if (tick_) tick_();
      RunPending();
    }
  }
  std::vector<std::string> KindsPosted() const {
    std::vector<std::string> kinds;
    for (const std::string& json : posted) kinds.push_back(KindOfJson(json));
    return kinds;
  }

  bool in_callback = false;
  int page_loads = 0, renewals = 0, terminations = 0, focused = 0;
  bool closed = false, filled = false, shown = true;
  int64_t now = 0;
  int64_t period = 1000;
  std::vector<std::string> posted;
  std::deque<std::function<void()>> tasks;

 private:
  void Callback(const std::function<void()>& f) {
    ASSERT_FALSE(in_callback) << "the engine was called back from inside its own callback";
    in_callback = true;
    f();
    in_callback = false;
  }

  WebEngineClient* client_ = nullptr;
  std::function<void()> tick_;
};

class Lines final : public LogPort {
 public:
  void Write(std::string_view cause) override { lines.emplace_back(cause); }
  size_t Bytes() const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.size() + 1;
    return n;
  }
  size_t Containing(std::string_view text) const {
    size_t n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

class WebPlayerHostTest : public ::testing::Test {
 protected:
  WebPlayerHostTest() {
    SampleSceneOptions scene;
    const std::vector<uint8_t> movie = MakeSampleScene(scene).Write();
    test::WriteFile(dir_ / "a.swf", std::string(movie.begin(), movie.end()));
    test::WriteFile(dir_ / "b.swf", std::string(movie.begin(), movie.end()));
    test::WriteFile(dir_ / "not-a-movie.swf", "hello");
  }

  void Make(PageWatchLimits limits = {}) {
    auto engine = std::make_unique<FakeEngine>();
    engine_ = engine.get();
    WebPlayerHostOptions o;
    o.watch = limits;
    o.log = &log_;
    o.open_url = [this](const UString& url) { opened_.push_back(ToUtf8(url)); };
    host_ = std::make_unique<WebPlayerHost>(std::move(engine), PlayerSettings{}, std::move(o));
    host_->SetFSCommandHandler([this](const UString& command, const UString& args) {
      EXPECT_FALSE(engine_->in_callback) << "a command ran inside the engine's callback";
      commands_.push_back(ToUtf8(command) + (args.empty() ? "" : " " + ToUtf8(args)));
      if (on_command_) on_command_(ToUtf8(command));
    });
    host_->SetGoneHandler([this](const UString& problem) {
      EXPECT_FALSE(engine_->in_callback);
      gone_.push_back(ToUtf8(problem));
    });
    host_->SetCloseRequestHandler([this] { ++close_requests_; });
    host_->SetMovieRefusedHandler([this] { ++refused_; });
    host_->SetPageEventHandler([this](std::string_view event, std::string_view detail) {
      events_.push_back(std::string(event) + (detail.empty() ? "" : " " + std::string(detail)));
    });
  }
  // The page comes up.
  void Ready() {
    engine_->RunPending();
    engine_->Message(R"({"kind":"ready","ruffle":true})");
    engine_->RunPending();
  }
  void Boot(PageWatchLimits limits = {}) {
    Make(limits);
    Ready();
  }
  UString Path(const char* name) const { return FromUtf8((dir_ / name).string()); }
  MovieId Play(const char* name = "a.swf") {
    host_->SetMovie(Path(name));
    return host_->CurrentMovieForTest();
  }
  void Command(MovieId id, const std::string& command) {
    engine_->Message(R"({"kind":"fscommand","id":)" + std::to_string(id) + R"(,"command":")" + command +
                     R"(","args":""})");
  }
  void Shown(MovieId id) { engine_->Message(R"({"kind":"shown","id":)" + std::to_string(id) + "}"); }

  test::Sandbox dir_{"kelo-host"};
  Lines log_;
  FakeEngine* engine_ = nullptr;
  std::unique_ptr<WebPlayerHost> host_;
  std::vector<std::string> commands_, gone_, events_, opened_;
  std::function<void(const std::string&)> on_command_;
  int close_requests_ = 0, refused_ = 0;
};

TEST_F(WebPlayerHostTest, ThePagesMessagesRunFromTheLoopAfterTheEnginesCallbackReturned) {
  Boot();
  EXPECT_EQ(engine_->page_loads, 1);
  const MovieId id = Play();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(engine_->KindsPosted().back(), "load");
  Command(id, "NextBtn");
  Command(id, "kelo.bridge.ready");  // the bridge's own command stays with the player
  EXPECT_TRUE(commands_.empty()) << "nothing runs inside the engine's callback";
  engine_->RunPending();
  EXPECT_EQ(commands_, std::vector<std::string>{"NextBtn"});
  // A message the table does not have, or with a field of another type, is logged and dropped.
  engine_->Message(R"({"kind":"fscommand","id":"1","command":"NextBtn","args":""})");
  engine_->Message(R"({"kind":"nonsense"})");
  engine_->RunPending();
  EXPECT_EQ(commands_.size(), 1u);
  EXPECT_EQ(log_.Containing("player page:"), 2u);
}

TEST_F(WebPlayerHostTest, ACourseRowThatOpensABoxWhileAMessageIsHandledNeverReentersTheEngine) {
  Boot();
  const MovieId first = Play();
  std::vector<std::string> order;
  on_command_ = [&](const std::string& command) {
    order.push_back(command);
    if (command != "NextBtn") return;
    // The row loads the next scene and asks a question: the box's loop turns while it is open, and what
    // the page sends meanwhile is handled inside it, as with the desktop player.
    const MovieId next = Play("b.swf");
    Command(first, "Stale");  // the replaced movie's command, already on its way
    Command(next, "Tick");
    engine_->RunPending();  // the box's nested loop
    order.push_back("box closed");
  };
  Command(first, "NextBtn");
  engine_->RunPending();
  EXPECT_EQ(order, (std::vector<std::string>{"NextBtn", "Tick", "box closed"}));
}

TEST_F(WebPlayerHostTest, AReplacedMovieIsGoneItsCommandsFramesAndBytesIncluded) {
  Boot();
  const MovieId a = Play("a.swf");
  host_->SetVariable(u"delphivartext", u"один");
  const MovieId b = Play("b.swf");
  ASSERT_GT(b, a);
  Command(a, "NextBtn");
  Shown(a);
  engine_->RunPending();
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "shown " + std::to_string(a)), 0);
  // Only the current movie is served, once for each time the page was told to load it.
  EXPECT_EQ(engine_->Fetch(MoviePath(a)).answer.source, ServedAnswer::Source::NotFound);
  const EngineResource served = engine_->Fetch(MoviePath(b));
  ASSERT_EQ(served.answer.source, ServedAnswer::Source::Movie);
  ASSERT_TRUE(served.bytes);
  EXPECT_FALSE(served.bytes->empty());
  EXPECT_EQ(engine_->Fetch(MoviePath(b)).answer.source, ServedAnswer::Source::NotFound);
  // Each load names its movie; the replaced movie's variables are not carried over.
  EXPECT_EQ(engine_->KindsPosted(), (std::vector<std::string>{"load", "setVariable", "blank", "load"}));
  EXPECT_NE(engine_->posted.back().find("\"id\":" + std::to_string(b)), std::string::npos);
  // A movie that cannot be played leaves the player empty and says so.
  host_->SetMovie(Path("not-a-movie.swf"));
  EXPECT_EQ(refused_, 1);
  EXPECT_EQ(host_->CurrentMovieForTest(), 0u);
  // The data folder empties the player and nothing is refused.
  host_->SetMovie(FromUtf8(dir_.dir().string()));
  EXPECT_EQ(refused_, 1);
}

TEST_F(WebPlayerHostTest, WhatIsSetBeforeThePageIsUpIsPassedOnWhenItIs) {
  Make();
  const MovieId id = Play();
  host_->SetVariable(u"versiontext", u"2.7");
  host_->SetVariable(u"versiontext", u"2.8");
  EXPECT_TRUE(engine_->posted.empty());
  Ready();
  EXPECT_EQ(engine_->KindsPosted(), (std::vector<std::string>{"load", "setVariable"}));
  EXPECT_NE(engine_->posted[1].find("2.8"), std::string::npos);
  EXPECT_NE(engine_->posted[0].find("\"id\":" + std::to_string(id)), std::string::npos);
}

TEST_F(WebPlayerHostTest, APageThatStopsAnsweringIsGivenUpOnce) {
  Boot();
  const MovieId id = Play();
  Shown(id);
  engine_->Advance(5000);
  EXPECT_TRUE(gone_.empty());
  engine_->Advance(30000, false);
  ASSERT_EQ(gone_, std::vector<std::string>{"Проигрыватель Flash перестал отвечать."});
  EXPECT_TRUE(engine_->closed);
  // Nothing more comes, and the player does nothing from now on.
  Command(id, "NextBtn");
  engine_->Message(R"({"kind":"ready","ruffle":true})");
  engine_->RunPending();
  engine_->Advance(60000, false);
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(gone_.size(), 1u);
  const size_t posted = engine_->posted.size();
  host_->SetMovie(Path("a.swf"));
  host_->SetVariable(u"x", u"y");
  EXPECT_EQ(engine_->posted.size(), posted);
  EXPECT_EQ(log_.Containing("the Flash player is given up: the page stopped answering"), 1u);
}

TEST_F(WebPlayerHostTest, APageThatNeverComesUpIsGivenUp) {
  Make();
  engine_->RunPending();
  engine_->Advance(25000, false);
  EXPECT_EQ(gone_, std::vector<std::string>{"Проигрыватель Flash не запустился."});
}

TEST_F(WebPlayerHostTest, ProcessFailuresAreHandledByKindAndOnlyEndingsOfThePageCount) {
  struct Case {
    EngineFailure failure;
    int failures;    // within a minute
    int page_loads;  // after the first
    int renewals;
    bool gone;
  };
  const Case kCases[] = {
      {EngineFailure::RendererExited, 3, 3, 0, false},        {EngineFailure::RendererExited, 4, 3, 0, true},
      {EngineFailure::BrowserExited, 3, 3, 3, false},         {EngineFailure::BrowserExited, 4, 3, 3, true},
      {EngineFailure::RendererUnresponsive, 30, 0, 0, false}, {EngineFailure::HelperExited, 30, 0, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(EngineFailureName(c.failure)) + " x" + std::to_string(c.failures));
    commands_.clear();
    gone_.clear();
    log_.lines.clear();
    Boot();
    const MovieId id = Play();
    host_->SetVariable(u"delphivartext", u"фраза");
    Shown(id);
    engine_->RunPending();
    for (int i = 0; i < c.failures; ++i) {
      engine_->posted.clear();
      engine_->Fail(c.failure);
      engine_->RunPending();
      if (!EndsPage(c.failure) || host_->gone()) continue;
      // The page comes back with the movie from its start and its variables.
      Ready();
      EXPECT_EQ(engine_->KindsPosted(), (std::vector<std::string>{"load", "setVariable"}));
      engine_->Advance(1000);
    }
    EXPECT_EQ(engine_->page_loads - 1, c.page_loads);
    EXPECT_EQ(engine_->renewals, c.renewals);
    EXPECT_EQ(gone_.size(), c.gone ? 1u : 0u);
    if (c.gone) {
      EXPECT_EQ(gone_[0], "Проигрыватель Flash несколько раз подряд завершился с ошибкой.");
    }
    // A hang is left to the watch and said once; a helper's end is only logged.
    if (c.failure == EngineFailure::RendererUnresponsive) {
      EXPECT_EQ(log_.Containing("renderer unresponsive"), 1u);
    }
    if (c.failure == EngineFailure::HelperExited) {
      EXPECT_EQ(log_.Containing("helper process exited"), 30u);
    }
  }
}

TEST_F(WebPlayerHostTest, ARendererCrashedForTheTestComesBackWithItsMovie) {
  Boot();
  const MovieId id = Play();
  Shown(id);
  engine_->RunPending();
  engine_->posted.clear();
  ASSERT_TRUE(host_->CrashRendererForTest());
  engine_->RunPending();
  EXPECT_EQ(engine_->page_loads, 2);
  EXPECT_NE(std::find(events_.begin(), events_.end(), "restarted"), events_.end());
  Ready();
  EXPECT_EQ(engine_->KindsPosted(), std::vector<std::string>{"load"});
  Command(id, "NextBtn");
  engine_->RunPending();
  EXPECT_EQ(commands_, std::vector<std::string>{"NextBtn"});
}

TEST_F(WebPlayerHostTest, ANoticeThenAMovie) {
  Make();
  host_->ShowNotice({u"Файл повреждён.", u"base3.db", false, true});
  Ready();
  EXPECT_EQ(engine_->KindsPosted(), std::vector<std::string>{"notice"});
  // The notice's button asks to close; the page's close means nothing once a movie plays.
  engine_->Message(R"({"kind":"close"})");
  EXPECT_EQ(close_requests_, 0);
  engine_->RunPending();
  EXPECT_EQ(close_requests_, 1);
  const MovieId id = Play();
  engine_->Message(R"({"kind":"close"})");
  engine_->RunPending();
  EXPECT_EQ(close_requests_, 1);
  // The movie replaced the notice: a page that comes back shows the movie alone.
  engine_->posted.clear();
  engine_->Fail(EngineFailure::RendererExited);
  engine_->RunPending();
  Ready();
  EXPECT_EQ(engine_->KindsPosted(), std::vector<std::string>{"load"});
  EXPECT_NE(engine_->posted[0].find("\"id\":" + std::to_string(id)), std::string::npos);
}

TEST_F(WebPlayerHostTest, ScenesThatSwitchBeforeTheirFirstFrameAreNoticed) {
  struct Case {
    const char* name;
    int loads;
    int64_t apart_ms;
    bool gone;
  };
  const Case kCases[] = {
      {"twenty quick loads", 20, 100, false},
      {"twenty-one quick loads", 21, 100, true},
      {"slow loads share the bound of the first", 4, 9000, true},
      {"three slow loads within the bound", 3, 9000, false},
  };
  PageWatchLimits limits;
  limits.first_frame_ms = 30000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gone_.clear();
    Boot(limits);
    for (int i = 0; i < c.loads && !host_->gone(); ++i) {
      Play(i % 2 ? "a.swf" : "b.swf");
      engine_->Advance(c.apart_ms < 1000 ? 1000 : c.apart_ms);
    }
    engine_->Advance(1000);
    EXPECT_EQ(gone_.size(), c.gone ? 1u : 0u);
    if (c.gone) {
      EXPECT_EQ(gone_[0], "Проигрыватель Flash не смог показать сцену.");
    }
  }
}

TEST_F(WebPlayerHostTest, AFloodOfAddressesOpensAFewAndLogsOneShortLinePerMovieAndKind) {
  Boot();
  Shown(Play());
  const std::string long_address = "https://example.org/" + std::string(120 * 1024, 'a');
  const std::string address = "https://example.org/page";
  for (int i = 0; i < 400; ++i) {
    engine_->Message(R"({"kind":"navigate","url":")" + (i % 2 ? long_address : address) + "\"}");
    engine_->Navigation(i % 3 ? "ftp://example.org/" + std::string(3000, 'b') : address);
    engine_->RunPending();
    if (i % 10 == 0) engine_->Advance(1000);
  }
  Shown(Play("b.swf"));
  engine_->Message(R"j({"kind":"navigate","url":"javascript:alert(1)"})j");
  engine_->RunPending();
  host_.reset();
  EXPECT_TRUE(gone_.empty());
  EXPECT_LE(opened_.size(), 10u);
  EXPECT_GE(opened_.size(), 1u);
  for (const std::string& url : opened_) EXPECT_EQ(url, address);
  // The first movie: one line for each kind; the second: one for its refused address.
  EXPECT_EQ(log_.Containing("too many web addresses at once"), 1u);
  EXPECT_EQ(log_.Containing("longer than 2048"), 1u);
  EXPECT_EQ(log_.Containing("not http or https"), 2u);
  for (const std::string& line : log_.lines) EXPECT_LT(line.size(), 400u) << line.substr(0, 100);
  EXPECT_LT(log_.Bytes(), 64u * 1024);
}

TEST_F(WebPlayerHostTest, AddressesAreOpenedAtMostThreeASecondAndTenAMinute) {
  Boot();
  Shown(Play());
  const std::vector<std::pair<int64_t, size_t>> kSteps = {
      // time passed before five addresses at once, how many have been opened after them
      {0, 3}, {1000, 6}, {1000, 9}, {1000, 10}, {30000, 10}, {30000, 13}};
  for (const auto& [wait, opened] : kSteps) {
    engine_->Advance(wait);
    for (int i = 0; i < 5; ++i) engine_->Navigation("http://example.org/" + std::to_string(i));
    engine_->RunPending();
    EXPECT_EQ(opened_.size(), opened) << "at " << engine_->now;
  }
}

TEST_F(WebPlayerHostTest, HintsAndFocusGoToThePage) {
  Make();
  host_->ShowHint(u"Нажмите «Далее»");
  host_->TakeFocus();
  EXPECT_TRUE(engine_->posted.empty()) << "a hint is of the moment and not kept for later";
  Ready();
  host_->ShowHint(u"Нажмите «Далее»");
  host_->TakeFocus();
  EXPECT_EQ(engine_->KindsPosted(), (std::vector<std::string>{"hint", "focus"}));
  EXPECT_NE(engine_->posted[0].find("Нажмите «Далее»"), std::string::npos);
  EXPECT_EQ(engine_->focused, 2);
  host_->AlignToClient();
  EXPECT_TRUE(engine_->filled);
}

TEST_F(WebPlayerHostTest, AMinimisedWindowHoldsNoBoundAgainstThePage) {
  Boot();
  const MovieId id = Play();
  engine_->shown = false;
  engine_->Advance(120000, false);
  EXPECT_TRUE(gone_.empty());
  engine_->shown = true;
  Shown(id);
  engine_->Advance(10000);
  EXPECT_TRUE(gone_.empty());
}

}  // namespace
}  // namespace kelo
