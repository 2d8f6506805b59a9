// The scenes' sound in the real program (kelo), end to end: a virtual X server with openbox, a PulseAudio
// server of the test's own with a null sink, and what kelo plays read back from the sink's monitor. The data
// folder holds the demo course with some packages replaced by tone scenes (each its own frequency and
// background colour), sealed with the course's keys; the scenes' buttons are clicked with xdotool.
//
// What is heard is measured in windows of 50 ms: the level of each scene's frequency (Goertzel), the level
// of everything (RMS) and, over a longer stretch, the frequency itself (zero crossings).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Text.h"
#include "scene/KeysFile.h"
#include "tests/gui/Desktop.h"
#include "tests/gui/DesktopTest.h"
#include "tests/gui/KeloRun.h"
#include "tests/gui/SoundServer.h"
#include "tools/demo-course/DemoCourse.h"
#include "tools/swf/SampleScene.h"

namespace kelo {
namespace {

using namespace kelo::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The screen has the demo stage's size, which the tone scenes share: a stage position is a screen position.
static_assert(kScreenWidth == kDemoStageWidth && kScreenHeight == kDemoStageHeight);
const fs::path kShots = ScreenshotFolder() / "sound";

// A tone scene: its package, frequency, sample rate, how it carries the tone, and its background (sampled
// at kProbe, where the scene has nothing else). The rates differ, so that a rate written wrongly shows as a
// wrong frequency.
struct Tone {
  const char* package;
  double hz;
  int rate;
  SwfSoundCoding coding;
  SwfSoundDelivery delivery;
  SwfColor background;
};
constexpr int kProbeX = 20, kProbeY = 20;

// Long tones: every scene is left while its tone still plays.
constexpr double kToneSeconds = 20;
constexpr Tone kPcmEvent{.package = "base1.db",
                         .hz = 440,
                         .rate = 44100,
                         .coding = SwfSoundCoding::Pcm,
                         .delivery = SwfSoundDelivery::Event,
                         .background = {0xF6, 0xE7, 0xC8}};
constexpr Tone kAdpcmEvent{.package = "base2.db",
                           .hz = 660,
                           .rate = 22050,
                           .coding = SwfSoundCoding::Adpcm,
                           .delivery = SwfSoundDelivery::Event,
                           .background = {0xD4, 0xE9, 0xF7}};
constexpr Tone kStream{.package = "base3.db",
                       .hz = 880,
                       .rate = 11025,
                       .coding = SwfSoundCoding::Adpcm,
                       .delivery = SwfSoundDelivery::Stream,
                       .background = {0xE2, 0xF3, 0xD9}};
// The demo course's base4.db follows base3.db; the test plants it without its spoken line, silent.
constexpr const char* kSilentPackage = "base4.db";
constexpr Rgb kDemoBand{0x3E, 0x7C, 0x74};        // the demo scenes' heading band, at kProbe
constexpr Rgb kDemoStartScene{0xEE, 0xF3, 0xF0};  // the demo's start scene, at kProbe

// A scene's sound is gone this long after the next scene (or the message in its place) came on the screen.
constexpr double kStopSeconds = 0.3;
// Analysis windows: 50 ms, 400 samples at 8 kHz, so that every tone above falls on a Goertzel bin.
constexpr int kRate = 8000;
constexpr std::size_t kWindow = 400;
// A tone is heard when its level is at least this (the scenes play at half of full scale, ≈ 16000) and it
// carries most of the window's energy; the sink is silent when the RMS stays below kSilence (an idle null
// sink gives zeros).
constexpr double kHeard = 2000;
constexpr double kSilence = 30;
// A spoken line: windows of speech carry an RMS far above an idle sink's.
constexpr double kSpeech = 300;

Rgb ToRgb(SwfColor c) { return {c.r, c.g, c.b}; }

void Click(const SwfBox& b) {
  Capture("xdotool mousemove " + std::to_string(std::lround(b.x + b.width / 2)) + " " +
          std::to_string(std::lround(b.y + b.height / 2)) + " click 1");
}

// ---- Measuring what was heard

// The amplitude of the sine at `hz` in samples [begin, end) (Goertzel): a full-scale sine on a bin gives
// 32767.
double ToneLevel(const std::vector<std::int16_t>& s, std::size_t begin, std::size_t end, double hz) {
  const double w = 2 * std::numbers::pi * hz / kRate, coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double s0 = s[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin);
}

double Rms(const std::vector<std::int16_t>& s, std::size_t begin, std::size_t end) {
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

// Whether the window at `begin` holds the tone: loud enough and most of the window's energy (a sine of
// amplitude a has an RMS of a / sqrt 2).
bool Heard(const std::vector<std::int16_t>& s, std::size_t begin, double hz, double at_least = kHeard) {
  const double level = ToneLevel(s, begin, begin + kWindow, hz);
  return level >= at_least && level * level / 2 >= 0.7 * std::pow(Rms(s, begin, begin + kWindow), 2);
}

// The frequency in [begin, end): the median time between upward zero crossings (placed between samples by
// interpolation, with a dead band against noise), so that a short break in the sound does not count.
double Frequency(const std::vector<std::int16_t>& s, std::size_t begin, std::size_t end) {
  std::vector<double> crossings;
  bool low = false;
  for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
    if (s[i] < -500) low = true;
    if (low && s[i - 1] < 0 && s[i] >= 0) {
      low = false;
      crossings.push_back(static_cast<double>(i - 1) +
                          static_cast<double>(-s[i - 1]) / static_cast<double>(s[i] - s[i - 1]));
    }
  }
  if (crossings.size() < 3) return 0;
  std::vector<double> periods;
  for (std::size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                   periods.end());
  return kRate / periods[periods.size() / 2];
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class SoundTest : public DesktopTest {
 protected:
  static void SetUpTestSuite() {
    StartDesktop(MissingTools({"Xvfb", "openbox", "xdotool", "import", "pulseaudio", "pactl", "parec"}),
                 WhenMissing::kFail);
  }

  // Sets up the data folder and, with `serve`, the sound server and a recording of its sink.
  void Prepare(bool serve) {
    sound_ = std::make_unique<SoundServer>(serve);
    ASSERT_TRUE(serve ? sound_->ready() : !sound_->runtime_dir().empty()) << sound_->why();
    if (serve) {
      recording_ = std::make_unique<SinkRecording>(*sound_, kRate);
      ASSERT_TRUE(PollUntil([&] { return recording_->running(); }, 10s)) << "parec delivers nothing";
    }
    ASSERT_TRUE(kelo_.InstallCourse());
  }

  void TearDown() override {
    kelo_.Stop();
    if (recording_) {
      // What was heard, kept beside the screenshots: 16-bit mono at 8 kHz, no header
      // (play it with: aplay -f S16_LE -r 8000 FILE).
      const auto samples = recording_->Samples();
      fs::create_directories(kShots);
      std::ofstream out(kShots / (TestName() + ".s16"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(samples.data()),
                static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
    }
    recording_.reset();
    sound_.reset();
  }

  // Replaces the package of `tone` with its tone scene, sealed with the course's key; the plain movie.
  std::string PlantTone(const Tone& tone) {
    const ToneSceneOptions options{.width = kDemoStageWidth,
                                   .height = kDemoStageHeight,
                                   .frameRate = kDemoFrameRate,
                                   .background = tone.background,
                                   .hz = tone.hz,
                                   .seconds = kToneSeconds,
                                   .rate = tone.rate,
                                   .coding = tone.coding,
                                   .delivery = tone.delivery};
    const auto bytes = MakeToneScene(options).Write();
    std::string movie(bytes.begin(), bytes.end());
    const KeysFile keys = KeysFile::Load(kelo_.data() / "KELO_keys.ini").ValueOrThrow();
    const UString* key = keys.Find(FromUtf8(tone.package));
    if (!key) {
      ADD_FAILURE() << "no key for " << tone.package;
      return movie;
    }
    WriteFile(kelo_.data() / tone.package, SealScenePackage(movie, ToUtf8(*key)));
    return movie;
  }

  // Replaces a package of the demo course with its scene made without the spoken line.
  void PlantSilent(const char* package) {
    const auto scene = std::find_if(DemoScenes().begin(), DemoScenes().end(),
                                    [&](const DemoScene& s) { return s.package == FromUtf8(package); });
    ASSERT_NE(scene, DemoScenes().end());
    const KeysFile keys = KeysFile::Load(kelo_.data() / "KELO_keys.ini").ValueOrThrow();
    const UString* key = keys.Find(FromUtf8(package));
    ASSERT_NE(key, nullptr);
    WriteFile(kelo_.data() / package, SealScenePackage(MakeDemoMovie(*scene), ToUtf8(*key)));
  }

  void StartKelo() {
    const auto window = kelo_.Start(sound_->ClientEnv());
    ASSERT_TRUE(window) << "no KELO window";
    window_ = *window;
  }

  // Waits until the movie being played is `movie` (KELO_Temp.db holds it).
  bool Playing(const std::string& movie, std::chrono::milliseconds timeout = kSceneTimeout) {
    return PollUntil([&] { return TryReadFile(kelo_.data() / "KELO_Temp.db") == movie; }, timeout, 50ms);
  }

  // Waits until the probe point shows `colour`; when the first screenshot that shows it was begun.
  std::optional<Clock::time_point> Painted(const std::string& name, Rgb colour,
                                           std::chrono::milliseconds timeout = kSceneTimeout) {
    std::optional<Clock::time_point> at;
    PollUntil(
        [&] {
          const auto taken = Clock::now();
          const Screenshot shot(name, kShots);
          if (!Near(shot.At(kProbeX, kProbeY), colour)) return false;
          at = taken;
          return true;
        },
        timeout, 20ms);
    return at;
  }

  Clock::time_point TimeOf(std::size_t sample) const {
    return recording_->start() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(sample) / kRate));
  }

  // Where `hz` is heard in [from, to): from the start of the first window that holds it to the end of the
  // last one (nullopt when none does), and how many windows from the first on hold it and how many do not.
  struct Span {
    std::optional<Clock::time_point> first, last;
    int heard = 0, missed = 0;
  };
  Span Where(double hz, Clock::time_point from, Clock::time_point to, double at_least = kHeard) const {
    const auto s = recording_->Samples();
    Span span;
    for (std::size_t i = recording_->IndexAt(from);
         i + kWindow <= std::min(s.size(), recording_->IndexAt(to)); i += kWindow) {
      if (!Heard(s, i, hz, at_least)) {
        if (span.first) ++span.missed;
        continue;
      }
      ++span.heard;
      if (!span.first) span.first = TimeOf(i);
      span.last = TimeOf(i + kWindow);
    }
    return span;
  }

  // The frequency heard over `seconds` from `from`.
  double FrequencyFrom(Clock::time_point from, double seconds) const {
    const auto s = recording_->Samples();
    const std::size_t begin = recording_->IndexAt(from);
    const std::size_t end = std::min(s.size(), begin + static_cast<std::size_t>(seconds * kRate));
    return begin < end ? Frequency(s, begin, end) : 0;
  }

  // The loudest window in [from, to), as an RMS.
  double Loudest(Clock::time_point from, Clock::time_point to) const {
    const auto s = recording_->Samples();
    double loudest = 0;
    for (std::size_t i = recording_->IndexAt(from);
         i + kWindow <= std::min(s.size(), recording_->IndexAt(to)); i += kWindow)
      loudest = std::max(loudest, Rms(s, i, i + kWindow));
    return loudest;
  }

  // Checks that `tone` is heard from its scene's first paint on (joining within kOnsetSeconds), that it
  // still plays two to three seconds later, and at its frequency. Breaks in between (the audio output
  // running dry: on a machine loaded twenty times over its cores, up to half of the windows) are reported,
  // and may not take three quarters of the time.
  void ExpectHeard(const Tone& tone, Clock::time_point painted, double onsetSeconds = kOnsetSeconds) {
    ASSERT_TRUE(recording_->WaitFor(painted + 4s, 15s)) << "the recording lags";
    const Span span = Where(tone.hz, painted - 2s, painted + 4s);
    ASSERT_TRUE(span.first) << tone.hz << " Hz not heard after " << tone.package << " was painted";
    const double onset = Seconds(*span.first - painted);
    ASSERT_TRUE(recording_->WaitFor(*span.first + 3s, 15s)) << "the recording lags";
    const Span later = Where(tone.hz, *span.first, *span.first + 3s);
    const double hz = FrequencyFrom(*span.first, 3.0);
    std::printf(
        "%s: %.0f Hz heard from %+.2f s of the first paint, measured %.1f Hz; %d of %d windows of "
        "the next 3 s hold it\n",
        tone.package, tone.hz, onset, hz, later.heard, later.heard + later.missed);
    EXPECT_LE(onset, onsetSeconds) << tone.package;
    EXPECT_GE(later.heard * 3, later.missed) << tone.hz << " Hz is missing for most of the time";
    EXPECT_TRUE(Where(tone.hz, *span.first + 2s, *span.first + 3s).first)
        << tone.hz << " Hz no longer plays two seconds after it started";
    EXPECT_NEAR(hz, tone.hz, tone.hz * 0.02) << tone.package;
  }

  // Checks that `tone` is last heard at most kStopSeconds after `next`, when the next scene (or the message
  // that stands in its place) came on the screen; reports that also against the click and the moment the
  // movie file was rewritten (the loader has blanked the player by then).
  void ExpectStopped(const Tone& tone, Clock::time_point clicked, Clock::time_point replaced,
                     Clock::time_point next) {
    ASSERT_TRUE(recording_->WaitFor(next + 2s, 15s)) << "the recording lags";
    const Span span = Where(tone.hz, clicked - 1s, next + 2s);
    ASSERT_TRUE(span.first) << tone.hz << " Hz was not playing when its scene was left";
    const double stop = Seconds(*span.last - next);
    std::printf(
        "%s: %.0f Hz last heard %+.2f s after the next scene showed (%+.2f s after the click, %+.2f s "
        "after the movie file was rewritten)\n",
        tone.package, tone.hz, stop, Seconds(*span.last - clicked), Seconds(*span.last - replaced));
    EXPECT_LE(stop, kStopSeconds) << tone.hz << " Hz went on after " << tone.package << " was replaced";
  }

  // Checks that nothing at all is heard from kStopSeconds after `next` on, for three seconds.
  void ExpectSilence(Clock::time_point next, const std::string& what) {
    const auto from = next + std::chrono::milliseconds(std::lround(kStopSeconds * 1000));
    ASSERT_TRUE(recording_->WaitFor(from + 3s, 15s)) << "the recording lags";
    EXPECT_LT(Loudest(from, from + 3s), kSilence) << "sound goes on after " << what;
  }

  // Clicks `button` and waits until the movie file is written anew: the scene loader has blanked the player
  // by then. The time of the click and of the change.
  std::pair<Clock::time_point, std::optional<Clock::time_point>> ClickAndWaitForReplacement(
      const SwfBox& button) {
    const fs::path movie = kelo_.data() / "KELO_Temp.db";
    std::error_code ec;
    const auto before = fs::last_write_time(movie, ec);
    const auto clicked = Clock::now();
    Click(button);
    std::optional<Clock::time_point> replaced;
    PollUntil(
        [&] {
          std::error_code e;
          if (fs::last_write_time(movie, e) == before) return false;
          replaced = Clock::now();
          return true;
        },
        kSceneTimeout, 10ms);
    return {clicked, replaced};
  }

  // How long after the first paint a scene's sound may join (the output may need a moment to start).
  static constexpr double kOnsetSeconds = 1.0;
  // The same after a silent scene, whose output was stopped.
  static constexpr double kOnsetAfterSilenceSeconds = 0.2;

  std::unique_ptr<SoundServer> sound_;
  std::unique_ptr<SinkRecording> recording_;
  KeloRun kelo_{sandbox_.dir()};
  std::string window_;
};

const SwfBox kNext = ToneSceneButtonBox("NextBtn", kScreenWidth, kScreenHeight);
const SwfBox kBack = ToneSceneButtonBox("PrevBtn", kScreenWidth, kScreenHeight);
const SwfBox kExit = ToneSceneButtonBox("Exit", kScreenWidth, kScreenHeight);
// The demo scenes' Далее (on the start scene, "Начать").
constexpr SwfBox kDemoForward{1040, 690, 200, 64};

// base1.db (440 Hz, 44 kHz PCM event sound) -> base2.db (660 Hz, 22 kHz ADPCM event sound) -> base3.db
// (880 Hz, 11 kHz ADPCM stream, 918.75 samples a frame) -> base4.db (the demo's, silent). Each tone is heard
// from its scene's first frame at its frequency and stops when the next scene replaces its own; each is left
// while it still plays, and after the streamed one, nothing more is heard.
TEST_F(SoundTest, EachSceneIsHeardAtItsFrequencyAndStopsWhenTheNextReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  const Tone tones[] = {kPcmEvent, kAdpcmEvent, kStream};
  std::vector<std::string> movies;
  for (const Tone& t : tones) movies.push_back(PlantTone(t));
  ASSERT_NO_FATAL_FAILURE(PlantSilent(kSilentPackage));
  ASSERT_NO_FATAL_FAILURE(StartKelo());

  std::optional<Clock::time_point> clicked, replaced;  // when the scene before was left
  for (std::size_t i = 0; i < std::size(tones); ++i) {
    const Tone& tone = tones[i];
    SCOPED_TRACE(tone.package);
    ASSERT_TRUE(Playing(movies[i], i == 0 ? kStartTimeout : kSceneTimeout)) << tone.package << " not loaded";
    const auto painted = Painted(tone.package, ToRgb(tone.background));
    ASSERT_TRUE(painted) << tone.package << " not painted";
    if (i > 0) ExpectStopped(tones[i - 1], *clicked, *replaced, *painted);
    ExpectHeard(tone, *painted);
    std::tie(clicked, replaced) = ClickAndWaitForReplacement(kNext);
    ASSERT_TRUE(replaced) << "Далее did not leave " << tone.package;
  }
  const auto painted = Painted(kSilentPackage, kDemoBand);
  ASSERT_TRUE(painted) << kSilentPackage << " not painted";
  ExpectStopped(kStream, *clicked, *replaced, *painted);
  ExpectSilence(*painted, "the streamed scene was left");
}

// The demo course as users get it: a scene speaks its line when it starts (sound well above the idle sink's
// silence, in a stretch of at least a quarter of a second), and a mini-procedure plays its quiet tone under
// the phrases once its line is spoken, at the tone's frequency.
TEST_F(SoundTest, TheDemoCourseSpeaksAndItsMiniProceduresHaveATone) {
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  // Step 5 of the first procedure: the start-up replays row 5, the plain scene base9.db; Далее leads to the
  // mini-procedure base14.db.
  WriteFile(kelo_.data() / "KELO_step.ini", "5\r\n2024-01-02 10:00:00\r\n");
  const fs::path movies = KELO_DEMO_MOVIES_DIR;
  ASSERT_NO_FATAL_FAILURE(StartKelo());
  ASSERT_TRUE(Playing(ReadFile(movies / "base9.db.swf"), kStartTimeout)) << "the saved step was not resumed";
  const auto painted = Painted("speaking-base9", kDemoBand);
  ASSERT_TRUE(painted) << "base9.db not painted";
  ASSERT_TRUE(recording_->WaitFor(*painted + 5s, 15s)) << "the recording lags";
  {
    const auto s = recording_->Samples();
    int loud = 0, longest = 0;
    for (std::size_t i = recording_->IndexAt(*painted - 1s);
         i + kWindow <= std::min(s.size(), recording_->IndexAt(*painted + 5s)); i += kWindow) {
      loud = Rms(s, i, i + kWindow) >= kSpeech ? loud + 1 : 0;
      longest = std::max(longest, loud);
    }
    std::printf("base9.db: speech in a run of %d windows of 50 ms\n", longest);
    EXPECT_GE(longest, 5) << "base9.db spoke no line";
  }

  Click(kDemoForward);
  ASSERT_TRUE(Playing(ReadFile(movies / "base14.db.swf"))) << "Далее did not lead to the mini-procedure";
  const auto started = Clock::now();
  Screenshot("speaking-base14", kShots);
  ASSERT_TRUE(recording_->WaitFor(started + 12s, 20s)) << "the recording lags";
  // The line takes under five seconds; from then on the tone is alone.
  const auto alone = started + 6s;
  const double quiet = kDemoToneLevel * 32767 / 2;
  const Span tone = Where(kDemoToneHz, alone, alone + 6s, quiet);
  ASSERT_TRUE(tone.first) << kDemoToneHz << " Hz not heard in the mini-procedure";
  const double hz = FrequencyFrom(alone, 6.0);
  const double loudest = Loudest(alone, alone + 6s);
  std::printf(
      "base14.db: %.0f Hz in %d of %d windows of 50 ms after its line, measured %.1f Hz, loudest RMS %.0f\n",
      kDemoToneHz, tone.heard, tone.heard + tone.missed, hz, loudest);
  EXPECT_GE(tone.heard * 3, tone.missed) << "the tone is missing for most of the time";
  EXPECT_NEAR(hz, kDemoToneHz, kDemoToneHz * 0.02);
  // Quiet: a sine of the tone's level has an RMS of level / sqrt 2.
  EXPECT_LT(loudest, kDemoToneLevel * 32767);
}

// The demo's start scene planted without its spoken line (base1.db, silent: the player stops its sound
// output while it plays) -> base2.db (440 Hz): the tone is heard within 0.2 s of its scene's first paint, as
// the output starts with its load.
TEST_F(SoundTest, AToneAfterASilentSceneIsHeardFromItsFirstFrame) {
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  ASSERT_NO_FATAL_FAILURE(PlantSilent("base1.db"));
  Tone tone = kPcmEvent;
  tone.package = "base2.db";
  const std::string movie = PlantTone(tone);
  ASSERT_NO_FATAL_FAILURE(StartKelo());
  ASSERT_TRUE(Painted("after-silent-start", kDemoStartScene, kStartTimeout)) << "the start scene not painted";
  // Its first seconds: nothing is heard.
  const auto start = Clock::now();
  ASSERT_TRUE(recording_->WaitFor(start + 2s, 15s)) << "the recording lags";
  EXPECT_LT(Loudest(start, start + 2s), kSilence) << "the silent start scene is heard";
  Click(kDemoForward);
  ASSERT_TRUE(Playing(movie)) << "Начать did not load " << tone.package;
  const auto painted = Painted("after-silent-tone", ToRgb(tone.background));
  ASSERT_TRUE(painted) << tone.package << " not painted";
  ExpectHeard(tone, *painted, kOnsetAfterSilenceSeconds);
}

// Leaving base1.db (440 Hz) for a package that is missing: the loader blanks the player (its movie is the
// data folder) and shows its message; the tone stops and nothing more is heard.
TEST_F(SoundTest, BlankingThePlayerSilencesIt) {
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  const std::string movie = PlantTone(kPcmEvent);
  fs::remove(kelo_.data() / "base2.db");
  ASSERT_NO_FATAL_FAILURE(StartKelo());
  ASSERT_TRUE(Playing(movie, kStartTimeout));
  const auto painted = Painted("blank-before", ToRgb(kPcmEvent.background));
  ASSERT_TRUE(painted);
  ExpectHeard(kPcmEvent, *painted);

  const auto clicked = Clock::now();
  Click(kNext);
  // The message box comes after the blanking.
  ASSERT_TRUE(WaitForWindow("KELO", kSceneTimeout, window_)) << "no message box about the missing package";
  const auto message = Clock::now();
  Screenshot("blank-message", kShots);
  ExpectStopped(kPcmEvent, clicked, message, message);
  ExpectSilence(message, "the player was blanked");
  EXPECT_EQ(TryReadFile(kelo_.data() / "KELO_Temp.db"), movie) << "the movie file was touched";
}

// No sound server: the same scenes show, and their buttons step through them and end the program.
TEST_F(SoundTest, WithoutASoundServerTheScenesShowAndTheirCommandsWork) {
  ASSERT_NO_FATAL_FAILURE(Prepare(false));
  const std::string first = PlantTone(kPcmEvent), second = PlantTone(kAdpcmEvent), third = PlantTone(kStream);
  ASSERT_NO_FATAL_FAILURE(StartKelo());
  ASSERT_TRUE(Playing(first, kStartTimeout));
  ASSERT_TRUE(Painted("silent-base1", ToRgb(kPcmEvent.background)));
  Click(kNext);
  ASSERT_TRUE(Playing(second));
  ASSERT_TRUE(Painted("silent-base2", ToRgb(kAdpcmEvent.background)));
  Click(kNext);
  ASSERT_TRUE(Playing(third));
  ASSERT_TRUE(Painted("silent-base3", ToRgb(kStream.background)));
  Click(kBack);
  ASSERT_TRUE(Playing(second));
  ASSERT_TRUE(Painted("silent-back", ToRgb(kAdpcmEvent.background)));
  Click(kExit);
  // The sitting has moved on, so Exit asks; Yes is the button before the focused default No.
  const std::optional<std::string> box = WaitForWindow("KELO", kSceneTimeout, window_);
  ASSERT_TRUE(box) << "Exit did not ask";
  Capture("xdotool windowactivate --sync " + *box + " key shift+Tab key Return");
  const auto code = kelo_.Exit(10s);
  ASSERT_TRUE(code) << "still running after Exit";
  EXPECT_EQ(*code, 0);
  // Nothing started a sound server behind the test's back.
  EXPECT_FALSE(fs::exists(sound_->runtime_dir() / "pulse" / "native"));
}

}  // namespace
}  // namespace kelo
