// A limit on how often something may happen: at most `count` times in any stretch of `window` time units.
// Time is passed in (any monotonic unit), so the limit holds the same under a real and a virtual clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kelo {

class RateLimit {
 public:
  RateLimit(std::size_t count, int64_t window) : count_(count), window_(window) {}

  // Whether one more may happen at `now` (not earlier than any time passed before); counted when it may.
  bool Allow(int64_t now) {
    while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
    if (recent_.size() >= count_) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::size_t count_;
  int64_t window_;
  std::deque<int64_t> recent_;  // the times let through within the last window, oldest first
};

}  // namespace kelo
