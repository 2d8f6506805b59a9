/*
 * Runs a fixed sequence of checks against the platform's player in a window of its own, then
 * writes a report. Start creates the window, the player and a timer, and Advance steps through the
 * static table from Checks. Each entry's begin runs once when the entry becomes current, and its
 * poll runs on timer ticks and player events until End records an outcome or the time limit
 * passes. Player events only set flags and strings on the object and the polls read them, so an
 * event that arrived during an earlier check still counts. A failure skips every later check, and
 * Finish writes the report and ends the message loop.
 */
#include "app/SelfTest.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "framework/FileOps.h"
#include "framework/Layout.h"
#include "framework/ShockwaveFlash.h"
#include "framework/SystemPath.h"
#include "resources/FormLayout.h"
#include "scene/KeysFile.h"
#include "scene/SceneLoader.h"

namespace kelo {

namespace fs = std::filesystem;

namespace {

// How often the checks look at the clock for their limits.
constexpr unsigned kPollMs = 100;

// Formats milliseconds as seconds with three decimals and the unit after a space: 1234 gives
// "1.234 с".
std::string Seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03d с", ms / 1000, static_cast<int>(ms % 1000));
  return text;
}

// By CheckOutcome.
constexpr std::array<std::string_view, 3> kOutcomeMarks = {"[ ok ]", "[FAIL]", "[skip]"};

}  // namespace

// A check: what it is called, what it says while it is waited for too long, and its two steps. `begin`
// starts it (and may end it at once); `poll` looks at what the player has reported and ends it, or leaves
// it waiting. Both may be null.
struct SelfTest::Check {
  std::string_view id;
  std::string_view waiting;  // UTF-8: what did not happen in time
  // Called once, by Start for the first entry and by Advance for each later one, just after the
  // check's clock is reset.
  void (SelfTest::*begin)();
  // Called by Advance on each pass while the check has not ended; only End decides the check, so a
  // poll that does nothing leaves it waiting until the limit.
  void (SelfTest::*poll)();
};

// The window, laid out as the course's; a close request (Alt+F4) stops the checks.
class SelfTest::Window final : public WindowEvents {
 public:
  explicit Window(SelfTest& test) : test_(test), port_(test.platform_.CreateWindow(*this)) {
    port_->ApplyLayout(kMainFormLayout);
  }
  WindowPort& port() { return *port_; }
  void CloseRequested() override {
    // The close itself is declined; the flag makes Advance, now or on a later tick, fail the
    // current check, which skips the rest and finishes.
    port_->CloseDecided(false);
    test_.interrupted_ = true;
    test_.Advance();
  }

 private:
  SelfTest& test_;
  std::unique_ptr<WindowPort> port_;
};

// The log of the scene loader and the player: passed on to the platform's, the last cause kept for the
// report.
class SelfTest::Log final : public LogPort {
 public:
  explicit Log(LogPort& next) : next_(next) {}
  void Write(std::string_view cause) override {
    // Each write replaces the kept cause, so the report shows only the latest one, while every
    // cause still reaches the platform's log.
    last_ = std::string(cause);
    next_.Write(cause);
  }
  const std::string& last() const { return last_; }

 private:
  LogPort& next_;
  std::string last_;
};

// The loader's message boxes: the self-test reports what they would say instead of stopping for a box.
class SelfTest::Boxes final : public Dialogs {
 public:
  void ShowInformation(const UString& text) override { last_ = ToUtf8(text); }
  void ShowPlain(const UString& text) override { last_ = ToUtf8(text); }
  // Answers no to every question so loading never waits on a user; the text is kept for the
  // failure detail.
  bool AskYesNo(const UString& text) override {
    last_ = ToUtf8(text);
    return false;
  }
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

namespace {

class PlatformPump final : public MessagePump {
 public:
  explicit PlatformPump(Platform& platform) : platform_(platform) {}
  void ProcessMessages() override { platform_.ProcessMessages(); }

