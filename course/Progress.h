// The progress file KELO_step.ini: the course step and the local date-time of the last saved close,
// carried from one run to the next. LoadProgress runs once at start-up, SaveProgress at a permitted close.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "course/CourseState.h"
#include "framework/DateTime.h"
#include "framework/Log.h"
#include "framework/Ports.h"
#include "framework/Regional.h"
#include "framework/Text.h"

namespace kelo {

inline constexpr std::u16string_view kProgressFileName = u"KELO_step.ini";

// What the progress file needs: the clock, the regional formats it is written in, the plain message box
// (Dialogs::ShowPlain) for what went wrong, and the log for causes the user is not shown.
struct ProgressPorts {
  Clock& clock;
  const RegionalSettings& regional;
  Dialogs& dialogs;
  LogPort& log;
};

// How far a saved date-time may lie ahead of the clock and still be taken as it is: a change of daylight
// saving time between the save and now, and file systems that keep coarse times. Beyond it the clock was
// wrong at the save or is wrong now, and the rest counts from now (see LoadProgress).
inline constexpr int64_t kClockSlackMs = 60 * 60 * 1000;

// Whether `last_run_end` lies ahead of `now` by more than kClockSlackMs.
bool BeyondClockSlack(DateTime last_run_end, DateTime now);

// What the first two lines of a progress file hold; a value is nullopt when its line is missing or is
// not readable as such.
struct ProgressContent {
  std::optional<int32_t> CourseStep;
  std::optional<DateTime> LastRunEnd;
  // The text held at least one line (an empty file holds none).
  bool HasLines = false;
  // The first line is a decimal integer beyond the signed 32-bit range (CourseStep is then nullopt).
  bool StepBeyond32Bits = false;
};

// What tells which reading of an ambiguous date line is right: the current local date-time and the
// local time of the file's last write (nullopt when unknown).
struct ProgressDateContext {
  DateTime now = 0;
  std::optional<DateTime> modified;
};

// Decodes the bytes of a progress file (a UTF-16 LE, UTF-16 BE or UTF-8 byte-order mark, else the ANSI
// code page of `regional`; a NUL ends the text; lines end at CR LF, CR or LF) and reads its first two
// lines; the date by `context` when one is given. Never throws on any input.
ProgressContent ParseProgress(std::string_view bytes, const RegionalSettings& regional,
                              const std::optional<ProgressDateContext>& context = std::nullopt);

// A step line: a decimal integer in the signed 32-bit range with an optional sign; blanks around it are
// allowed.
std::optional<int32_t> ParseProgressStep(UStringView line);

// Every reading of a date line, the likeliest first: the date-time under `regional`, then the forms
// other common settings write: day.month.year, year-month-day (ISO 8601, also with "T"), and
// month/day/year and day/month/year (the order of `regional` first, month first when a 12-hour marker
// is given), each optionally with a time h:mm[:ss[.fff]] and an AM/PM marker. Years of one or two digits
// follow ExpandTwoDigitYear (framework/PictureReader.h). Blanks around the line are allowed; an empty
// list when the line is no date-time.
std::vector<DateTime> ReadProgressDates(UStringView line, const RegionalSettings& regional);

// The likeliest reading of a date line; nullopt when it has none.
std::optional<DateTime> ParseProgressDate(UStringView line, const RegionalSettings& regional);
// The reading that fits the context: a reading later than now or than the file's last write (by more
// than an hour) is ruled out, since the file is written at the moment it names; of the others, one
// within a week of the last write (of now when that is unknown) is taken, the nearest; failing that, the
// likeliest of the others; failing that, the likeliest of all.
std::optional<DateTime> ParseProgressDate(UStringView line, const RegionalSettings& regional,
                                          const ProgressDateContext& context);

// The bytes SaveProgress writes: the step in decimal, then the date in the short date format followed,
// unless hours, minutes and seconds are all zero, by a blank and the long time format; both lines end
// with CR LF; encoded in the ANSI code page.
std::string FormatProgress(int32_t step, DateTime now, const RegionalSettings& regional);

// The name a progress file with a step outside the course gets when it is set aside.
inline constexpr std::u16string_view kDamagedProgressSuffix = u".damaged";

// Reads data_dir + "KELO_step.ini" into state.CourseStep and state.LastRunEnd. data_dir ends with the
// path separator. The date is read by the context of now and the file's modification time, so that a
// file written under other regional settings is read as it was meant. No file: state stays as it is. A
// file whose step is usable but whose date is not:
// the step is taken and LastRunEnd is the file's modification time. A file that cannot be used at all
// (cannot be read, is empty, has no integer step): it is renamed to "KELO_step.ini.bad" (or .bad2,
// .bad3..., never over an earlier copy), the user is told, and the course starts from the beginning
// (step 1, LastRunEnd 0). A file whose step is an integer outside the course's rows (1 to 54, also one
// beyond 32 bits) is damaged: it is renamed to "KELO_step.ini.damaged" (or .damaged2..., never over an
// earlier copy), the user is told that the file is damaged, and the course starts from the beginning. A
// date-time later than now beyond kClockSlackMs (a clock that was wrong at the save, or is wrong now) is
// taken as now, and the file is rewritten with its step and now, in the same format, so that the rest counts
// from this start in later runs too and never from a moment ahead; a rewrite that fails is logged and changes
// nothing on disk. Never throws.
void LoadProgress(const UString& data_dir, CourseState& state, const ProgressPorts& ports);

// What a write of the progress file at a permitted close came to.
enum class ProgressSaveOutcome {
  Saved,    // the file holds the step and the date; state.CourseStep was lowered with it
  Skipped,  // nothing to write (SkipProgressSave, or a step of 60 or more): the file is as it was
  Failed,   // the file could not be written: it is as it was, and so is state
};
struct ProgressSave {
  ProgressSaveOutcome outcome = ProgressSaveOutcome::Skipped;
  // Failed: what went wrong for the user, one sentence naming the file and the reason.
  UString problem;
};

// The write of SaveProgress without its report: a failure is logged and described, and changes nothing,
// neither the file nor state (the step is lowered only by a write that succeeds), so that the write can be
// tried again. Never throws.
[[nodiscard]] ProgressSave WriteProgress(const UString& data_dir, CourseState& state,
                                         const ProgressPorts& ports);

// Writes the progress file at a permitted close, unless state.SkipProgressSave is set or the step is 60
// or more. A step above 1 is stored one lower, and state.CourseStep is lowered with it once the file is
// written. The file is replaced atomically (a temporary file beside it, flushed, renamed over it), so a
// failure leaves the previous file as it was. On failure the user is told, state.CourseStep stays as it
// was and state.SkipProgressSave is set, so that a further call neither retries nor tells again. Never
// throws.
void SaveProgress(const UString& data_dir, CourseState& state, const ProgressPorts& ports);

}  // namespace kelo
