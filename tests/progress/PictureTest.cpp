// The date-picture engine through both of its front ends, on any platform.
#include "framework/PictureReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelo {
namespace {

DateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return *EncodeDateTime({y, mo, d, h, mi, s, 0});
}

PictureNames English() {
  PictureNames n;
  n.am = u"AM";
  n.pm = u"PM";
  n.months_short = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                    u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  n.months_full = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                   u"July",    u"August",   u"September", u"October", u"November", u"December"};
  n.days_short = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
  n.days_full = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday", u"Sunday"};
  return n;
}

// The one rule for years of one or two digits, whichever notation or field carries them.
TEST(DatePicture, TwoDigitYearsMean1969To2068) {
  struct Case {
    const char* year;
    int expected;
  };
  const Case cases[] = {{"00", 2000}, {"5", 2005}, {"24", 2024}, {"68", 2068}, {"69", 1969}, {"99", 1999}};
  const PictureNames names = English();
  const Picture time = IsoTimePicture();
  const std::vector<std::pair<const char*, Picture>> dates = {
      {"C %y", *CompileCFormat(u"%d.%m.%y", u"")},
      {"C %Y", *CompileCFormat(u"%d.%m.%Y", u"")},
      {"Windows yy", CompileWindowsPicture(u"dd.MM.yy")},
      {"Windows yyyy", CompileWindowsPicture(u"dd.MM.yyyy")},
  };
  for (const auto& [name, date] : dates) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.year);
      const auto r = ReadPictures(FromUtf8(std::string("05.03.") + c.year), date, time, names);
      ASSERT_TRUE(r);
      EXPECT_EQ(DecodeDateTime(r->value).year, c.expected);
    }
  }
  EXPECT_EQ(DecodeDateTime(ReadPictures(u"05.03.205", dates[1].second, time, names)->value).year, 205);
}

// The same picture in the two notations writes the same text and reads it back the same.
TEST(DatePicture, BothNotationsMakeTheSamePicture) {
  struct Case {
    const char16_t* c_format;
    const char16_t* windows;
    const char* written;  // 5 March 2024 21:07:03
  };
  const Case cases[] = {
      {u"%d.%m.%Y", u"dd.MM.yyyy", "05.03.2024"},      {u"%-d/%-m/%y", u"d/M/yy", "5/3/24"},
      {u"%m/%d/%Y", u"MM/dd/yyyy", "03/05/2024"},      {u"%d %b %Y", u"dd MMM yyyy", "05 Mar 2024"},
      {u"%H:%M:%S", u"HH:mm:ss", "21:07:03"},          {u"%-H:%M", u"H:mm", "21:07"},
      {u"%I:%M:%S %p", u"hh:mm:ss tt", "09:07:03 PM"}, {u"%-I.%M %p", u"h.mm tt", "9.07 PM"},
  };
  const PictureNames names = English();
  const CivilDateTime t = DecodeDateTime(At(2024, 3, 5, 21, 7, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.windows));
    const Picture from_c = *CompileCFormat(c.c_format, u"");
    const Picture from_windows = CompileWindowsPicture(c.windows);
    EXPECT_EQ(ToUtf8(FormatPicture(from_c, t, names)), c.written);
    EXPECT_EQ(ToUtf8(FormatPicture(from_windows, t, names)), c.written);
    const bool is_date = UsableDatePicture(from_c);
    EXPECT_EQ(UsableDatePicture(from_windows), is_date);
    EXPECT_EQ(is_date || UsableTimePicture(from_c, names), true);
    // Read as the date of a line, or as the time after a date.
    const Picture& date_c = is_date ? from_c : IsoDatePicture();
    const Picture& date_w = is_date ? from_windows : IsoDatePicture();
    const UString line = is_date ? FromUtf8(c.written) : u"2024-03-05 " + FromUtf8(c.written);
    const auto a = ReadPictures(line, date_c, is_date ? IsoTimePicture() : from_c, names);
    const auto b = ReadPictures(line, date_w, is_date ? IsoTimePicture() : from_windows, names);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value, b->value);
  }
}

// Names and markers are read in either letter case and longest first; a dot after a name is taken
// unless the picture has one of its own.
TEST(DatePicture, NamesAndMarkers) {
  struct Case {
    const char16_t* date;
    const char* text;
    std::optional<DateTime> expected;
  };
  const Case cases[] = {
      {u"d MMMM yyyy", "5 march 2024", At(2024, 3, 5)},
      {u"d MMM yyyy", "5 MAR. 2024", At(2024, 3, 5)},
      {u"d MMM. yyyy", "5 Mar. 2024", At(2024, 3, 5)},
      {u"dddd d MMM yyyy", "Tuesday 5 Mar 2024", At(2024, 3, 5)},
      {u"d MMM yyyy", "5 Mrz 2024", std::nullopt},
      {u"d MMM yyyy", "5 Mar 2024 9:07 pm", At(2024, 3, 5, 21, 7)},
      {u"d MMM yyyy", "5 Mar 2024 9:07 p", std::nullopt},  // the one-letter form needs a one-letter picture
  };
  const PictureNames names = English();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = ReadPictures(FromUtf8(c.text), CompileWindowsPicture(c.date),
                                CompileWindowsPicture(u"h:mm tt"), names);
    ASSERT_EQ(r.has_value(), c.expected.has_value());
    if (r) {
      EXPECT_EQ(r->value, *c.expected);
    }
  }
  const auto one_letter = ReadPictures(u"05.03.2024 9:07 P", CompileWindowsPicture(u"dd.MM.yyyy"),
                                       CompileWindowsPicture(u"h:mm t"), names);
  ASSERT_TRUE(one_letter);
  EXPECT_TRUE(one_letter->twelve_hour);
  EXPECT_EQ(one_letter->value, At(2024, 3, 5, 21, 7));
}

}  // namespace
}  // namespace kelo
