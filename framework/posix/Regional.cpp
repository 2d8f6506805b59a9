#include "framework/posix/Regional.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "framework/PictureReader.h"

namespace kelo {

namespace {

using Token = PosixRegionalSettings::Token;
using Kind = Token::Kind;
using Pad = Token::Pad;

constexpr const char* kIsoDate = "%Y-%m-%d";
constexpr const char* kIsoTime = "%H:%M:%S";
constexpr const char* kUtf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

// A conversion specifier as the C library's formats use it.
struct Specifier {
  char letter;
  Kind kind;
  Pad pad;  // the padding when no flag is given
};
constexpr std::array kSpecifiers{
    Specifier{'d', Kind::Day, Pad::Zero},         Specifier{'e', Kind::Day, Pad::Space},
    Specifier{'m', Kind::Month, Pad::Zero},       Specifier{'b', Kind::MonthAbbrev, Pad::None},
    Specifier{'h', Kind::MonthAbbrev, Pad::None}, Specifier{'Y', Kind::Year4, Pad::Zero},
    Specifier{'y', Kind::Year2, Pad::Zero},       Specifier{'H', Kind::Hour24, Pad::Zero},
    Specifier{'k', Kind::Hour24, Pad::Space},     Specifier{'I', Kind::Hour12, Pad::Zero},
    Specifier{'l', Kind::Hour12, Pad::Space},     Specifier{'M', Kind::Minute, Pad::Zero},
    Specifier{'S', Kind::Second, Pad::Zero},      Specifier{'p', Kind::AmPm, Pad::None},
};

// Specifiers that stand for a whole format. %r is the locale's 12-hour format and is handled apart.
struct Composite {
  char letter;
  const char* format;
};
constexpr std::array kComposites{
    Composite{'T', "%H:%M:%S"},
    Composite{'R', "%H:%M"},
    Composite{'D', "%m/%d/%y"},
    Composite{'F', "%Y-%m-%d"},
};

constexpr std::array kFlags{std::pair{u'-', Pad::None}, std::pair{u'_', Pad::Space},
                            std::pair{u'0', Pad::Zero}};

bool IsDateKind(Kind k) {
  return k == Kind::Day || k == Kind::Month || k == Kind::MonthAbbrev || k == Kind::Year4 || k == Kind::Year2;
}
bool IsTimeKind(Kind k) {
  return k == Kind::Hour24 || k == Kind::Hour12 || k == Kind::Minute || k == Kind::Second || k == Kind::AmPm;
}

void AppendLiteral(std::vector<Token>& out, UStringView text) {
  if (!out.empty() && out.back().kind == Kind::Literal) {
    out.back().text += text;
  } else {
    out.push_back(Token{Kind::Literal, Pad::None, UString(text)});
  }
}

// Turns a C-library format into tokens; false when it holds a specifier this code does not implement.
bool Compile(UStringView format, UStringView ampm_format, int depth, std::vector<Token>& out) {
  if (depth > 2) return false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      AppendLiteral(out, format.substr(i, 1));
      continue;
    }
    if (++i == format.size()) return false;
    std::optional<Pad> flag;
    for (const auto& [c, pad] : kFlags) {
      if (format[i] == c) flag = pad;
    }
    if (flag && ++i == format.size()) return false;
    const char16_t letter = format[i];
    if (letter == u'%' && !flag) {
      AppendLiteral(out, u"%");
      continue;
    }
    if (letter == u'r' && !flag) {
      if (!Compile(ampm_format.empty() ? u"%I:%M:%S %p" : ampm_format, u"", depth + 1, out)) return false;
      continue;
    }
    bool known = false;
    for (const Composite& c : kComposites) {
      if (letter == static_cast<char16_t>(c.letter) && !flag) {
        const std::string_view f = c.format;
        if (!Compile(UString(f.begin(), f.end()), ampm_format, depth + 1, out)) return false;
        known = true;
      }
    }
    for (const Specifier& s : kSpecifiers) {
      if (letter == static_cast<char16_t>(s.letter)) {
        out.push_back(Token{s.kind, flag.value_or(s.pad), {}});
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

bool Has(const std::vector<Token>& tokens, Kind k) {
  for (const Token& t : tokens) {
    if (t.kind == k) return true;
  }
  return false;
}

// A date format is usable when it names day, month and year and nothing of the time.
bool UsableDateFormat(const std::vector<Token>& t) {
  for (const Token& x : t) {
    if (IsTimeKind(x.kind)) return false;
  }
  return Has(t, Kind::Day) && (Has(t, Kind::Month) || Has(t, Kind::MonthAbbrev)) &&
         (Has(t, Kind::Year4) || Has(t, Kind::Year2));
}

// A time format is usable when it names hours and minutes and nothing of the date; a 12-hour clock needs
// its markers.
bool UsableTimeFormat(const std::vector<Token>& t, const UString& am, const UString& pm) {
  for (const Token& x : t) {
    if (IsDateKind(x.kind)) return false;
  }
  if (!Has(t, Kind::Minute)) return false;
  if (Has(t, Kind::Hour24)) return !Has(t, Kind::Hour12);
  return Has(t, Kind::Hour12) && Has(t, Kind::AmPm) && !am.empty() && !pm.empty() && am != pm;
}

std::vector<Token> CompileOr(UStringView format, UStringView ampm, const char* fallback, bool is_date,
                             const UString& am, const UString& pm) {
  std::vector<Token> tokens;
  if (Compile(format, ampm, 0, tokens) &&
      (is_date ? UsableDateFormat(tokens) : UsableTimeFormat(tokens, am, pm))) {
    return tokens;
  }
  tokens.clear();
  const std::string_view f = fallback;
  Compile(UString(f.begin(), f.end()), u"", 0, tokens);
  return tokens;
}

void AppendNumber(UString& out, int value, Pad pad, int width) {
  const std::string digits = std::to_string(value);
  for (int n = static_cast<int>(digits.size()); n < width && pad != Pad::None; ++n) {
    out.push_back(pad == Pad::Zero ? u'0' : u' ');
  }
  out.append(digits.begin(), digits.end());
}

void Format(UString& out, const std::vector<Token>& tokens, const CivilDateTime& c, const UString& am,
            const UString& pm, const std::vector<UString>& months) {
  for (const Token& t : tokens) {
    switch (t.kind) {
      case Kind::Literal:
        out += t.text;
        break;
      case Kind::Day:
        AppendNumber(out, c.day, t.pad, 2);
        break;
      case Kind::Month:
        AppendNumber(out, c.month, t.pad, 2);
        break;
      case Kind::MonthAbbrev:
        out += months[static_cast<size_t>(c.month - 1)];
        break;
      case Kind::Year4:
        AppendNumber(out, c.year, t.pad, 4);
        break;
      case Kind::Year2:
        AppendNumber(out, c.year % 100, t.pad, 2);
        break;
      case Kind::Hour24:
        AppendNumber(out, c.hour, t.pad, 2);
        break;
      case Kind::Hour12:
        AppendNumber(out, c.hour % 12 == 0 ? 12 : c.hour % 12, t.pad, 2);
        break;
      case Kind::Minute:
        AppendNumber(out, c.minute, t.pad, 2);
        break;
      case Kind::Second:
        AppendNumber(out, c.second, t.pad, 2);
        break;
      case Kind::AmPm:
        out += c.hour < 12 ? am : pm;
        break;
    }
  }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool StartsWithFolded(UStringView text, UStringView prefix) {
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

// A two-digit year as the C library reads it: 69..99 are 1969..1999, 00..68 are 2000..2068.
int ExpandYear(int yy) { return yy < 69 ? 2000 + yy : 1900 + yy; }

// Reads text against the locale's formats; a year written with two digits is expanded. Month names are
// matched without regard to ASCII letter case.
class FieldReader : public PictureReader<FieldReader, Token> {
 public:
  FieldReader(UStringView text, const UString& am, const UString& pm, const std::vector<UString>& months)
      : PictureReader(text, IsBlank), am_(am), pm_(pm), months_(months) {}

  bool Field(const Token& t, CivilDateTime& c, std::optional<bool>& pm) {
    if (t.kind == Kind::Literal) return Literal(t.text);
    if (t.kind == Kind::AmPm) {
      // The longer marker first, in case one begins with the other.
      const bool pm_first = pm_.size() > am_.size();
      for (int n = 0; n < 2; ++n) {
        const bool is_pm = (n == 0) == pm_first;
        const UString& marker = is_pm ? pm_ : am_;
        if (StartsWithFolded(text_.substr(pos_), marker)) {
          pos_ += marker.size();
          pm = is_pm;
          return true;
        }
      }
      return false;
    }
    if (t.kind == Kind::MonthAbbrev) {
      for (size_t m = 0; m < months_.size(); ++m) {
        if (StartsWithFolded(text_.substr(pos_), months_[m])) {
          pos_ += months_[m].size();
          c.month = static_cast<int>(m) + 1;
          return true;
        }
      }
      return false;
    }
    if (t.pad == Pad::Space) SkipBlanks();
    int digits = 0;
    const std::optional<int> v = Number(t.kind == Kind::Year4 ? 4 : 2, digits);
    if (!v) return false;
    switch (t.kind) {
      case Kind::Day:
        c.day = *v;
        break;
      case Kind::Month:
        c.month = *v;
        break;
      case Kind::Year4:
        c.year = digits <= 2 ? ExpandYear(*v) : *v;
        break;
      case Kind::Year2:
        c.year = ExpandYear(*v);
        break;
      case Kind::Hour24:
        c.hour = *v;
        break;
      case Kind::Hour12:
        if (*v < 1 || *v > 12) return false;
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
  const UString& am_;
  const UString& pm_;
  const std::vector<UString>& months_;
};

// Code points to the native-endian UTF-32 bytes iconv reads.
std::string ToUtf32Bytes(const std::u32string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char32_t));
}

// Runs one whole conversion. Input that cannot be converted (a character the target lacks, or bytes that
// are no character of the source) is skipped unit by unit, each time writing `substitute` instead.
std::string Convert(const char* to, const char* from, std::string_view input, size_t unit,
                    std::string_view substitute) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(input.size() * 4 + 16, '\0');
  size_t used = 0;
  std::string in_copy(input);
  char* in = in_copy.data();
  size_t in_left = in_copy.size();
  bool flushing = false;
  for (;;) {
    char* o = out.data() + used;
    size_t o_left = out.size() - used;
    const size_t r =
        flushing ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
    used = out.size() - o_left;
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      const size_t skip = in_left < unit ? in_left : unit;
      in += skip;
      in_left -= skip;
      if (out.size() - used < substitute.size()) out.resize(out.size() * 2 + substitute.size());
      std::memcpy(out.data() + used, substitute.data(), substitute.size());
      used += substitute.size();
    } else {
      break;
    }
  }
  iconv_close(cd);
  out.resize(used);
  return out;
}

std::string LangInfo(nl_item item, locale_t loc) {
  const char* s = nl_langinfo_l(item, loc);
  return s ? std::string(s) : std::string();
}

}  // namespace

bool PosixRegionalSettings::IsAvailable(const std::string& locale_name) {
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, locale_name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return false;
  freelocale(loc);
  return true;
}

PosixRegionalSettings::PosixRegionalSettings(const std::string& locale_name) {
  const int mask = LC_TIME_MASK | LC_CTYPE_MASK;
  locale_t loc = newlocale(mask, locale_name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr) && locale_name.empty()) {
    loc = newlocale(mask, "C", static_cast<locale_t>(nullptr));
  }
  if (loc == static_cast<locale_t>(nullptr)) {
    throw Error("The regional settings \"" + locale_name + "\" are not installed");
  }
  codeset_ = LangInfo(CODESET, loc);
  const std::string d_fmt = LangInfo(D_FMT, loc);
  const std::string t_fmt = LangInfo(T_FMT, loc);
  const std::string ampm_fmt = LangInfo(T_FMT_AMPM, loc);
  const std::string am = LangInfo(AM_STR, loc);
  const std::string pm = LangInfo(PM_STR, loc);
  std::vector<std::string> months;
  for (nl_item m = ABMON_1; m <= ABMON_12; ++m) months.push_back(LangInfo(m, loc));
  freelocale(loc);

  // A code set iconv does not know is read as plain ASCII.
  iconv_t probe = iconv_open(kUtf32, codeset_.c_str());
  if (probe == reinterpret_cast<iconv_t>(-1)) {
    codeset_ = "ANSI_X3.4-1968";
  } else {
    iconv_close(probe);
  }
  utf8_ = codeset_ == "UTF-8";

  am_ = FromAnsi(am);
  pm_ = FromAnsi(pm);
  for (const std::string& m : months) month_abbrev_.push_back(FromAnsi(m));
  date_format_ = CompileOr(FromAnsi(d_fmt), FromAnsi(ampm_fmt), kIsoDate, true, am_, pm_);
  time_format_ = CompileOr(FromAnsi(t_fmt), FromAnsi(ampm_fmt), kIsoTime, false, am_, pm_);
}

UString PosixRegionalSettings::FormatShortDate(DateTime t) const {
  UString out;
  Format(out, date_format_, DecodeDateTime(t), am_, pm_, month_abbrev_);
  return out;
}

UString PosixRegionalSettings::FormatLongTime(DateTime t) const {
  UString out;
  Format(out, time_format_, DecodeDateTime(t), am_, pm_, month_abbrev_);
  return out;
}

std::optional<DateTime> PosixRegionalSettings::ParseDateTime(UStringView text) const {
  return FieldReader(text, am_, pm_, month_abbrev_).ReadDateTime(date_format_, time_format_);
}

std::string PosixRegionalSettings::ToAnsi(UStringView text) const {
  if (utf8_) return ToUtf8(text);
  std::u32string points;
  points.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      points.push_back(U'?');  // a lone surrogate is no character
    } else {
      points.push_back(u);
    }
  }
  return Convert(codeset_.c_str(), kUtf32, ToUtf32Bytes(points), sizeof(char32_t), "?");
}

UString PosixRegionalSettings::FromAnsi(std::string_view bytes) const {
  if (utf8_) return FromUtf8(bytes);
  const char32_t question = U'?';
  const std::string utf32 =
      Convert(kUtf32, codeset_.c_str(), bytes, 1,
              std::string_view(reinterpret_cast<const char*>(&question), sizeof question));
  UString out;
  out.reserve(utf32.size() / sizeof(char32_t));
  for (size_t i = 0; i + sizeof(char32_t) <= utf32.size(); i += sizeof(char32_t)) {
    char32_t cp;
    std::memcpy(&cp, utf32.data() + i, sizeof cp);
    AppendUtf16(out, cp);
  }
  return out;
}

}  // namespace kelo
