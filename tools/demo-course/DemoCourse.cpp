/*
 * Builds the demo course: each entry of kDemoScenes becomes a one-frame SWF movie whose heading,
 * body, text fields and buttons follow its kind, speaks the line the DemoVoice returns, and is
 * sealed into a package under a key derived from the package name. BuildDemoCourse walks
 * kSceneTable in order and pairs row i with demo scene i, a pairing the static_asserts enforce at
 * compile time. It collects the packages, the plain movies and a keys file of NAME=KEY lines.
 * WriteDemoCourse then creates the folders and writes each file through a temporary file, packages
 * first and keys file last.
 */
#include "tools/demo-course/DemoCourse.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "course/Schedule.h"
#include "framework/Status.h"
#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "scene/Package.h"
#include "tools/swf/SwfWriter.h"

namespace kelo {
namespace {

namespace fs = std::filesystem;

// clang-format off
constexpr std::array<DemoScene, 14> kDemoScenes{{
    {u"base1.db", DemoSceneKind::Start, "KELO",
     "Добро пожаловать! Эта программа проведёт вас через курс избавления от никотиновой зависимости. "
     "Курс состоит из четырёх процедур; между процедурами нужен отдых не меньше 17 часов.",
     "Добро пожаловать. Если вы слышите этот голос, звук работает."},
    {u"base2.db", DemoSceneKind::Opening, "Вводная часть курса",
     "Знакомство с курсом. Каждая процедура складывается из нескольких минипроцедур по три минуты "
     "с паузами между ними.",
     "Знакомство с курсом."},
    {u"base3.db", DemoSceneKind::Plain, "Вводная часть курса",
     "Во время минипроцедуры на экране каждую секунду появляется новая фраза. Просто читайте её и "
     "дышите спокойно.",
     "Во время минипроцедуры читайте фразы на экране."},
    {u"base4.db", DemoSceneKind::Plain, "Вводная часть курса",
     "После каждой процедуры программа закрывается сама. Следующая процедура откроется не раньше чем "
     "через 17 часов.",
     "После процедуры программа закроется сама."},
    {u"base6.db", DemoSceneKind::Plain, "Начало процедуры",
     "Устройтесь удобно и отложите сигареты. Когда будете готовы, нажмите «Далее».",
     "Устройтесь удобно. Когда будете готовы, нажмите Далее."},
    {u"base9.db", DemoSceneKind::Plain, "Подготовка к минипроцедурам",
     "Сейчас начнётся серия минипроцедур. Каждая длится три минуты и заканчивается сама; между ними "
     "будут паузы.",
     "Скоро начнётся серия минипроцедур."},
    {u"base10.db", DemoSceneKind::Plain, "Подготовка к минипроцедурам",
     "Впереди новая серия минипроцедур. Сядьте ровно, расслабьте плечи и сделайте несколько спокойных "
     "вдохов.",
     "Впереди новая серия минипроцедур."},
    {u"base11.db", DemoSceneKind::Plain, "Подготовка к минипроцедурам",
     "Следующая серия минипроцедур закрепляет пройденное. Не отвлекайтесь, пока она идёт.",
     "Следующая серия закрепляет пройденное."},
    {u"base12.db", DemoSceneKind::MiniProcedure, "Минипроцедура",
     "Читайте фразы, которые появляются на экране. Минипроцедура длится три минуты и закончится сама.",
     "Минипроцедура. Читайте фразы и дышите спокойно."},
    {u"base14.db", DemoSceneKind::MiniProcedure, "Минипроцедура",
     "Читайте фразы про себя и дышите ровно. Через три минуты курс продолжится сам.",
     "Минипроцедура. Читайте фразы про себя."},
    {u"base15.db", DemoSceneKind::MiniProcedure, "Минипроцедура",
     "Сосредоточьтесь на фразах на экране. Минипроцедура длится три минуты и закончится сама.",
     "Минипроцедура. Сосредоточьтесь на фразах."},
    {u"base13.db", DemoSceneKind::Pause, "Пауза",
     "Время отдохнуть. Когда пауза закончится, курс продолжится сам.",
     "Пауза. Отдохните."},
    {u"base8.db", DemoSceneKind::ProcedureEnd, "Процедура завершена",
     "Вы прошли эту процедуру. Нажмите «Далее», и программа закроется. Следующая процедура откроется "
     "через 17 часов.",
     "Процедура завершена. Нажмите Далее."},
    {u"base7.db", DemoSceneKind::CourseEnd, "Курс завершён",
     "Поздравляем! Вы прошли весь курс. Живите свободно, без сигарет.",
     "Поздравляем! Курс завершён."},
}};
// clang-format on

constexpr bool SameScenesAsTheTable() {
  // Compares package names index by index. In the static_assert the size comparison comes first
  // under &&, so this loop only runs when both arrays have the same length.
  for (std::size_t i = 0; i < kSceneTable.size(); ++i) {
    if (kDemoScenes[i].package != kSceneTable[i].package) return false;
  }
  return true;
}
static_assert(kDemoScenes.size() == kSceneTable.size() && SameScenesAsTheTable(),
              "one demo scene for every package of the scene table, in its order");
// Checked in both directions: an Opening scene on any other package fails, and so does a scene on
// the first row's package that has another kind.
constexpr bool OpeningIsTheCoursesFirstScene() {
  for (const DemoScene& scene : kDemoScenes) {
    if ((scene.kind == DemoSceneKind::Opening) != (scene.package == kCourseSchedule.front().package))
      return false;
  }
  return true;
}
static_assert(OpeningIsTheCoursesFirstScene(),
              "the scene of the course's first row, and only it, is the opening");

// The look: a calm pale green background, a muted teal band for the heading.
constexpr SwfColor kBackground{0xEE, 0xF3, 0xF0};
constexpr SwfColor kBand{0x3E, 0x7C, 0x74};
constexpr SwfColor kFooter{0xDF, 0xE8, 0xE4};
constexpr SwfColor kInk{0x2B, 0x3A, 0x3F};
constexpr SwfColor kSoftInk{0x5A, 0x6B, 0x70};
constexpr SwfColor kWhite{0xFF, 0xFF, 0xFF};
constexpr SwfColor kForward{0x2E, 0x7D, 0x6B};
constexpr SwfColor kBackward{0x5E, 0x8C, 0xA8};
constexpr SwfColor kProgram{0x86, 0x93, 0x98};

using swf::kActionSetMember;

// Doubles, so the layout arithmetic below stays in floating point like the SwfBox coordinates.
constexpr double kW = kDemoStageWidth;
constexpr double kH = kDemoStageHeight;
// Shown with Scale ShowAll on a screen of another shape, the player also draws what lies beside the stage;
// the heading band and the footer reach that far (up to 21:9 beside the stage, 5:4 above and below it) so
// that the bars run from edge to edge.
constexpr double kBleed = 160;
// The writer's straight edges hold at most 17 signed bits of twips: a shape stays below 1638 pixels.
static_assert(kW + 2 * kBleed < 1638);
// In stage pixels: the footer strip starts at y 660, and the 64-pixel buttons start at 690 and end
// at 754, inside the 800-pixel stage.
constexpr double kFooterTop = 660;
constexpr double kButtonTop = 690;
constexpr double kButtonHeight = 64;

// One footer button: command is the string the button sends to the program, and name is the
// instance the frame's tab-order actions look up.
struct ButtonSpec {
  SwfBox box;
  const char* label;
  const char* command;
  SwfColor fill;
  const char* name;  // the instance name the frame's actions set its tab order by
};

// The program's own commands at the bottom left: Exit (not on a procedure's end scene) and Update.
constexpr ButtonSpec kExitButton{
    {40, kButtonTop, 170, kButtonHeight}, "Выход", "Exit", kProgram, "exitButton"};
constexpr ButtonSpec kUpdateButton{
    {226, kButtonTop, 200, kButtonHeight}, "Обновить", "Update", kProgram, "updateButton"};
constexpr ButtonSpec kBackButton{
    {820, kButtonTop, 200, kButtonHeight}, "Назад", "PrevBtn", kBackward, "backButton"};
// The forward button has no fixed spec because its label depends on the scene kind; MakeDemoMovie
// builds it from this box and name with the NextBtn command.
constexpr SwfBox kForwardBox{1040, kButtonTop, 200, kButtonHeight};
constexpr const char* kForwardName = "nextButton";

// Gives every footer button the same white, bold, centred 26-point label, so a spec only carries
// what differs between buttons.
void AddButton(SwfMovie& movie, const ButtonSpec& b) {
  // Member by member: GCC 12's optimiser warns falsely (-Wmaybe-uninitialized) on a nested designated
  // initialiser here.
  SwfButton button;
  button.box = b.box;
  button.label = b.label;
  button.command = b.command;
  button.fill = b.fill;
  button.labelStyle.size = 26;
  button.labelStyle.color = kWhite;
  button.labelStyle.align = SwfAlign::Center;
  button.labelStyle.bold = true;
  button.name = b.name;
  movie.AddButton(button);
}

void AddHeading(SwfMovie& movie, std::string_view heading) {
  // The band starts kBleed above and to the left of the stage, is kW + 2·kBleed = 1600 pixels wide
  // and 160 + 120 = 280 high, so its lower edge lies at y 120 on the stage.
  movie.AddRectangle({-kBleed, -kBleed, kW + 2 * kBleed, kBleed + 120}, kBand);
  movie.AddText({.box = {0, 32, kW, 60},
                 .text = std::string(heading),
                 .style = {.size = 40, .color = kWhite, .align = SwfAlign::Center, .bold = true},
                 .multiline = false,
                 .wordWrap = false});
}

// Unlike the heading, this leaves multiline and wordWrap at SwfText's defaults.
void AddBody(SwfMovie& movie, const SwfBox& box, std::string_view text, double size, SwfColor color) {
  movie.AddText({.box = box,
                 .text = std::string(text),
                 .style = {.size = size, .color = color, .align = SwfAlign::Center}});
}

// A large centred field that the program writes through a player variable.
void AddVariableField(SwfMovie& movie, const SwfBox& box, std::string_view initial, double size, bool bold) {
  // The field is bound to the player variable delphivartext, so whatever the program assigns to
  // that variable replaces the initial text.
  movie.AddText({.box = box,
                 .text = std::string(initial),
                 .variable = "delphivartext",
                 .style = {.size = size, .color = kInk, .align = SwfAlign::Center, .bold = bold}});
}

// What the footer of a scene kind holds besides Update, which every scene gets.
struct Layout {
  const char* forwardLabel;  // null: no NextBtn button
  bool back;
  bool exit;
};

// What each kind of scene carries below its heading and in its footer.
Layout LayoutOf(DemoSceneKind kind) {
  struct Row {
    DemoSceneKind kind;
    Layout layout;
  };
  // One row per enumerator: only Plain gets Back, only ProcedureEnd lacks Exit, and MiniProcedure
  // and Pause have no forward button.
  static constexpr std::array<Row, 7> kLayouts{{
      {DemoSceneKind::Start, {"Начать", false, true}},
      {DemoSceneKind::Opening, {"Далее", false, true}},
      {DemoSceneKind::Plain, {"Далее", true, true}},
      {DemoSceneKind::MiniProcedure, {nullptr, false, true}},
      {DemoSceneKind::Pause, {nullptr, false, true}},
      {DemoSceneKind::ProcedureEnd, {"Далее", false, false}},
      {DemoSceneKind::CourseEnd, {"Завершить", false, true}},
  }};
  // Each of the seven kinds has a row here, so the found iterator is never the end.
  return std::find_if(kLayouts.begin(), kLayouts.end(), [&](const Row& r) { return r.kind == kind; })->layout;
}

// Start is the only kind without the heading band; it shows scene.heading as a large title in the
// band colour instead. Each case returns on its own.
void AddContent(SwfMovie& movie, const DemoScene& scene) {
  switch (scene.kind) {
    case DemoSceneKind::Start:
      // A 104-point title set in the band colour directly on the background.
      movie.AddText({.box = {0, 90, kW, 130},
                     .text = std::string(scene.heading),
                     .style = {.size = 104, .color = kBand, .align = SwfAlign::Center, .bold = true},
                     .multiline = false,
                     .wordWrap = false});
      // The welcome text between the title, which ends at y 220, and the version banner at y 560.
      AddBody(movie, {140, 250, 1000, 240}, scene.text, 32, kInk);
      // The version banner that the program pushes once after start-up.
      movie.AddText({.box = {60, 560, 1160, 70},
                     .variable = "versiontext",
                     .style = {.size = 20, .color = kSoftInk, .align = SwfAlign::Center}});
      return;
    // The short instruction sits under the band, and the phrase field fills y 300 to 560, above
    // the footer at 660.
    case DemoSceneKind::MiniProcedure:
      AddHeading(movie, scene.heading);
      AddBody(movie, {140, 150, 1000, 90}, scene.text, 26, kSoftInk);
      // A phrase arrives every second and replaces this text.
      AddVariableField(movie, {60, 300, 1160, 260}, "Минипроцедура начинается…", 60, true);
      return;
    // Same layout as a mini-procedure, but with a wider, taller and unbolded field, so the
    // multiline countdown fits.
    case DemoSceneKind::Pause:
      AddHeading(movie, scene.heading);
      AddBody(movie, {140, 150, 1000, 90}, scene.text, 26, kSoftInk);
      // The countdown starts with a carriage return: a multiline field shows it as an empty first line.
      AddVariableField(movie, {100, 260, 1080, 320}, "\rПауза между минипроцедурами.", 40, false);
      return;
    // The text-only kinds share one tall body box from y 210 to 590, below the band and above the
    // footer.
    case DemoSceneKind::Opening:
    case DemoSceneKind::Plain:
    case DemoSceneKind::ProcedureEnd:
    case DemoSceneKind::CourseEnd:
      AddHeading(movie, scene.heading);
      AddBody(movie, {140, 210, 1000, 380}, scene.text, 34, kInk);
      return;
  }
}

// Callers pass errno as read right after the failing call, before any other call can change it.
[[noreturn]] void FailFile(const fs::path& path, const std::string& what, int error) {
  Status::System(error, path.string() + ": " + what).Throw();
}

// Writes `bytes` to `path` through a temporary file beside it that is flushed and renamed into place.
void WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  // Appended rather than "." + temporary: GCC 12 at -O3 reports a false -Wrestrict inside that
  // operator+, a known false positive.
  std::string temp =
      (path.parent_path() / std::string(".").append(path.filename().string()).append(".XXXXXX")).string();
  // mkostemp replaces XXXXXX with unique characters and creates the file exclusively. Keeping it
  // in the target's folder keeps the later rename on one file system, where it replaces the target
  // in one step.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) FailFile(path, "cannot create a file in its folder", errno);
  try {
    // The umask can only be read by setting it, so it is set to 0 and restored at once. mkostemp
    // creates the file with mode 0600; fchmod gives it the mode an ordinary create would, e.g.
    // 0644 under umask 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) FailFile(path, "cannot set permissions", errno);
    std::size_t done = 0;
    // write may store fewer bytes than asked, or be interrupted, so the loop retries on EINTR and
    // resumes after the bytes written so far.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailFile(path, "cannot write", errno);
      done += static_cast<std::size_t>(n);
    }
    // Flushing before the rename means the name never points at a file whose data is not yet on
    // disk.
    if (::fsync(fd) != 0) FailFile(path, "cannot flush", errno);
    // fd is set to -1 before close, so if close fails the catch block does not close the
    // descriptor a second time.
    const int closing = std::exchange(fd, -1);
    if (::close(closing) != 0) FailFile(path, "cannot close", errno);
    // rename replaces an existing file of that name in one step, so readers see either the old
    // file or the whole new one.
    if (::rename(temp.c_str(), path.c_str()) != 0) FailFile(path, "cannot replace", errno);
  } catch (...) {
    // On any failure the temporary file is removed and the same exception propagates, so the
    // target keeps its old content.
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

// An existing folder is not an error for create_directories; the second check rejects a path that
// exists but is not a folder.
void CreateFolder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error(dir.string() + ": cannot create the folder: " + ec.message());
  if (!fs::is_directory(dir, ec)) throw Error(dir.string() + ": not a folder");
}

}  // namespace

