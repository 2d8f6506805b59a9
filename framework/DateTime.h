// Date-time as the program keeps it: days since 30 December 1899 00:00 local time, the fraction being the
// time of day. Negative values count back from that day; their fraction is still the time of day (so
// -1.25 is 29 December 1899 06:00), as the classic desktop date type has it.
#pragma once

#include <cstdint>
#include <optional>

namespace kelo {

using DateTime = double;

struct CivilDateTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Whole days from 30 December 1899 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromEpoch(int year, int month, int day);
// Encodes a valid civil date-time; nullopt when a field is out of range.
std::optional<DateTime> EncodeDateTime(const CivilDateTime& c);
// Decodes a date-time, rounded to the nearest millisecond.
CivilDateTime DecodeDateTime(DateTime t);
// Milliseconds since 30 December 1899 00:00, rounded, and back. Useful for exact arithmetic.
int64_t ToMilliseconds(DateTime t);
DateTime FromMilliseconds(int64_t ms);

}  // namespace kelo
