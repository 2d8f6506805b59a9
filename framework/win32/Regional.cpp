#include "framework/win32/Regional.h"

#include <array>

#include "framework/PictureReader.h"
#include "framework/win32/Win32Util.h"

namespace kelo {

namespace {

using Token = Win32RegionalSettings::Token;
using Kind = Token::Kind;
using win32::FromWide;
using win32::Wide;

// The field letters of a Windows picture string. Letters outside this table are literal text.
struct Letter {
  char16_t letter;
  Kind kind;
};
constexpr std::array kLetters{
    Letter{u'd', Kind::Day},    Letter{u'M', Kind::Month},  Letter{u'y', Kind::Year},
    Letter{u'g', Kind::Era},    Letter{u'h', Kind::Hour12}, Letter{u'H', Kind::Hour24},
    Letter{u'm', Kind::Minute}, Letter{u's', Kind::Second}, Letter{u't', Kind::AmPm},
};

void AppendLiteral(std::vector<Token>& out, UStringView text) {
  if (!out.empty() && out.back().kind == Kind::Literal) {
    out.back().text += text;
  } else {
    out.push_back(Token{Kind::Literal, 0, UString(text)});
  }
}

// Turns a picture ("dd.MM.yyyy", "h:mm:ss tt", "'Le' d MMMM") into tokens.
std::vector<Token> CompilePicture(UStringView picture) {
  std::vector<Token> out;
  for (size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      // A quoted literal; '' inside or outside quotes is one quote.
      size_t j = i + 1;
      UString text;
      while (j < picture.size()) {
        if (picture[j] == u'\'') {
          if (j + 1 < picture.size() && picture[j + 1] == u'\'') {
            text.push_back(u'\'');
            j += 2;
            continue;
          }
          break;
        }
        text.push_back(picture[j++]);
      }
      if (j == i + 1 && j < picture.size()) text = u"'";  // ''
      AppendLiteral(out, text);
      i = j + 1;
      continue;
    }
    const Letter* field = nullptr;
    for (const Letter& l : kLetters) {
      if (l.letter == c) field = &l;
    }
    if (!field) {
      AppendLiteral(out, picture.substr(i, 1));
      ++i;
      continue;
    }
    size_t j = i;
    while (j < picture.size() && picture[j] == c) ++j;
    const int width = static_cast<int>(j - i);
    Kind kind = field->kind;
    if (kind == Kind::Day && width >= 3) kind = Kind::DayName;
    out.push_back(Token{kind, width, {}});
    i = j;
  }
  return out;
}

bool Has(const std::vector<Token>& tokens, Kind k) {
  for (const Token& t : tokens) {
    if (t.kind == k) return true;
  }
  return false;
}

UString LocaleText(const UString& locale, LCTYPE type) {
  const wchar_t* name = locale.empty() ? LOCALE_NAME_USER_DEFAULT : Wide(locale);
  wchar_t buffer[256];
  const int n = GetLocaleInfoEx(name, type, buffer, 256);
  return n > 0 ? FromWide(buffer) : UString();
}

void AppendNumber(UString& out, int value, int width) {
  std::string digits = std::to_string(value);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  out.append(digits.begin(), digits.end());
}

// Day of the week of a civil date, 0 = Monday.
int WeekdayOf(const CivilDateTime& c) {
  const int64_t days = DaysFromEpoch(c.year, c.month, c.day);  // day 0 was a Saturday
  return static_cast<int>(((days + 5) % 7 + 7) % 7);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0xA0 || c == 0x202F; }

UString Upper(UStringView s) {
  UString u(s);
  if (!u.empty()) CharUpperBuffW(reinterpret_cast<wchar_t*>(u.data()), static_cast<DWORD>(u.size()));
  return u;
}

int ExpandYear(int yy) { return yy < 50 ? 2000 + yy : 1900 + yy; }

// Reads text against the locale's pictures; a year of two digits is expanded, names and markers are
// matched in upper case.
class FieldReader : public PictureReader<FieldReader, Token> {
 public:
  FieldReader(UStringView text, const UString& am, const UString& pm,
              const std::vector<UString>& months_abbrev, const std::vector<UString>& months_full)
      : PictureReader(text, IsBlank), upper_(Upper(text)), am_(Upper(am)), pm_(Upper(pm)) {
    for (const UString& m : months_full) months_.push_back(Upper(m));
    for (const UString& m : months_abbrev) months_.push_back(Upper(m));
  }