std::span<const DemoScene> DemoScenes() { return kDemoScenes; }

// A fixed function of its arguments: a hash of "kelo-demo/" followed by the package name seeds a
// xorshift32 generator, and each key character is the state modulo the alphabet size.
std::string DemoSceneKey(std::string_view package, int length, bool withBlanks) {
  // Printable ASCII without the blank (placed separately) and without characters that a shell or an INI
  // reader would treat specially: quotes, backslash, "=", "#", ";".
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!$%&()*+,-./:<>?@[]^_{|}~";
  // FNV-1a of the package name seeds a xorshift32 sequence.
  std::uint32_t state = 2166136261u;
  // The prefix is hashed first, then the package name, so the seed depends on both in that order.
  for (const char c : std::string_view("kelo-demo/"))
    state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
  for (const char c : package) state = (state ^ static_cast<std::uint8_t>(c)) * 16777619u;
  // A xorshift32 state of zero stays zero for ever, which would repeat one character, so zero
  // becomes 1.
  if (state == 0) state = 1;
  std::string key;
  for (int i = 0; i < length; ++i) {
    // One xorshift32 step (shifts 13, 17, 5) runs for every position, blanks included, so adding
    // blanks does not shift the other characters.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Blanks stand inside the key, never first or last, where a careless reader would trim them.
    const bool blank = withBlanks && i % 6 == 5 && i + 1 < length;
    key += blank ? ' ' : kAlphabet[state % kAlphabet.size()];
  }
  return key;
}

