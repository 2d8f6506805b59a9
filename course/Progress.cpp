#include "course/Progress.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <vector>

#include "course/Schedule.h"
#include "framework/FileOps.h"
#include "framework/PictureReader.h"

namespace kelo {

namespace {

// Only the first two lines matter; a larger file is read no further than this.
constexpr size_t kMaxProgressBytes = 64 * 1024;
constexpr int kMaxSetAsideCopies = 999;
// The name ReplaceFileAtomically gives its temporary file: the path followed by this.
constexpr std::u16string_view kTemporarySuffix = u".tmp";

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

UStringView Trim(UStringView s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

UString U(std::string_view utf8) { return FromUtf8(utf8); }

UString DecodeText(std::string_view bytes, const RegionalSettings& regional) {
  UString text;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool le = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool be = !le && bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  if (le || be) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const unsigned lo = le ? byte(i) : byte(i + 1);
      const unsigned hi = le ? byte(i + 1) : byte(i);
      text.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
  } else if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    text = FromUtf8(bytes.substr(3));
  } else {
    text = regional.FromAnsi(bytes);
  }
  const size_t nul = text.find(u'\0');
  if (nul != UString::npos) text.resize(nul);
  return text;
}

// The first `count` lines of text; a line end after the last line does not start another.
std::vector<UStringView> FirstLines(UStringView text, size_t count) {
  std::vector<UStringView> lines;
  size_t pos = 0;
  while (pos < text.size() && lines.size() < count) {
    size_t end = pos;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    lines.push_back(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == u'\r') {
      ++end;
      if (end < text.size() && text[end] == u'\n') ++end;
    } else if (end < text.size()) {
      ++end;  // LF
    }
    pos = end;
  }
  return lines;
}

// --- Date forms of other regional settings ---------------------------------------------------------

// The forms that other common settings write, in Windows picture notation, read with the same engine as
// the user's own. Dotted dates put the day first everywhere; with slashes or dashes both orders are read.
constexpr std::array<std::u16string_view, 2> kDottedDates{u"d.M.yyyy", u"d.M.yyyy."};
constexpr std::array<std::u16string_view, 2> kIsoDates{u"yyyy-M-d", u"yyyy/M/d"};  // a year of 4 digits
struct DatePair {
  std::u16string_view month_first;
  std::u16string_view day_first;
};
constexpr std::array kBothOrders{DatePair{u"M/d/yyyy", u"d/M/yyyy"}, DatePair{u"M-d-yyyy", u"d-M-yyyy"}};
// Two-digit minutes and seconds, a fraction of a second (dropped), an optional AM/PM marker.
constexpr std::array<std::u16string_view, 6> kTimes{u"H:mm:ss.f",    u"H:mm:ss,f",   u"H:mm:ss.f tt",
                                                    u"H:mm:ss,f tt", u"H:mm:ss.ftt", u"H:mm:ss,ftt"};
constexpr std::array<std::u16string_view, 2> kJoiners{u" ", u"T"};

// A picture of the forms above. "f" stands for the digits of a fraction of a second; fields written with
// two letters, and the year of an ISO date, need all their digits.
Picture OtherFormPicture(std::u16string_view text, bool iso) {
  const size_t f = text.find(u'f');
  Picture p = CompileWindowsPicture(text.substr(0, f));
  for (PictureToken& t : p) {
    if (t.kind == PictureToken::Kind::Minute || t.kind == PictureToken::Kind::Second) t.exact = true;
    if (t.kind == PictureToken::Kind::Year && iso) t.exact = true;
  }
  if (f != std::u16string_view::npos) {
    PictureToken fraction;
    fraction.kind = PictureToken::Kind::Fraction;
    p.push_back(fraction);
    for (const PictureToken& t : CompileWindowsPicture(text.substr(f + 1))) p.push_back(t);
  }
  return p;
}

struct OtherForms {
  std::vector<Picture> dotted, iso, times;
  std::vector<std::pair<Picture, Picture>> both_orders;  // month first, day first
  PictureNames names;
};

const OtherForms& Forms() {
  static const OtherForms kForms = [] {
    OtherForms f;
    for (const auto d : kDottedDates) f.dotted.push_back(OtherFormPicture(d, false));
    for (const auto d : kIsoDates) f.iso.push_back(OtherFormPicture(d, true));
    for (const DatePair& d : kBothOrders) {
      f.both_orders.emplace_back(OtherFormPicture(d.month_first, false),
                                 OtherFormPicture(d.day_first, false));
    }
    for (const auto t : kTimes) f.times.push_back(OtherFormPicture(t, false));
    f.names.am = u"AM";
    f.names.pm = u"PM";
    return f;
  }();
  return kForms;
}

// Whether the short date format of `regional` puts the day before the month.
bool DayFirst(const RegionalSettings& regional) {
  const UString probe = regional.FormatShortDate(*EncodeDateTime({2033, 11, 22, 0, 0, 0, 0}));
  const size_t day = probe.find(u"22");
  const size_t month = probe.find(u"11");
  return month == UString::npos || (day != UString::npos && day < month);
}

void AddReading(std::vector<DateTime>& readings, DateTime t) {
  for (DateTime r : readings) {
    if (ToMilliseconds(r) == ToMilliseconds(t)) return;
  }
  readings.push_back(t);
}

// The first reading of the line after a date picture, with any of the times; nullopt when none fits.
std::optional<PictureReading> ReadOtherForm(UStringView line, const Picture& date) {
  const OtherForms& f = Forms();
  for (const auto joiner : kJoiners) {
    for (const Picture& time : f.times) {
      if (auto r = ReadPictures(line, date, time, f.names, joiner)) return r;
    }
  }
  return std::nullopt;
}

// A reading that is later than now or than the file's last write cannot be right (the file is written
// at the moment it names); an hour is allowed for file systems that keep coarse times and for a change
// of daylight saving time.
constexpr int64_t kLaterAllowedMs = 60 * 60 * 1000;
// A file left alone was last written within moments of its date; one copied or touched later tells
// nothing by its time. Readings of one text by different orders of day and month lie a month or more
// apart, so one within this much of the time settles it.
constexpr int64_t kNearMs = 7 * 24 * 60 * 60 * 1000;

DateTime ChooseReading(const std::vector<DateTime>& readings, const ProgressDateContext& context) {
  const int64_t now = ToMilliseconds(context.now);
  const int64_t reference = context.modified ? ToMilliseconds(*context.modified) : now;
  const int64_t latest = std::min(now, reference) + kLaterAllowedMs;
  std::optional<DateTime> first_fitting, nearest;
  int64_t nearest_distance = 0;
  for (DateTime r : readings) {
    const int64_t ms = ToMilliseconds(r);
    if (ms > latest) continue;
    if (!first_fitting) first_fitting = r;
    const int64_t distance = ms > reference ? ms - reference : reference - ms;
    if (!nearest || distance < nearest_distance) {
      nearest = r;
      nearest_distance = distance;
    }
  }
  if (nearest && nearest_distance <= kNearMs) return *nearest;
  return first_fitting.value_or(readings.front());
}

// --- Files -----------------------------------------------------------------------------------------

// Renames path to the first free name of path + suffix, then with 2, 3... appended; never replaces a
// file. Returns the new name, or the failure.
Result<UString> SetAside(const UString& path, std::u16string_view suffix = u".bad") {
  for (int n = 1;; ++n) {
    const UString copy = path + UString(suffix) + (n == 1 ? UString() : FromUtf8(std::to_string(n)));
    const Status renamed = RenameNoReplace(path, copy);
    if (renamed) return copy;
    if (renamed.code() != StatusCode::Exists || n == kMaxSetAsideCopies) return renamed;
  }
}

UString Quoted(const UString& s) { return u"«" + s + u"»"; }

void Tell(const ProgressPorts& ports, const UString& text) {
  try {
    ports.dialogs.ShowPlain(text);
  } catch (...) {
    // The message is a courtesy; the load and the save go on without it.
  }
}

// The file exists but cannot be used: set it aside, tell the user, start from the beginning.
void GiveUpFile(const UString& file, const UString& reason, CourseState& state, const ProgressPorts& ports) {
  state.CourseStep = 1;
  state.LastRunEnd = 0;
  UString text = U("Не удалось прочитать ход курса из файла ") + Quoted(file) + u": " + reason +
                 U(".\n\nКурс начнётся с начала.\n");
  const Result<UString> copy = SetAside(file);
  if (copy) {
    text += U("Прежний файл сохранён как ") + Quoted(*copy) + u".";
  } else {
    text += U("Сохранить копию прежнего файла не удалось: ") + UserReasonText(copy.status()) + u".";
  }
  Tell(ports, text);
}

// The file names a step the course does not have: it is damaged. Set aside under its own name, the user
// told, the course starts from the beginning as with no file.
void SetAsideDamaged(const UString& file, std::optional<int32_t> step, CourseState& state,
                     const ProgressPorts& ports) {
  ports.log.Write("the progress file names a step outside the course (" +
                  (step ? std::to_string(*step) : std::string("beyond 32 bits")) + "); it is set aside");
  state.CourseStep = 1;
  state.LastRunEnd = 0;
  UString text = U("Файл хода курса ") + Quoted(file) +
                 U(" повреждён: в нём записан шаг курса, которого в курсе нет (шаги курса идут от ") +
                 FromUtf8(std::to_string(kFirstCourseStep)) + U(" до ") +
                 FromUtf8(std::to_string(kLastCourseStep)) + U(").\n\nКурс начнётся с начала.\n");
  const Result<UString> copy = SetAside(file, kDamagedProgressSuffix);
  if (copy) {
    text += U("Повреждённый файл сохранён как ") + Quoted(*copy) + u".";
  } else {
    text += U("Сохранить копию повреждённого файла не удалось: ") + UserReasonText(copy.status()) + u".";
  }
  Tell(ports, text);
}

// The saved date-time lies ahead of the clock: the rest counts from now, in this run and, through the
// file, in the next ones.
void CountRestFromNow(const UString& file, int32_t saved_step, DateTime now, CourseState& state,
                      const ProgressPorts& ports) {
  ports.log.Write("the last saved close lies ahead of the clock; the rest counts from now");
  state.LastRunEnd = now;
  const Status rewritten = ReplaceFileAtomically(file, FormatProgress(saved_step, now, ports.regional));
  if (!rewritten) ports.log.Write("the progress file keeps its date: " + rewritten.message());
}

}  // namespace

