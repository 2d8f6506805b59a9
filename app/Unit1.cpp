#include "app/Unit1.h"

#include <cstdio>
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
      ShockwaveFlash1(app.platform().CreatePlayer(window(), kPlayerSettings)),
      WaitTimer(app, "WaitTimer", [this] { WaitTimerTimer(); }),
      PauseTimer(app, "PauseTimer", [this] { PauseTimerTimer(); }),
      // Once, at start-up: after a package upgrade the running executable's file may be gone.
      product_version_(ProductVersionOf(app.platform().ExecutablePath())) {
  // Every entry from the player is an event of its own: errors in it are reported and the program goes on.
  ShockwaveFlash1->SetFSCommandHandler([this](const UString& command, const UString& args) {
    this->app().Guard([&] { ShockwaveFlash1FSCommand(command, args); });
  });
  ShockwaveFlash1->SetMovieRefusedHandler([this] {
    movie_refused_ = true;
    scene_playing_ = false;
  });
  ShockwaveFlash1->SetGoneHandler(
      [this](const UString& problem) { this->app().Guard([&] { PlayerGone(problem); }); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  data_dir_ = app().platform().LocalAppDataPath() + kPathDelimiter + u"KELO" + kPathDelimiter;
  LoadProgress(data_dir_, state_, *this);
  // The phrase table is a constant of the program: nothing to fill.
  ShockwaveFlash1->AlignToClient();
  SetStayOnTop(true);
  ReadSceneKeys();
  LoadScene(kStartScene);
  if (state_.CourseStep > 1) ShockwaveFlash1FSCommand(u"NextBtn", u"");
  ShowVersionBanner();
  created_ = true;
  UpdateKeepAwake();
}

void TForm1::FormClose(TCloseAction& action) {
  if (!state_.ClosePermitted) {
    // No scene on screen means no Exit button either: then the user may leave, and nothing is saved.
    if (scene_playing_) {
      action = TCloseAction::caNone;
      return;
    }
  } else {
    const CourseState before = state_;
    const DateTime closing_at = Now();
    SaveProgress(data_dir_, state_, *this);
    // SaveProgress lowers a step above 1 once the file is written; the steps of the closing rows all are.
    const bool saved = state_.CourseStep != before.CourseStep;
    UpdateReminder({.saved = saved ? std::optional<DateTime>(closing_at) : std::nullopt,
                    .earlier_save = before.LastRunEnd,
                    .now = closing_at,
                    .course_over = CourseOverAt(before)});
  }
  closing_ = true;
  UpdateKeepAwake();
  std::error_code ec;
  const std::filesystem::path movie = ToSystemPath(data_dir_ + UString(kTempMovieFileName));
  if (std::filesystem::exists(movie, ec)) std::filesystem::remove(movie, ec);
  action = TCloseAction::caFree;
}

void TForm1::ShockwaveFlash1FSCommand(const UString& command, const UString& /*args*/) {
  const auto matched = MatchSceneCommand(command);
  if (!matched) return;
  switch (*matched) {
    case SceneCommand::NextBtn:
      NextBtn(state_, *this);
      break;
    case SceneCommand::PrevBtn:
      PrevBtn(state_, *this);
      break;
    case SceneCommand::Update:
      OpenDownloadPage();
      break;
    case SceneCommand::Exit:
      state_.SkipProgressSave = true;
      state_.ClosePermitted = true;
      Close();
      break;
  }
}

void TForm1::OpenDownloadPage() {
  app().platform().OpenUrl(DownloadPageAddress(site_.url, product_version_));
  app().Minimize();
}

void TForm1::ShowVersionBanner() {
  ShockwaveFlash1->SetVariable(UString(kVersionBannerVariable),
                               VersionBannerText(product_version_, site_.address));
}

void TForm1::PlayerGone(const UString& problem) {
  player_gone_ = true;
  movie_refused_ = true;
  scene_playing_ = false;
  // Nothing can be shown any more: the timed phases would move the course on unseen.
  TextTimer.SetEnabled(false);
  WaitTimer.SetEnabled(false);
  PauseTimer.SetEnabled(false);
  UpdateKeepAwake();
  app().ShowPlain(problem + u" " + UString(kPlayerGoneAdvice));
}

void TForm1::TextTimerTimer() {
  const auto seed = static_cast<uint32_t>(app().platform().HighResolutionCounter());
  ShockwaveFlash1->SetVariable(UString(kSceneTextVariable),
                               UString(MotivationPhrases[PickPhraseIndex(seed)]));
}

void TForm1::WaitTimerTimer() {
  TextTimer.SetEnabled(false);
  WaitTimer.SetEnabled(false);
  NextBtn(state_, *this);
}

void TForm1::PauseTimerTimer() {
  state_.PauseElapsed += 1;
  ShockwaveFlash1->SetVariable(UString(kSceneTextVariable),
                               PauseCountdownText(state_.PauseLength, state_.PauseElapsed));
  if (state_.PauseElapsed >= state_.PauseLength) {
    PauseTimer.SetEnabled(false);
    NextBtn(state_, *this);
  }
}

void TForm1::SceneLoad(UStringView file, UStringView key) {
  movie_refused_ = false;
  const bool loaded = kelo::SceneLoad(data_dir_, file, key, *this);
  scene_playing_ = loaded && !movie_refused_ && !player_gone_;
  UpdateKeepAwake();
}

void TForm1::UpdateKeepAwake() {
  // A sitting runs from the first scene after start-up until the close; a refused rest gate ends it (the
  // program only waits to be closed then), and so does a player that shows nothing.
  const bool on = created_ && !closing_ && scene_playing_ && !state_.ClosePermitted &&
                  !state_.SkipProgressSave && !player_gone_;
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

void TForm1::ReadSceneKeys() {
  const std::filesystem::path path = ToSystemPath(data_dir_ + UString(kKeysFileName));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    keys_problem_ = u"Не найден файл ключей сцен " + data_dir_ + UString(kKeysFileName) + u".";
    return;
  }
  Result<KeysFile> keys = KeysFile::Load(path);
  if (keys) {
    scene_keys_ = std::move(keys).value();
  } else {
    keys_problem_ = u"Файл ключей сцен не читается: " + FromUtf8(keys.status().message()) + u".";
  }
}

void TForm1::LoadScene(UStringView package) {
  const UString* key = scene_keys_ ? scene_keys_->Find(package) : nullptr;
  if (!key) {
    // As for a package that cannot be opened: the player is left without a scene.
    SetMovie(data_dir_);
    scene_playing_ = false;
    const UString problem = scene_keys_ ? u"В файле ключей сцен " + data_dir_ + UString(kKeysFileName) +
                                              u" нет ключа для сцены " + UString(package) + u"."
                                        : keys_problem_;
    ShowPlain(problem + u" Сцена " + UString(package) +
              u" не может быть открыта. Переустановите курс программы.");
    return;
  }
  SceneLoad(package, *key);
}

TTimer& TForm1::Timer(CourseTimer timer) {
  switch (timer) {
    case CourseTimer::Text:
      return TextTimer;
    case CourseTimer::Wait:
      return WaitTimer;
    case CourseTimer::Pause:
      break;
  }
  return PauseTimer;
}

void TForm1::SetTimerInterval(CourseTimer timer, unsigned interval_ms) {
  Timer(timer).SetInterval(interval_ms);
}
void TForm1::EnableTimer(CourseTimer timer) {
  if (!player_gone_) Timer(timer).SetEnabled(true);
}

void TForm1::CloseProgram() {
  state_.ClosePermitted = true;
  Close();
}

void TForm1::ShowInformation(const UString& text) {
  // The rest gate's refusal: the sitting is over before it began, the screen may sleep while the box is up.
  if (awake_) {
    awake_ = false;
    if (DesktopSession* session = app().platform().Session()) session->KeepAwake(false);
  }
  app().ShowInformation(text);
}
DateTime TForm1::Now() { return app().platform().Now(); }
void TForm1::SetMovie(const UString& path) {
  // A movie the player cannot take leaves no scene on screen, and the load and its course row go on, as
  // with a file the player refuses.
  try {
    ShockwaveFlash1->SetMovie(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelo: the player did not take the movie: %s\n", e.what());
    movie_refused_ = true;
    scene_playing_ = false;
  }
}
void TForm1::ProcessMessages() { app().ProcessMessages(); }
void TForm1::ShowPlain(const UString& text) { app().ShowPlain(text); }
const RegionalSettings& TForm1::Regional() { return app().platform().Regional(); }
void TForm1::ShowProgressMessage(const UString& text) { app().ShowPlain(text); }

}  // namespace kelo
