/*
 * Tests the POSIX-locale regional settings: formatting short dates and long times, strict parsing
 * of date-time text in a locale's own forms, round-tripping between the two, and converting text
 * through a locale's code page. Most tests are tables that pair a locale with an input and the
 * expected output, and loop over them under SCOPED_TRACE. InstalledLocale fetches a system locale,
 * and a missing one counts as a failure for that case only. CompiledLocale builds a locale from a
 * definition and a character map, and a failed build skips the test. Parsed results are compared
 * as millisecond counts.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/progress/TestLocales.h"

namespace kelo {
namespace {

using test::CompiledLocale;
using test::InstalledLocale;

// Builds a DateTime from calendar fields, with the time fields defaulting to zero. The encoder's
// result is dereferenced without a check, so every call here must pass a real date.
DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *EncodeDateTime({y, mo, d, h, mi, s, ms});
}

// Converts to UTF-8 so expectations and failure messages can use plain string literals.
std::string Str(const UString& s) { return ToUtf8(s); }

// One formatting expectation: what FormatShortDate and FormatLongTime should return for t under
// the named locale.
struct FormatCase {
  const char* locale;
  DateTime t;
  const char* date;
  const char* time;
};

// The en_US rows pin the 12-hour edges: hour 0 shows as 12 AM and hour 12 as 12 PM. The last ru_RU
// row checks that DateTime 0 formats as midnight of 30.12.1899.
TEST(PosixRegionalSettings, FormatsAsTheLocaleSays) {
  const std::vector<FormatCase> cases = {
      {"C", At(2024, 3, 5, 9, 7, 3), "03/05/24", "09:07:03"},
      {"ru_RU.UTF-8", At(2024, 3, 5, 9, 7, 3), "05.03.2024", "09:07:03"},
      {"de_DE.UTF-8", At(1999, 12, 31, 23, 59, 59), "31.12.1999", "23:59:59"},
      {"en_US.UTF-8", At(2024, 3, 5, 9, 7, 3), "03/05/2024", "09:07:03 AM"},
      {"en_US.UTF-8", At(2024, 3, 5, 21, 7, 3), "03/05/2024", "09:07:03 PM"},
      {"en_US.UTF-8", At(2024, 3, 5), "03/05/2024", "12:00:00 AM"},
      {"en_US.UTF-8", At(2024, 3, 5, 12, 30, 5), "03/05/2024", "12:30:05 PM"},
      // Milliseconds are not shown and do not round the seconds up.
      {"ru_RU.UTF-8", At(2024, 3, 5, 9, 7, 3, 999), "05.03.2024", "09:07:03"},
      {"ru_RU.UTF-8", 0, "30.12.1899", "00:00:00"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.locale);
    const auto r = InstalledLocale(c.locale);
    if (!r) {
      // Moves on to the next case, so one missing locale does not hide the results for the others.
      ADD_FAILURE() << "locale " << c.locale << " is not installed; run tools/setup.sh";
      continue;
    }
    EXPECT_EQ(Str(r->FormatShortDate(c.t)), c.date);
    EXPECT_EQ(Str(r->FormatLongTime(c.t)), c.time);
  }
}

// expected is empty when the text must be rejected.
struct ParseCase {
  const char* locale;
  const char* text;
  std::optional<DateTime> expected;
};

// Parsing accepts unpadded fields, missing seconds, two-digit years and surrounding blanks. It
// rejects impossible dates, hour 24, minute 60, a lone hour, trailing text and another locale's
// separators. In en_US the AM/PM marker is required and the hour must lie in 1..12, so 13:00:00 PM
// and 00:10:00 AM both fail. In the C locale, 69 reads as 1969 and 68 as 2068.
TEST(PosixRegionalSettings, ParsesTheLocalesFormsAndNothingElse) {
  const std::optional<DateTime> none;
  const std::vector<ParseCase> cases = {
      {"ru_RU.UTF-8", "05.03.2024", At(2024, 3, 5)},
      {"ru_RU.UTF-8", "05.03.2024 09:07:03", At(2024, 3, 5, 9, 7, 3)},
      {"ru_RU.UTF-8", "5.3.2024 9:07:03", At(2024, 3, 5, 9, 7, 3)},
      {"ru_RU.UTF-8", "05.03.2024 9:07", At(2024, 3, 5, 9, 7)},
      {"ru_RU.UTF-8", "05.03.24", At(2024, 3, 5)},
      {"ru_RU.UTF-8", "  05.03.2024  09:07:03  ", At(2024, 3, 5, 9, 7, 3)},
      {"ru_RU.UTF-8", "29.02.2024", At(2024, 2, 29)},
      {"ru_RU.UTF-8", "29.02.2023", none},
      {"ru_RU.UTF-8", "05.13.2024", none},
      {"ru_RU.UTF-8", "05.03.2024 24:00:00", none},
      {"ru_RU.UTF-8", "05.03.2024 09:60", none},
      {"ru_RU.UTF-8", "05.03.2024 09", none},
      {"ru_RU.UTF-8", "05.03.2024 09:07:03 x", none},
      {"ru_RU.UTF-8", "05.03.2024x", none},
      {"ru_RU.UTF-8", "05.03.2024 ", At(2024, 3, 5)},
      {"ru_RU.UTF-8", "03/05/2024", none},
      {"ru_RU.UTF-8", "", none},
      {"en_US.UTF-8", "03/05/2024", At(2024, 3, 5)},
      {"en_US.UTF-8", "03/05/2024 09:07:03 AM", At(2024, 3, 5, 9, 7, 3)},
      {"en_US.UTF-8", "3/5/2024 9:07:03 pm", At(2024, 3, 5, 21, 7, 3)},
      {"en_US.UTF-8", "3/5/2024 9:07 PM", At(2024, 3, 5, 21, 7)},
      {"en_US.UTF-8", "03/05/2024 12:00:00 AM", At(2024, 3, 5)},
      {"en_US.UTF-8", "03/05/2024 12:59:59 PM", At(2024, 3, 5, 12, 59, 59)},
      {"en_US.UTF-8", "03/05/2024 13:00:00 PM", none},
      {"en_US.UTF-8", "03/05/2024 00:10:00 AM", none},
      {"en_US.UTF-8", "03/05/2024 09:07:03", none},
      {"en_US.UTF-8", "05.03.2024", none},
      {"C", "03/05/24 09:07:03", At(2024, 3, 5, 9, 7, 3)},
      {"C", "03/05/69", At(1969, 3, 5)},
      {"C", "03/05/68", At(2068, 3, 5)},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
    const auto r = InstalledLocale(c.locale);
    if (!r) {
      ADD_FAILURE() << "locale " << c.locale << " is not installed; run tools/setup.sh";
      continue;
    }
    const std::optional<DateTime> got = r->ParseDateTime(FromUtf8(c.text));
    // ASSERT ends the test here, so *c.expected is never read when only one side has a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(ToMilliseconds(*got), ToMilliseconds(*c.expected));
    }
  }
}

TEST(PosixRegionalSettings, ReadsBackWhatItWrites) {
  for (const char* name : {"C", "ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(name);
    const auto r = InstalledLocale(name);
    if (!r) continue;  // reported by the tables above
    // Every 7 h 13 min 17 s over some years, through both halves of the day and the turn of a century.
    const int64_t step = ((7 * 60 + 13) * 60 + 17) * 1000;
    // Samples run from 1998-01-01 up to, but not including, 2003-01-01.
    for (int64_t ms = ToMilliseconds(At(1998, 1, 1)); ms < ToMilliseconds(At(2003, 1, 1)); ms += step) {
      const DateTime t = FromMilliseconds(ms);
      // The date and time are joined by one space, the same shape the parse table feeds to
      // ParseDateTime.
      const UString text = r->FormatShortDate(t) + u" " + r->FormatLongTime(t);
      const std::optional<DateTime> back = r->ParseDateTime(text);
      ASSERT_TRUE(back) << Str(text);
      // The C locale writes a two-digit year, which reads back within 1969..2068.
      ASSERT_EQ(ToMilliseconds(*back), ms) << Str(text);
    }
  }
}

// An unknown name makes IsAvailable return false and the constructor throw Error. An empty name
// constructs without throwing.
TEST(PosixRegionalSettings, MissingLocale) {
  EXPECT_FALSE(PosixRegionalSettings::IsAvailable("xx_NOWHERE.UTF-8"));
  EXPECT_THROW(PosixRegionalSettings("xx_NOWHERE.UTF-8"), Error);
  EXPECT_NO_THROW(PosixRegionalSettings(""));
}

// Formats of locales made for the test: every specifier the C library's D_FMT and T_FMT strings use, and
// the fall-back to ISO 8601 for those this code does not implement.
struct CustomCase {
  // These become the d_fmt, t_fmt and am_pm values of the generated LC_TIME section. am_pm is
  // inserted verbatim, so it already carries its own quotes.
  const char* d_fmt;
  const char* t_fmt;
  const char* am_pm;
  const char* date;  // of 5 March 2024 09:07:03
  const char* time;
  DateTime read_back;  // what date + " " + time reads as
};

// Writes locale source text. LC_CTYPE copies POSIX, and LC_TIME gives English month abbreviations
// for %b plus the case's formats. t_fmt_ampm is always %I:%M:%S %p.
std::string Definition(const CustomCase& c) {
  return std::string("LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_TIME\n") +
         "abmon "
         "\"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Oct\";\"Nov\";\"Dec\"\n" +
         "d_fmt \"" + c.d_fmt + "\"\nt_fmt \"" + c.t_fmt + "\"\nam_pm " + c.am_pm +
         "\nt_fmt_ampm \"%I:%M:%S %p\"\nEND LC_TIME\n";
}

// The first row shows a 12-hour format without seconds: it reads back as 09:07, with the seconds
// lost. Rows that use unsupported specifiers, a 12-hour clock with empty markers, or a format
// missing a field fall back to ISO 8601, producing 2024-03-05 and 09:07:03.
TEST(PosixRegionalSettings, FormatsOfOtherLocales) {
  const DateTime t = At(2024, 3, 5, 9, 7, 3);
  const std::vector<CustomCase> cases = {
      {"%e-%b-%y", "%l.%M %p", "\"a.m.\";\"p.m.\"", " 5-Mar-24", " 9.07 a.m.", At(2024, 3, 5, 9, 7)},
      {"%-d/%-m/%Y", "%k:%M:%S", "\"\";\"\"", "5/3/2024", " 9:07:03", t},
      {"%D", "%R", "\"\";\"\"", "03/05/24", "09:07", At(2024, 3, 5, 9, 7)},
      {"%F", "%T", "\"\";\"\"", "2024-03-05", "09:07:03", t},
      {"%Y%m%d", "%H%M%S", "\"\";\"\"", "20240305", "090703", t},
      {"%d %b %Y", "%r", "\"AM\";\"PM\"", "05 Mar 2024", "09:07:03 AM", t},
      {"%_d.%_m.%Y", "%-H:%M", "\"\";\"\"", " 5. 3.2024", "9:07", At(2024, 3, 5, 9, 7)},
      // Not implemented here: the whole format falls back to ISO 8601.
      {"%A %d", "%H:%M:%S %Z", "\"\";\"\"", "2024-03-05", "09:07:03", t},
      {"%Od.%m.%Y", "%OH:%M", "\"\";\"\"", "2024-03-05", "09:07:03", t},
      // A 12-hour clock without markers, and formats that lack a field.
      {"%d.%m", "%I:%M:%S %p", "\"\";\"\"", "2024-03-05", "09:07:03", t},
      {"%d.%m.%Y %H", "%M:%S", "\"\";\"\"", "2024-03-05", "09:07:03", t},
  };
  for (const CustomCase& c : cases) {
    SCOPED_TRACE(std::string(c.d_fmt) + " " + c.t_fmt);
    std::string why;
    // The ASCII character map compiles in a moment, and the formats are ASCII.
    const auto r = CompiledLocale(Definition(c), "ANSI_X3.4-1968", why);
    // GTEST_SKIP ends the whole test, so once a compile fails the remaining cases do not run.
    if (!r) GTEST_SKIP() << why;
    EXPECT_EQ(Str(r->FormatShortDate(t)), c.date);
    EXPECT_EQ(Str(r->FormatLongTime(t)), c.time);
    const std::optional<DateTime> back = r->ParseDateTime(FromUtf8(std::string(c.date) + " " + c.time));
    ASSERT_TRUE(back);
    EXPECT_EQ(ToMilliseconds(*back), ToMilliseconds(c.read_back));
  }
}

struct CodePageCase {
  const char* charmap;
  const char* text;  // UTF-8
  // Holds raw code-page bytes, which is why it is a std::string rather than UTF-8 text.
  std::string ansi;  // what it becomes
  const char* back;  // and what that reads as, UTF-8
};

// Characters the code page cannot hold become ? when converted to ANSI, and that ? stays ? when
// read back. In every code page, the date still formats the ru_RU way.
TEST(PosixRegionalSettings, ConvertsThroughTheCodePage) {
  const std::vector<CodePageCase> cases = {
      {"CP1251", "Шаг €5 日",
       "\xD8\xE0\xE3 \x88"
       "5 ?",
       "Шаг €5 ?"},
      {"KOI8-R", "Шаг €5 日", "\xFB\xC1\xC7 ?5 ?", "Шаг ?5 ?"},
      {"CP1251", "😀", "?", "?"},
  };
  // Keeps one compiled locale per character map, so the two CP1251 rows share a single compile and
  // the checks after the loop can reuse it.
  std::map<std::string, std::unique_ptr<PosixRegionalSettings>> compiled;
  for (const CodePageCase& c : cases) {
    SCOPED_TRACE(c.charmap);
    std::string why;
    auto& r = compiled[c.charmap];
    if (!r) r = CompiledLocale("ru_RU", c.charmap, why);
    if (!r) GTEST_SKIP() << why;
    EXPECT_EQ(r->CodeSet(), c.charmap);
    EXPECT_EQ(r->ToAnsi(FromUtf8(c.text)), c.ansi);
    EXPECT_EQ(Str(r->FromAnsi(c.ansi)), c.back);
    EXPECT_EQ(Str(r->FormatShortDate(At(2024, 3, 5))), "05.03.2024");
  }
  // A byte the code page leaves undefined, and a lone surrogate.
  const auto& cp1251 = compiled["CP1251"];
  // cp1251 is set here, because a failed compile in the loop would already have skipped the test.
  EXPECT_EQ(Str(cp1251->FromAnsi("a\x98z")), "a?z");
  EXPECT_EQ(cp1251->ToAnsi(UString(u"a") + char16_t(0xD800) + u"z"), "a?z");

  // The C locale turns anything outside its own set into ?, in both directions.
  const PosixRegionalSettings c_locale("C");
  EXPECT_EQ(c_locale.ToAnsi(u"Ж1"), "?1");
  EXPECT_EQ(Str(c_locale.FromAnsi("\xC6"
                                  "1")),
            "?1");
  // Under a UTF-8 code set, ToAnsi and FromAnsi pass text through unchanged. This check runs only
  // when that locale is installed.
  if (const auto utf8 = InstalledLocale("ru_RU.UTF-8")) {
    EXPECT_EQ(utf8->ToAnsi(u"Шаг 日"), "Шаг 日");
    EXPECT_EQ(Str(utf8->FromAnsi("Шаг 日")), "Шаг 日");
  }
}

}  // namespace
}  // namespace kelo
