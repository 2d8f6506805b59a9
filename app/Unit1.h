// The main window: hosts the player and the three course timers, owns the course state, and handles
// every event of the program.
#pragma once

#include <memory>
#include <optional>

#include "course/CourseState.h"
#include "course/Progress.h"
#include "course/Reminder.h"
#include "course/StepMachine.h"
#include "framework/Forms.h"
#include "framework/ShockwaveFlash.h"
#include "scene/KeysFile.h"
#include "scene/SceneLoader.h"

namespace kelo {

// Deployment settings naming the product's web site.
struct ProductSite {
  UString address;  // host name as shown to users
  UString url;      // root web address of the download page, ending with "/"
};
ProductSite BuiltInProductSite();

// Follows the player's own sentence when it has stopped working for good.
inline constexpr std::u16string_view kPlayerGoneAdvice =
    u"Сцены курса не могут быть показаны. Закройте окно (Alt+F4) и запустите программу снова: курс "
    u"продолжится с последнего сохранённого места.";

class TForm1 final : public TForm, private CourseHost, private SceneHost, private ProgressEnvironment {
 public:
  // Builds the window and its controls; throws when the player cannot be created.
  explicit TForm1(TApplication& app, ProductSite site = BuiltInProductSite());
  ~TForm1() override;

  // A scene sent a command (or the program issues one itself).
  void ShockwaveFlash1FSCommand(const UString& command, const UString& args);
  void TextTimerTimer();
  void WaitTimerTimer();
  void PauseTimerTimer();
  void SceneLoad(UStringView file, UStringView key);

  const UString& DataDir() const { return data_dir_; }
  const CourseState& State() const { return state_; }

 protected:
  void FormCreate() override;
  void FormClose(TCloseAction& action) override;

 private:
  // CourseHost.
  void LoadScene(UStringView package) override;
  void SetTimerInterval(CourseTimer timer, unsigned interval_ms) override;
  void EnableTimer(CourseTimer timer) override;
  void CloseProgram() override;
  void ShowInformation(const UString& text) override;
  DateTime Now() override;
  // SceneHost.
  void SetMovie(const UString& path) override;
  void ProcessMessages() override;
  void ShowPlain(const UString& text) override;
  const RegionalSettings& Regional() override;
  // ProgressEnvironment.
  void ShowProgressMessage(const UString& text) override;

  TTimer& Timer(CourseTimer timer);
  void ReadSceneKeys();
  void ShowVersionBanner();
  void OpenDownloadPage();
  // The player stopped working for good: no scene will show, so the way out applies from now on.
  void PlayerGone(const UString& problem);
  // Tells the desktop session whether a sitting runs (the screen kept awake), on every change.
  void UpdateKeepAwake();
  // The reminder of the next sitting after a permitted close.
  void UpdateReminder(CloseFacts facts);

  ProductSite site_;
  TTimer TextTimer;
  std::unique_ptr<TShockwaveFlash> ShockwaveFlash1;
  TTimer WaitTimer;
  TTimer PauseTimer;
  UString product_version_;

  UString data_dir_;
  CourseState state_;
  // The scene keys of the deployment; nullopt when the keys file could not be read.
  std::optional<KeysFile> scene_keys_;
  UString keys_problem_;
  // Whether a scene is on screen: the last load succeeded and the player took the movie. While none is,
  // the user can close the window (there is no scene to offer the Exit command).
  bool scene_playing_ = false;
  // The player refused the movie of the load under way.
  bool movie_refused_ = false;
  bool player_gone_ = false;
  // The creation handler has run to its end; the close handler has let the window close.
  bool created_ = false;
  bool closing_ = false;
  // What the desktop session was last told of the sitting.
  bool awake_ = false;
};

}  // namespace kelo
