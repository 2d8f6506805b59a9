// The course texts, the phrase draw, and the step machine at the edges of the step's range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "course/StepMachine.h"
#include "course/TimedPhases.h"

namespace kelo {
namespace {

constexpr double kSecond = 1.0 / 86400;

TEST(RestMessage, ShowsTheRemainderWithinADayWithSecondsTruncated) {
  const std::pair<double, UString> cases[] = {
      {1.5 * kSecond, u"0ч. 0м. 1сек."},
      {(16 * 3600 + 59 * 60 + 59.999) * kSecond, u"16ч. 59м. 59сек."},
      {30 * 3600 * kSecond, u"6ч. 0м. 0сек."},  // only the part within a day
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

// Records what the rows ask for.
class RecordingCourseHost : public CourseHost {
 public:
  void LoadScene(UStringView package) override { loads.push_back(ToUtf8(package)); }
  void SetTimerInterval(CourseTimer, unsigned) override {}
  void EnableTimer(CourseTimer) override {}
  void CloseProgram() override { closed = true; }
  void ShowInformation(const UString&) override {}
  DateTime Now() override { return 0; }

  std::vector<std::string> loads;
  bool closed = false;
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
    RecordingCourseHost host;
    (c.prev ? PrevBtn : NextBtn)(state, host);
    EXPECT_EQ(state.CourseStep, c.after);
    EXPECT_EQ(host.loads, c.loads);
    EXPECT_FALSE(host.closed);
  }
}

}  // namespace
}  // namespace kelo