 private:
  Platform& platform_;
};

}  // namespace

SelfTest::SelfTest(Platform& platform, SelfTestOptions options)
    : platform_(platform),
      options_(std::move(options)),
      log_(std::make_unique<Log>(platform.Log())),
      boxes_(std::make_unique<Boxes>()) {}

// The timer goes first so no tick calls Advance during destruction, and the player, created on the
// window's port, goes before the window. Errors while removing the work folder are ignored.
SelfTest::~SelfTest() {
  timer_.reset();
  player_.reset();
  window_.reset();
  if (!work_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(work_dir_, ec);
  }
}

int64_t SelfTest::NowMs() { return ToMilliseconds(platform_.Now()); }

void SelfTest::Print(const std::string& line) {
  if (options_.print) options_.print(line);
}

// Order matters: later checks build on earlier ones, and Advance skips every entry after a failed
// one. The package check needs no poll because BeginPackage ends it on every path; page and frame
// need no begin because they only wait for page events.
std::span<const SelfTest::Check> SelfTest::Checks() {
  static constexpr Check kTable[] = {
      {"package", "", &SelfTest::BeginPackage, nullptr},
      {"page", "страница проигрывателя и эмулятор Flash не запустились", nullptr, &SelfTest::PollPage},
      {"frame", "первый кадр фильма не показан", nullptr, &SelfTest::PollFrame},
      {"roundtrip", "значение SetVariable не вернулось от фильма через fscommand", &SelfTest::BeginRoundTrip,
       &SelfTest::PollRoundTrip},
      {"audio", "вывод звука страницы не заработал", &SelfTest::BeginAudio, &SelfTest::PollAudio},
      {"crash", "страница не восстановилась после сбоя своего процесса", &SelfTest::BeginCrash,
       &SelfTest::PollCrash},
  };
  return kTable;
}

void SelfTest::Start() {
  if (started_) return;
  started_ = true;
  Print(options_.heading);
  timer_ = platform_.CreateTimer("SelfTestTimer", [this] { Advance(); });
  try {
    window_ = std::make_unique<Window>(*this);
    player_ = platform_.CreatePlayer(window_->port(), kPlayerSettings);
  } catch (const std::exception& e) {
    // Nothing can be checked without the window and its player: the first check fails with the cause.
    current_ = 0;
    check_started_ms_ = NowMs();
    End(CheckOutcome::Failed, std::string("окно или проигрыватель не созданы: ") + e.what());
    // The first check has ended as failed, so this Advance marks every later check skipped and
    // calls Finish, and Run then does not enter the loop.
    Advance();
    return;
  }
  player_->SetPageEventHandler(
      [this](std::string_view event, std::string_view detail) { OnPageEvent(event, detail); });
  player_->SetFSCommandHandler(
      [this](const UString& command, const UString& args) { OnFSCommand(command, args); });
  player_->SetGoneHandler([this](const UString& problem) {
    // Only the first problem is kept. A reason from a "gone" page event that came earlier is
    // appended; one that comes later is not.
    if (!gone_.empty()) return;
    gone_ = problem.empty() ? std::string("проигрыватель перестал работать") : ToUtf8(problem);
    if (!gone_reason_.empty()) gone_ += " (" + gone_reason_ + ")";
    Advance();
  });
  player_->AlignToClient();
  window_->port().SetStayOnTop(true);
  window_->port().Show();
  timer_->Start(kPollMs);
  current_ = 0;
  check_started_ms_ = NowMs();
  ended_ = false;
  if (const Check& first = Checks()[0]; first.begin) {
    // The guard keeps events delivered while the package loads from driving Advance in the middle
    // of BeginPackage; the Advance below then picks up its outcome.
    advancing_ = true;
    (this->*first.begin)();
    advancing_ = false;
  }
  Advance();
}

int SelfTest::Run() {
  Start();
  // Start may already have finished, for example when the window could not be made, and then there
  // is no loop to run.
  if (!finished_) platform_.RunMessageLoop();
  return ExitCode();
}

void SelfTest::OnPageEvent(std::string_view event, std::string_view detail) {
  if (event == "ready") {
    ready_ = true;
  } else if (event == "bridge") {
    // "<movie id>", or "<movie id> none" for a movie that did not get SetVariable.
    if (detail.ends_with(" none")) {
      refused_ = "фильм не получил SetVariable";
    } else {
      bridged_ = true;
    }
  } else if (event == "shown") {
    shown_ = true;
    // Only a frame shown after the restart was seen counts for the crash check.
    if (restarted_) shown_after_restart_ = true;
  } else if (event == "restarted") {
    restarted_ = true;
  } else if (event == "refused" || event == "unchanged") {
    refused_ =
        "фильм не переписан для проигрывателя (" + std::string(event) + ": " + std::string(detail) + ")";
  } else if (event == "error") {
    page_error_ = std::string(detail);
  } else if (event == "gone") {
    // For the tester, beside the problem the gone handler gives (which ends the check).
    gone_reason_ = std::string(detail);
    return;
  } else if (event == "audio") {
    audio_state_ = std::string(detail);
  } else {
    // Other events are ignored and do not drive Advance.
    return;
  }
  Advance();
}

void SelfTest::OnFSCommand(const UString& command, const UString& args) {
  // Only the echo of the value just sent counts: while expected_echo_ is empty, as after
  // BeginCrash, nothing is accepted, and an echo of an older value does not match.
  if (command != kSelfTestEchoCommand || expected_echo_.empty() || args != expected_echo_) return;
  echoed_ = true;
  Advance();
}

void SelfTest::End(CheckOutcome outcome, std::string detail) {
  // A check ends once: a later call, such as the limit after a poll has decided, is dropped, as is
  // any call after the last check.
  if (ended_ || current_ >= Checks().size()) return;
  ended_ = true;
  CheckResult result{std::string(Checks()[current_].id), outcome, NowMs() - check_started_ms_,
                     std::move(detail)};
  Print(FormatCheck(result));
  results_.push_back(std::move(result));
}

void SelfTest::Advance() {
  // One call can settle several checks: package ending, then page whose ready event came during
  // loading, both pass in the same loop.
  if (advancing_ || finished_) return;
  advancing_ = true;
  const auto checks = Checks();
  while (current_ < checks.size()) {
    const Check& check = checks[current_];
    if (!ended_ && interrupted_) End(CheckOutcome::Failed, "самопроверка прервана: окно закрыто");
    if (!ended_ && check.poll) (this->*check.poll)();
    // The limit is looked at after the poll, so a check decided on the same pass as its limit
    // still passes.
    if (!ended_ && NowMs() - check_started_ms_ > options_.check_limit_ms) {
      End(CheckOutcome::Failed, std::string(check.waiting) + " за " + Seconds(options_.check_limit_ms));
    }
    if (!ended_) break;
    // A check that failed leaves nothing for the ones after it to build on.
    const bool failed = results_.back().outcome == CheckOutcome::Failed;
    // Copied, not referenced, because the push_back calls below may move the vector's elements.
    const std::string failed_id = results_.back().id;
    ++current_;
    if (failed) {
      for (; current_ < checks.size(); ++current_) {
        CheckResult skipped{std::string(checks[current_].id), CheckOutcome::Skipped, 0,
                            "не проводилась: не пройдена проверка «" + failed_id + "»"};
        Print(FormatCheck(skipped));
        results_.push_back(std::move(skipped));
      }
      break;
    }
    if (current_ >= checks.size()) break;
    // Earlier events are not reset, so a check whose condition already holds ends on the next pass
    // of this loop.
    ended_ = false;
    check_started_ms_ = NowMs();
    if (checks[current_].begin) (this->*checks[current_].begin)();
  }
  advancing_ = false;
  if (current_ >= checks.size()) Finish();
}

void SelfTest::Finish() {
  if (finished_) return;
  finished_ = true;
  if (timer_) timer_->Stop();
  const std::string report = ReportText();
  const Status written = ReplaceFileAtomically(FromSystemPath(options_.report_path), report);
  // The report always ends with a newline, so searching from size() - 2 finds the newline before
  // the summary line; the substring is that line without its own newline.
  const std::size_t summary = report.rfind('\n', report.size() - 2);
  Print(report.substr(summary + 1, report.size() - summary - 2));
  if (!written) Print("Отчёт не записан: " + written.message());
  // Before the loop is told to end: a box after that would close at once on Windows. The players run
  // their events from the message loop, never inside the engine's own calls, so a box may open here.
  if (options_.show_report_box) {
    platform_.ShowMessageBox(ExitCode() == 0 ? MessageBoxKind::Information : MessageBoxKind::Error, u"KELO",
                             FromUtf8(report));
  }
  platform_.Terminate();
}

int SelfTest::ExitCode() const {
  // A result taken before the end, or with checks missing, counts as a failure.
  if (!finished_ || results_.size() != Checks().size()) return 1;
  for (const CheckResult& r : results_) {
    if (r.outcome == CheckOutcome::Failed) return 1;
    // Only the sound output may be left out, and only for want of something to play to.
    if (r.outcome == CheckOutcome::Skipped && r.id != "audio") return 1;
  }
  return 0;
}

std::string SelfTest::FormatCheck(const CheckResult& r) {
  std::string id = r.id;
  // resize both pads and cuts the id to ten bytes so the columns line up.
  id.resize(10, ' ');
  std::string time = Seconds(r.ms);
  // Widths are in bytes and the unit letter takes two in UTF-8: "1.234 с" is eight bytes and gets
  // four leading spaces.
  if (time.size() < 12) time.insert(0, 12 - time.size(), ' ');
  // The outcome's enum value indexes kOutcomeMarks: Passed 0, Failed 1, Skipped 2.
  return std::string(kOutcomeMarks[static_cast<std::size_t>(r.outcome)]) + " " + id + time + "  " + r.detail;
}

std::string SelfTest::ReportText() const {
  std::string text = options_.heading + "\n";
  std::string failed;
  for (const CheckResult& r : results_) {
    text += FormatCheck(r) + "\n";
    if (r.outcome == CheckOutcome::Failed && failed.empty()) failed = r.id;
  }
  // Finish sets finished_ before calling this, so the summary can report success.
  if (ExitCode() == 0) {
    text += "Итог: все проверки пройдены. Отчёт: ";
  } else if (!failed.empty()) {
    text += "Итог: ошибка, не пройдена проверка «" + failed + "». Отчёт: ";
  } else {
    text += "Итог: ошибка, проверки не закончены. Отчёт: ";
  }
  return text + ToUtf8(FromSystemPath(options_.report_path)) + "\n";
}

bool SelfTest::FailIfGone(std::string_view what) {
  if (gone_.empty()) return false;
  End(CheckOutcome::Failed, std::string(what) + ": " + gone_);
  return true;
}

std::string SelfTest::PrepareWorkFolder() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return "нет временной папки: " + ec.message();
  // A new folder of its own: the name carries the counter, and a folder that is there already is skipped.
  const uint64_t seed = platform_.HighResolutionCounter();
  // Names seed, seed+1 and so on are tried up to 100 times; create_directory returns false without
  // an error when the name exists, so only a real error stops the loop early.
  for (int attempt = 0; attempt < 100 && work_dir_.empty(); ++attempt) {
    const fs::path candidate =
        base / ("kelo-self-test-" + std::to_string(seed + static_cast<uint64_t>(attempt)));
    if (fs::create_directory(candidate, ec)) work_dir_ = candidate;
    if (ec) return "папка " + ToUtf8(FromSystemPath(candidate)) + " не создана: " + ec.message();
  }
  if (work_dir_.empty()) return "временная папка не создана";
  for (const fs::path& name :
       {fs::path(std::u16string(kSelfTestPackage)), fs::path(std::u16string(kKeysFileName))}) {
    fs::copy_file(options_.course_dir / name, work_dir_ / name, ec);
    if (ec) {
      return "файл " + ToUtf8(FromSystemPath(options_.course_dir / name)) +
             " тестового курса не скопирован: " + ec.message();
    }
  }
  return {};
}

