// Date and time pictures: one token model for the formats of every platform, with one writer and one
// reader. Two front ends turn a platform's notation into tokens: the C library's D_FMT and T_FMT strings
// ("%d.%m.%Y", "%r") and Windows pictures ("dd.MM.yyyy", "h:mm:ss tt").
//
// Reading is lenient where people and other programs are: a blank in a picture matches a run of blanks,
// numbers may lack their leading zeros, a separator followed by the seconds (or by a fraction of a
// second) may be left out together with them, the time may be left out altogether (midnight), and names
// and markers are matched without regard to letter case. The one rule for years of one or two digits is
// ExpandTwoDigitYear's.
#pragma once

#include <optional>
#include <vector>

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kelo {

struct PictureToken {
  enum class Kind {
    Literal,
    Day,
    DayName,
    Month,
    MonthName,
    Year,       // the whole year
    ShortYear,  // the year within its century
    Era,        // written as nothing, read as nothing
    Hour24,
    Hour12,
    Minute,
    Second,
    Fraction,  // digits of a fraction of a second: read and dropped, never written
    AmPm,
  };
  Kind kind = Kind::Literal;
  // Numbers: the least count of digits written. Names and markers: 1 the short form (an abbreviation, the
  // first letter of a marker), 2 the full one.
  int width = 1;
  char16_t pad = u'0';  // what fills a number up to its width: u'0' or u' ' (also skipped when reading)
  bool exact = false;   // reading: the number needs exactly `width` digits
  UString text;         // the text of a Literal
};
using Picture = std::vector<PictureToken>;

UString FoldAscii(UStringView text);

// The names that pictures write and read. Lists are empty where the platform gives none.
struct PictureNames {
  UString am;
  UString pm;
  std::vector<UString> months_short;  // 12, January first
  std::vector<UString> months_full;
  std::vector<UString> days_short;  // 7, Monday first
  std::vector<UString> days_full;
  // Folds letter case for comparing names and markers; must keep the length of the text.
  UString (*fold)(UStringView) = FoldAscii;
};

// A year written with one or two digits: 69..99 are 1969..1999, 00..68 are 2000..2068 (the C library's
// rule, used for every platform's formats).
int ExpandTwoDigitYear(int yy);

// The C library's notation. `ampm_format` is what %r stands for (T_FMT_AMPM; empty: "%I:%M:%S %p").
// nullopt when the format holds a specifier this code does not implement.
std::optional<Picture> CompileCFormat(UStringView format, UStringView ampm_format);
// Windows notation: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g, h hh H HH, m mm, s ss, t tt; text in
// single quotes ('' is a quote); every other character is literal text.
Picture CompileWindowsPicture(UStringView picture);

// Whether a picture can carry a date (day, month and year, nothing of the time), or a time (hours and
// minutes, nothing of the date; a 12-hour clock with two different markers).
bool UsableDatePicture(const Picture& picture);
bool UsableTimePicture(const Picture& picture, const PictureNames& names);
// ISO 8601: year-month-day and hours:minutes:seconds, for settings whose own pictures are not usable.
const Picture& IsoDatePicture();
const Picture& IsoTimePicture();

UString FormatPicture(const Picture& picture, const CivilDateTime& c, const PictureNames& names);

struct PictureReading {
  DateTime value = 0;
  bool twelve_hour = false;  // an AM/PM marker was read
};
// Reads a date after `date`, then, after `joiner` (" ": a run of blanks), optionally a time after `time`;
// blanks around both. nullopt when the text is no such date-time.
std::optional<PictureReading> ReadPictures(UStringView text, const Picture& date, const Picture& time,
                                           const PictureNames& names, UStringView joiner = u" ");

}  // namespace kelo