  bool Field(const Token& t, CivilDateTime& c, std::optional<bool>& pm) {
    switch (t.kind) {
      case Kind::Literal:
        return Literal(t.text);
      case Kind::Era:
        return true;  // not written by the formats this program meets; nothing to read
      case Kind::DayName: {
        const size_t start = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && !IsDigit(text_[pos_]) &&
               (IsCharAlphaW(static_cast<wchar_t>(text_[pos_])) || text_[pos_] == u'.')) {
          ++pos_;
        }
        return pos_ > start;
      }
      case Kind::AmPm: {
        const UString& first = pm_.size() > am_.size() ? pm_ : am_;
        const UString& second = pm_.size() > am_.size() ? am_ : pm_;
        for (const UString* marker : {&first, &second}) {
          if (StartsWith(*marker)) {
            pos_ += marker->size();
            pm = marker == &pm_;
            return true;
          }
        }
        // The one-letter form "t".
        if (pos_ < upper_.size() && !am_.empty() && !pm_.empty() && am_[0] != pm_[0]) {
          if (upper_[pos_] == am_[0] || upper_[pos_] == pm_[0]) {
            pm = upper_[pos_] == pm_[0];
            ++pos_;
            return true;
          }
        }
        return false;
      }
      case Kind::Month:
        if (t.width >= 3) {
          // The longest name that fits, so "мая" is not taken for "май" cut short and the like.
          size_t best = 0;
          int month = 0;
          for (size_t m = 0; m < months_.size(); ++m) {
            if (months_[m].size() > best && StartsWith(months_[m])) {
              best = months_[m].size();
              month = static_cast<int>(m % 12) + 1;
            }
          }
          if (month == 0) return false;
          pos_ += best;
          if (pos_ < text_.size() && text_[pos_] == u'.') ++pos_;
          c.month = month;
          return true;
        }
        break;
      default:
        break;
    }
    int digits = 0;
    const std::optional<int> v = Number(t.kind == Kind::Year && t.width >= 3 ? 4 : 2, digits);
    if (!v) return false;
    switch (t.kind) {
      case Kind::Day:
        c.day = *v;
        break;
      case Kind::Month:
        c.month = *v;
        break;
      case Kind::Year:
        c.year = digits <= 2 ? ExpandYear(*v) : *v;
        break;
      case Kind::Hour12:
        if (*v < 1 || *v > 12) return false;
        c.hour = *v;
        break;
      case Kind::Hour24:
        c.hour = *v;
        break;
      case Kind::Minute:
        c.minute = *v;
        break;
      case Kind::Second:
        c.second = *v;
        break;
      default:
        return false;
    }
    return true;
  }

 private:
  bool StartsWith(const UString& word) const {
    return !word.empty() && upper_.compare(pos_, word.size(), word) == 0;
  }

  UString upper_;
  UString am_;
  UString pm_;
  std::vector<UString> months_;
};

}  // namespace

Win32RegionalSettings::Win32RegionalSettings(const UString& locale, unsigned code_page)
    : code_page_(code_page ? code_page : GetACP()) {
  if (!locale.empty() && !IsValidLocaleName(Wide(locale))) {
    throw Error(u"The regional settings \"" + locale + u"\" are not known to this system");
  }
  short_date_ = LocaleText(locale, LOCALE_SSHORTDATE);
  long_time_ = LocaleText(locale, LOCALE_STIMEFORMAT);
  am_ = LocaleText(locale, LOCALE_S1159);
  pm_ = LocaleText(locale, LOCALE_S2359);
  for (LCTYPE m = 0; m < 12; ++m) {
    month_abbrev_.push_back(LocaleText(locale, LOCALE_SABBREVMONTHNAME1 + m));
    month_full_.push_back(LocaleText(locale, LOCALE_SMONTHNAME1 + m));
  }
  for (LCTYPE d = 0; d < 7; ++d) {
    day_abbrev_.push_back(LocaleText(locale, LOCALE_SABBREVDAYNAME1 + d));
    day_full_.push_back(LocaleText(locale, LOCALE_SDAYNAME1 + d));
  }
  Compile();
}

Win32RegionalSettings::Win32RegionalSettings(const UString& locale, unsigned code_page,
                                             const UString& short_date, const UString& long_time)
    : Win32RegionalSettings(locale, code_page) {
  short_date_ = short_date;
  long_time_ = long_time;
  Compile();
}