bool BeyondClockSlack(DateTime last_run_end, DateTime now) {
  return ToMilliseconds(last_run_end) - ToMilliseconds(now) > kClockSlackMs;
}

std::optional<int32_t> ParseProgressStep(UStringView line) {
  line = Trim(line);
  bool negative = false;
  if (!line.empty() && (line.front() == u'-' || line.front() == u'+')) {
    negative = line.front() == u'-';
    line.remove_prefix(1);
  }
  if (line.empty()) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : line) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - u'0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

namespace {
// An optional sign and decimal digits, with blanks around them.
bool IsDecimalInteger(UStringView line) {
  line = Trim(line);
  if (!line.empty() && (line.front() == u'-' || line.front() == u'+')) line.remove_prefix(1);
  return !line.empty() && std::all_of(line.begin(), line.end(), IsDigit);
}
}  // namespace

std::vector<DateTime> ReadProgressDates(UStringView line, const RegionalSettings& regional) {
  std::vector<DateTime> readings;
  line = Trim(line);
  if (line.empty()) return readings;
  if (const std::optional<DateTime> t = regional.ParseDateTime(line)) AddReading(readings, *t);
  const OtherForms& f = Forms();
  for (const Picture& date : f.dotted) {
    if (const auto r = ReadOtherForm(line, date)) AddReading(readings, r->value);
  }
  for (const Picture& date : f.iso) {
    if (const auto r = ReadOtherForm(line, date)) AddReading(readings, r->value);
  }
  const bool day_first = DayFirst(regional);
  for (const auto& [month_first_picture, day_first_picture] : f.both_orders) {
    const std::optional<PictureReading> month_first = ReadOtherForm(line, month_first_picture);
    const std::optional<PictureReading> day_first_reading = ReadOtherForm(line, day_first_picture);
    // A 12-hour clock comes with the US order of month and day.
    const bool months_lead = !day_first || (month_first && month_first->twelve_hour);
    for (const auto* r : months_lead ? std::array{&month_first, &day_first_reading}
                                     : std::array{&day_first_reading, &month_first}) {
      if (*r) AddReading(readings, (*r)->value);
    }
  }
  return readings;
}

