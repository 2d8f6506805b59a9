// The numbers of kelo-sim's script lines, read strictly: digits only, no sign, no blanks, within a bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo::sim {

// The longest wait one line may ask for: a hundred years of virtual time, far past any timer of the
// program, and far from the end of the clock's 64-bit range.
inline constexpr int64_t kMaxWaitMs = int64_t{100} * 366 * 24 * 60 * 60 * 1000;

// A number in decimal digits alone, from 0 to `most`, or nothing.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t most);
// Permission bits as octal digits, 0 to 07777, or nothing.
std::optional<unsigned> ParseOctalMode(std::string_view text);

}  // namespace kelo::sim
