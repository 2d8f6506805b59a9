// The compact form of a kelo-sim trace, for long runs a reviewer reads: the runs of per-second writes of
// the timed phases fold into one line each.
//   setvar "delphivartext" ×N phrases   N writes in a row, each of them one of the motivation phrases
//   countdown A..B                      pause countdown texts in a row, the seconds left going from A down
//                                       to B by one; " minutes=M" is added when their minute figure is not
//                                       the one of a pause of A + 1 seconds (and the run does not go
//                                       on from the one before, as after a "step" line)
// Every other line passes unchanged, and ends a run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kelo::sim {

class TraceCompactor {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit TraceCompactor(Sink out) : out_(std::move(out)) {}

  void Add(const std::string& line);
  // Writes the run in progress; call at the end of the trace.
  void Flush();

 private:
  enum class Run { None, Phrases, Countdown };
  Sink out_;
  Run run_ = Run::None;
  int count_ = 0;  // phrases in the run
  int first_ = 0;  // countdown: the seconds left of the first line, of the last, and its minute figure
  int last_ = 0;
  int minutes_ = 0;
  std::optional<std::pair<int, int>> previous_;  // the minute figure and last count of the run before
};

}  // namespace kelo::sim
