// The scene on screen: the player, the scene keys of the deployment and the loader that turns a package
// into the movie the player plays; and, when no scene can be shown, the page of the program's own that
// stands in its place (what happened, what to do, and a Закрыть button).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "course/StepMachine.h"
#include "framework/Forms.h"
#include "framework/ShockwaveFlash.h"
#include "scene/KeysFile.h"
#include "scene/SceneLoader.h"

namespace kelo {

// The sentence after the player's own when it has stopped working for good.
inline constexpr std::u16string_view kPlayerGoneAdvice =
    u"Сцены курса не могут быть показаны. Закройте окно (Alt+F4) и запустите программу снова: курс "
    u"продолжится с последнего сохранённого места.";

class CourseScene final : public SceneStage, private Dialogs {
 public:
  // Takes the player that the main window created; `app` shows the messages and runs the message pump.
  CourseScene(TApplication& app, std::unique_ptr<TShockwaveFlash> player);

  TShockwaveFlash& player() { return *player_; }
  // Whether a scene is on screen: the last load succeeded and the player took the movie. While none is,
  // the no-scene page is on screen and the user can close the window.
  bool Playing() const { return playing_; }
  // The player has stopped working for good.
  bool Gone() const { return gone_; }
  // The package of the scene on screen; empty when none is.
  UStringView Package() const { return playing_ ? UStringView(package_) : UStringView(); }

  // Reads the scene keys from data_dir (which ends with a path separator); a missing or unreadable file
  // is reported at the first load.
  void ReadKeys(const UString& data_dir);
  // Loads a package with its own key from the keys file (SceneStage).
  void LoadScene(UStringView package) override;
  // The loader itself: `file` under `key`. A failure ends in its message box, then the no-scene page.
  void SceneLoad(UStringView file, UStringView key);

  // The start-up look, until the first scene.
  void ShowLoading();
  // The start-up has ended (or was cut short): from now on every failed load shows its message.
  void StartUpEnded() { start_up_ = false; }
  // The no-scene page after an error that cut the start-up short.
  void ShowStartUpFailed();
  // The player stopped working for good: nothing can be shown from now on.
  void PlayerGone(const UString& problem);

 private:
  void MovieRefused();
  void ShowDamaged();
  // The page for a load that failed, from the failure's cause.
  void ShowLoadFailed(SceneLoadResult result, const SceneLoadFailure& failure);
  // The loader's message boxes. During the start-up, a message shown once already is logged, not shown
  // again: the replayed course row loads its scene right after the start scene failed, and a full disk or
  // a read-only folder fails it for the same reason.
  void ShowInformation(const UString& text) override;
  void ShowPlain(const UString& text) override;
  bool AskYesNo(const UString& text) override;
  // The no-scene page: what happened and what to do; its Закрыть button closes the window.
  void ShowNoScene(const UString& heading, const UString& details);
  UString InFolder(UStringView file) const;

  TApplication& app_;
  std::unique_ptr<TShockwaveFlash> player_;
  UString data_dir_;
  // The scene keys of the deployment; nullopt when the keys file could not be read.
  std::optional<KeysFile> keys_;
  UString keys_problem_;
  UString package_;  // the package of the last load
  bool playing_ = false;
  // The player refused the movie of the last load.
  bool refused_ = false;
  // Loads running (one nested in another through the message pump).
  int loads_under_way_ = 0;
  SceneLoadResult last_result_ = SceneLoadResult::Loaded;
  bool start_up_ = true;
  // The loader's messages shown during the start-up.
  std::vector<UString> shown_messages_;
  bool gone_ = false;
};

}  // namespace kelo
