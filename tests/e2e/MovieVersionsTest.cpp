// Movies of every SWF version in the real player (the GTK window and the WebKit player of kelo-gui-host)
// under Xvfb and openbox: the SetVariable bridge works in each version the course could be published in,
// and it changes nothing else a movie can see: the emulator's trace() output of each test movie is the same
// for the file as it is and for the file the rewriter makes of it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"
#include "tests/gui/HostProcess.h"
#include "tests/swf/SwfTestSupport.h"
#include "tools/swf/SwfWriter.h"
#include "webplayer/SwfRewriter.h"

namespace kelo {
namespace {

using namespace kelo::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What follows "ms N " in a host line.
std::string Body(const std::string& line) {
  const size_t first = line.find(' ');
  const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  return second == std::string::npos ? line : line.substr(second + 1);
}

class MovieVersionsTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() { StartDesktop(MissingTools({"Xvfb", "openbox", "xdotool", "import"})); }
  void SetUp() override {
    DesktopTest::SetUp();
    if (!GoesOn()) return;
    ASSERT_TRUE(host_.WaitFor(" shown", kStartTimeout)) << host_.Output();
    ASSERT_TRUE(WaitForWindow("KELO", kShortTimeout)) << host_.Output();
  }

  // Sets the movie (through the rewriter, or as it is) and waits for its first frame; the player's id of it.
  std::string Play(const fs::path& path, bool patched) {
    host_.Send((patched ? "movie " : "movie-original ") + path.string());
    const auto shown = host_.WaitFor("event shown", kMovieTimeout);
    if (!shown) return {};
    std::string id = Body(*shown).substr(std::string("event shown ").size());
    if (id.size() >= 2 && id.front() == '"') id = id.substr(1, id.size() - 2);
    return id;
  }

  // The trace() lines of movie `id` once it has traced "done" (empty when it did not within the bound).
  std::vector<std::string> TraceOf(const std::string& id) {
    const std::string prefix = "trace " + id + " ";
    std::vector<std::string> traced;
    PollUntil(
        [&] {
          host_.Send("trace-log");
          traced.clear();
          bool done = false;
          for (const std::string& line : host_.LinesUntil("trace-log ", kShortTimeout)) {
            const std::string body = Body(line);
            if (body.rfind(prefix, 0) != 0) continue;
            traced.push_back(body.substr(prefix.size()));
            done = done || traced.back() == "\"done\"";
          }
          return done;
        },
        kMovieTimeout, 250ms);
    return traced;
  }

