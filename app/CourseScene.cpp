/*
 * Shows the course's scenes in the player and, when one cannot be shown, puts a page of the
 * program's own in its place with a heading, what happened, what to do, how to leave and where the
 * log is. ReadKeys must run first: it sets the data folder and either the keys or the problem that
 * LoadScene reports. SceneLoad runs the loader, whose message boxes come back through this
 * object's ShowPlain, ShowInformation and AskYesNo. The player's refusal callback can arrive
 * during a load, even a nested one, or after it. The refused_, gone_, loads_under_way_ and
 * last_result_ fields decide which of the two paths shows the page, so only one does.
 */
#include "app/CourseScene.h"

#include <filesystem>
#include <system_error>

#include "framework/FailureCause.h"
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
  // A movie the player refuses is reported through MovieRefused, which may run while SceneLoad is
  // still under way.
  player_->SetMovieRefusedHandler([this] { MovieRefused(); });
}

// Builds the phrase «file» в папке «folder» with data_dir_ as it was given, trailing separator
// included; for file "a.pkg" and data_dir_ "/d/" the result is «a.pkg» в папке «/d/».
UString CourseScene::InFolder(UStringView file) const {
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + a temporary string.
  UString text = u"«";
  text += file;
  text += u"» в папке «";
  text += data_dir_;
  text += u"»";
  return text;
}

