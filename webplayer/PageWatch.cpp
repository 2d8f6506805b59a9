#include "webplayer/PageWatch.h"

#include <algorithm>

namespace kelo {

namespace {

struct VerdictText {
  PageVerdict verdict;
  std::string_view reason;
  std::u16string_view problem;
};

// What the program tells the user when the player is given up, so in the program's language.
constexpr VerdictText kVerdicts[] = {
    {PageVerdict::Fine, "fine", u""},
    {PageVerdict::Restart, "the web process ended", u""},
    {PageVerdict::NotStarted, "the page did not load in time", u"Проигрыватель Flash не запустился."},
    {PageVerdict::KeepsEnding, "the web process keeps ending",
     u"Проигрыватель Flash несколько раз подряд завершился с ошибкой."},
    {PageVerdict::NotAnswering, "the page stopped answering", u"Проигрыватель Flash перестал отвечать."},
    {PageVerdict::NoFirstFrame, "the movie showed no frame in time",
     u"Проигрыватель Flash не смог показать сцену."},
};

const VerdictText& TextOf(PageVerdict verdict) {
  for (const VerdictText& t : kVerdicts) {
    if (t.verdict == verdict) return t;
  }
  return kVerdicts[0];
}

}  // namespace

std::string_view PageVerdictReason(PageVerdict verdict) { return TextOf(verdict).reason; }
std::u16string_view PageVerdictProblem(PageVerdict verdict) { return TextOf(verdict).problem; }

void PageWatch::PageLoading(int64_t now) {
  loading_page_ = true;
  page_loading_since_ = now;
  ready_ = false;
}

void PageWatch::PageReady(int64_t now) {
  loading_page_ = false;
  ready_ = true;
  visible_ = true;
  last_heard_ = now;
  last_beat_ = now;
}

void PageWatch::Heard(int64_t now) { last_heard_ = std::max(last_heard_, now); }

void PageWatch::Alive(int64_t now, bool visible) {
  Heard(now);
  // The time since the last beat counts towards the first frame when the page was on screen throughout;
  // a gap longer than two beats (the page held up) counts as two beats.
  if (frame_due_ && visible && visible_) frame_waited_ += std::min(now - last_beat_, 2 * limits_.beat_ms);
  visible_ = visible;
  last_beat_ = now;
}

void PageWatch::HostShows(int64_t now, bool shown) {
  if (shown && !host_shows_) {
    // Back on screen: the page has a whole bound to answer again.
    last_heard_ = std::max(last_heard_, now);
    visible_ = true;
    last_beat_ = std::max(last_beat_, now);
  }
  host_shows_ = shown;
}

void PageWatch::MovieLoading(int64_t now) {
  frame_due_ = true;
  // A page off screen may be held back from painting: its loads are not held against it.
  if (visible_ && host_shows_) ++unshown_loads_;
  last_beat_ = std::max(last_beat_, now);
}

void PageWatch::MovieShown() {
  frame_due_ = false;
  frame_waited_ = 0;
  unshown_loads_ = 0;
}

PageVerdict PageWatch::ProcessEnded(int64_t now) {
  ready_ = false;
  std::erase_if(ends_, [&](int64_t t) { return now - t > limits_.crash_window_ms; });
  ends_.push_back(now);
  return ends_.size() > limits_.max_restarts ? PageVerdict::KeepsEnding : PageVerdict::Restart;
}

PageVerdict PageWatch::Check(int64_t now) {
  if (loading_page_)
    return now - page_loading_since_ > limits_.start_ms ? PageVerdict::NotStarted : PageVerdict::Fine;
  if (!ready_) return PageVerdict::Fine;
  if (!host_shows_) return PageVerdict::Fine;
  if (visible_ && now - last_heard_ > limits_.silence_ms) return PageVerdict::NotAnswering;
  if (frame_due_ && (frame_waited_ > limits_.first_frame_ms || unshown_loads_ > limits_.max_unshown_loads))
    return PageVerdict::NoFirstFrame;
  return PageVerdict::Fine;
}

}  // namespace kelo