void SelfTest::BeginPackage() {
  if (const std::string problem = PrepareWorkFolder(); !problem.empty()) {
    End(CheckOutcome::Failed, problem);
    return;
  }
  const Result<KeysFile> keys = KeysFile::Load(work_dir_ / fs::path(std::u16string(kKeysFileName)));
  if (!keys) {
    End(CheckOutcome::Failed, "ключи тестового курса не прочитаны: " + keys.status().message());
    return;
  }
  const UString* key = keys->Find(kSelfTestPackage);
  if (!key) {
    End(CheckOutcome::Failed, "в ключах тестового курса нет " + ToUtf8(kSelfTestPackage));
    return;
  }
  PlatformPump pump(platform_);
  const SceneLoaderPorts ports{*player_, pump, *boxes_, platform_.Regional(), *log_};
  const UString data_dir = FromSystemPath(work_dir_) + kPathDelimiter;
  const SceneLoadResult loaded = SceneLoad(data_dir, kSelfTestPackage, *key, ports);
  if (loaded != SceneLoadResult::Loaded) {
    std::string why = boxes_->last();
    // The detail is the loader's last box text, then the log's last cause in parentheses; either
    // may be empty.
    if (!log_->last().empty()) why += (why.empty() ? "" : " ") + ("(" + log_->last() + ")");
    End(CheckOutcome::Failed, "пакет не расшифрован или не передан проигрывателю: " + why);
    return;
  }
  // The page may refuse the movie while the loader pumps messages, so a refusal already recorded
  // fails this check too.
  if (!refused_.empty()) {
    End(CheckOutcome::Failed, refused_);
    return;
  }
  std::error_code ec;
  // The size is only informational: when the decrypted movie's file cannot be read, the check
  // still passes without it.
  const auto size = fs::file_size(work_dir_ / fs::path(std::u16string(kTempMovieFileName)), ec);
  End(CheckOutcome::Passed, "пакет расшифрован своим ключом в " + ToUtf8(FromSystemPath(work_dir_)) +
                                (ec ? std::string() : ", фильм " + std::to_string(size) + " байт"));
}

