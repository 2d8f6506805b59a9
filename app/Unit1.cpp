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
  app.SetBoxHooks([this] { BeforeBox(); }, [this] { AfterBox(); });
  app.platform().SetEndRequestHandler([this] { this->app().Guard([&] { EndRequested(); }); });
}

TForm1::~TForm1() {
  app().platform().SetEndRequestHandler({});
  app().SetBoxHooks({}, {});
  // A scene load that finished after the end request may have written the movie again.
  if (ending_) RemoveTemporaryFiles();
}

void TForm1::BeforeBox() {
  // No box on an empty screen: before the start-up has shown the window, the first box shows it, with
  // the start-up look on it.
  if (started_ || shown_ || app().Terminated()) return;
  shown_ = true;
  Show();
}

void TForm1::AfterBox() {
  // The box had the keyboard; the scene takes it back, so that its first key acts.
  if (!app().Terminated()) scene_.player().TakeFocus();
}

void TForm1::RemoveTemporaryFiles() const {
  for (const std::u16string_view name : {kTempMovieFileName, kScratchFileName}) {
    std::error_code ec;
    const std::filesystem::path file = ToSystemPath(data_dir_ + UString(name));
    if (std::filesystem::is_symlink(file, ec) || std::filesystem::exists(file, ec))
      std::filesystem::remove(file, ec);
  }
}

void TForm1::EndRequested() {
  if (ending_ || data_dir_.empty()) {
    if (!ending_) app().Terminate();
    ending_ = true;
    return;
  }
  RemoveTemporaryFiles();
  ending_ = true;
  state_.SkipProgressSave = true;
  state_.ClosePermitted = true;
  Close();
  // A close handler already under way (its question is being closed) ends the program itself; one that
  // cannot run any more (the start-up's own close) leaves it here.
  if (!app().Terminated() && !closing_) app().Terminate();
}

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
  // A decrypted movie left by a program that did not end normally goes before anything else.
  RemoveTemporaryFiles();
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
  if (question_open_ && !ending_) {
    CloseDuringQuestion();
    action = TCloseAction::caNone;
    return;
  }
  // No scene on screen means no Exit button either: then the user may leave, and nothing is saved. The
  // course may permit the close while the escape's question is open.
  if (!state_.ClosePermitted && scene_.Playing() && !EscapeConfirmed() && !state_.ClosePermitted) {
    action = TCloseAction::caNone;
    return;
  }
  close_pending_ = false;
  if (state_.ClosePermitted) {
    const CourseState before = state_;
    const DateTime closing_at = app().platform().Now();
    const bool saved = SaveWithRetry();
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

bool TForm1::SaveWithRetry() {
  saving_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{saving_};
  for (;;) {
    const ProgressSave save = WriteProgress(data_dir_, state_, Progress());
    if (save.outcome != ProgressSaveOutcome::Failed) return save.outcome == ProgressSaveOutcome::Saved;
    if (ending_ || app().Terminated()) return false;
    bool again = false;
    {
      OwnQuestion question(*this);
      again = app().AskRetry(save.problem + u"\n\n" + UString(kSaveRetryAdvice), UString(kRetryButton),
                             UString(kCloseUnsavedButton));
    }
    if (!again || ending_) return false;
  }
}

void TForm1::CloseWhileClosing() {
  if (question_open_) CloseDuringQuestion();
}

TForm1::OwnQuestion::OwnQuestion(TForm1& form) : form_(form) {
  form_.question_open_ = true;
  form_.drop_logged_.fill(false);
}

TForm1::OwnQuestion::~OwnQuestion() { form_.question_open_ = false; }

bool TForm1::DroppedForQuestion(Request kind) {
  if (!question_open_) return false;
  struct Kind {
    Request request;
    const char* line;
  };
  static constexpr Kind kKinds[] = {
      {Request::Exit, "a scene's Exit while a question is open is dropped"},
      {Request::Close, "a close request while a question is open is dropped"},
  };
  for (const Kind& k : kKinds) {
    bool& logged = drop_logged_[static_cast<size_t>(k.request)];
    if (k.request != kind || logged) continue;
    logged = true;
    app().platform().Log().Write(k.line);
  }
  return true;
}

void TForm1::CloseDuringQuestion() {
  if (state_.ClosePermitted && !saving_) {
    close_pending_ = true;
    return;
  }
  (void)DroppedForQuestion(Request::Close);
}

void TForm1::RunPendingClose() {
  if (!close_pending_) return;
  close_pending_ = false;
  Close();
}

bool TForm1::EscapeConfirmed() {
  const int64_t now = ToMilliseconds(app().platform().Now());
  const bool second =
      close_refused_at_ && now >= *close_refused_at_ && now - *close_refused_at_ <= kCloseEscapeMs;
  if (!second) {
    close_refused_at_ = now;
    scene_.player().ShowHint(UString(kCloseHint));
    return false;
  }
  close_refused_at_.reset();
  OwnQuestion question(*this);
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
  if (DroppedForQuestion(Request::Exit) || ending_ || saving_) return;
  if (ExitDiscardsProgress()) {
    bool yes = false;
    {
      OwnQuestion question(*this);
      yes = app().AskYesNo(UString(kExitQuestion));
    }
    // A close the course permitted while the question was open saves what the sitting has done.
    if (close_pending_) return RunPendingClose();
    if (!yes || ending_ || app().Terminated()) return;
  }
  state_.SkipProgressSave = true;
  state_.ClosePermitted = true;
  Close();
}

void TForm1::RunCourse(void (*operation)(CourseState&, const CoursePorts&)) {
  // The course stands still while its close is being saved, and once the program is ending.
  if (saving_ || ending_ || app().Terminated()) return;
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