  HostProcess host_;
};

// ---- SetVariable and fscommand in every version a course could be published in

constexpr SwfBox kTextBox{40, 160, 720, 140};
constexpr SwfBox kButtonBox{560, 470, 200, 80};

std::vector<uint8_t> Scene(int version) {
  SwfMovie movie(kStageWidth, kStageHeight, 24, version);
  movie.SetBackground({0xF0, 0xF0, 0xF0});
  movie.AddText(
      {.box = kTextBox, .variable = "delphivartext", .style = {.size = 48, .align = SwfAlign::Center}});
  movie.AddButton(
      {.box = kButtonBox, .label = "Next", .command = "NextBtn", .args = "v" + std::to_string(version)});
  movie.AddActions(Avm1Code(version).Stop());
  return movie.Write(version >= 6 ? SwfCompression::Zlib : SwfCompression::None);
}

TEST_F(MovieVersionsTest, SetVariableShowsAndTheButtonsCommandArrivesInEveryVersion) {
  const ScreenPoint text = StageToScreen(kTextBox.x, kTextBox.y);
  const ScreenPoint textEnd = StageToScreen(kTextBox.x + kTextBox.width, kTextBox.y + kTextBox.height);
  const ScreenPoint button =
      StageToScreen(kButtonBox.x + kButtonBox.width / 2, kButtonBox.y + kButtonBox.height / 2);
  for (int version : {5, 6, 8, 10, 11, 15, 17}) {
    SCOPED_TRACE("SWF " + std::to_string(version));
    const fs::path movie = InSandbox("v" + std::to_string(version) + ".swf", Scene(version));
    host_.Send("movie " + movie.string());
    const auto bridge = host_.WaitFor("event bridge", kMovieTimeout);
    ASSERT_TRUE(bridge) << host_.Output();
    EXPECT_EQ(bridge->find("none"), std::string::npos) << *bridge;
    const std::string name = "versions-v" + std::to_string(version);
    const Screenshot before(name + "-before");
    ASSERT_TRUE(before.ok());
    host_.Send("setvar delphivartext KELO " + std::to_string(version));
    EXPECT_TRUE(PollUntil(
        [&] {
          return Screenshot(name + "-variable")
                     .Differences(before, text.x, text.y, textEnd.x - text.x, textEnd.y - text.y) > 200;
        },
        kShortTimeout, 200ms))
        << "the text field did not show the variable";
    Capture("xdotool mousemove " + std::to_string(button.x) + " " + std::to_string(button.y) + " click 1");
    const auto command = host_.WaitFor("fscommand", kShortTimeout);
    ASSERT_TRUE(command) << host_.Output();
    EXPECT_NE(command->find("fscommand \"NextBtn\" \"v" + std::to_string(version) + "\""), std::string::npos)
        << *command;
  }
}

// A file the emulator plays around a fault plays with SetVariable, and the player says what it tolerated.
TEST_F(MovieVersionsTest, FaultyFilesPlayWithSetVariable) {
  const std::vector<uint8_t> fws = [] {
    SwfMovie movie(kStageWidth, kStageHeight, 24, 8);
    movie.SetBackground({0xF0, 0xF0, 0xF0});
    movie.AddText(
        {.box = kTextBox, .variable = "delphivartext", .style = {.size = 48, .align = SwfAlign::Center}});
    movie.AddActions(Avm1Code(8).Stop());
    return movie.Write();
  }();
  auto withLength = [](std::vector<uint8_t> b, uint32_t length) {
    for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    return b;
  };
  auto plus = [](std::vector<uint8_t> b, std::vector<uint8_t> more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
  };
  const std::vector<uint8_t> cws = swftest::ToCws(fws);
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"a stray byte after the movie", plus(fws, {0x0A})},
      {"a header longer than the file", withLength(fws, static_cast<uint32_t>(fws.size() + 64))},
      {"no End tag", withLength({fws.begin(), fws.end() - 2}, static_cast<uint32_t>(fws.size() - 2))},
      {"a zlib stream cut short", {cws.begin(), cws.end() - 6}},
  };
  const ScreenPoint text = StageToScreen(kTextBox.x, kTextBox.y);
  const ScreenPoint textEnd = StageToScreen(kTextBox.x + kTextBox.width, kTextBox.y + kTextBox.height);
  int n = 0;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const fs::path movie = InSandbox("faulty" + std::to_string(++n) + ".swf", bytes);
    host_.Send("movie " + movie.string());
    ASSERT_TRUE(host_.WaitFor("event tolerated", kShortTimeout)) << host_.Output();
    const auto bridge = host_.WaitFor("event bridge", kMovieTimeout);
    ASSERT_TRUE(bridge) << host_.Output();
    EXPECT_EQ(bridge->find("none"), std::string::npos) << *bridge;
    const std::string shot = "faulty-" + std::to_string(n);
    const Screenshot before(shot + "-before");
    host_.Send("setvar delphivartext shown " + std::to_string(n));
    EXPECT_TRUE(PollUntil(
        [&] {
          return Screenshot(shot + "-variable")
                     .Differences(before, text.x, text.y, textEnd.x - text.x, textEnd.y - text.y) > 200;
        },
        kShortTimeout, 200ms));
  }
}

// ---- Every value arrives as the text it is

// A movie whose text field shows "delphivartext" and which traces, whenever "reportcase" changes, the case
// and what the field's variable then holds, escaped (trace() itself writes a CR as LF): "CASE [TYPE]ESCAPED".
// Frame 1 (where the bridge is) runs once; frames 2 and 3 check in a loop.
std::vector<uint8_t> ReportingMovie(int version) {
  SwfMovie movie(kStageWidth, kStageHeight, 24, version);
  movie.SetBackground({0xF0, 0xF0, 0xF0});
  movie.AddText(
      {.box = kTextBox, .variable = "delphivartext", .style = {.size = 24, .align = SwfAlign::Center}});
  movie.ShowFrame();
  constexpr std::uint8_t kStringEquals = 0x13, kStringAdd = 0x21, kTypeOf = 0x44;
  Avm1Code trace(version);
  trace.PushString("reported").PushString("reportcase").GetVariable().SetVariable();
  trace.PushString("reportcase").GetVariable().PushString(" [").Raw(kStringAdd);
  trace.PushString("delphivartext").GetVariable().Raw(kTypeOf).Raw(kStringAdd);
  trace.PushString("]").Raw(kStringAdd);
  trace.PushString("delphivartext").GetVariable().PushInt(1).PushString("escape").CallFunction();
  trace.Raw(kStringAdd).Trace();
  Avm1Code check(version);
  check.PushString("reported").GetVariable().PushString("reportcase").GetVariable().Raw(kStringEquals);
  check.If(trace.Bytes().size()).Append(trace);
  movie.AddActions(check);
  movie.ShowFrame();
  movie.AddActions(Avm1Code(check).GotoFrame(1).Play());
  return movie.Write(version >= 6 ? SwfCompression::Zlib : SwfCompression::None);
}

