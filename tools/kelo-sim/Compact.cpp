/*
 * Folds runs of trace lines into one summary line each. Add sorts each line into a
 * motivation-phrase write, a pause countdown write or any other line, and either extends the run
 * in progress or flushes it. Flush writes the run's line and remembers its minute figure and last
 * count.
 */
#include "tools/kelo-sim/Compact.h"

#include <set>

#include "backends/headless/HeadlessPlatform.h"
#include "course/TimedPhases.h"

namespace kelo::sim {

namespace {

std::string SetVarLine(UStringView value) {
  return "setvar " + QuoteForTrace(kSceneTextVariable) + " " + QuoteForTrace(value);
}

bool IsPhraseLine(const std::string& line) {
  // Built once on first use: a line counts as a phrase write only if it matches a phrase's exact
  // trace line.
  static const std::set<std::string> kLines = [] {
    std::set<std::string> lines;
    for (const std::u16string_view phrase : MotivationPhrases) lines.insert(SetVarLine(phrase));
    return lines;
  }();
  return kLines.count(line) != 0;
}

// The minute figure and the seconds left of a countdown line; false for any other line.
bool ReadCountdownLine(const std::string& line, int& minutes, int& left) {
  static const std::string kPrefix = "setvar " + QuoteForTrace(kSceneTextVariable) + " \"\\r";
  if (line.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  size_t pos = kPrefix.size();
  const auto number = [&](int& value) {
    const size_t start = pos;
    value = 0;
    // At most six digits, so the value cannot overflow an int.
    while (pos < line.size() && pos - start < 6 && line[pos] >= '0' && line[pos] <= '9') {
      value = value * 10 + (line[pos++] - '0');
    }
    return pos > start;
  };
  if (!number(minutes)) return false;
  // The seconds left are the last number of the text, before " сек.".
  pos = line.find_last_of(' ', line.size() - 1);
  if (pos == std::string::npos) return false;
  const size_t end = pos;
  pos = line.find_last_of(' ', end - 1);
  if (pos == std::string::npos) return false;
  ++pos;
  // The seconds-left token must be all digits and run right up to the last space.
  if (!number(left) || pos != end) return false;
  // Exactly the text the pause writes with these figures.
  return line == SetVarLine(PauseCountdownText(minutes * 60, minutes * 60 - left));
}

}  // namespace

void TraceCompactor::Add(const std::string& line) {
  if (IsPhraseLine(line)) {
    if (run_ != Run::Phrases) Flush();
    run_ = Run::Phrases;
    ++count_;
    return;
  }
  int minutes = 0, left = 0;
  if (ReadCountdownLine(line, minutes, left)) {
    // Only the next second down under the same minute figure extends the run: 120 then 119 extends
    // it, while 120 then 118 starts a new run.
    if (run_ == Run::Countdown && minutes == minutes_ && left == last_ - 1) {
      last_ = left;
      return;
    }
    Flush();
    run_ = Run::Countdown;
    first_ = last_ = left;
    minutes_ = minutes;
    return;
  }
  Flush();
  out_(line);
}

void TraceCompactor::Flush() {
  if (run_ == Run::Phrases) {
    out_("setvar " + QuoteForTrace(kSceneTextVariable) + " ×" + std::to_string(count_) + " phrases");
  } else if (run_ == Run::Countdown) {
    std::string line = "countdown " + std::to_string(first_) + ".." + std::to_string(last_);
    const bool goes_on = previous_ && previous_->first == minutes_ && previous_->second == first_ + 1;
    // Example: first 299 gives (299+1)/60 = 5, so a run whose minute figure is 5 gets no
    // annotation.
    if (!goes_on && minutes_ != (first_ + 1) / 60) line += " minutes=" + std::to_string(minutes_);
    out_(line);
    // Kept so that a later countdown run, after a line that broke this one, can tell that it goes
    // on from here.
    previous_ = std::pair{minutes_, last_};
  }
  run_ = Run::None;
  count_ = 0;
}

}  // namespace kelo::sim
