/*
 * A headless platform driven step by step by its owner: windows, timers, dialogs, the player and
 * URL opening are replaced by objects that write one trace line per event. Time is a virtual
 * millisecond clock. Timers are slots in a map keyed by id, and `Advance` and `ProcessMessages`
 * run their ticks in order of due time, then of start order. Dialogs answer from preset flags.
 * Paths inside the data folder are written as `$DATA/`, so traces do not depend on where that
 * folder is. The nested `Timer`, `Window` and `Player` objects register themselves in the platform
 * and reach back into its fields.
 */
#include "backends/headless/HeadlessPlatform.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <system_error>

#include "framework/Layout.h"
#include "framework/SystemPath.h"
#include "swf/Reader.h"

namespace kelo {

std::string QuoteForTrace(UStringView text) {
  UString escaped;
  for (char16_t c : text) {
    const auto escape = std::find_if(kTraceEscapes.begin(), kTraceEscapes.end(),
                                     [c](const TraceEscape& e) { return e.character == c; });
    if (escape != kTraceEscapes.end()) {
      escaped += u'\\';
      escaped += static_cast<char16_t>(escape->letter);
    } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      escaped += FromUtf8(buf);
    } else {
      escaped.push_back(c);
    }
  }
  // Appended rather than "\"" + temporary: GCC 12 at -O3 reports a false -Wrestrict inside that
  // operator+, a known false positive.
  return std::string("\"").append(ToUtf8(escaped)).append("\"");
}

namespace {
// Files shorter than three bytes pass a shorter span, and unreadable files count as having no
// signature.
bool HasSwfSignature(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.string().c_str(), "rb");
  if (!f) return false;
  std::uint8_t head[3] = {};
  const size_t got = std::fread(head, 1, 3, f);
  std::fclose(f);
  return swf::CompressionOf(std::span<const std::uint8_t>(head, got)).has_value();
}
}  // namespace

class HeadlessPlatform::Timer : public TimerPort {
 public:
  Timer(HeadlessPlatform& p, int id) : p_(p), id_(id) {}
  // Erasing the slot means a dropped timer never ticks again.
  ~Timer() override { p_.timers_.erase(id_); }
  void Start(unsigned interval_ms) override {
    TimerSlot& t = p_.timers_.at(id_);
    t.running = true;
    t.interval = interval_ms;
    // For example, a start at time 500 with interval 100 is first due at 600. `order` breaks ties
    // between timers due at the same moment.
    t.due = p_.now_ms_ + interval_ms;
    t.order = p_.next_order_++;
    p_.Trace("timer " + t.name + " on " + std::to_string(interval_ms));
  }
  void Stop() override {
    TimerSlot& t = p_.timers_.at(id_);
    // Stopping a timer that is not running writes no trace.
    if (!t.running) return;
    t.running = false;
    p_.Trace("timer " + t.name + " off");
  }

 private:
  HeadlessPlatform& p_;
  int id_;
};

class HeadlessPlatform::Window : public WindowPort {
 public:
  Window(HeadlessPlatform& p, WindowEvents& events) : p_(p) { p_.window_events_ = &events; }
  ~Window() override { p_.window_events_ = nullptr; }
  void ApplyLayout(const FormLayout&) override {}
  void SetStayOnTop(bool on) override { p_.stay_on_top_ = on; }
  void Show() override { p_.window_shown_ = true; }
  void CloseDecided(bool closes) override { p_.Trace(closes ? "close permitted" : "close refused"); }

 private:
  HeadlessPlatform& p_;
};

