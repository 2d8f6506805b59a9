// libFuzzer target: kelo-sim's script numbers, on any bytes. A number is taken only when the text is its
// digits alone, within its bound, and then it prints back to the same text (leading zeros aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/kelo-sim/ScriptNumbers.h"

namespace {

std::string WithoutLeadingZeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

std::string Octal(unsigned value) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + value % 8));
    value /= 8;
  } while (value != 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  if (const auto ms = kelo::sim::ParseDecimal(text, kelo::sim::kMaxWaitMs)) {
    if (!digits || *ms < 0 || *ms > kelo::sim::kMaxWaitMs) std::abort();
    if (std::to_string(*ms) != WithoutLeadingZeros(text)) std::abort();
  }
  const bool octal = !text.empty() && text.find_first_not_of("01234567") == std::string_view::npos;
  if (const auto mode = kelo::sim::ParseOctalMode(text)) {
    if (!octal || *mode > 07777) std::abort();
    if (Octal(*mode) != WithoutLeadingZeros(text)) std::abort();
  } else if (octal && WithoutLeadingZeros(text).size() <= 4) {
    std::abort();  // four octal digits always fit
  }
  return 0;
}