// AVM1's escape(): every byte of the UTF-8 text but letters and digits as %XX.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      out += hex;
    }
  }
  return out;
}

// A value as a line of the host's setvar command: backslash, CR, LF and tab escaped.
std::string HostEscaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// SetVariable sets exactly the text it is given, also those the emulator's ExternalInterface hands an older
// movie as "null" (empty or white space only), and the field shows nothing for an empty one.
TEST_F(MovieVersionsTest, EveryValueArrivesAsTheTextItIs) {
  std::string longText;
  while (longText.size() < 4000) longText += "Никотин это ЯД, 0123456789 ";
  // Empty or white space only: what the emulator hands a movie before SWF 9 as "null".
  std::vector<std::string> values = {"", " ", "\r", "\r\n", "\t", "\u00A0", "\u3000"};
  // Words and numbers a conversion between the languages could make something else of.
  values.insert(values.end(),
                {"null", "undefined", "0", "-0", "false", "true", "NaN", "1.50", "1e3", "[object Object]"});
  // Quotes, backslashes, markup, escapes, the page's mark, white space around text.
  values.insert(values.end(), {"\"", "'", "\\", "\\\"", "a\"b\\c'd", "<b>&amp;</b>", "%20+", "=", "==x",
                               "  x  ", "null\r"});
  // Cyrillic, short and long.
  values.insert(values.end(), {"Текущая версия - 2.7", longText});

  const ScreenPoint text = StageToScreen(kTextBox.x, kTextBox.y);
  const ScreenPoint textEnd = StageToScreen(kTextBox.x + kTextBox.width, kTextBox.y + kTextBox.height);
  for (int version : {5, 6, 8, 10}) {
    SCOPED_TRACE("SWF " + std::to_string(version));
    const fs::path movie = InSandbox("report-v" + std::to_string(version) + ".swf", ReportingMovie(version));
    host_.Send("movie " + movie.string());
    const auto bridge = host_.WaitFor("event bridge", kMovieTimeout);
    ASSERT_TRUE(bridge) << host_.Output();
    ASSERT_EQ(bridge->find("none"), std::string::npos) << *bridge;
    const std::string quotedId = Body(*bridge).substr(std::string("event bridge ").size());
    const std::string id = quotedId.substr(1, quotedId.size() - 2);
    ASSERT_TRUE(PollUntil([&] { return host_.Saw("event shown " + quotedId); }, kMovieTimeout))
        << host_.Output();

    // The field shows a text, and nothing once the variable is set empty.
    const std::string shot = "values-v" + std::to_string(version);
    const Screenshot empty(shot + "-empty");
    ASSERT_TRUE(empty.ok());
    auto inkInField = [&](const std::string& name) {
      return Screenshot(name).Differences(empty, text.x, text.y, textEnd.x - text.x, textEnd.y - text.y);
    };
    host_.Send("setvar delphivartext KELO");
    EXPECT_TRUE(PollUntil([&] { return inkInField(shot + "-text") > 200; }, kShortTimeout, 200ms));
    host_.Send("setvar delphivartext ");
    EXPECT_TRUE(PollUntil([&] { return inkInField(shot + "-emptied") == 0; }, kShortTimeout, 200ms))
        << "the emptied field shows something";

    for (size_t n = 0; n < values.size(); ++n) {
      const std::string& value = values[n];
      SCOPED_TRACE(value.size() > 40 ? std::string("the long text") : "value " + Escaped(value));
      // The case follows the value through the same bridge: the movie reports the value once both are set.
      const std::string tag = "case" + std::to_string(version) + "-" + std::to_string(n);
      host_.Send("setvar delphivartext " + HostEscaped(value));
      host_.Send("setvar reportcase " + tag);
      const std::string prefix = "trace " + id + " \"" + tag + " ";
      std::string reported;
      PollUntil(
          [&] {
            host_.Send("trace-log");
            for (const std::string& line : host_.LinesUntil("trace-log ", kShortTimeout)) {
              const std::string body = Body(line);
              if (body.rfind(prefix, 0) == 0) reported = body;
            }
            return !reported.empty();
          },
          kShortTimeout, 100ms);
      EXPECT_EQ(reported, prefix + "[string]" + Escaped(value) + "\"");
    }
  }
}

