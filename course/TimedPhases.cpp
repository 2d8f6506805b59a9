#include "course/TimedPhases.h"

#include <string>

namespace kelo {

namespace {
// SplitMix64: a small generator whose whole state is the seed, so one seed gives one draw everywhere.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};
}  // namespace

uint32_t PickPhraseIndex(uint32_t seed) {
  constexpr uint32_t n = MotivationPhrases.size();
  SplitMix64 rng(seed);
  // Rejection keeps the draw uniform: accept only values below the largest multiple of n.
  constexpr uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  for (;;) {
    const auto v = static_cast<uint32_t>(rng.Next() >> 32);
    if (v < limit) return v % n;
  }
}

UString PauseCountdownText(int32_t length, int32_t elapsed) {
  // Appended rather than u"\r" + temporary: GCC 12 at -O3 reports a false -Wrestrict inside that
  // operator+, a known false positive.
  return UString(u"\r")
      .append(FromUtf8(std::to_string(length / 60)))
      .append(
          u" минут(ы) пауза между минипроцедурами. Расслабьтесь. До начала следующей минипроцедуры осталось ")
      .append(FromUtf8(std::to_string(length - elapsed)))
      .append(u" сек.");
}

}  // namespace kelo
