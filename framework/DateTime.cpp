/*
 * Converts between the day-count date-time, its civil fields and a linear millisecond count.
 * Encoding checks the fields, counts days with Hinnant's arithmetic moved to the 1899 epoch, then
 * adds or subtracts the time fraction by the value's sign. Decoding and FromMilliseconds both
 * floor-split milliseconds into a day and a time of day, so the sign rule is applied in one place
 * each way.
 */
#include "framework/DateTime.h"

#include <cmath>

namespace kelo {

namespace {
constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kEpochOffsetDays = -25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Moving January and February to the end of the previous year puts the leap day last, so the
  // day-of-year formula needs no leap test.
  y -= m <= 2;
  // Floor division, so a negative year falls into the 400-year era before it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}
}  // namespace

int64_t DaysFromEpoch(int year, int month, int day) {
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffsetDays;
}

std::optional<DateTime> EncodeDateTime(const CivilDateTime& c) {
  // The month is checked before DaysInMonth runs, so its table index stays within 0..11.
  if (c.year < 1 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 ||
      c.second < 0 || c.second > 59 || c.millisecond < 0 || c.millisecond > 999) {
    return std::nullopt;
  }
  const auto days = static_cast<double>(DaysFromEpoch(c.year, c.month, c.day));
  const double time = (((c.hour * 60.0 + c.minute) * 60.0 + c.second) * 1000.0 + c.millisecond) / kMsPerDay;
  // Before the epoch the fraction still counts forward from midnight of that day.
  return days >= 0 ? days + time : days - time;
}

int64_t ToMilliseconds(DateTime t) {
  // The whole part is the day, the magnitude of the fraction the time of day, for either sign.
  const double whole = std::trunc(t);
  // A fraction that rounds up to a whole day gives 86400000 here; callers split the result again,
  // so it carries into the next day.
  const auto ms_of_day = static_cast<int64_t>(std::llround(std::fabs(t - whole) * kMsPerDay));
  return static_cast<int64_t>(whole) * kMsPerDay + ms_of_day;
}

DateTime FromMilliseconds(int64_t ms) {
  int64_t day = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  // Division truncates toward zero, and this turns it into a floor: -64800000 (from -1.25) is day
  // 0, rest -64800000, and becomes day -1, rest 21600000, which gives -1 - 0.25 = -1.25 again.
  if (rest < 0) {
    rest += kMsPerDay;
    day -= 1;
  }
  const auto d = static_cast<double>(day);
  const double time = static_cast<double>(rest) / kMsPerDay;
  return d >= 0 ? d + time : d - time;
}

CivilDateTime DecodeDateTime(DateTime t) {
  int64_t ms = ToMilliseconds(t);
  int64_t day = ms / kMsPerDay;
  int64_t rest = ms % kMsPerDay;
  if (rest < 0) {
    rest += kMsPerDay;
    day -= 1;
  }
  CivilDateTime c;
  // CivilFromDays counts from 1970, so the epoch offset is added back.
  CivilFromDays(day + kEpochOffsetDays, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600000);
  c.minute = static_cast<int>(rest / 60000 % 60);
  c.second = static_cast<int>(rest / 1000 % 60);
  c.millisecond = static_cast<int>(rest % 1000);
  return c;
}

}  // namespace kelo