class HeadlessPlatform::Player : public TShockwaveFlash {
 public:
  explicit Player(HeadlessPlatform& p) : p_(p) { p_.player_ = this; }
  ~Player() override { p_.player_ = nullptr; }
  void SetMovie(const UString& path) override {
    std::string line = "movie " + QuoteForTrace(FromUtf8(p_.FormatPath(path)));
    std::error_code ec;
    const std::filesystem::path file = ToSystemPath(path);
    const bool is_file = std::filesystem::is_regular_file(file, ec);
    // A digest is added only for regular files, and only when a digest function is set.
    if (p_.digest_ && is_file) line += " md5=" + p_.digest_(file);
    p_.Trace(line);
    // A movie file takes the place of the notice on screen.
    if (is_file) p_.notice_on_screen_ = false;
    // A file that is no movie (no SWF signature) cannot play, as in the real player.
    if (is_file && !HasSwfSignature(file)) RaiseMovieRefused();
  }
  void ShowNotice(const PlayerNotice& notice) override {
    p_.notices_.push_back(notice);
    p_.notice_on_screen_ = true;
    // Notices are recorded and count as on screen even when they are not traced.
    if (!p_.trace_notices_) return;
    std::string line = "notice " + QuoteForTrace(FromUtf8(p_.WithDataAlias(notice.heading))) + " " +
                       QuoteForTrace(FromUtf8(p_.WithDataAlias(notice.details)));
    if (notice.loading) line += " loading";
    if (notice.close_button) line += " close-button";
    p_.Trace(line);
  }
  void Gone(const UString& problem) { RaiseGone(problem); }
  void PressClose() { RaiseCloseRequest(); }
  void SetVariable(const UString& name, const UString& value) override {
    p_.Trace("setvar " + QuoteForTrace(name) + " " + QuoteForTrace(value));
  }
  void AlignToClient() override {}
  void Raise(const UString& command, const UString& args) { RaiseFSCommand(command, args); }

 private:
  HeadlessPlatform& p_;
};

HeadlessPlatform::HeadlessPlatform(const RegionalSettings& regional, TraceSink trace)
    : regional_(regional), trace_(std::move(trace)) {}

HeadlessPlatform::~HeadlessPlatform() = default;

std::string HeadlessPlatform::FormatPath(const UString& path) const {
  // The alias is compared as the system's bytes; the result is for display.
  std::string s = PathBytesFromText(path);
  // For example, with the alias `/srv/data/`, the path `/srv/data/a.swf` is shown as
  // `$DATA/a.swf`.
  if (!data_alias_.empty() && s.starts_with(data_alias_)) s = "$DATA/" + s.substr(data_alias_.size());
  return ToUtf8(TextFromPathBytes(s));
}

bool HeadlessPlatform::RunNextDue(int64_t until) {
  TimerSlot* next = nullptr;
  for (auto& [id, t] : timers_) {
    if (!t.running || t.due > until) continue;
    // Picks the earliest due running timer within `until`; on a tie, the one started first.
    if (!next || t.due < next->due || (t.due == next->due && t.order < next->order)) next = &t;
  }
  if (!next) return false;
  // The clock never moves back. An overdue timer ticks at the current time, and its `due` advances
  // by one interval per run until it catches up.
  if (next->due > now_ms_) now_ms_ = next->due;
  // The next due time is set before the tick, so a tick that restarts its own timer sets `due`
  // afresh.
  next->due += next->interval;
  const auto tick = next->on_tick;  // the timer may be stopped or restarted by its own tick
  tick();
  return true;
}

void HeadlessPlatform::Advance(int64_t ms) {
  // The clock stops at the end of its range rather than wrapping round.
  constexpr int64_t kEnd = std::numeric_limits<int64_t>::max();
  // Saturates instead of overflowing: with `now_ms_` at max−5 and `ms` 10, the target is max. A
  // negative `ms` runs nothing that is due later and leaves the clock where it is.
  const int64_t target = ms > 0 && now_ms_ > kEnd - ms ? kEnd : now_ms_ + ms;
  while (!terminated_ && RunNextDue(target)) {
  }
  if (now_ms_ < target) now_ms_ = target;
}

void HeadlessPlatform::ProcessMessages() {
  // Posted events first, then the ticks due at this very moment: virtual time does not move in a pump.
  while (!terminated_ && !posted_.empty()) {
    // First in, first out. The entry is copied out before erasing, and commands posted by a
    // handler are run in this same pump.
    const auto [command, args] = posted_.front();
    posted_.erase(posted_.begin());
    RaiseFSCommand(command, args);
  }
  while (!terminated_ && RunNextDue(now_ms_)) {
  }
}

void HeadlessPlatform::PostFSCommand(const UString& command, const UString& args) {
  posted_.emplace_back(command, args);
}

void HeadlessPlatform::RunMessageLoop() {
  // The owner drives the program event by event; a loop of its own would never end.
}

void HeadlessPlatform::RequestClose() {
  if (window_events_) window_events_->CloseRequested();
}

