/*
 * Reads the numbers of script lines strictly. ParseDigits rejects empty text and any non-digit
 * before std::from_chars runs, then rejects overflow, trailing text and values above the bound.
 */
#include "tools/kelo-sim/ScriptNumbers.h"

#include <charconv>

namespace kelo::sim {

namespace {

template <typename T>
std::optional<T> ParseDigits(std::string_view text, int base, T most) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    // A leading '-', which from_chars would take for int64_t, fails here; in base 8 the bound is
    // '8', so "8" fails too.
    if (c < '0' || c >= static_cast<char>('0' + base)) return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t most) {
  return ParseDigits<int64_t>(text, 10, most);
}

std::optional<unsigned> ParseOctalMode(std::string_view text) {
  return ParseDigits<unsigned>(text, 8, 07777);
}

}  // namespace kelo::sim