void Win32RegionalSettings::Compile() {
  date_tokens_ = CompilePicture(short_date_);
  time_tokens_ = CompilePicture(long_time_);
  // A format that cannot carry a date (or a time) would lose it; such settings get the ISO forms.
  const bool date_usable = Has(date_tokens_, Kind::Day) && Has(date_tokens_, Kind::Month) &&
                           Has(date_tokens_, Kind::Year) && !Has(date_tokens_, Kind::Hour24) &&
                           !Has(date_tokens_, Kind::Hour12);
  if (!date_usable) date_tokens_ = CompilePicture(u"yyyy-MM-dd");
  const bool twelve = Has(time_tokens_, Kind::Hour12);
  const bool time_usable = Has(time_tokens_, Kind::Minute) && (Has(time_tokens_, Kind::Hour24) != twelve) &&
                           (!twelve || (Has(time_tokens_, Kind::AmPm) && !am_.empty() && !pm_.empty() &&
                                        Upper(am_) != Upper(pm_))) &&
                           !Has(time_tokens_, Kind::Day) && !Has(time_tokens_, Kind::Year);
  if (!time_usable) time_tokens_ = CompilePicture(u"HH:mm:ss");
}

namespace {
void Format(UString& out, const std::vector<Token>& tokens, const CivilDateTime& c, const UString& am,
            const UString& pm, const std::vector<UString>& months_abbrev,
            const std::vector<UString>& months_full, const std::vector<UString>& days_abbrev,
            const std::vector<UString>& days_full) {
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Kind::Literal:
        out += t.text;
        break;
      case Kind::Day:
        AppendNumber(out, c.day, t.width >= 2 ? 2 : 1);
        break;
      case Kind::DayName:
        out += (t.width == 3 ? days_abbrev : days_full)[static_cast<size_t>(WeekdayOf(c))];
        break;
      case Kind::Month:
        if (t.width >= 3) {
          out += (t.width == 3 ? months_abbrev : months_full)[static_cast<size_t>(c.month - 1)];
        } else {
          AppendNumber(out, c.month, t.width);
        }
        break;
      case Kind::Year:
        if (t.width <= 2) {
          AppendNumber(out, c.year % 100, t.width);
        } else {
          AppendNumber(out, c.year, 4);
        }
        break;
      case Kind::Era:
        break;
      case Kind::Hour12:
        AppendNumber(out, c.hour % 12 == 0 ? 12 : c.hour % 12, t.width >= 2 ? 2 : 1);
        break;
      case Kind::Hour24:
        AppendNumber(out, c.hour, t.width >= 2 ? 2 : 1);
        break;
      case Kind::Minute:
        AppendNumber(out, c.minute, t.width >= 2 ? 2 : 1);
        break;
      case Kind::Second:
        AppendNumber(out, c.second, t.width >= 2 ? 2 : 1);
        break;
      case Kind::AmPm: {
        const UString& marker = c.hour < 12 ? am : pm;
        out += t.width == 1 ? marker.substr(0, 1) : marker;
        break;
      }
    }
  }
}
}  // namespace

UString Win32RegionalSettings::FormatShortDate(DateTime t) const {
  UString out;
  Format(out, date_tokens_, DecodeDateTime(t), am_, pm_, month_abbrev_, month_full_, day_abbrev_, day_full_);
  return out;
}

UString Win32RegionalSettings::FormatLongTime(DateTime t) const {
  UString out;
  Format(out, time_tokens_, DecodeDateTime(t), am_, pm_, month_abbrev_, month_full_, day_abbrev_, day_full_);
  return out;
}

std::optional<DateTime> Win32RegionalSettings::ParseDateTime(UStringView text) const {
  return FieldReader(text, am_, pm_, month_abbrev_, month_full_).ReadDateTime(date_tokens_, time_tokens_);
}

std::string Win32RegionalSettings::ToAnsi(UStringView text) const {
  if (text.empty()) return {};
  const auto* in = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // UTF-8 and the other code pages without a default character take no flags and no substitute.
  const bool utf8 = code_page_ == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* substitute = utf8 ? nullptr : "?";
  int n = WideCharToMultiByte(code_page_, flags, in, length, nullptr, 0, substitute, nullptr);
  if (n <= 0) {
    n = WideCharToMultiByte(code_page_, 0, in, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string(text.size(), '?');
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page_, 0, in, length, out.data(), n, nullptr, nullptr);
    return out;
  }
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page_, flags, in, length, out.data(), n, substitute, nullptr);
  return out;
}

UString Win32RegionalSettings::FromAnsi(std::string_view bytes) const {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(code_page_, 0, bytes.data(), length, nullptr, 0);
  if (n <= 0) return UString(bytes.size(), u'?');
  UString out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(code_page_, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

}  // namespace kelo