void SelfTest::PollPage() {
  if (FailIfGone("страница проигрывателя не запустилась")) return;
  if (ready_) End(CheckOutcome::Passed, "страница проигрывателя и эмулятор Flash запущены");
}

void SelfTest::PollFrame() {
  if (FailIfGone("фильм не показан")) return;
  if (!refused_.empty()) {
    End(CheckOutcome::Failed, refused_);
  } else if (!page_error_.empty()) {
    End(CheckOutcome::Failed, "страница сообщила об ошибке: " + page_error_);
  } else if (shown_ && bridged_) {
    End(CheckOutcome::Passed, "фильм переписан (SetVariable подключён), первый кадр показан");
  }
}

void SelfTest::SendEcho() {
  // The counter makes each value distinct: the first round trip sends "kelo-self-test-1", the one
  // after the crash "kelo-self-test-2".
  ++round_trips_;
  echoed_ = false;
  expected_echo_ = u"kelo-self-test-" + FromUtf8(std::to_string(round_trips_));
  player_->SetVariable(UString(kSelfTestVariable), expected_echo_);
}

void SelfTest::BeginRoundTrip() {
  try {
    // An exception from SetVariable fails the check at once instead of leaving it to the limit.
    SendEcho();
  } catch (const std::exception& e) {
    End(CheckOutcome::Failed, std::string("SetVariable не выполнен: ") + e.what());
  }
}