// kDemoVoiceRate samples make exactly one second, so 220 Hz fits 220 whole periods and the last
// sample leads back to phase zero. The peak is about 0.08 × 32767 ≈ 2621.
std::vector<std::int16_t> DemoTone() {
  std::vector<std::int16_t> samples(kDemoVoiceRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kDemoVoiceRate;
    samples[i] = static_cast<std::int16_t>(
        std::lround(kDemoToneLevel * 32767 * std::sin(2 * std::numbers::pi * kDemoToneHz * t)));
  }
  return samples;
}

// Layers are added bottom to top: footer strip, scene content, buttons. Then come the sounds, and
// last the frame actions, which refer to the buttons by instance name.
std::string MakeDemoMovie(const DemoScene& scene, std::span<const std::int16_t> speech) {
  SwfMovie movie(kDemoStageWidth, kDemoStageHeight, kDemoFrameRate, kDemoSwfVersion);
  movie.SetBackground(kBackground);
  // The strip runs from y 660 down to 960, i.e. kH − kFooterTop + kBleed = 800 − 660 + 160 = 300
  // pixels, reaching past the stage's bottom edge.
  movie.AddRectangle({-kBleed, kFooterTop, kW + 2 * kBleed, kH - kFooterTop + kBleed}, kFooter);
  AddContent(movie, scene);
  const Layout layout = LayoutOf(scene.kind);
  // The tab order: the button that moves on, back, then the program's own.
  std::vector<ButtonSpec> buttons;
  // The order of push_back is the tab order that the actions below assign.
  if (layout.forwardLabel)
    buttons.push_back({kForwardBox, layout.forwardLabel, "NextBtn", kForward, kForwardName});
  if (layout.back) buttons.push_back(kBackButton);
  if (layout.exit) buttons.push_back(kExitButton);
  // Update is added for every kind, so buttons is never empty.
  buttons.push_back(kUpdateButton);
  for (const ButtonSpec& b : buttons) AddButton(movie, b);

  // An empty span means a silent scene; otherwise the line is stored as 4-bit ADPCM at the voice
  // rate, and noMultiple keeps it from starting a second time while it plays.
  if (!speech.empty()) {
    const SwfSound line{.samples = {speech.begin(), speech.end()},
                        .rate = kDemoVoiceRate,
                        .coding = SwfSoundCoding::Adpcm,
                        .adpcmBits = 4};
    movie.StartSound(movie.DefineSound(line), {.noMultiple = true});
  }
  // Only mini-procedures get the tone: 200 loops of one second outlast the three-minute phase.
  if (scene.kind == DemoSceneKind::MiniProcedure) {
    // Longer than the three minutes of the phase; the next scene stops it.
    constexpr std::uint16_t kToneLoops = 200;
    movie.StartSound(movie.DefineSound({.samples = DemoTone(), .rate = kDemoVoiceRate}),
                     {.noMultiple = true, .loops = kToneLoops});
  }

  // AVM1 actions of the single frame.
  Avm1Code actions(kDemoSwfVersion);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // buttons[i].tabIndex = i + 1
    actions.PushString(buttons[i].name).GetVariable().PushString("tabIndex");
    actions.PushInt(static_cast<std::int32_t>(i + 1)).Raw(kActionSetMember);
  }
  if (layout.forwardLabel) {
    // Selection.setFocus(nextButton)
    actions.PushString(kForwardName).GetVariable().PushInt(1);
    actions.PushString("Selection").GetVariable().PushString("setFocus").CallMethod().Pop();
  }
  // Stop closes the action list, so the movie stays on its one frame.
  movie.AddActions(actions.Stop());
  // Uncompressed, so the bytes do not depend on the zlib in use; they are copied byte for byte
  // into the returned string.
  const std::vector<std::uint8_t> bytes = movie.Write(SwfCompression::None);
  return {bytes.begin(), bytes.end()};
}

