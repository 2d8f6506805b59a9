/*
 * Turns the C library's and Windows' date and time notations into one list of tokens, checks
 * whether a list can carry a date or a time, writes a date-time through a list and reads one back.
 * CompileC walks a format left to right and recurses into the composite specifiers;
 * CompileWindowsPicture groups runs of one letter into fields. FormatPicture writes the tokens in
 * order. The Reader class keeps one position in the text and a possible AM/PM answer across the
 * date and the time pictures, fills a CivilDateTime and leaves its validation to EncodeDateTime.
 */
#include "framework/PictureReader.h"

#include <array>
#include <string>
#include <utility>

namespace kelo {

namespace {

using Kind = PictureToken::Kind;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Space, tab, the no-break space U+00A0 and the narrow no-break space U+202F all count as blanks.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == 0x202F; }

// Adjacent literal text is merged into one token, so a run of separator characters is one Literal;
// Reader::Read depends on this when it looks at the token after a literal. Empty text adds
// nothing.
void AppendLiteral(Picture& out, UStringView text) {
  if (text.empty()) return;
  if (!out.empty() && out.back().kind == Kind::Literal) {
    out.back().text += text;
  } else {
    PictureToken t;
    t.text = UString(text);
    out.push_back(std::move(t));
  }
}

PictureToken Field(Kind kind, int width, char16_t pad = u'0') {
  PictureToken t;
  t.kind = kind;
  t.width = width;
  t.pad = pad;
  return t;
}

// Widens each byte to one char16_t, which is right only for ASCII text such as the composite
// expansions.
UString Ascii(std::string_view s) { return UString(s.begin(), s.end()); }

// --- The C library's notation ----------------------------------------------------------------------

struct CSpecifier {
  char letter;
  Kind kind;
  int width;
  char16_t pad;  // the padding when no flag is given
};
// A width of 1 for %b and %h selects the short month name; %p has width 2, the full marker. %e, %k
// and %l pad with blanks by default.
constexpr std::array kCSpecifiers{
    CSpecifier{'d', Kind::Day, 2, u'0'},       CSpecifier{'e', Kind::Day, 2, u' '},
    CSpecifier{'m', Kind::Month, 2, u'0'},     CSpecifier{'b', Kind::MonthName, 1, u'0'},
    CSpecifier{'h', Kind::MonthName, 1, u'0'}, CSpecifier{'Y', Kind::Year, 4, u'0'},
    CSpecifier{'y', Kind::ShortYear, 2, u'0'}, CSpecifier{'H', Kind::Hour24, 2, u'0'},
    CSpecifier{'k', Kind::Hour24, 2, u' '},    CSpecifier{'I', Kind::Hour12, 2, u'0'},
    CSpecifier{'l', Kind::Hour12, 2, u' '},    CSpecifier{'M', Kind::Minute, 2, u'0'},
    CSpecifier{'S', Kind::Second, 2, u'0'},    CSpecifier{'p', Kind::AmPm, 2, u'0'},
};

// Specifiers that stand for a whole format. %r is the locale's 12-hour format and is handled apart.
constexpr std::array kCComposites{
    std::pair{'T', "%H:%M:%S"},
    std::pair{'R', "%H:%M"},
    std::pair{'D', "%m/%d/%y"},
    std::pair{'F', "%Y-%m-%d"},
};

// Composites recurse with depth + 1, and deeper than 2 is refused. %r passes an empty ampm_format
// down, so a %r inside T_FMT_AMPM expands to the default "%I:%M:%S %p".
bool CompileC(UStringView format, UStringView ampm_format, int depth, Picture& out) {
  if (depth > 2) return false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      AppendLiteral(out, format.substr(i, 1));
      continue;
    }
    // A '%' as the last character makes the format unusable.
    if (++i == format.size()) return false;
    // Flags: '-' no padding, '_' blanks, '0' zeros.
    const char16_t flag = format[i] == u'-' || format[i] == u'_' || format[i] == u'0' ? format[i] : 0;
    if (flag && ++i == format.size()) return false;
    const char16_t letter = format[i];
    // "%%" is a literal percent; with a flag, as in "%-%", it reaches the tables, matches nothing
    // and is refused.
    if (!flag && letter == u'%') {
      AppendLiteral(out, u"%");
      continue;
    }
    if (!flag && letter == u'r') {
      if (!CompileC(ampm_format.empty() ? u"%I:%M:%S %p" : ampm_format, u"", depth + 1, out)) return false;
      continue;
    }
    bool known = false;
    // Composites take no flag: "%-T" finds no entry in kCSpecifiers either, so it is refused.
    for (const auto& [c, expansion] : kCComposites) {
      if (!flag && letter == static_cast<char16_t>(c)) {
        if (!CompileC(Ascii(expansion), ampm_format, depth + 1, out)) return false;
        known = true;
      }
    }
    for (const CSpecifier& s : kCSpecifiers) {
      if (letter != static_cast<char16_t>(s.letter)) continue;
      PictureToken t = Field(s.kind, s.width, s.pad);
      // Width 1 means no padding for numbers, since AppendNumber pads only up to the width; for %p
      // it selects the one-letter marker.
      if (flag == u'-') t.width = 1;
      if (flag == u'_') t.pad = u' ';
      if (flag == u'0') t.pad = u'0';
      out.push_back(std::move(t));
      known = true;
    }
    // Any specifier in neither table, such as %a or %j, makes CompileCFormat return nullopt for
    // the whole format.
    if (!known) return false;
  }
  return true;
}

