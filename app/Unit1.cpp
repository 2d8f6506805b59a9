#include "app/Unit1.h"

#include <filesystem>
#include <system_error>

#include "course/Reminder.h"
#include "course/Schedule.h"
#include "course/TimedPhases.h"
#include "framework/DesktopSession.h"
#include "framework/SystemPath.h"
#include "player/SceneCommands.h"
#include "player/VersionInfo.h"
#include "resources/FormLayout.h"

namespace kelo {

ProductSite BuiltInProductSite() {
  return {FromUtf8(KELO_PRODUCT_SITE_ADDRESS), FromUtf8(KELO_PRODUCT_SITE_URL)};
}

TForm1::TForm1(TApplication& app, ProductSite site)
    : TForm(app, kMainFormLayout),
      site_(std::move(site)),
      TextTimer(app, "TextTimer", [this] { TextTimerTimer(); }),
      scene_(app, app.platform().CreatePlayer(window(), kPlayerSettings)),
      WaitTimer(app, "WaitTimer", [this] { WaitTimerTimer(); }),
      PauseTimer(app, "PauseTimer", [this] { PauseTimerTimer(); }),
      course_{app.platform(), course_dialogs_, scene_, {TextTimer, WaitTimer, PauseTimer}, *this},
      // Once, at start-up: after a package upgrade the running executable's file may be gone.
      product_version_(ProductVersionOf(app.platform().ExecutablePath())) {
  TShockwaveFlash& player = scene_.player();
  // Every entry from the player is an event of its own: errors in it are reported and the program goes on.
  player.SetFSCommandHandler([this](const UString& command, const UString& args) {
    this->app().Guard([&] { ShockwaveFlash1FSCommand(command, args); });
  });
  player.SetGoneHandler([this](const UString& problem) {
    this->app().Guard([&] {
      // Nothing can be shown any more: the timed phases would move the course on unseen, and the screen
      // may sleep.
      SetAwake(false);
      StopCourseTimers();
      scene_.PlayerGone(problem);
    });
  });
  // The no-scene page's Закрыть button: a close request, honoured since no scene is on screen.
  player.SetCloseRequestHandler([this] { this->app().Guard([&] { Close(); }); });
  scene_.ShowLoading();
}

TForm1::~TForm1() = default;

ProgressPorts TForm1::Progress() {
  return {app().platform(), app().platform().Regional(), app(), app().platform().Log()};
}

void TForm1::FormCreate() {
  bool started = false;
  app().Guard([&] {
    StartUp();
    started = true;
  });
  scene_.StartUpEnded();
  // The framework's error report has said what went wrong; the window then shows what to do.
  if (!started && !scene_.Playing()) scene_.ShowStartUpFailed();
}

void TForm1::StartUp() {
  data_dir_ = app().platform().LocalAppDataPath() + kPathDelimiter + u"KELO" + kPathDelimiter;
  LoadProgress(data_dir_, state_, Progress());
  start_step_ = state_.CourseStep;
  // The phrase table is a constant of the program: nothing to fill.
  scene_.player().AlignToClient();
  SetStayOnTop(true);
  scene_.ReadKeys(data_dir_);
  scene_.LoadScene(kStartScene);
  if (state_.CourseStep > 1) ShockwaveFlash1FSCommand(u"NextBtn", u"");
  start_step_ = state_.CourseStep;
  scene_.player().SetVariable(UString(kVersionBannerVariable),
                              VersionBannerText(product_version_, site_.address));
  started_ = true;
  UpdateKeepAwake();
}

void TForm1::FormClose(TCloseAction& action) {
  if (!state_.ClosePermitted) {
    // No scene on screen means no Exit button either: then the user may leave, and nothing is saved.
    if (scene_.Playing() && !EscapeConfirmed()) {
      action = TCloseAction::caNone;
      return;
    }
  } else {
    const CourseState before = state_;
    const DateTime closing_at = app().platform().Now();
    SaveProgress(data_dir_, state_, Progress());
    // SaveProgress lowers a step above 1 once the file is written; the steps of the closing rows all are.
    const bool saved = state_.CourseStep != before.CourseStep;
    UpdateReminder({.saved = saved ? std::optional<DateTime>(closing_at) : std::nullopt,
                    .earlier_save = before.LastRunEnd,
                    .now = closing_at,
                    .course_over = CourseOverAt(before),
                    .turned_off = false});
  }
  closing_ = true;
  SetAwake(false);
  std::error_code ec;
  const std::filesystem::path movie = ToSystemPath(data_dir_ + UString(kTempMovieFileName));
  if (std::filesystem::exists(movie, ec)) std::filesystem::remove(movie, ec);
  action = TCloseAction::caFree;
}

bool TForm1::EscapeConfirmed() {
  const int64_t now = ToMilliseconds(app().platform().Now());
  const bool second =
      close_refused_at_ && now >= *close_refused_at_ && now - *close_refused_at_ <= kCloseEscapeMs;
  if (!second) {
    close_refused_at_ = now;
    return false;
  }
  close_refused_at_.reset();
  return app().AskYesNo(UString(kCloseQuestion));
}

void TForm1::ShockwaveFlash1FSCommand(const UString& command, const UString& /*args*/) {
  const auto matched = MatchSceneCommand(command);
  if (!matched) return;
  switch (*matched) {
    case SceneCommand::NextBtn:
      RunCourse(NextBtn);
      break;
    case SceneCommand::PrevBtn:
      RunCourse(PrevBtn);
      break;
    case SceneCommand::Update:
      app().platform().OpenUrl(DownloadPageAddress(site_.url, product_version_));
      app().Minimize();
      break;
    case SceneCommand::Exit:
      Exit();
      break;
  }
}

bool TForm1::ExitDiscardsProgress() const {
  if (state_.SkipProgressSave) return false;
  return state_.CourseStep > start_step_ || scene_.Package() == kProcedureEndScene;
}

void TForm1::Exit() {
  if (ExitDiscardsProgress() && !app().AskYesNo(UString(kExitQuestion))) return;
  state_.SkipProgressSave = true;
  state_.ClosePermitted = true;
  Close();
}

void TForm1::RunCourse(void (*operation)(CourseState&, const CoursePorts&)) {
  operation(state_, course_);
  // The player may have stopped working while a row's scene loaded, before the row started its timers.
  if (scene_.Gone()) StopCourseTimers();
  UpdateKeepAwake();
}

void TForm1::UpdateKeepAwake() {
  SetAwake(started_ && !closing_ && scene_.Playing() && !scene_.Gone() && !state_.ClosePermitted &&
           !state_.SkipProgressSave);
}

void TForm1::SetAwake(bool on) {
  if (on == awake_) return;
  awake_ = on;
  if (DesktopSession* session = app().platform().Session()) session->KeepAwake(on);
}

void TForm1::UpdateReminder(CloseFacts facts) {
  DesktopSession* session = app().platform().Session();
  if (!session) return;
  std::error_code ec;
  facts.turned_off = std::filesystem::exists(ToSystemPath(data_dir_ + UString(kReminderOffFileName)), ec);
  session->SetReminder(ReminderAfterClose(facts), data_dir_);
}

void TForm1::CourseDialogs::ShowInformation(const UString& text) {
  form_.UpdateKeepAwake();
  form_.app().ShowInformation(text);
}

void TForm1::CourseDialogs::ShowPlain(const UString& text) {
  form_.UpdateKeepAwake();
  form_.app().ShowPlain(text);
}

bool TForm1::CourseDialogs::AskYesNo(const UString& text) {
  form_.UpdateKeepAwake();
  return form_.app().AskYesNo(text);
}

void TForm1::StopCourseTimers() {
  TextTimer.SetEnabled(false);
  WaitTimer.SetEnabled(false);
  PauseTimer.SetEnabled(false);
}

void TForm1::TextTimerTimer() {
  const auto seed = static_cast<uint32_t>(app().platform().HighResolutionCounter());
  scene_.player().SetVariable(UString(kSceneTextVariable), UString(MotivationPhrases[PickPhraseIndex(seed)]));
}

void TForm1::WaitTimerTimer() {
  TextTimer.SetEnabled(false);
  WaitTimer.SetEnabled(false);
  RunCourse(NextBtn);
}

void TForm1::PauseTimerTimer() {
  state_.PauseElapsed += 1;
  scene_.player().SetVariable(UString(kSceneTextVariable),
                              PauseCountdownText(state_.PauseLength, state_.PauseElapsed));
  if (state_.PauseElapsed >= state_.PauseLength) {
    PauseTimer.SetEnabled(false);
    RunCourse(NextBtn);
  }
}

}  // namespace kelo
