// libFuzzer target: the reading and parsing of a progress file's bytes under a few regional settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "course/Progress.h"
#include "framework/posix/Regional.h"

namespace {

// The settings are built once; those this machine lacks are left out.
const std::vector<std::unique_ptr<kelo::PosixRegionalSettings>>& Settings() {
  static const auto settings = [] {
    std::vector<std::unique_ptr<kelo::PosixRegionalSettings>> s;
    for (const char* name : {"C", "ru_RU.UTF-8", "en_US.UTF-8"}) {
      if (kelo::PosixRegionalSettings::IsAvailable(name)) {
        s.push_back(std::make_unique<kelo::PosixRegionalSettings>(name));
      }
    }
    return s;
  }();
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kelo::ProgressDateContext context{*kelo::EncodeDateTime({2025, 1, 7, 10, 17, 0, 0}),
                                          kelo::EncodeDateTime({2025, 1, 6, 9, 17, 0, 400})};
  for (const auto& regional : Settings()) {
    const kelo::ProgressContent content = kelo::ParseProgress(bytes, *regional);
    // A line that reads at all also reads when the file's time chooses among its readings.
    const kelo::ProgressContent by_time = kelo::ParseProgress(bytes, *regional, context);
    if (by_time.LastRunEnd.has_value() != content.LastRunEnd.has_value()) __builtin_trap();
    // What is read must be writable and read back the same (within the years a two-digit year can name,
    // as the C locale writes them).
    const bool two_digit_safe = content.LastRunEnd &&
                                kelo::DecodeDateTime(*content.LastRunEnd).year >= 1969 &&
                                kelo::DecodeDateTime(*content.LastRunEnd).year <= 2068;
    if (content.CourseStep && two_digit_safe) {
      const std::string written = kelo::FormatProgress(*content.CourseStep, *content.LastRunEnd, *regional);
      const kelo::ProgressContent again = kelo::ParseProgress(written, *regional);
      if (again.CourseStep != content.CourseStep || !again.LastRunEnd ||
          kelo::ToMilliseconds(*again.LastRunEnd) / 1000 !=
              kelo::ToMilliseconds(*content.LastRunEnd) / 1000) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
