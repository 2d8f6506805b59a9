// The course texts, the phrase draw, and the step machine at the edges of the step's range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "backends/headless/HeadlessPlatform.h"
#include "course/Progress.h"
#include "course/StepMachine.h"
#include "course/TimedPhases.h"
#include "framework/posix/Regional.h"
#include "resources/FormLayout.h"

namespace kelo {
namespace {

constexpr double kSecond = 1.0 / 86400;

TEST(RestMessage, ShowsTheRemainderWithinADayWithSecondsTruncated) {
  const std::pair<double, UString> cases[] = {
      {1.5 * kSecond, u"0ч. 0м. 1сек."},
      {(16 * 3600 + 59 * 60 + 59.999) * kSecond, u"16ч. 59м. 59сек."},
      {30 * 3600 * kSecond, u"30ч. 0м. 0сек."},  // whole hours, also beyond a day
      {(17 * 24 * 3600 + 5) * kSecond, u"408ч. 0м. 5сек."},
      {-(2 * 3600 + 5) * kSecond, u"2ч. 0м. 5сек."},
  };
  for (const auto& [remaining, tail] : cases) {
    EXPECT_EQ(RestMessage(remaining), u"С окончания прошлой процедуры не прошло 17 часов! Осталось: " + tail);
  }
}

TEST(PauseCountdown, CarriesTheMinutesAndTheSecondsLeft) {
  EXPECT_EQ(PauseCountdownText(240, 1),
            u"\r4 минут(ы) пауза между минипроцедурами. Расслабьтесь. До начала следующей минипроцедуры "
            u"осталось 239 сек.");
  EXPECT_EQ(PauseCountdownText(30, 30),
            u"\r0 минут(ы) пауза между минипроцедурами. Расслабьтесь. До начала следующей минипроцедуры "
            u"осталось 0 сек.");
}

TEST(PhraseDraw, EveryPhraseComesAboutEquallyOften) {
  // Seeds as the phrase timer takes them: the low 32 bits of a 10 MHz counter read once a second.
  constexpr int kTicks = 35 * 2000;
  std::array<int, 35> counts{};
  uint64_t counter = 123456789;
  for (int i = 0; i < kTicks; ++i) {
    counter += 10'000'000 + static_cast<uint64_t>(i % 7);
    const uint32_t index = PickPhraseIndex(static_cast<uint32_t>(counter));
    ASSERT_LT(index, 35u);
    ++counts[index];
  }
  // Chi-square with 34 degrees of freedom; a fair draw exceeds 90 with a probability below 1e-6.
  const double expected = kTicks / 35.0;
  double chi2 = 0;
  for (int c : counts) chi2 += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi2, 90.0);
  EXPECT_GT(counts.front(), 0);
  EXPECT_GT(counts.back(), 0);
}

TEST(PhraseDraw, OneSeedGivesOnePhrase) { EXPECT_EQ(PickPhraseIndex(42), PickPhraseIndex(42)); }

// The ports of the rows on the headless backend, with the scenes recorded.
class CourseRig : public SceneStage {
 public:
  CourseRig() { platform.SetClock(ToMilliseconds(*EncodeDateTime({2026, 3, 1, 12, 0, 0, 0}))); }
  void LoadScene(UStringView package) override { loads.push_back(ToUtf8(package)); }
  bool closed() const { return platform.terminated(); }
  DateTime Now() { return platform.Now(); }

