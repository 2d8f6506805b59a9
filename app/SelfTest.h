// kelo --self-test: plays the self-test course (one sealed scene, installed with the program) through the
// whole chain in a window laid out as the course's, and reports each check with its time:
//   package   the package is decrypted with its own key into the self-test's own data folder and given to
//             the player;
//   page      the player's page and its Flash emulator come up;
//   frame     the movie was rewritten (SetVariable bridged) and its first frame is on screen;
//   roundtrip a SetVariable reaches the movie, whose script sends the value back through an fscommand;
//   audio     the page's sound output runs (skipped, not failed, where there is no sound server);
//   crash     the page's renderer is crashed on purpose, the page comes back with the movie, and a second
//             round trip is made.
// The user's course, progress, reminder and single-instance lock are never touched: the checks work in a
// fresh temporary folder of their own, which is removed at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Platform.h"
#include "framework/Text.h"

namespace kelo {

class TShockwaveFlash;

inline constexpr std::u16string_view kSelfTestPackage = u"selftest.db";
// What the self-test course's movie sends back, and the variable it sends (tools/selftest-course).
inline constexpr std::u16string_view kSelfTestEchoCommand = u"SelfTestEcho";
inline constexpr std::u16string_view kSelfTestVariable = u"selftest";
// The name of the report's file, in the folder SelfTestReportFolder gives.
inline constexpr std::string_view kSelfTestReportName = "kelo-self-test.txt";

enum class CheckOutcome { Passed, Failed, Skipped };

struct CheckResult {
  std::string id;  // "package", "page", ... (ASCII, for scripts)
  CheckOutcome outcome = CheckOutcome::Failed;
  int64_t ms = 0;      // from the check's start to its end, on the platform's clock
  std::string detail;  // UTF-8, Russian: what was seen
};

struct SelfTestOptions {
  std::filesystem::path course_dir;   // the installed self-test course: selftest.db and KELO_keys.ini
  std::filesystem::path report_path;  // where the report is written (replaced atomically)
  std::string heading;                // the report's first line: the program, its version and build
  // Why the sound output cannot be checked (no sound server or device), empty when it can.
  std::string no_sound;
  // The longest any one check may take, in milliseconds of the platform's clock.
  int64_t check_limit_ms = 60000;
  // Each line of the report as soon as it is known (the heading, one per check, the summary).
  std::function<void(const std::string& line)> print;
  // Shows the report in an information box at the end (the Windows program has no console).
  bool show_report_box = false;
};

class SelfTest {
 public:
  SelfTest(Platform& platform, SelfTestOptions options);
  ~SelfTest();
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Starts the checks: the window, the player and the first check. They go on from the platform's
  // message loop (its events and a timer); when the last has ended, the report is written and the loop is
  // told to end.
  void Start();
  // Start, the message loop, and the exit code.
  int Run();

  bool Finished() const { return finished_; }
  // 0 when every check passed (or was skipped for want of a sound server), 1 otherwise.
  int ExitCode() const;
  const std::vector<CheckResult>& Results() const { return results_; }
  // The report as written: the heading, a line per check, the summary with the report's path.
  std::string ReportText() const;
  // One line of the report for a check.
  static std::string FormatCheck(const CheckResult& result);

 private:
  struct Check;
  class Window;
  class Log;
  class Boxes;

  static std::span<const Check> Checks();

  void OnPageEvent(std::string_view event, std::string_view detail);
  void OnFSCommand(const UString& command, const UString& args);
  // Ends the current check when it is decided (or over its limit), begins the next, and so on; at the end
  // writes the report. Re-entered calls (an event during a check's own step) leave it to the outer one.
  void Advance();
  void End(CheckOutcome outcome, std::string detail);
  void Finish();
  int64_t NowMs();
  void Print(const std::string& line);
  void SendEcho();
  // The player has given up: the check under way fails with its problem.
  bool FailIfGone(std::string_view what);

  // The checks' steps (Check).
  void BeginPackage();
  void PollPage();
  void PollFrame();
  void BeginRoundTrip();
  void PollRoundTrip();
  void BeginAudio();
  void PollAudio();
  void BeginCrash();
  void PollCrash();
  // Makes the self-test's own data folder and copies the course into it; the problem, or empty.
  std::string PrepareWorkFolder();

  Platform& platform_;
  SelfTestOptions options_;
  std::unique_ptr<Log> log_;
  std::unique_ptr<Boxes> boxes_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<TShockwaveFlash> player_;
  std::unique_ptr<TimerPort> timer_;
  std::filesystem::path work_dir_;  // the self-test's own data folder, empty until made

  std::size_t current_ = 0;  // the check under way (index into the table), or past the end
  int64_t check_started_ms_ = 0;
  std::vector<CheckResult> results_;
  bool ended_ = false;  // the current check has ended (End), the next one is due
  bool started_ = false;
  bool finished_ = false;
  bool advancing_ = false;
  bool interrupted_ = false;  // the window was asked to close

  // What the player has reported so far (events since the check that waits for them began).
  bool ready_ = false;
  bool bridged_ = false;
  bool shown_ = false;
  bool restarted_ = false;
  bool shown_after_restart_ = false;
  std::string gone_;         // the problem, once the player gave up
  std::string gone_reason_;  // what the player said of it in its page event (English, for the log)
  std::string refused_;      // the movie was not played, or not bridged (why)
  std::string page_error_;   // the last error the page reported
  std::string audio_state_;  // the page's sound output: "running", "suspended", ...
  UString expected_echo_;    // the value whose echo the round trip waits for
  bool echoed_ = false;
  int round_trips_ = 0;
};

}  // namespace kelo