// --- Windows notation ------------------------------------------------------------------------------

// A run of one field letter: its kind for a run of `width` letters.
Kind WindowsKind(char16_t letter, int width) {
  // A run of three or more letters turns d into the weekday name, M into the month name and y into
  // the full year, so "yyy" is read the same as "yyyy".
  switch (letter) {
    case u'd':
      return width >= 3 ? Kind::DayName : Kind::Day;
    case u'M':
      return width >= 3 ? Kind::MonthName : Kind::Month;
    case u'y':
      return width >= 3 ? Kind::Year : Kind::ShortYear;
    case u'g':
      return Kind::Era;
    case u'h':
      return Kind::Hour12;
    case u'H':
      return Kind::Hour24;
    case u'm':
      return Kind::Minute;
    case u's':
      return Kind::Second;
    case u't':
      return Kind::AmPm;
    default:
      return Kind::Literal;
  }
}

// --- Checks ------------------------------------------------------------------------------------------

bool Has(const Picture& p, Kind k) {
  for (const PictureToken& t : p) {
    if (t.kind == k) return true;
  }
  return false;
}
bool IsDateKind(Kind k) {
  return k == Kind::Day || k == Kind::DayName || k == Kind::Month || k == Kind::MonthName ||
         k == Kind::Year || k == Kind::ShortYear;
}
bool IsTimeKind(Kind k) {
  return k == Kind::Hour24 || k == Kind::Hour12 || k == Kind::Minute || k == Kind::Second ||
         k == Kind::Fraction || k == Kind::AmPm;
}

// --- Writing -----------------------------------------------------------------------------------------

void AppendNumber(UString& out, int value, const PictureToken& t) {
  // Pads to the width but never cuts: 7 with width 2 and pad '0' gives "07", and 123 with width 2
  // gives "123".
  const std::string digits = std::to_string(value);
  for (int n = static_cast<int>(digits.size()); n < t.width; ++n) out.push_back(t.pad);
  out.append(digits.begin(), digits.end());
}

// Day of the week, 0 = Monday.
int WeekdayOf(const CivilDateTime& c) {
  const int64_t days = DaysFromEpoch(c.year, c.month, c.day);  // day 0 was a Saturday
  // Adding 5 maps Saturday, day 0, to index 5 with Monday as 0. The second modulo keeps days
  // before the epoch in 0..6: for -6, (-6 + 5) % 7 is -1, then +7 gives 6, Sunday.
  return static_cast<int>(((days + 5) % 7 + 7) % 7);
}

const UString& NameAt(const std::vector<UString>& names, int index) {
  static const UString kNone;
  // An index outside the list, as with an empty list or month 0, yields an empty name, so the
  // writer prints nothing rather than failing.
  return index >= 0 && static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : kNone;
}

// --- Reading -----------------------------------------------------------------------------------------

class Reader {
 public:
  Reader(UStringView text, const PictureNames& names) : text_(text), names_(names) {}