std::string SealScenePackage(std::string_view movie, std::string_view sceneKey) {
  // The key is converted from UTF-8 before the key text is derived from it.
  return SealPackage(movie, PackageKeyText(FromUtf8(sceneKey)));
}

namespace {

// Little-endian 32-bit value of b[at..at+3]; callers make sure those four bytes exist.
std::uint32_t Le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The samples of a RIFF WAVE file of 16-bit mono PCM at kDemoVoiceRate. A synthesizer writing to a pipe
// cannot go back to fill in the data chunk's size, so that chunk runs to the end of the file.
std::vector<std::int16_t> WaveSamples(std::string_view wav, const std::string& who) {
  const auto bad = [&](const std::string& why) { return Error(who + ": " + why); };
  // A RIFF file has "RIFF" at offset 0 and "WAVE" at 8, with chunks from offset 12.
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE")
    throw bad("its output is not a WAVE file");
  bool format = false;
  // Each chunk is a 4-byte id and a 4-byte little-endian size followed by its body; the loop stops
  // when fewer than 8 bytes remain.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::string_view id = wav.substr(at, 4);
    const std::size_t size = Le32(wav, at + 4), body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > wav.size()) throw bad("its WAVE format chunk is short");
      const auto u16 = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<std::uint8_t>(wav[body + i]) |
                                     static_cast<std::uint8_t>(wav[body + i + 1]) << 8);
      };
      // In the WAVE format chunk: offset 0 is the format tag (1 for PCM), 2 the channel count, 4
      // the sample rate and 14 the bits per sample.
      if (u16(0) != 1 || u16(2) != 1 || Le32(wav, body + 4) != kDemoVoiceRate || u16(14) != 16)
        throw bad("it speaks other than 16-bit mono PCM at " + std::to_string(kDemoVoiceRate) + " Hz");
      format = true;
    } else if (id == "data") {
      if (!format) throw bad("its WAVE data comes before the format");
      // The end is clipped to the file, for streamed output whose size runs past it, and rounded
      // down to an even offset to drop a half sample. body is always even, so with body 44 and a
      // 1045-byte file end is 1044: 500 samples.
      const std::size_t end = std::min(wav.size(), body + size) & ~std::size_t{1};
      std::vector<std::int16_t> samples;
      for (std::size_t i = body; i < end; i += 2)
        samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(wav[i]) |
                                                    static_cast<std::uint8_t>(wav[i + 1]) << 8));
      if (samples.empty()) throw bad("it spoke nothing");
      return samples;
    }
    // A chunk of odd size is followed by one pad byte.
    at = body + size + (size & 1);
  }
  throw bad("its WAVE file has no data");
}

}  // namespace