// Shows nothing itself: a missing or unreadable keys file is logged, and the user's sentence is
// kept in keys_problem_ for LoadScene. data_dir_ is set first so that every later message names
// the folder.
void CourseScene::ReadKeys(const UString& data_dir) {
  data_dir_ = data_dir;
  const std::filesystem::path path = ToSystemPath(data_dir_ + UString(kKeysFileName));
  std::error_code ec;
  // An error while checking counts as a missing file, since exists returns false when it sets ec.
  if (!std::filesystem::exists(path, ec)) {
    app_.platform().Log().Write("the scene keys file is missing: " + path.string());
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
  // Without a key there are two cases: the keys file could not be read (keys_ empty), or it has no
  // entry for this package.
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
  // Recording a failed result keeps a later MovieRefused from laying the damaged page over this
  // one.
  last_result_ = SceneLoadResult::NoPackageAccess;
  // An unlisted package is named in the sentence; an unreadable keys file gives the sentence
  // ReadKeys kept.
  const UString problem = keys_ ? u"В файле ключей сцен " + data_dir_ + UString(kKeysFileName) +
                                      u" нет ключа для сцены " + UString(package) + u"."
                                : keys_problem_;
  // This calls app_ directly, so the message box is shown even during start-up, bypassing the
  // repeat check in this class's ShowPlain.
  app_.ShowPlain(problem + u" Сцена " + UString(package) +
                 u" не может быть открыта. Переустановите курс программы.");
  ShowNoScene(u"Сцена курса не может быть показана", problem + u"\n\n" + UString(kReinstall) + u".");
}

// refused_ is cleared and the load counted so that a refusal arriving during the load leaves the
// page to this method. Nested loads each add and remove one.
void CourseScene::SceneLoad(UStringView file, UStringView key) {
  refused_ = false;
  ++loads_under_way_;
  package_ = UString(file);
  SceneLoadFailure failure;
  const SceneLoadResult result = kelo::SceneLoad(
      data_dir_, file, key,
      SceneLoaderPorts{*player_, app_, *this, app_.platform().Regional(), app_.platform().Log()}, &failure);
  --loads_under_way_;
  last_result_ = result;
  // A scene counts as playing only if it loaded, the player did not refuse it during the load, and
  // the player is still alive.
  playing_ = result == SceneLoadResult::Loaded && !refused_ && !gone_;
  if (gone_) return;  // the page for this is on screen already
  if (result == SceneLoadResult::Loaded) {
    // A refusal during the load was left to be shown here, because MovieRefused saw
    // loads_under_way_ above zero.
    if (refused_) ShowDamaged();
    return;
  }
  ShowLoadFailed(result, failure);
}

namespace {
// What the no-scene page says of a failed load: what happened to which file, and what to do. {file} is the
// file with its folder, {folder} the folder alone, {path} the file's full path.
struct CauseText {
  FailureCause cause;
  std::u16string_view what;
  std::u16string_view advice;
};
constexpr CauseText kCauseTexts[] = {
    {FailureCause::Missing, u"Файл {file} отсутствует.",
     u"Переустановите курс командой kelo-install-course (без параметров она устанавливает курс, который "
     u"поставляется с программой), затем запустите программу снова."},
    {FailureCause::ReadOnlyFile,
     u"Файл {file} доступен только для чтения, а программа открывает файлы курса для чтения и записи.",
     u"Верните файлам курса право на запись командой kelo-install-course (она проверяет курс и "
     u"восстанавливает права его файлов) или командой chmod u+w \"{path}\", затем запустите программу "
     u"снова."},
    {FailureCause::ReadOnlyFolder,
     u"В папку {folder} нельзя записывать, а программа создаёт в ней файл показываемой сцены и сохраняет в "
     u"ней ход курса.",
     u"Курс должен находиться в папке {folder}, доступной для записи: верните ей право на запись (chmod u+w "
     u"\"{dir}\"), затем запустите программу снова."},
    {FailureCause::ReadOnlyFileSystem,
     u"Папка курса {folder} находится на диске, доступном только для чтения, а программа создаёт в ней файл "
     u"показываемой сцены и сохраняет в ней ход курса.",
     u"Курс должен находиться в папке {folder} на диске, доступном для записи: подключите этот диск для "
     u"записи, затем запустите программу снова."},
    {FailureCause::NoPermission, u"Нет доступа к файлу {file}.",
     u"Проверьте права на папку курса и её файлы: они должны быть доступны вам для чтения и записи. "
     u"Команда kelo-install-course проверяет курс и восстанавливает права его файлов."},
    {FailureCause::NoSpace, u"На диске с папкой {folder} нет свободного места для файла сцены.",
     u"Освободите место на диске, затем запустите программу снова."},
    {FailureCause::Locked, u"Файл {file} занят другой программой.",
     u"Закройте программу, которая его держит открытым, затем запустите KELO снова."},
    {FailureCause::Damaged, u"Файл сцены {file} повреждён: проигрыватель не может показать его сцену.",
     u"Переустановите курс командой kelo-install-course (без параметров она устанавливает курс, который "
     u"поставляется с программой) или проверьте диск."},
    {FailureCause::NotAFile,
     u"На месте файла {file} находится не обычный файл (папка, устройство или канал).",
     u"Уберите его оттуда и переустановите курс командой kelo-install-course."},
};

// The search goes on after the inserted text, so a replacement that contains the mark is not
// replaced again. Replace("{file} и {file}", "{file}", "X") gives "X и X".
UString Replace(UString text, std::u16string_view mark, const UString& with) {
  for (size_t at = text.find(mark); at != UString::npos; at = text.find(mark, at + with.size())) {
    text.replace(at, mark.size(), with);
  }
  return text;
}
}  // namespace

void CourseScene::ShowLoadFailed(SceneLoadResult result, const SceneLoadFailure& failure) {
  // A movie the player would not take has a page of its own; it is not derived from a file
  // failure.
  if (result == SceneLoadResult::NotTaken) {
    ShowNoScene(u"Сцена курса не может быть показана", u"Проигрыватель не принял сцену из файла " +
                                                           InFolder(package_) + u".\n\n" +
                                                           UString(kReinstall) + u" или проверьте диск.");
    return;
  }
  // The failure's reason and file are reduced to one cause, which picks the row of kCauseTexts.
  const FailureCause cause = CauseOf(failure.cause, failure.file);
  // A package whose movie could not be made out of its bytes is damaged itself, whichever file noticed.
  const UString name = cause == FailureCause::Damaged ? package_ : FromSystemPath(failure.file.filename());
  UString what, advice;
  // A cause with no row leaves what empty, and the general wording below is used instead.
  for (const CauseText& text : kCauseTexts) {
    if (text.cause != cause) continue;
    what = UString(text.what);
    advice = UString(text.advice);
  }
  if (what.empty()) {
    what = u"Файл {file} не открывается: " + UserReasonText(failure.cause) + u".";
    advice = UString(kReinstall) + u" или проверьте диск.";
  }
  // Trailing separators are dropped from the folder but one character is always kept:
  // "/home/u/KELO/" becomes "/home/u/KELO", while "/" stays "/".
  UString folder = data_dir_;
  while (folder.size() > 1 && folder.back() == kPathDelimiter) folder.pop_back();
  UString text = what + u"\n\n" + advice;
  // {folder} is quoted for the sentences; {dir} is bare for the chmod command; {path} is the
  // failing file's full path.
  text = Replace(std::move(text), u"{file}", InFolder(name));
  text = Replace(std::move(text), u"{folder}", u"«" + folder + u"»");
  text = Replace(std::move(text), u"{path}", FromSystemPath(failure.file));
  text = Replace(std::move(text), u"{dir}", folder);
  ShowNoScene(u"Сцена курса не может быть показана", text);
}

void CourseScene::ShowInformation(const UString& text) { app_.ShowInformation(text); }

bool CourseScene::AskYesNo(const UString& text) { return app_.AskYesNo(text); }

// During start-up a text equal to one already shown is logged instead of shown. Afterwards every
// text is shown, and the list is kept but no longer grows.
void CourseScene::ShowPlain(const UString& text) {
  if (!start_up_) return app_.ShowPlain(text);
  for (const UString& shown : shown_messages_) {
    if (shown != text) continue;
    app_.platform().Log().Write("not shown again: " + ToUtf8(text));
    return;
  }
  shown_messages_.push_back(text);
  app_.ShowPlain(text);
}

// The flags are set even after the player is gone. The page is shown here only when no load is
// running and the last load succeeded. During a load, SceneLoad shows it when the load ends. After
// a failed load, that failure's page stays.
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

// A notice with only loading set, with no heading or close button.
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

// gone_ is set before anything is shown, so a load still running returns without a page of its own
// and later refusals stay quiet. The user gets a message box first, then the page.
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

// Every page ends with how to leave. The log's location is added only when the log has a file. The
// close button is always on.
void CourseScene::ShowNoScene(const UString& heading, const UString& details) {
  PlayerNotice notice;
  notice.heading = heading;
  notice.details = details + u"\n\n" + UString(kHowToLeave);
  // Where the log is kept in a file (a program without a console), the page says where to find the
  // causes it leaves out.
  if (const auto log = app_.platform().Log().FilePath()) {
    notice.details += u"\n\nПодробности записаны в журнал программы: «" + FromSystemPath(*log) + u"».";
  }
  notice.close_button = true;
  player_->ShowNotice(notice);
}

}  // namespace kelo