  std::optional<PictureReading> ReadDateTime(const Picture& date, const Picture& time, UStringView joiner) {
    CivilDateTime c{};
    c.year = 0;
    c.month = 0;
    c.day = 0;
    SkipBlanks();
    // A date picture that lacks a field leaves it at 0; EncodeDateTime decides the result.
    if (!Read(date, c)) return std::nullopt;
    const size_t after_date = pos_;
    SkipBlanks();
    // Blanks and then the end of the text mean no time, so the hour, minute and second stay 0,
    // midnight. Otherwise the position goes back to just after the date, so that the joiner itself
    // has to match the blanks.
    if (!AtEnd()) {
      pos_ = after_date;
      if (!Literal(joiner) || !Read(time, c)) return std::nullopt;
      SkipBlanks();
      if (!AtEnd()) return std::nullopt;
      if (pm_.has_value()) {
        if (c.hour < 1 || c.hour > 12) return std::nullopt;
        // Converts from the 12-hour clock: 12 AM becomes 0, 12 PM stays 12, and 1 PM becomes 13.
        c.hour = c.hour % 12 + (*pm_ ? 12 : 0);
      }
    }
    const std::optional<DateTime> value = EncodeDateTime(c);
    if (!value) return std::nullopt;
    return PictureReading{*value, pm_.has_value()};
  }

 private:
  bool Read(const Picture& tokens, CivilDateTime& c) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      const PictureToken& t = tokens[i];
      const PictureToken* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
      // A literal followed by seconds or a fraction is optional. When the text does not carry it
      // followed by a digit, the position is restored and the literal is skipped together with
      // that field. Example: reading "13:05" with %H:%M:%S, the ":" before %S meets the end, so
      // the second is 0.
      if (t.kind == Kind::Literal && next && (next->kind == Kind::Second || next->kind == Kind::Fraction)) {
        const size_t saved = pos_;
        if (!Literal(t.text) || AtEnd() || !IsDigit(text_[pos_])) {
          pos_ = saved;
          if (next->kind == Kind::Second) c.second = 0;
          ++i;  // left out, together with what it introduces
        }
        continue;
      }
      if (!ReadField(t, next, c)) return false;
    }
    return true;
  }

  bool ReadField(const PictureToken& t, const PictureToken* next, CivilDateTime& c) {
    switch (t.kind) {
      case Kind::Literal:
        return Literal(t.text);
      case Kind::Era:
        return true;
      case Kind::DayName:
        // The weekday name is consumed but never checked against the date.
        return Name({&names_.days_full, &names_.days_short}, next).has_value();
      case Kind::MonthName: {
        const std::optional<int> m = Name({&names_.months_full, &names_.months_short}, next);
        if (!m) return false;
        // The name's index in either list gives the month: index 2 in months_short and index 2 in
        // months_full are both March.
        c.month = *m % 12 + 1;
        return true;
      }
      case Kind::AmPm:
        return Marker(t);
      default:
        break;
    }
    // A blank-padded field accepts leading blanks, as %e writes them: " 5".
    if (t.pad == u' ') SkipBlanks();
    // Digits are taken greedily up to the maximum, so "ddMMyyyy" reads "05012024" as 05, 01 and
    // 2024.
    const int max_digits = t.kind == Kind::Year ? 4 : t.kind == Kind::Fraction ? 9 : 2;
    int digits = 0;
    int value = 0;
    while (digits < max_digits && !AtEnd() && IsDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_++] - u'0');
      ++digits;
    }
    if (digits == 0 || (t.exact && digits != t.width)) return false;
    switch (t.kind) {
      case Kind::Day:
        c.day = value;
        return true;
      case Kind::Month:
        c.month = value;
        return true;
      case Kind::Year:
        // A year written with one or two digits is expanded: "24" becomes 2024 and "75" becomes
        // 1975.
        c.year = digits <= 2 ? ExpandTwoDigitYear(value) : value;
        return true;
      case Kind::ShortYear:
        c.year = ExpandTwoDigitYear(value);
        return true;
      case Kind::Hour12:
        // Only the 12-hour field is range-checked here; the other values are left to
        // EncodeDateTime.
        if (value < 1 || value > 12) return false;
        c.hour = value;
        return true;
      case Kind::Hour24:
        c.hour = value;
        return true;
      case Kind::Minute:
        c.minute = value;
        return true;
      case Kind::Second:
        c.second = value;
        return true;
      case Kind::Fraction:
        return true;  // dropped
      default:
        return false;
    }
  }

  // The longest name of the lists that the text goes on with; its index within its list. A dot after it
  // is taken too ("мар." for "мар"), unless the picture itself goes on with one.
  std::optional<int> Name(std::initializer_list<const std::vector<UString>*> lists,
                          const PictureToken* next) {
    // The full list comes first and only a strictly longer name replaces the best match, so among
    // names of equal length the first one found wins.
    size_t best = 0;
    int index = -1;
    for (const std::vector<UString>* list : lists) {
      for (size_t i = 0; i < list->size(); ++i) {
        const UString& name = (*list)[i];
        if (name.size() > best && Continues(name)) {
          best = name.size();
          index = static_cast<int>(i);
        }
      }
    }
    if (index < 0) return std::nullopt;
    pos_ += best;
    const bool picture_dot =
        next && next->kind == Kind::Literal && !next->text.empty() && next->text[0] == u'.';
    if (!picture_dot && !AtEnd() && text_[pos_] == u'.') ++pos_;
    return index;
  }

  bool Marker(const PictureToken& t) {
    // The longer marker is tried first, so a marker that begins with the other one is not cut
    // short.
    const bool pm_longer = names_.pm.size() > names_.am.size();
    for (const bool is_pm : {pm_longer, !pm_longer}) {
      const UString& marker = is_pm ? names_.pm : names_.am;
      if (Continues(marker)) {
        pos_ += marker.size();
        pm_ = is_pm;
        return true;
      }
    }
    // The one-letter form of a short marker.
    if (t.width == 1 && !names_.am.empty() && !names_.pm.empty() && !AtEnd()) {
      const UString letter = names_.fold(text_.substr(pos_, 1));
      const UString am = names_.fold(UStringView(names_.am).substr(0, 1));
      const UString pm = names_.fold(UStringView(names_.pm).substr(0, 1));
      // The one-letter form is accepted only when the two markers' first letters differ after
      // folding; otherwise it would be ambiguous.
      if (am != pm && (letter == am || letter == pm)) {
        pm_ = letter == pm;
        ++pos_;
        return true;
      }
    }
    return false;
  }

  // Whether the text at the current position goes on with word, letter case aside.
  bool Continues(const UString& word) const {
    // The length check comes before substr, so the comparison never reads past the end of the
    // text; it relies on fold keeping the length.
    if (word.empty() || text_.size() - pos_ < word.size()) return false;
    return names_.fold(text_.substr(pos_, word.size())) == names_.fold(word);
  }

  bool Literal(UStringView lit) {
    for (char16_t ch : lit) {
      // Each blank in the literal requires at least one blank in the text and consumes the whole
      // run. " " matches "   " but not "", and two blanks in a row in a literal never match,
      // because the first one has consumed the run.
      if (IsBlank(ch)) {
        if (!SkipBlanks()) return false;
      } else if (!AtEnd() && text_[pos_] == ch) {
        ++pos_;
      } else {
        return false;
      }
    }
    return true;
  }

  bool SkipBlanks() {
    const size_t start = pos_;
    while (!AtEnd() && IsBlank(text_[pos_])) ++pos_;
    // True only when at least one blank was skipped; Literal uses this to demand a blank.
    return pos_ > start;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

  UStringView text_;
  const PictureNames& names_;
  size_t pos_ = 0;
  std::optional<bool> pm_;  // a marker was read, and whether it was PM
};

}  // namespace