// The returned callable keeps its own copy of the program name and starts a new process for every
// line it speaks.
DemoVoice EspeakVoice(std::string program) {
  return [program = std::move(program)](std::string_view text) {
    const std::string line(text);
    const std::string who = program + " (speaking \"" + line + "\")";
    // Voice ru, speed 150, WAVE on standard output; the line is one argv entry, so no shell reads
    // it.
    std::vector<std::string> args = {program, "-v", "ru", "-s", "150", "--stdout", line};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // Both pipe ends are close-on-exec; dup2 in the child makes a new descriptor 1 without that
    // flag, so the child keeps only the write end, as its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) Status::System(errno, who + ": cannot make a pipe").Throw();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawnp returns an error number instead of setting errno.
    if (spawned != 0) {
      ::close(out[0]);
      Status::System(spawned, who + ": cannot be run (Debian package espeak-ng)").Throw();
    }
    std::string wav;
    char buffer[65536];
    // Reads to end of file; a read error also ends the loop, and WaveSamples then judges whatever
    // bytes arrived.
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      wav.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // waitpid is retried when interrupted, so the child is always reaped before its status is
    // read.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal or a non-zero exit code fails even if some output arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Error(who + ": failed");
    return WaveSamples(wav, who);
  };
}

DemoCourse BuildDemoCourse(const DemoVoice& voice) {
  DemoCourse course;
  std::string keys =
      "# Scene keys of the KELO demo course: one NAME=KEY line per package.\n"
      "# The keys of base2.db and base8.db contain blanks; every character after the first \"=\" belongs to "
      "the key.\n";
  for (std::size_t i = 0; i < kSceneTable.size(); ++i) {
    const SceneInfo& info = kSceneTable[i];
    const std::string name = ToUtf8(info.package);
    // Only these two keys get blanks, as the keys file's header comment says.
    const bool blanks = info.package == u"base2.db" || info.package == u"base8.db";
    const std::string key = DemoSceneKey(name, info.key_length, blanks);
    // Each generated key must pass SceneKeyProblem before its scene is voiced or sealed.
    if (const auto why = SceneKeyProblem(FromUtf8(key))) throw Error("the demo key of " + name + ": " + *why);
    // The voice is called once per scene, in table order.
    std::string movie = MakeDemoMovie(kDemoScenes[i], voice(kDemoScenes[i].spoken));
    // The plain movie is moved into movies only after it has been sealed.
    course.packages.push_back({name, SealScenePackage(movie, key)});
    course.movies.push_back({name + ".swf", std::move(movie)});
    keys += name + "=" + key + "\n";
  }
  // The keys file is appended after every package, which the write order in WriteDemoCourse relies
  // on.
  course.packages.push_back({ToUtf8(kKeysFileName), std::move(keys)});
  return course;
}

void WriteDemoCourse(const fs::path& courseDir, const std::optional<fs::path>& moviesDir,
                     const DemoVoice& voice) {
  // The whole course is built in memory first, so a synthesizer failure leaves both folders
  // untouched.
  const DemoCourse course = BuildDemoCourse(voice);
  CreateFolder(courseDir);
  // The keys file comes last in the list, so a course is never announced before its packages are there.
  for (const DemoCourseFile& file : course.packages) WriteFileAtomically(courseDir / file.name, file.bytes);
  // Without --movies the plain movies are built but not written.
  if (!moviesDir) return;
  CreateFolder(*moviesDir);
  for (const DemoCourseFile& file : course.movies) WriteFileAtomically(*moviesDir / file.name, file.bytes);
}

}  // namespace kelo
