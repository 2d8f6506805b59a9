// Whether the player page and its movie are alive, for both hosts: the page must come up in time after each
// load of it, answer (its heartbeat, or any message) while it runs, and show each movie's first frame
// within a bound of the time it was on screen; a web process that ends is started again, unless it keeps
// ending. The host feeds in what happens, with the time of a monotonic clock in milliseconds, and acts on
// the verdicts: plain logic, so tests run it on a virtual clock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelo {

struct PageWatchLimits {
  // From a load of the page to its "ready". A machine so loaded that the page takes longer would not
  // play the scenes either.
  int64_t start_ms = 20000;
  // The longest silence of a page on screen. A page that said it was hidden, or whose window the host
  // does not show (minimised), may have its timers slowed by the engine: it is not bound, and its bound
  // starts anew when it is on screen again.
  int64_t silence_ms = 15000;
  // On-screen time from the page's load of a movie to its first frame, counted from the first load with
  // no frame since the last one shown: movies that replace each other before their first frame do not
  // start it anew.
  int64_t first_frame_ms = 30000;
  // Loads of movies in a row that showed no frame (counted while on screen), before the player is given up
  // as with no first frame.
  size_t max_unshown_loads = 20;
  // A web process that ends more often than max_restarts times within crash_window_ms is not started
  // again.
  size_t max_restarts = 3;
  int64_t crash_window_ms = 60000;
  // The page's heartbeat (protocol.js), and how often the host should call Check.
  int64_t beat_ms = 1000;
};

enum class PageVerdict {
  Fine,
  Restart,       // the web process ended: load the page again
  NotStarted,    // the page did not come up in time
  KeepsEnding,   // the web process keeps ending
  NotAnswering,  // the page stopped answering
  NoFirstFrame,  // the movie showed no frame in time
};

// For the log.
std::string_view PageVerdictReason(PageVerdict verdict);
// The sentence for the user, in the program's language; empty for Fine and Restart.
std::u16string_view PageVerdictProblem(PageVerdict verdict);

class PageWatch {
 public:
  explicit PageWatch(PageWatchLimits limits = {}) : limits_(limits) {}

  const PageWatchLimits& limits() const { return limits_; }

  // The host loads the page (at start, and after its process ended).
  void PageLoading(int64_t now);
  // The page has come up.
  void PageReady(int64_t now);
  // Any message of the page; a heartbeat says whether the page is on screen.
  void Heard(int64_t now);
  void Alive(int64_t now, bool visible);
  // Whether the host shows the page's window now (not minimised, not unmapped); called before each Check.
  void HostShows(int64_t now, bool shown);
  // The host has asked the page to load a movie; its first frame is due.
  void MovieLoading(int64_t now);
  // The movie's first frame was shown (or something else the user can read, a notice).
  void MovieShown();
  // The movie is gone (blanked, replaced): no frame is due until the next load, but the time waited and
  // the loads without a frame are kept.
  void MovieGone() { frame_due_ = false; }
  // The web process ended: Restart or KeepsEnding.
  PageVerdict ProcessEnded(int64_t now);
  // Fine, or why the player has to be given up now.
  PageVerdict Check(int64_t now);

 private:
  PageWatchLimits limits_;
  bool loading_page_ = false;
  int64_t page_loading_since_ = 0;
  bool ready_ = false;
  int64_t last_heard_ = 0;
  bool visible_ = true;
  bool host_shows_ = true;
  bool frame_due_ = false;
  int64_t frame_waited_ = 0;  // on-screen time since the first load without a frame
  size_t unshown_loads_ = 0;
  int64_t last_beat_ = 0;
  std::vector<int64_t> ends_;  // times of recent ends of the web process
};

}  // namespace kelo
