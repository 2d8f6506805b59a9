// The course texts and the phrase draw.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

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

}  // namespace
}  // namespace kelo