std::optional<DateTime> ParseProgressDate(UStringView line, const RegionalSettings& regional) {
  const std::vector<DateTime> readings = ReadProgressDates(line, regional);
  if (readings.empty()) return std::nullopt;
  return readings.front();
}

std::optional<DateTime> ParseProgressDate(UStringView line, const RegionalSettings& regional,
                                          const ProgressDateContext& context) {
  const std::vector<DateTime> readings = ReadProgressDates(line, regional);
  if (readings.empty()) return std::nullopt;
  return ChooseReading(readings, context);
}

ProgressContent ParseProgress(std::string_view bytes, const RegionalSettings& regional,
                              const std::optional<ProgressDateContext>& context) {
  const UString text = DecodeText(bytes, regional);
  const std::vector<UStringView> lines = FirstLines(text, 2);
  ProgressContent content;
  content.HasLines = !lines.empty();
  if (lines.size() >= 1) {
    content.CourseStep = ParseProgressStep(lines[0]);
    content.StepBeyond32Bits = !content.CourseStep && IsDecimalInteger(lines[0]);
  }
  if (lines.size() >= 2) {
    content.LastRunEnd =
        context ? ParseProgressDate(lines[1], regional, *context) : ParseProgressDate(lines[1], regional);
  }
  return content;
}

