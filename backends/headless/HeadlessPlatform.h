// A backend with nothing on screen, for tests and the kelo-sim harness. Time is virtual: it moves only
// when the owner advances it, and every timer tick that falls due runs then, in time order. Message boxes
// are recorded and answered OK at once, a Yes/No question by the answer the owner has set (No unless told).
// Everything the program does to the desktop becomes a trace line; the log and the player's notices are
// recorded, and traced when the owner asks for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Platform.h"
#include "framework/ShockwaveFlash.h"

namespace kelo {

class HeadlessPlatform : public Platform {
 public:
  using TraceSink = std::function<void(const std::string& line)>;
  // Gives the lower-case hex MD5 of a file's content, for the movie trace lines.
  using FileDigest = std::function<std::string(const std::filesystem::path& file)>;

  HeadlessPlatform(const RegionalSettings& regional, TraceSink trace);
  ~HeadlessPlatform() override;

  // Set-up by the owner.
  void SetLocalAppDataPath(UString path) { app_data_ = std::move(path); }
  void SetExecutablePath(std::filesystem::path path) { exe_ = std::move(path); }
  void SetFileDigest(FileDigest digest) { digest_ = std::move(digest); }
  // Trace lines write this prefix of a path (the system's bytes) as "$DATA/".
  void SetDataAlias(std::string prefix) { data_alias_ = std::move(prefix); }
  // When set, creating the player fails as when its runtime is missing.
  void SetPlayerAvailable(bool available) { player_available_ = available; }
  // The answer to the Yes/No questions from now on (true: Yes).
  void SetQuestionAnswer(bool yes) { answer_yes_ = yes; }
  // The answer to the questions whether to try again from now on (true: retry; false, the default: give
  // up, so that a harness never loops on a failure it does not mend).
  void SetRetryAnswer(bool retry) { answer_retry_ = retry; }
  // Writes the log's lines (log "CAUSE") and the player's notices (notice ...) into the trace too.
  void SetTraceLog(bool on) { trace_log_ = on; }
  void SetTraceNotices(bool on) { trace_notices_ = on; }

  // The virtual clock, in milliseconds since 30 December 1899 00:00 local time.
  void SetClock(int64_t ms) { now_ms_ = ms; }
  int64_t Clock() const { return now_ms_; }
  // Advances the clock by ms, running every tick that falls due on the way.
  void Advance(int64_t ms);
  // Events from the desktop, as the harness raises them.
  void RequestClose();
  void RaiseFSCommand(const UString& command, const UString& args);
  // A player event that arrives while the program is busy: it runs at the next message pump.
  void PostFSCommand(const UString& command, const UString& args);
  // The system asks the process to end (a SIGTERM): the end-request handler runs, if one is set.
  void RaiseEndRequest();
  // The player stops working for good (its gone event, with the problem for the user).
  void RaisePlayerGone(const UString& problem);
  // The user presses the Закрыть button of the notice on screen; false when no notice with one is shown.
  bool PressNoticeClose();
  // Forgets the window, the player and the timers, as when the process ends.
  void Reset();

  // What the program did.
  bool terminated() const { return terminated_; }
  bool window_shown() const { return window_shown_; }
  bool stay_on_top() const { return stay_on_top_; }
  const UString& title() const { return title_; }
  std::string FormatPath(const UString& path) const;
  // The log's lines, and the notices the player was asked to show, in order; they last across Reset.
  const std::vector<std::string>& log() const { return log_; }
  const std::vector<PlayerNotice>& notices() const { return notices_; }
  // The notice on screen: the last one shown since the last movie file was set.
  const PlayerNotice* notice_on_screen() const { return notice_on_screen_ ? &notices_.back() : nullptr; }

  // Platform.
  void SetApplicationTitle(const UString& title) override { title_ = title; }
  void RunMessageLoop() override;
  void Terminate() override { terminated_ = true; }
  void ProcessMessages() override;
  void MinimiseApplication() override;
  void ShowMessageBox(MessageBoxKind kind, const UString& caption, const UString& text) override;
  bool AskYesNo(const UString& caption, const UString& text) override;
  bool AskRetry(const UString& caption, const UString& text, const UString& retry,
                const UString& give_up) override;
  void SetEndRequestHandler(std::function<void()> handler) override { on_end_request_ = std::move(handler); }
  LogPort& Log() override { return log_port_; }
  DateTime Now() override { return FromMilliseconds(now_ms_); }
  uint64_t HighResolutionCounter() override;
  std::unique_ptr<TimerPort> CreateTimer(std::string_view name, std::function<void()> on_tick) override;
  UString LocalAppDataPath() override { return app_data_; }
  void OpenUrl(const UString& url) override;
  std::filesystem::path ExecutablePath() override { return exe_; }
  const RegionalSettings& Regional() override { return regional_; }
  std::unique_ptr<WindowPort> CreateWindow(WindowEvents& events) override;
  std::unique_ptr<TShockwaveFlash> CreatePlayer(WindowPort& parent, const PlayerSettings& settings) override;

 private:
  class Timer;
  class Window;
  class Player;
  class Recorder : public LogPort {
   public:
    explicit Recorder(HeadlessPlatform& p) : p_(p) {}
    void Write(std::string_view cause) override;

   private:
    HeadlessPlatform& p_;
  };
  friend class Timer;
  friend class Window;
  friend class Player;

  struct TimerSlot {
    std::string name;
    std::function<void()> on_tick;
    bool running = false;
    unsigned interval = 0;
    int64_t due = 0;
    uint64_t order = 0;  // ties at the same moment run in the order the timers were started
  };
  // Runs the earliest tick due at or before `until`; false when none is due.
  bool RunNextDue(int64_t until);
  void Trace(const std::string& line) const {
    if (trace_) trace_(line);
  }
  // A text for a trace line, with the data folder's paths in it written $DATA/.
  std::string WithDataAlias(const UString& text) const;

  const RegionalSettings& regional_;
  TraceSink trace_;
  FileDigest digest_;
  std::string data_alias_;
  UString app_data_;
  std::filesystem::path exe_;
  bool player_available_ = true;
  bool answer_yes_ = false;
  bool answer_retry_ = false;
  std::function<void()> on_end_request_;
  bool trace_log_ = false;
  bool trace_notices_ = false;
  Recorder log_port_{*this};
  std::vector<std::string> log_;
  std::vector<PlayerNotice> notices_;
  bool notice_on_screen_ = false;
  int64_t now_ms_ = 0;
  uint64_t counter_bias_ = 0;
  uint64_t next_order_ = 0;
  std::map<int, TimerSlot> timers_;
  std::vector<std::pair<UString, UString>> posted_;
  int next_timer_id_ = 0;
  WindowEvents* window_events_ = nullptr;
  Player* player_ = nullptr;
  UString title_;
  bool terminated_ = false;
  bool window_shown_ = false;
  bool stay_on_top_ = false;
};

// Quotes a string for a trace line: "..." with the escapes below, and \uXXXX for other control characters
// and for lone surrogates.
std::string QuoteForTrace(UStringView text);

// The characters a trace line writes as a backslash and a letter, and their letters.
struct TraceEscape {
  char16_t character;
  char letter;
};
inline constexpr std::array<TraceEscape, 5> kTraceEscapes{{
    {u'"', '"'},
    {u'\\', '\\'},
    {u'\r', 'r'},
    {u'\n', 'n'},
    {u'\t', 't'},
}};

}  // namespace kelo