void SelfTest::PollRoundTrip() {
  if (FailIfGone("ответа нет")) return;
  if (echoed_) End(CheckOutcome::Passed, "SetVariable дошёл до фильма, fscommand вернул значение");
}

void SelfTest::BeginAudio() {
  // A skipped audio check is not a failure, so Advance goes on to the crash check and ExitCode can
  // still return 0.
  if (!options_.no_sound.empty())
    End(CheckOutcome::Skipped, options_.no_sound + ": проверка звука пропущена");
}

void SelfTest::PollAudio() {
  if (FailIfGone("звук не проверен")) return;
  // Any other state, such as "suspended", keeps the check waiting.
  if (audio_state_ == "running") End(CheckOutcome::Passed, "вывод звука страницы работает");
}

void SelfTest::BeginCrash() {
  // Resets what PollCrash waits for, so events from before the crash do not count and no echo is
  // accepted until a new value is sent.
  restarted_ = false;
  shown_after_restart_ = false;
  expected_echo_.clear();
  echoed_ = false;
  bool crashed = false;
  try {
    crashed = player_->CrashRendererForTest();
  } catch (const std::exception& e) {
    End(CheckOutcome::Failed, std::string("сбой не вызван: ") + e.what());
    return;
  }
  if (!crashed) End(CheckOutcome::Failed, "этот проигрыватель не может вызвать сбой своей страницы");
}

void SelfTest::PollCrash() {
  if (FailIfGone("страница не пережила сбой")) return;
  // The second round trip waits until the page has restarted and shown its movie again.
  if (!restarted_ || !shown_after_restart_) return;
  // Sent once: expected_echo_ stays set after the send, so later polls only wait for its echo.
  if (expected_echo_.empty()) {
    try {
      SendEcho();
    } catch (const std::exception& e) {
      End(CheckOutcome::Failed, std::string("после сбоя SetVariable не выполнен: ") + e.what());
      return;
    }
  }
  if (echoed_)
    End(CheckOutcome::Passed,
        "после сбоя страница перезапущена, фильм показан снова, SetVariable и fscommand работают");
}

}  // namespace kelo