std::string FormatProgress(int32_t step, DateTime now, const RegionalSettings& regional) {
  const CivilDateTime c = DecodeDateTime(now);
  UString text = FromUtf8(std::to_string(step)) + u"\r\n" + regional.FormatShortDate(now);
  // Appended rather than u" " + temporary: GCC 12 at -O3 reports a false -Wrestrict inside that
  // operator+, a known false positive.
  if (c.hour != 0 || c.minute != 0 || c.second != 0) text.append(u" ").append(regional.FormatLongTime(now));
  text += u"\r\n";
  return regional.ToAnsi(text);
}

void LoadProgress(const UString& data_dir, CourseState& state, const ProgressPorts& ports) {
  try {
    const UString file = data_dir + UString(kProgressFileName);
    if (PathIsMissing(file)) return;

    const Result<FileHead> head = ReadFileHead(file, kMaxProgressBytes);
    if (!head) {
      ports.log.Write("the progress file cannot be read: " + head.status().message());
      return GiveUpFile(file, UserReasonText(head.status()), state, ports);
    }
    const FileHead& read = *head;
    const DateTime now = ports.clock.Now();
    const ProgressContent content =
        ParseProgress(read.bytes, ports.regional, ProgressDateContext{now, read.modified});
    if (content.StepBeyond32Bits) return SetAsideDamaged(file, std::nullopt, state, ports);
    if (!content.CourseStep) {
      const char* why = content.HasLines ? "в первой строке нет номера шага курса" : "файл пуст";
      return GiveUpFile(file, U(why), state, ports);
    }
    if (*content.CourseStep < kFirstCourseStep || *content.CourseStep > kLastCourseStep)
      return SetAsideDamaged(file, content.CourseStep, state, ports);
    state.CourseStep = *content.CourseStep;
    // A date that cannot be read: the file was written at the last saved close, so its modification time
    // is that close, near enough for the rest to count from it.
    std::optional<DateTime> end = content.LastRunEnd;
    if (!end) end = read.modified;
    state.LastRunEnd = end ? *end : now;
    if (BeyondClockSlack(state.LastRunEnd, now)) CountRestFromNow(file, state.CourseStep, now, state, ports);
  } catch (...) {
    // Only memory exhaustion gets here; the course then starts with whatever values it has.
  }
}

ProgressSave WriteProgress(const UString& data_dir, CourseState& state, const ProgressPorts& ports) {
  if (state.SkipProgressSave) return {};
  if (state.CourseStep >= 60) return {};
  const UString file = data_dir + UString(kProgressFileName);
  UString reason;
  try {
    const int32_t step = state.CourseStep > 1 ? state.CourseStep - 1 : state.CourseStep;
    const std::string bytes = FormatProgress(step, ports.clock.Now(), ports.regional);
    const Status saved = ReplaceFileAtomically(file, bytes);
    if (saved) {
      state.CourseStep = step;
      return {ProgressSaveOutcome::Saved, {}};
    }
    ports.log.Write("the progress file cannot be saved: " + saved.message());
    reason = UserReasonText(saved);
  } catch (const std::exception& e) {
    ports.log.Write(std::string("the progress file cannot be saved: ") + e.what());
    reason = U("внутренняя ошибка программы");
  } catch (...) {
    reason = U("неизвестная ошибка");
  }
  // The replacement removes its temporary file whatever happens, so anything still at that name is what
  // stood in the way (a folder, a file that could not be removed): that is the path to name.
  const UString temp = file + UString(kTemporarySuffix);
  const UString& in_the_way = PathIsMissing(temp) ? file : temp;
  return {ProgressSaveOutcome::Failed,
          U("Не удалось сохранить ход курса в файл ") + Quoted(in_the_way) + u": " + reason + u"."};
}

void SaveProgress(const UString& data_dir, CourseState& state, const ProgressPorts& ports) {
  const ProgressSave save = WriteProgress(data_dir, state, ports);
  if (save.outcome != ProgressSaveOutcome::Failed) return;
  // Not retried in this run: the step stays as it was and the user is told once.
  state.SkipProgressSave = true;
  Tell(ports,
       save.problem + U("\n\nПри следующем запуске курс продолжится с последнего сохранённого места."));
}

}  // namespace kelo
