/*
 * Builds regional settings from a C-library locale and converts text between UTF-16 and the
 * locale's code set. The constructor copies the code set, date and time formats, AM/PM markers and
 * month names with nl_langinfo_l, frees the locale, then runs them through FromAnsi. For that
 * reason codeset_ and utf8_ must be settled before names_, date_ and time_. Conversions outside
 * UTF-8 go through iconv, using native-endian UTF-32 as the go-between. After construction the
 * methods only read the fields.
 */
#include "framework/posix/Regional.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kelo {

namespace {

// The explicit byte order matches char32_t's layout in memory, so iconv's UTF-32 bytes can be
// copied straight into code points and back.
constexpr const char* kUtf32 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

// The locale's picture, or ISO 8601 when this code cannot read or write it.
Picture CompileOr(UStringView format, UStringView ampm, bool is_date, const PictureNames& names) {
  const std::optional<Picture> p = CompileCFormat(format, ampm);
  // The compiled picture is kept only if the picture engine can both write and read it back.
  // Otherwise ISO 8601 is used.
  if (p && (is_date ? UsableDatePicture(*p) : UsableTimePicture(*p, names))) return *p;
  return is_date ? IsoDatePicture() : IsoTimePicture();
}

// Code points to the native-endian UTF-32 bytes iconv reads.
std::string ToUtf32Bytes(const std::u32string& s) {
  // Four bytes per code point, in the machine's own order, as kUtf32 declares.
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char32_t));
}

// Runs one whole conversion. Input that cannot be converted (a character the target lacks, or bytes that
// are no character of the source) is skipped unit by unit, each time writing `substitute` instead.
std::string Convert(const char* to, const char* from, std::string_view input, size_t unit,
                    std::string_view substitute) {
  iconv_t cd = iconv_open(to, from);
  // An unknown pair of code sets yields an empty string.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Room for four output bytes per input byte plus slack; E2BIG doubles it when that is not
  // enough.
  std::string out(input.size() * 4 + 16, '\0');
  size_t used = 0;
  // iconv advances a non-const input pointer, so it works on a copy.
  std::string in_copy(input);
  char* in = in_copy.data();
  size_t in_left = in_copy.size();
  bool flushing = false;
  for (;;) {
    char* o = out.data() + used;
    size_t o_left = out.size() - used;
    const size_t r =
        flushing ? iconv(cd, nullptr, nullptr, &o, &o_left) : iconv(cd, &in, &in_left, &o, &o_left);
    // iconv advanced o, so the bytes written are read back from o_left.
    used = out.size() - o_left;
    if (r != static_cast<size_t>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    // o and o_left are rebuilt from used at the top of the loop, so a resize that moves the buffer
    // is harmless.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // EILSEQ is an unconvertible or invalid sequence and EINVAL an incomplete one at the end.
      // One unit is skipped, never more than what is left: with unit 4 and 2 bytes left, 2 are
      // skipped.
      const size_t skip = in_left < unit ? in_left : unit;
      in += skip;
      in_left -= skip;
      if (out.size() - used < substitute.size()) out.resize(out.size() * 2 + substitute.size());
      std::memcpy(out.data() + used, substitute.data(), substitute.size());
      used += substitute.size();
    } else {
      // Any other error stops the conversion, keeping what was produced so far.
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
  // Only LC_TIME and LC_CTYPE are loaded; a null base makes a new locale object.
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, locale_name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return false;
  freelocale(loc);
  return true;
}

PosixRegionalSettings::PosixRegionalSettings(const std::string& locale_name) {
  const int mask = LC_TIME_MASK | LC_CTYPE_MASK;
  locale_t loc = newlocale(mask, locale_name.c_str(), static_cast<locale_t>(nullptr));
  // An empty name reads the environment. When that names no installed locale, "C" is used instead
  // of failing.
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
  std::vector<std::string> months_short, months_full;
  // Steps nl_item by one, relying on ABMON_1..ABMON_12 and MON_1..MON_12 being consecutive.
  for (nl_item m = ABMON_1; m <= ABMON_12; ++m) months_short.push_back(LangInfo(m, loc));
  for (nl_item m = MON_1; m <= MON_12; ++m) months_full.push_back(LangInfo(m, loc));
  // The strings from nl_langinfo_l belong to the locale, so they are all copied before it is
  // freed.
  freelocale(loc);

  // A code set iconv does not know is read as plain ASCII.
  iconv_t probe = iconv_open(kUtf32, codeset_.c_str());
  // The probe tests only the direction into UTF-32. The ASCII name is the one the code set check
  // keeps.
  if (probe == reinterpret_cast<iconv_t>(-1)) {
    codeset_ = "ANSI_X3.4-1968";
  } else {
    iconv_close(probe);
  }
  // Only the exact spelling "UTF-8" takes the direct path; other spellings go through iconv.
  utf8_ = codeset_ == "UTF-8";

  // FromAnsi reads codeset_ and utf8_, so these conversions must come after them.
  names_.am = FromAnsi(am);
  names_.pm = FromAnsi(pm);
  for (const std::string& m : months_short) names_.months_short.push_back(FromAnsi(m));
  for (const std::string& m : months_full) names_.months_full.push_back(FromAnsi(m));
  // names_ is complete here, because the time picture's check needs the AM/PM markers.
  date_ = CompileOr(FromAnsi(d_fmt), FromAnsi(ampm_fmt), true, names_);
  time_ = CompileOr(FromAnsi(t_fmt), FromAnsi(ampm_fmt), false, names_);
}

UString PosixRegionalSettings::FormatShortDate(DateTime t) const {
  return FormatPicture(date_, DecodeDateTime(t), names_);
}

UString PosixRegionalSettings::FormatLongTime(DateTime t) const {
  return FormatPicture(time_, DecodeDateTime(t), names_);
}

std::optional<DateTime> PosixRegionalSettings::ParseDateTime(UStringView text) const {
  const std::optional<PictureReading> r = ReadPictures(text, date_, time_, names_);
  if (!r) return std::nullopt;
  return r->value;
}

std::string PosixRegionalSettings::ToAnsi(UStringView text) const {
  if (utf8_) return ToUtf8(text);
  std::u32string points;
  points.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // A high and low surrogate pair becomes one code point. D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      points.push_back(U'?');  // a lone surrogate is no character
    } else {
      points.push_back(u);
    }
  }
  // Each unconvertible code point (unit 4) becomes a single '?' byte.
  return Convert(codeset_.c_str(), kUtf32, ToUtf32Bytes(points), sizeof(char32_t), "?");
}

UString PosixRegionalSettings::FromAnsi(std::string_view bytes) const {
  if (utf8_) return FromUtf8(bytes);
  const char32_t question = U'?';
  // Input is skipped one byte at a time, and each bad byte becomes the four UTF-32 bytes of '?'.
  const std::string utf32 =
      Convert(kUtf32, codeset_.c_str(), bytes, 1,
              std::string_view(reinterpret_cast<const char*>(&question), sizeof question));
  UString out;
  out.reserve(utf32.size() / sizeof(char32_t));
  // Any trailing partial code point is dropped.
  for (size_t i = 0; i + sizeof(char32_t) <= utf32.size(); i += sizeof(char32_t)) {
    char32_t cp;
    std::memcpy(&cp, utf32.data() + i, sizeof cp);
    AppendUtf16(out, cp);
  }
  return out;
}

}  // namespace kelo