  std::vector<std::string> trace;
  std::vector<std::string> loads;
  PosixRegionalSettings regional{"C"};
  HeadlessPlatform platform{regional, [this](const std::string& line) { trace.push_back(line); }};
  TApplication app{platform};
  TForm window{app, kMainFormLayout};
  TTimer text{app, "TextTimer", [] {}};
  TTimer wait{app, "WaitTimer", [] {}};
  TTimer pause{app, "PauseTimer", [] {}};
  CoursePorts ports{platform, app, *this, {text, wait, pause}, window};
};

// A progress file may be edited by hand to hold any 32-bit step: the step wraps round as a 32-bit
// register does (UBSan reports the overflow otherwise), and a step with no row does nothing.
TEST(StepMachine, StepsAtTheEdgesOfTheRangeWrapRoundAndRunNoRow) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t step;
    bool prev;  // PrevBtn, else NextBtn
    int32_t after;
    std::vector<std::string> loads;
  };
  const std::vector<Case> cases = {
      {kMin, true, kMax - 1, {}}, {kMin + 1, true, kMax, {}}, {kMax, true, kMax - 2, {}},
      {kMax, false, kMax, {}},    {kMin, false, kMin, {}},    {0, true, -2, {}},
      {-1, false, -1, {}},        {55, false, 55, {}},        {57, true, 55, {}},
      {3, true, 2, {"base2.db"}}, {2, true, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + (c.prev ? " PrevBtn" : " NextBtn"));
    CourseState state;
    state.CourseStep = c.step;
    CourseRig rig;
    (c.prev ? PrevBtn : NextBtn)(state, rig.ports);
    EXPECT_EQ(state.CourseStep, c.after);
    EXPECT_EQ(rig.loads, c.loads);
    EXPECT_FALSE(rig.closed());
  }
}

// A last close later than the clock (a clock that was fast at the save, or is slow now) never locks the
// course: beyond the slack the rest counts from now, so the user waits 17 hours at most, and the message
// says so truly. Within the slack the saved time is taken as it is.
TEST(RestGate, ALastCloseAheadOfTheClockCountsFromNow) {
  constexpr double kHour = 1.0 / 24;
  constexpr double kMs = 1.0 / 86400000;
  struct Case {
    const char* what;
    double last_minus_now;  // days
    bool passes;
    std::u16string_view remaining;  // the message's figures when it does not pass
    bool counted_from_now;
  };
  const Case cases[] = {
      {"a year ahead", 365, false, u"17ч. 0м. 0сек.", true},
      {"ten years ahead", 3653, false, u"17ч. 0м. 0сек.", true},
      {"13 hours ahead", 13 * kHour, false, u"17ч. 0м. 0сек.", true},
      {"at the slack", 1 * kHour, false, u"18ч. 0м. 0сек.", false},
      {"a millisecond beyond the slack", 1 * kHour + kMs, false, u"17ч. 0м. 0сек.", true},
      {"half an hour ahead", 0.5 * kHour, false, u"17ч. 30м. 0сек.", false},
      {"16 hours ago", -16 * kHour, false, u"1ч. 0м. 0сек.", false},
      {"17 hours ago", -17 * kHour, true, u"", false},
      {"a year ago", -365, true, u"", false},
      {"ten years ago", -3653, true, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CourseRig rig;
    CourseState state;
    const DateTime now = rig.Now();
    state.LastRunEnd = FromMilliseconds(ToMilliseconds(now) + std::llround(c.last_minus_now * 86400000));
    const DateTime saved = state.LastRunEnd;
    EXPECT_EQ(RestGateCheck(state, rig.ports), c.passes);
    EXPECT_EQ(state.SkipProgressSave, !c.passes);
    EXPECT_EQ(ToMilliseconds(state.LastRunEnd), ToMilliseconds(c.counted_from_now ? now : saved));
    if (c.passes) {
      EXPECT_TRUE(rig.trace.empty());
    } else {
      ASSERT_EQ(rig.trace.size(), 1u);
      EXPECT_EQ(rig.trace[0], std::string("dialog info \"Information\" \"") +
                                  "С окончания прошлой процедуры не прошло 17 часов! Осталось: " +
                                  ToUtf8(c.remaining) + "\"");
    }
  }
}

// Once counted from now, the rest ends 17 hours later, whatever the saved time said.
TEST(RestGate, ACorrectedClockWaitsSeventeenHoursAtMost) {
  CourseRig rig;
  CourseState state;
  state.LastRunEnd = FromMilliseconds(ToMilliseconds(rig.Now()) + 365LL * 86400000);
  EXPECT_FALSE(RestGateCheck(state, rig.ports));
  rig.platform.Advance(17LL * 3600000 - 1);
  EXPECT_FALSE(RestGateCheck(state, rig.ports));
  EXPECT_EQ(rig.trace.back(),
            "dialog info \"Information\" \"С окончания прошлой процедуры не прошло 17 часов! Осталось: "
            "0ч. 0м. 0сек.\"");
  rig.platform.Advance(1);
  EXPECT_TRUE(RestGateCheck(state, rig.ports));
}

}  // namespace
}  // namespace kelo