UString FoldAscii(UStringView text) {
  UString out(text);
  for (char16_t& c : out) {
    // Only ASCII letters are folded, so non-Latin names compare with letter case unless
    // PictureNames supplies another fold.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// 68 becomes 2068 and 69 becomes 1969.
int ExpandTwoDigitYear(int yy) { return yy < 69 ? 2000 + yy : 1900 + yy; }

std::optional<Picture> CompileCFormat(UStringView format, UStringView ampm_format) {
  Picture out;
  if (!CompileC(format, ampm_format, 0, out)) return std::nullopt;
  return out;
}

Picture CompileWindowsPicture(UStringView picture) {
  Picture out;
  for (size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      // A quoted literal; '' inside or outside quotes is one quote.
      size_t j = i + 1;
      UString text;
      while (j < picture.size()) {
        if (picture[j] == u'\'') {
          // Inside quotes, a doubled quote is one quote character. An unterminated quote takes the
          // rest of the picture as text.
          if (j + 1 < picture.size() && picture[j + 1] == u'\'') {
            text.push_back(u'\'');
            j += 2;
            continue;
          }
          break;
        }
        text.push_back(picture[j++]);
      }
      // A lone "''" outside quotes leaves j at i + 1 with empty text; it becomes one quote. A
      // single quote at the very end adds nothing, because AppendLiteral drops empty text.
      if (j == i + 1 && j < picture.size()) text = u"'";  // ''
      AppendLiteral(out, text);
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < picture.size() && picture[j] == c) ++j;
    // Example: "dd.MM.yyyy" becomes Day width 2, ".", Month width 2, ".", Year width 4.
    const int run = static_cast<int>(j - i);
    const Kind kind = WindowsKind(c, run);
    if (kind == Kind::Literal) {
      // Any other letter is taken one character at a time as literal text, and merged with the
      // literals around it.
      AppendLiteral(out, picture.substr(i, 1));
      ++i;
      continue;
    }
    // A single letter has width 1, so no leading zero. Runs of two or more, such as "hh" and
    // "hhh", have width 2. A year is always 4. Names have 1, the short form, for a run of 3, and
    // 2, the full form, for 4 or more.
    int width = run >= 2 ? 2 : 1;
    if (kind == Kind::Year) width = 4;
    if (kind == Kind::DayName || kind == Kind::MonthName) width = run == 3 ? 1 : 2;
    out.push_back(Field(kind, width));
    i = j;
  }
  return out;
}

bool UsableDatePicture(const Picture& p) {
  for (const PictureToken& t : p) {
    if (IsTimeKind(t.kind)) return false;
  }
  // Either form of the month counts, and either form of the year.
  return Has(p, Kind::Day) && (Has(p, Kind::Month) || Has(p, Kind::MonthName)) &&
         (Has(p, Kind::Year) || Has(p, Kind::ShortYear));
}

bool UsableTimePicture(const Picture& p, const PictureNames& names) {
  for (const PictureToken& t : p) {
    if (IsDateKind(t.kind)) return false;
  }
  if (!Has(p, Kind::Minute)) return false;
  const bool twelve = Has(p, Kind::Hour12);
  // Exactly one of the two clocks is required: both or neither is refused.
  if (Has(p, Kind::Hour24) == twelve) return false;
  // A 12-hour picture also needs a marker token and two markers that differ after folding, or
  // reading could not tell AM from PM.
  return !twelve || (Has(p, Kind::AmPm) && !names.am.empty() && !names.pm.empty() &&
                     names.fold(names.am) != names.fold(names.pm));
}

const Picture& IsoDatePicture() {
  // Built once, on first use.
  static const Picture kIso = CompileWindowsPicture(u"yyyy-MM-dd");
  return kIso;
}

const Picture& IsoTimePicture() {
  static const Picture kIso = CompileWindowsPicture(u"HH:mm:ss");
  return kIso;
}

UString FormatPicture(const Picture& picture, const CivilDateTime& c, const PictureNames& names) {
  UString out;
  for (const PictureToken& t : picture) {
    switch (t.kind) {
      case Kind::Literal:
        out += t.text;
        break;
      case Kind::Day:
        AppendNumber(out, c.day, t);
        break;
      case Kind::DayName:
        out += NameAt(t.width == 1 ? names.days_short : names.days_full, WeekdayOf(c));
        break;
      case Kind::Month:
        AppendNumber(out, c.month, t);
        break;
      case Kind::MonthName:
        // A month outside 1..12 gives an index outside the list, so nothing is written.
        out += NameAt(t.width == 1 ? names.months_short : names.months_full, c.month - 1);
        break;
      case Kind::Year:
        AppendNumber(out, c.year, t);
        break;
      case Kind::ShortYear:
        AppendNumber(out, c.year % 100, t);
        break;
      case Kind::Hour24:
        AppendNumber(out, c.hour, t);
        break;
      case Kind::Hour12:
        // Hour 0 and hour 12 both write as 12; 13 writes as 1.
        AppendNumber(out, c.hour % 12 == 0 ? 12 : c.hour % 12, t);
        break;
      case Kind::Minute:
        AppendNumber(out, c.minute, t);
        break;
      case Kind::Second:
        AppendNumber(out, c.second, t);
        break;
      case Kind::AmPm: {
        // Hours 0 to 11 take the AM marker, and 12 onwards the PM one.
        const UString& marker = c.hour < 12 ? names.am : names.pm;
        out += t.width == 1 ? marker.substr(0, 1) : marker;
        break;
      }
      case Kind::Era:
      case Kind::Fraction:
        break;
    }
  }
  return out;
}

std::optional<PictureReading> ReadPictures(UStringView text, const Picture& date, const Picture& time,
                                           const PictureNames& names, UStringView joiner) {
  // Each call uses a new Reader, so no position or marker carries over from one reading to the
  // next.
  return Reader(text, names).ReadDateTime(date, time, joiner);
}

}  // namespace kelo
