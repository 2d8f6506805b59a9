#include "course/Progress.h"

#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <variant>
#include <vector>

#include "framework/FileOps.h"

namespace kelo {

namespace {

// Only the first two lines matter; a larger file is read no further than this.
constexpr size_t kMaxProgressBytes = 64 * 1024;
constexpr int kMaxSetAsideCopies = 999;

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

class Scanner {
 public:
  explicit Scanner(UStringView s) : s_(s) {}
  bool AtEnd() const { return pos_ == s_.size(); }
  char16_t Peek() const { return AtEnd() ? u'\0' : s_[pos_]; }
  bool Take(char16_t c) {
    if (Peek() != c || AtEnd()) return false;
    ++pos_;
    return true;
  }
  bool Blanks() {
    const size_t start = pos_;
    while (!AtEnd() && IsBlank(s_[pos_])) ++pos_;
    return pos_ > start;
  }
  // 1..max_digits digits; digits gets their count.
  std::optional<int> Number(int max_digits, int& digits) {
    int v = 0;
    digits = 0;
    while (digits < max_digits && !AtEnd() && IsDigit(s_[pos_])) {
      v = v * 10 + (s_[pos_++] - u'0');
      ++digits;
    }
    return digits ? std::optional<int>(v) : std::nullopt;
  }
  bool TakeFolded(std::u16string_view word) {
    if (s_.size() - pos_ < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char16_t c = s_[pos_ + i];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (c != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }

 private:
  UStringView s_;
  size_t pos_ = 0;
};

int ExpandYear(int value, int digits) {
  if (digits > 2) return value;
  return value < 69 ? 2000 + value : 1900 + value;
}

// Whether the short date format of `regional` puts the day before the month.
bool DayFirst(const RegionalSettings& regional) {
  const UString probe = regional.FormatShortDate(*EncodeDateTime({2033, 11, 22, 0, 0, 0, 0}));
  const size_t day = probe.find(u"22");
  const size_t month = probe.find(u"11");
  return month == UString::npos || (day != UString::npos && day < month);
}

// "h:mm[:ss[.fff]][ AM|PM]"; fills c, and twelve_hour when a marker is given.
bool ReadTime(Scanner& in, CivilDateTime& c, bool& twelve_hour) {
  int digits = 0;
  const std::optional<int> h = in.Number(2, digits);
  if (!h || !in.Take(u':')) return false;
  const std::optional<int> m = in.Number(2, digits);
  if (!m || digits != 2) return false;
  int s = 0;
  if (in.Take(u':')) {
    const std::optional<int> sec = in.Number(2, digits);
    if (!sec || digits != 2) return false;
    s = *sec;
    if (in.Take(u'.') || in.Take(u',')) {
      if (!in.Number(9, digits)) return false;  // fractions of a second are dropped
    }
  }
  in.Blanks();
  int hour = *h;
  const bool am = in.TakeFolded(u"AM");
  const bool pm = !am && in.TakeFolded(u"PM");
  twelve_hour = am || pm;
  if (twelve_hour) {
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + (pm ? 12 : 0);
  }
  c.hour = hour;
  c.minute = *m;
  c.second = s;
  return true;
}

std::optional<DateTime> ParseOtherForms(UStringView line, const RegionalSettings& regional) {
  Scanner in(line);
  int d1 = 0, d2 = 0, d3 = 0;
  const std::optional<int> a = in.Number(4, d1);
  if (!a) return std::nullopt;
  const char16_t sep = in.Peek();
  if (sep != u'.' && sep != u'/' && sep != u'-') return std::nullopt;
  in.Take(sep);
  const std::optional<int> b = in.Number(2, d2);
  if (!b || !in.Take(sep)) return std::nullopt;
  const std::optional<int> y = in.Number(4, d3);
  if (!y) return std::nullopt;
  if (sep == u'.') in.Take(u'.');  // "05.03.2024." as some settings write it

  CivilDateTime time{};
  bool twelve_hour = false;
  const bool t = in.Take(u'T');
  const bool blank = !t && in.Blanks();
  if (!in.AtEnd()) {
    if ((!t && !blank) || !ReadTime(in, time, twelve_hour)) return std::nullopt;
    in.Blanks();
    if (!in.AtEnd()) return std::nullopt;
  }

  std::vector<CivilDateTime> candidates;
  if (d1 == 4) {
    if (sep == u'.' || d3 > 2) return std::nullopt;
    candidates.push_back({*a, *b, *y, 0, 0, 0, 0});
  } else if (d1 <= 2) {
    const int year = ExpandYear(*y, d3);
    const CivilDateTime day_first{year, *b, *a, 0, 0, 0, 0};
    const CivilDateTime month_first{year, *a, *b, 0, 0, 0, 0};
    if (sep == u'.') {
      candidates = {day_first};  // dotted dates put the day first everywhere
    } else if (!twelve_hour && DayFirst(regional)) {
      candidates = {day_first, month_first};
    } else {
      // A 12-hour clock comes with the US order of month and day.
      candidates = {month_first, day_first};
    }
  } else {
    return std::nullopt;
  }
  for (CivilDateTime c : candidates) {
    c.hour = time.hour;
    c.minute = time.minute;
    c.second = time.second;
    if (const std::optional<DateTime> v = EncodeDateTime(c)) return v;
  }
  return std::nullopt;
}

// --- Files -----------------------------------------------------------------------------------------

struct ErrnoText {
  int code;
  const char* text;
};
constexpr std::array kErrnoTexts{
    ErrnoText{ENOENT, "файл или папка не найдены"},
    ErrnoText{ENOTDIR, "в пути вместо папки находится файл"},
    ErrnoText{EACCES, "нет доступа"},
    ErrnoText{EPERM, "нет доступа"},
    ErrnoText{EROFS, "диск доступен только для чтения"},
    ErrnoText{ENOSPC, "на диске нет свободного места"},
#ifdef EDQUOT
    ErrnoText{EDQUOT, "исчерпана дисковая квота"},
#endif
    ErrnoText{EFBIG, "превышен допустимый размер файла"},
    ErrnoText{EISDIR, "на месте файла находится папка"},
    ErrnoText{EIO, "ошибка ввода-вывода"},
    ErrnoText{EBUSY, "файл занят"},
    ErrnoText{ETXTBSY, "файл занят"},
    ErrnoText{ENAMETOOLONG, "слишком длинный путь"},
    ErrnoText{ELOOP, "слишком много символических ссылок"},
    ErrnoText{EMFILE, "открыто слишком много файлов"},
    ErrnoText{ENFILE, "открыто слишком много файлов"},
    ErrnoText{ENOMEM, "недостаточно памяти"},
    ErrnoText{kNotRegularFile, "это не обычный файл"},
};

UString ReasonText(int code) {
  for (const ErrnoText& e : kErrnoTexts) {
    if (e.code == code) return U(e.text);
  }
  return U("системная ошибка № " + std::to_string(code));
}

// Renames path to the first free name of path.bad, path.bad2, path.bad3...; never replaces a file.
// Returns the new name, or the errno of the failure.
std::variant<UString, int> SetAside(const UString& path) {
  for (int n = 1; n <= kMaxSetAsideCopies; ++n) {
    const UString copy = path + u".bad" + (n == 1 ? UString() : FromUtf8(std::to_string(n)));
    const int code = RenameNoReplace(path, copy);
    if (code == 0) return copy;
    if (code != EEXIST) return code;
  }
  return EEXIST;
}

UString Quoted(const UString& s) { return u"«" + s + u"»"; }

void Tell(ProgressEnvironment& env, const UString& text) {
  try {
    env.ShowProgressMessage(text);
  } catch (...) {
    // The message is a courtesy; the load and the save go on without it.
  }
}

// The file exists but cannot be used: set it aside, tell the user, start from the beginning.
void GiveUpFile(const UString& file, const UString& reason, CourseState& state, ProgressEnvironment& env) {
  state.CourseStep = 1;
  state.LastRunEnd = 0;
  UString text = U("Не удалось прочитать ход курса из файла ") + Quoted(file) + u": " + reason +
                 U(".\n\nКурс начнётся с начала.\n");
  const std::variant<UString, int> copy = SetAside(file);
  if (const UString* name = std::get_if<UString>(&copy)) {
    text += U("Прежний файл сохранён как ") + Quoted(*name) + u".";
  } else {
    text += U("Сохранить копию прежнего файла не удалось: ") + ReasonText(std::get<int>(copy)) + u".";
  }
  Tell(env, text);
}

}  // namespace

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

std::optional<DateTime> ParseProgressDate(UStringView line, const RegionalSettings& regional) {
  line = Trim(line);
  if (line.empty()) return std::nullopt;
  if (std::optional<DateTime> t = regional.ParseDateTime(line)) return t;
  return ParseOtherForms(line, regional);
}

ProgressContent ParseProgress(std::string_view bytes, const RegionalSettings& regional) {
  const UString text = DecodeText(bytes, regional);
  const std::vector<UStringView> lines = FirstLines(text, 2);
  ProgressContent content;
  content.HasLines = !lines.empty();
  if (lines.size() >= 1) content.CourseStep = ParseProgressStep(lines[0]);
  if (lines.size() >= 2) content.LastRunEnd = ParseProgressDate(lines[1], regional);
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

void LoadProgress(const UString& data_dir, CourseState& state, ProgressEnvironment& env) {
  try {
    const UString file = data_dir + UString(kProgressFileName);
    if (PathIsMissing(file)) return;

    const FileHead read = ReadFileHead(file, kMaxProgressBytes);
    if (read.error != 0) return GiveUpFile(file, ReasonText(read.error), state, env);
    const ProgressContent content = ParseProgress(read.bytes, env.Regional());
    if (!content.CourseStep) {
      const char* why = content.HasLines ? "в первой строке нет номера шага курса" : "файл пуст";
      return GiveUpFile(file, U(why), state, env);
    }
    state.CourseStep = *content.CourseStep;
    // A date that cannot be read: the file was written at the last saved close, so its modification time
    // is that close, near enough for the rest to count from it.
    std::optional<DateTime> end = content.LastRunEnd;
    if (!end) end = read.modified;
    state.LastRunEnd = end ? *end : env.Now();
  } catch (...) {
    // Only memory exhaustion gets here; the course then starts with whatever values it has.
  }
}

void SaveProgress(const UString& data_dir, CourseState& state, ProgressEnvironment& env) {
  if (state.SkipProgressSave) return;
  if (state.CourseStep >= 60) return;
  const UString file = data_dir + UString(kProgressFileName);
  UString reason;
  try {
    const int32_t step = state.CourseStep > 1 ? state.CourseStep - 1 : state.CourseStep;
    const std::string bytes = FormatProgress(step, env.Now(), env.Regional());
    const int code = ReplaceFileAtomically(file, bytes);
    if (code == 0) {
      state.CourseStep = step;
      return;
    }
    reason = ReasonText(code);
  } catch (const std::exception& e) {
    reason = FromUtf8(e.what());
  } catch (...) {
    reason = U("неизвестная ошибка");
  }
  // Not retried in this run: the step stays as it was and the user is told once.
  state.SkipProgressSave = true;
  Tell(env, U("Не удалось сохранить ход курса в файл ") + Quoted(file) + u": " + reason +
                U(".\n\nПри следующем запуске курс продолжится с последнего сохранённого места."));
}

}  // namespace kelo
