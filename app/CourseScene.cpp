#include "app/CourseScene.h"

#include <filesystem>
#include <system_error>

#include "framework/SystemPath.h"

namespace kelo {

namespace {
// What the no-scene page says about leaving, after what happened and what to do.
constexpr std::u16string_view kHowToLeave =
    u"Кнопка «Закрыть» закрывает окно. Ход курса при этом не сохраняется: при следующем запуске курс "
    u"продолжится с последнего сохранённого места.";
// What to do, as a sentence of its own and after "или".
constexpr std::u16string_view kReinstall =
    u"Переустановите курс командой kelo-install-course (без параметров она устанавливает курс, который "
    u"поставляется с программой)";
constexpr std::u16string_view kOrReinstall =
    u"переустановите курс командой kelo-install-course (без параметров она устанавливает курс, который "
    u"поставляется с программой)";
}  // namespace

CourseScene::CourseScene(TApplication& app, std::unique_ptr<TShockwaveFlash> player)
    : app_(app), player_(std::move(player)) {
  player_->SetMovieRefusedHandler([this] { MovieRefused(); });
}

UString CourseScene::InFolder(UStringView file) const {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary string.
  UString text = u"«";
  text += file;
  text += u"» в папке «";
  text += data_dir_;
  text += u"»";
  return text;
}

void CourseScene::ReadKeys(const UString& data_dir) {
  data_dir_ = data_dir;
  const std::filesystem::path path = ToSystemPath(data_dir_ + UString(kKeysFileName));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    keys_problem_ = u"Не найден файл ключей сцен " + data_dir_ + UString(kKeysFileName) + u".";
    return;
  }
  Result<KeysFile> keys = KeysFile::Load(path);
  if (keys) {
    keys_ = std::move(keys).value();
  } else {
    app_.platform().Log().Write("the scene keys cannot be read: " + keys.status().message());
    keys_problem_ = u"Файл ключей сцен " + data_dir_ + UString(kKeysFileName) + u" не читается: " +
                    UserReasonText(keys.status()) + u".";
  }
}

void CourseScene::LoadScene(UStringView package) {
  const UString* key = keys_ ? keys_->Find(package) : nullptr;
  if (key) return SceneLoad(package, *key);
  // As for a package that cannot be opened: the player is left without a scene.
  try {
    player_->SetMovie(data_dir_);
  } catch (const std::exception& e) {
    app_.platform().Log().Write(std::string("the player did not take the data folder: ") + e.what());
  }
  playing_ = false;
  package_ = UString(package);
  last_result_ = SceneLoadResult::NoPackageAccess;
  const UString problem = keys_ ? u"В файле ключей сцен " + data_dir_ + UString(kKeysFileName) +
                                      u" нет ключа для сцены " + UString(package) + u"."
                                : keys_problem_;
  app_.ShowPlain(problem + u" Сцена " + UString(package) +
                 u" не может быть открыта. Переустановите курс программы.");
  ShowNoScene(u"Сцена курса не может быть показана", problem + u"\n\n" + UString(kReinstall) + u".");
}

void CourseScene::SceneLoad(UStringView file, UStringView key) {
  refused_ = false;
  ++loads_under_way_;
  package_ = UString(file);
  const SceneLoadResult result = kelo::SceneLoad(
      data_dir_, file, key,
      SceneLoaderPorts{*player_, app_, app_, app_.platform().Regional(), app_.platform().Log()});
  --loads_under_way_;
  last_result_ = result;
  playing_ = result == SceneLoadResult::Loaded && !refused_ && !gone_;
  if (gone_) return;  // the page for this is on screen already
  switch (result) {
    case SceneLoadResult::Loaded:
      if (refused_) ShowDamaged();
      break;
    case SceneLoadResult::NoPackageAccess:
      ShowNoScene(u"Сцена курса не может быть показана", u"Файл сцены " + InFolder(file) +
                                                             u" отсутствует или не открывается.\n\n" +
                                                             UString(kReinstall) + u" или проверьте диск.");
      break;
    case SceneLoadResult::NoSaveAccess:
      // Whatever the player makes of the movie file left behind, this is what happened.
      ShowNoScene(u"Сцена курса не может быть показана",
                  u"Сцену из файла " + InFolder(file) +
                      u" не удалось подготовить к показу: в эту папку не удалось записать файл сцены, "
                      u"или файл сцены повреждён.\n\nПроверьте диск (свободное место, доступ к папке) или " +
                      UString(kOrReinstall) + u".");
      break;
    case SceneLoadResult::NotTaken:
      ShowNoScene(u"Сцена курса не может быть показана", u"Проигрыватель не принял сцену из файла " +
                                                             InFolder(file) + u".\n\n" + UString(kReinstall) +
                                                             u" или проверьте диск.");
      break;
  }
}

void CourseScene::MovieRefused() {
  refused_ = true;
  playing_ = false;
  if (gone_) return;
  app_.platform().Log().Write("the player refused the movie of the scene package " + ToUtf8(package_) +
                              ": it is damaged or was decrypted with a wrong key");
  // During the load, the load shows its page when it ends; after a load that failed, its page says what
  // happened.
  if (loads_under_way_ == 0 && last_result_ == SceneLoadResult::Loaded) ShowDamaged();
}

void CourseScene::ShowDamaged() {
  ShowNoScene(u"Сцена курса не может быть показана",
              u"Файл сцены " + InFolder(package_) +
                  u" повреждён: проигрыватель не может показать его сцену.\n\n" + UString(kReinstall) +
                  u" или проверьте диск.");
}

void CourseScene::ShowLoading() {
  PlayerNotice notice;
  notice.loading = true;
  player_->ShowNotice(notice);
}

void CourseScene::ShowStartUpFailed() {
  playing_ = false;
  ShowNoScene(u"Программа не смогла запуститься",
              u"Во время запуска произошла ошибка; о ней сказано в предыдущем сообщении.\n\n" +
                  UString(kReinstall) + u" или проверьте диск.");
}

void CourseScene::PlayerGone(const UString& problem) {
  gone_ = true;
  refused_ = true;
  playing_ = false;
  app_.platform().Log().Write("the player is gone: " + ToUtf8(problem));
  app_.ShowPlain(problem + u" " + UString(kPlayerGoneAdvice));
  ShowNoScene(u"Сцены курса не могут быть показаны",
              problem + u"\n\nЗапустите программу снова. Если это повторяется, проверьте диск или " +
                  UString(kOrReinstall) + u".");
}

void CourseScene::ShowNoScene(const UString& heading, const UString& details) {
  PlayerNotice notice;
  notice.heading = heading;
  notice.details = details + u"\n\n" + UString(kHowToLeave);
  notice.close_button = true;
  player_->ShowNotice(notice);
}

}  // namespace kelo
