// kelo-sim trace lines: how texts are quoted and read back, and the compact form (which runs fold, into
// what, and what stays as it is).
#include "tools/kelo-sim/Compact.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "backends/headless/HeadlessPlatform.h"
#include "course/TimedPhases.h"
#include "tools/kelo-sim/Harness.h"

namespace kelo::sim {
namespace {

// The trace line that sets delphivartext to the i-th motivation phrase, quoted as the trace quotes
// it.
std::string Phrase(int i) {
  return "setvar \"delphivartext\" " + QuoteForTrace(MotivationPhrases[static_cast<size_t>(i)]);
}
// The line of the pause of `length` seconds after `elapsed` of them.
std::string Countdown(int length, int elapsed) {
  return "setvar \"delphivartext\" " + QuoteForTrace(PauseCountdownText(length, elapsed));
}

// Feeds the lines through a TraceCompactor and collects what it emits. Flush is needed because a
// run still open at the end, as in the 30 s case below, reaches the output only then.
std::vector<std::string> Compact(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  TraceCompactor c([&](const std::string& line) { out.push_back(line); });
  for (const std::string& line : lines) c.Add(line);
  c.Flush();
  return out;
}

// A script quotes texts as the trace does: what QuoteForTrace writes, ReadQuoted reads back as it was.
TEST(TraceQuoting, ReadsBackWhatItWrites) {
  const std::u16string texts[] = {
      u"",
      u"plain",
      u"\"quoted\" back\\slash",
      u"\rНикотин это ЯД\n\tконец",
      std::u16string(u"nul \0 bell \a del \x7F", 18),
      u"lone \xD800 surrogate \xDFFF",
      u"pair \U0001F600",
  };
  for (const std::u16string& text : texts) {
    const std::string quoted = QuoteForTrace(text);
    SCOPED_TRACE(quoted);
    // Each byte of the quoted form is a space, printable ASCII or part of a UTF-8 sequence, so no
    // control character appears raw.
    for (char c : quoted) EXPECT_TRUE(c == ' ' || (c & 0x80) || std::isgraph(static_cast<unsigned char>(c)));
    std::size_t pos = 0;
    // The trailing text checks that reading stops at the closing quote and leaves pos just past
    // it.
    EXPECT_EQ(ReadQuoted(quoted + " next", pos), text);
    EXPECT_EQ(pos, quoted.size());
  }
  EXPECT_EQ(QuoteForTrace(u"a\"b\\c\rd\ne\tf\x01"), R"("a\"b\\c\rd\ne\tf\u0001")");
  for (const char* bad : {R"("\x")", R"("\u12")", R"("\u12G4")", R"("open)"}) {
    std::size_t pos = 0;
    EXPECT_FALSE(ReadQuoted(bad, pos)) << bad;
  }
}

TEST(TraceCompactor, FoldsRunsOfPhrasesAndCountdownsOnly) {
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const std::string other_text = "setvar \"delphivartext\" \"not a phrase\"";
  const std::string almost = "setvar \"delphivartext\" \"\\r4 минут(ы) пауза. Осталось 239 сек.\"";
  // Countdowns fold into a run of remaining seconds: a 240 s pause at elapsed 1 and 2 shows
  // 239..238, and the jump to 0 starts a new run. The minute figure appears for 0..0 and for the
  // 300 s pause's 239..238, but not for the 240 s pause's 239..238 or for a 30 s pause. A step
  // line or a phrase ends a run.
  const std::vector<Case> cases = {
      {"phrases, first and last of the table",
       {Phrase(0), Phrase(34), Phrase(7), "timer TextTimer off"},
       {"setvar \"delphivartext\" ×3 phrases", "timer TextTimer off"}},
      {"another text ends the run and stays",
       {Phrase(1), other_text, Phrase(2)},
       {"setvar \"delphivartext\" ×1 phrases", other_text, "setvar \"delphivartext\" ×1 phrases"}},
      {"a whole pause",
       {Countdown(240, 1), Countdown(240, 2), Countdown(240, 240)},
       {"countdown 239..238", "countdown 0..0 minutes=4"}},
      {"30 s pauses count from 29, minute figure 0",
       {Countdown(30, 1), Countdown(30, 2), Countdown(30, 3)},
       {"countdown 29..27"}},
      {"a minute figure that does not fit the count is shown",
       {Countdown(300, 61), Countdown(300, 62)},
       {"countdown 239..238 minutes=5"}},
      {"a count that goes on after a step line",
       {Countdown(120, 1), Countdown(120, 2), "step 30", Countdown(120, 3)},
       {"countdown 119..118", "step 30", "countdown 117..117"}},
      {"phrases right after a countdown",
       {Countdown(240, 239), Countdown(240, 240), Phrase(5)},
       {"countdown 1..0 minutes=4", "setvar \"delphivartext\" ×1 phrases"}},
      {"a text that only looks like a countdown", {almost}, {almost}},
      {"other variables and lines pass",
       {"setvar \"versiontext\" \"x\"", "step 1"},
       {"setvar \"versiontext\" \"x\"", "step 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compact(c.in), c.out);
  }
}

}  // namespace
}  // namespace kelo::sim