void HeadlessPlatform::RaiseFSCommand(const UString& command, const UString& args) {
  if (player_) player_->Raise(command, args);
}

// Clears only per-run state. Timers, recorded notices, the log and the preset answers are kept.
void HeadlessPlatform::Reset() {
  posted_.clear();
  on_end_request_ = nullptr;
  notice_on_screen_ = false;
  window_events_ = nullptr;
  player_ = nullptr;
  terminated_ = false;
  window_shown_ = false;
  stay_on_top_ = false;
  title_.clear();
}

void HeadlessPlatform::MinimiseApplication() { Trace("minimize"); }

std::string HeadlessPlatform::WithDataAlias(const UString& text) const {
  // Paths inside the data folder are written as $DATA/ here too, so traces do not depend on where it is.
  std::string plain = ToUtf8(text);
  const std::string alias = ToUtf8(TextFromPathBytes(data_alias_));  // as a path shows in a message
  if (!alias.empty()) {
    // Advancing by 6 skips the inserted `$DATA/`, so the replacement is not scanned again.
    for (size_t at = 0; (at = plain.find(alias, at)) != std::string::npos; at += 6) {
      plain.replace(at, alias.size(), "$DATA/");
    }
  }
  return plain;
}

void HeadlessPlatform::ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) {
  // The array is indexed by the kind's value, in the order info, plain, error.
  static constexpr const char* kKinds[] = {"info", "plain", "error"};
  Trace(std::string("dialog ") + kKinds[static_cast<int>(kind)] + " " + QuoteForTrace(caption) + " " +
        QuoteForTrace(FromUtf8(WithDataAlias(text))));
}

bool HeadlessPlatform::AskYesNo(const UString& caption, const UString& text) {
  Trace("dialog question " + QuoteForTrace(caption) + " " + QuoteForTrace(FromUtf8(WithDataAlias(text))) +
        (answer_yes_ ? " answer=yes" : " answer=no"));
  return answer_yes_;
}

bool HeadlessPlatform::AskRetry(const UString& caption, const UString& text, const UString& retry,
                                const UString& give_up) {
  Trace("dialog retry " + QuoteForTrace(caption) + " " + QuoteForTrace(FromUtf8(WithDataAlias(text))) + " " +
        QuoteForTrace(retry) + " " + QuoteForTrace(give_up) +
        (answer_retry_ ? " answer=retry" : " answer=give-up"));
  return answer_retry_;
}

void HeadlessPlatform::RaiseEndRequest() {
  if (on_end_request_) on_end_request_();
}

void HeadlessPlatform::Recorder::Write(std::string_view cause) {
  p_.log_.emplace_back(cause);
  if (p_.trace_log_) p_.Trace("log " + QuoteForTrace(FromUtf8(p_.WithDataAlias(FromUtf8(cause)))));
}

void HeadlessPlatform::RaisePlayerGone(const UString& problem) {
  if (player_) player_->Gone(problem);
}

bool HeadlessPlatform::PressNoticeClose() {
  // Only when a player exists and the last notice shown is still on screen with a close button.
  if (!player_ || !notice_on_screen_ || !notices_.back().close_button) return false;
  player_->PressClose();
  return true;
}

uint64_t HeadlessPlatform::HighResolutionCounter() {
  // A 10 MHz counter that also moves a little between two reads at the same virtual moment.
  return static_cast<uint64_t>(now_ms_) * 10000u + ++counter_bias_;
}

std::unique_ptr<TimerPort> HeadlessPlatform::CreateTimer(std::string_view name,
                                                         std::function<void()> on_tick) {
  const int id = next_timer_id_++;
  // A new slot is not running until `Start` is called.
  timers_[id] = TimerSlot{std::string(name), std::move(on_tick)};
  return std::make_unique<Timer>(*this, id);
}

void HeadlessPlatform::OpenUrl(const UString& url) { Trace("open-url " + QuoteForTrace(url)); }

std::unique_ptr<WindowPort> HeadlessPlatform::CreateWindow(WindowEvents& events) {
  return std::make_unique<Window>(*this, events);
}

std::unique_ptr<TShockwaveFlash> HeadlessPlatform::CreatePlayer(WindowPort&, const PlayerSettings&) {
  if (!player_available_) throw Error("The player cannot be created");
  return std::make_unique<Player>(*this);
}

}  // namespace kelo