// ---- The bridge changes nothing else

using swftest::Bytes;
using swftest::MakeTag;
using swftest::Tag;

constexpr std::uint16_t kEnd = 0, kShowFrame = 1, kSetBackgroundColor = 9, kDoAction = 12, kProtect = 24,
                        kPlaceObject2 = 26, kDefineSprite = 39, kDoInitAction = 59, kEnableDebugger2 = 64,
                        kScriptLimits = 65, kFileAttributes = 69, kMetadata = 77;

// AVM1 code for the test movies, on top of the writer's actions.
class Script {
 public:
  explicit Script(int version) : code_(version) {}
  // trace(label + <what push() leaves on the stack>)
  template <typename Push>
  Script& Trace(std::string_view label, Push push) {
    code_.PushString(label);
    push(code_);
    code_.Raw(0x21);  // StringAdd
    code_.Trace();
    return *this;
  }
  Script& Trace(std::string_view text) {
    code_.PushString(text).Trace();
    return *this;
  }
  Avm1Code& code() { return code_; }
  Bytes Actions() const {
    Bytes b = code_.Bytes();
    b.push_back(0);
    return b;
  }

 private:
  Avm1Code code_;
};

Bytes U16(unsigned v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Sprite(std::uint16_t id, std::uint16_t frames, const std::vector<Tag>& tags) {
  Bytes body = Concat({U16(id), U16(frames)});
  for (const Tag& t : tags) {
    Bytes one = swftest::BuildFws(8, {t});
    body.insert(body.end(), one.begin() + 21, one.end());  // the tag without BuildFws's movie header
  }
  return body;
}

// A movie that traces what a movie's own code sees, with what the bridge must leave alone: the tags that
// describe the file (Metadata, ScriptLimits, EnableDebugger2, Protect), an #initclip block, _global, a
// preloader's view of the frames, its own ExternalInterface callback, and stop() on frame 1. A clip that
// plays on traces where the main timeline stands two frames later, then "done".
Bytes TracingMovie(int version) {
  auto typeOf = [](std::string_view path) {
    return [path](Avm1Code& c) {
      std::string_view rest = path;
      size_t dot = rest.find('.');
      c.PushString(rest.substr(0, dot)).GetVariable();
      while (dot != std::string_view::npos) {
        rest = rest.substr(dot + 1);
        dot = rest.find('.');
        c.PushString(rest.substr(0, dot)).GetMember();
      }
      c.Raw(0x44);  // TypeOf
    };
  };
  auto value = [](std::string_view object, std::string_view member) {
    return
        [object, member](Avm1Code& c) { c.PushString(object).GetVariable().PushString(member).GetMember(); };
  };

  Script init(version);
  init.code().Set("/:initRan", "yes");
  init.code()
      .PushString("_global")
      .GetVariable()
      .PushString("fromInit")
      .PushString("G")
      .Raw(0x4F);  // SetMember
  init.Trace("init sees flash: ", typeOf("flash"));

  Script frame1(version);
  frame1.Trace("flash: ", typeOf("flash"))
      .Trace("ExternalInterface: ", typeOf("flash.external.ExternalInterface"))
      .Trace("init ran: ", value("_root", "initRan"))
      .Trace("global: ", value("_global", "fromInit"))
      .Trace("frames loaded: ", value("_root", "_framesloaded"))
      .Trace("total frames: ", value("_root", "_totalframes"))
      .Trace("all loaded: ", [](Avm1Code& c) {
        c.PushInt(0).PushString("_root").GetVariable().PushString("getBytesLoaded").CallMethod();
        c.PushInt(0).PushString("_root").GetVariable().PushString("getBytesTotal").CallMethod();
        c.Raw(0x49);  // Equals2
      });
  // Its own callback: ExternalInterface.addCallback("mine", null, function () {})
  frame1.Trace("own callback: ", [](Avm1Code& c) {
    c.Raw(0x9B, {0, 0, 0, 0, 0});  // an empty anonymous function
    c.PushNull().PushString("mine").PushInt(3);
    c.PushString("flash")
        .GetVariable()
        .PushString("external")
        .GetMember()
        .PushString("ExternalInterface")
        .GetMember();
    c.PushString("addCallback").CallMethod();
  });
  frame1.Trace("variables: ", [](Avm1Code& c) { c.PushString("kelo_bridge_name").GetVariable(); });
  frame1.code().Stop();

  Script later(version);
  later.Trace("root frame: ", value("_root", "_currentframe")).Trace("done");
  later.code().Stop();
  Script frame2(version);
  frame2.Trace("root frame 2 ran");

  std::vector<Tag> tags;
  if (version >= 8) tags.push_back(MakeTag(kFileAttributes, {0x10, 0, 0, 0}));  // has metadata
  const std::string rdf = "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>";
  Bytes metadata(rdf.begin(), rdf.end());
  metadata.push_back(0);
  tags.push_back(MakeTag(kMetadata, metadata));
  tags.push_back(MakeTag(kSetBackgroundColor, {0xE0, 0xE0, 0xE0}));
  tags.push_back(MakeTag(kScriptLimits, Concat({U16(256), U16(15)})));
  tags.push_back(MakeTag(kEnableDebugger2, {0, 0, '$', '1', '$', 'x', 0}));
  tags.push_back(MakeTag(kProtect));
  tags.push_back(MakeTag(kDefineSprite, Sprite(1, 1, {MakeTag(kShowFrame), MakeTag(kEnd)})));
  tags.push_back(MakeTag(kDoInitAction, Concat({U16(1), init.Actions()})));
  tags.push_back(MakeTag(
      kDefineSprite, Sprite(2, 3,
                            {MakeTag(kShowFrame), MakeTag(kShowFrame), MakeTag(kDoAction, later.Actions()),
                             MakeTag(kShowFrame), MakeTag(kEnd)})));
  tags.push_back(MakeTag(kPlaceObject2, Concat({{0x02}, U16(1), U16(2)})));
  tags.push_back(MakeTag(kDoAction, frame1.Actions()));
  tags.push_back(MakeTag(kShowFrame));
  tags.push_back(MakeTag(kDoAction, frame2.Actions()));
  tags.push_back(MakeTag(kShowFrame));
  tags.push_back(MakeTag(kEnd));
  return swftest::BuildFws(version, tags, 2);
}

TEST_F(MovieVersionsTest, TheBridgeChangesNothingAMovieTraces) {
  struct Case {
    int version;
    const char* flash;  // what the movie's own code finds as "flash"
  };
  std::vector<Case> cases;
  for (int version = 4; version <= 7; ++version) cases.push_back({version, "undefined"});
  for (int version : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 32, 41}) cases.push_back({version, "object"});
  for (const auto& c : cases) {
    SCOPED_TRACE("SWF " + std::to_string(c.version));
    const Bytes bytes = TracingMovie(c.version);
    const fs::path movie = InSandbox("trace-v" + std::to_string(c.version) + ".swf", bytes);
    const auto rewritten = RewriteSwf(bytes);
    ASSERT_TRUE(rewritten.ok()) << rewritten.status().message();
    EXPECT_EQ(rewritten->outcome, c.version >= 5 ? SwfRewriteOutcome::Patched : SwfRewriteOutcome::Unchanged);

    const std::string original = Play(movie, false);
    ASSERT_FALSE(original.empty()) << host_.Output();
    const std::vector<std::string> expected = TraceOf(original);
    const std::string patched = Play(movie, true);
    ASSERT_FALSE(patched.empty()) << host_.Output();
    const std::vector<std::string> traced = TraceOf(patched);
    EXPECT_EQ(traced, expected);

    // The movie ran as written: its init block, stop() on frame 1, its own view of "flash".
    const std::string flashLine = std::string("\"flash: ") + c.flash + "\"";
    if (c.version >= 5) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), flashLine), expected.end())
          << testing::PrintToString(expected);
      EXPECT_NE(std::find(expected.begin(), expected.end(), "\"init ran: yes\""), expected.end());
      EXPECT_NE(std::find(expected.begin(), expected.end(), "\"root frame: 1\""), expected.end());
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), "\"done\""), expected.end());
  }
}

}  // namespace
}  // namespace kelo
