// TDateTime: a date and time as a double counting days from 1899-12-30
// 00:00; the fraction is the time of day. For values before that day the
// fraction still counts forwards from midnight (-1.25 is 1899-12-29 06:00).
// Encoding, decoding, formatting and parsing follow the class library's
// rules; texts use the process-wide TFormatSettings unless settings are given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

class TDateTime {
 public:
  constexpr TDateTime() = default;
  constexpr TDateTime(double value) : Value(value) {}  // NOLINT: a TDateTime is a double
  constexpr operator double() const { return Value; }
  TDateTime& operator+=(double days) {
    Value += days;
    return *this;
  }
  TDateTime& operator-=(double days) {
    Value -= days;
    return *this;
  }
  double Value = 0;
};

constexpr int HoursPerDay = 24;
constexpr int MinsPerDay = 24 * 60;
constexpr int SecsPerDay = 24 * 60 * 60;
constexpr int64_t MSecsPerDay = 24LL * 60 * 60 * 1000;
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int DateDelta = 693594;
// Days from 1899-12-30 to 1970-01-01.
constexpr int UnixDateDelta = 25569;

// The values the calendar covers: from 0001-01-01 00:00 (MinDateTime) up to
// the end of 9999-12-31 (MaxDateTime); before 1899-12-30 the fraction counts
// forwards, so day -693593 runs down to just above -693594.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958465.99999999;
// True for a value within the calendar (NaN and infinities are not).
bool IsValidDateTime(double value);

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "... time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
// The time is rounded to the millisecond. These and every routine below that
// reads a date's parts raise EConvertError "'<value>' is not a valid date and
// time" for a value outside the calendar (IsValidDateTime false).
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime dt);
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);
TDateTime IncDay(TDateTime dt, int days = 1);
// Same day of the month, or the month's last day when it is shorter.
TDateTime IncMonth(TDateTime dt, int months = 1);
TDateTime IncHour(TDateTime dt, int64_t hours = 1);
TDateTime IncMinute(TDateTime dt, int64_t minutes = 1);
TDateTime IncSecond(TDateTime dt, int64_t seconds = 1);
TDateTime IncMilliSecond(TDateTime dt, int64_t msecs = 1);
// Whole milliseconds (or seconds) from `from` to `to`, negative when `to` is earlier.
int64_t MilliSecondsBetweenSigned(TDateTime to, TDateTime from);
// The class library's absolute forms.
int64_t MilliSecondsBetween(TDateTime a, TDateTime b);
int64_t SecondsBetween(TDateTime a, TDateTime b);

// ---- Clock ---------------------------------------------------------------

// Local date and time now (the source may be replaced for tests).
TDateTime Now();
TDateTime Date();
TDateTime Time();
using TNowFunction = TDateTime (*)();
// Replaces the source of Now/Date/Time; nullptr restores the system clock.
// Meant for tests; set it before other threads read the clock.
void SetNowFunction(TNowFunction fn);
// Milliseconds of a monotonic clock (never wraps, never steps back).
uint64_t GetTickCount64();

// ---- Texts ---------------------------------------------------------------

// Format letters (case-insensitive): c d dd ddd dddd ddddd dddddd m mm mmm
// mmmm yy yyyy h hh n nn s ss z zzz t tt am/pm a/p ampm, "/" and ":" as the
// settings' separators, text in '...' or "..." as written. m right after an h
// is minutes.
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs);
std::string DateToStr(TDateTime dt);
std::string DateToStr(TDateTime dt, const TFormatSettings& fs);
std::string TimeToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs);
// The date, then a blank and the long time when the time is not midnight.
std::string DateTimeToStr(TDateTime dt);
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);

// Dates are read in the order of the short date format (d/m/y, m/d/y or
// y/m/d) with the date separator; a missing year is the current year;
// two-digit years follow TwoDigitYearCenturyWindow. Times are h[:n[:s[.z]]]
// with an optional am/pm mark. Blanks around the text are ignored.
// Errors raise EConvertError "'<s>' is not a valid date" / "time" /
// "date and time".
bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs);
bool TryStrToDate(std::string_view s, TDateTime& value);
bool TryStrToTime(std::string_view s, TDateTime& value);
bool TryStrToDateTime(std::string_view s, TDateTime& value);
// Reads `s` by a FormatDateTime pattern of numbers and literals: yyyy, yy,
// m/mm (minutes right after an h), d/dd, h/hh, n/nn, s/ss, z/zzz and quoted
// or other characters, which must stand as written. One-letter fields take
// one or two digits (z up to three), doubled ones exactly their width; yy
// follows TwoDigitYearCenturyWindow. Missing parts are 1899-12-30 and
// midnight. False for a text that does not match or an impossible date, and
// for patterns with names (mmm, ddd) or am/pm marks.
bool TryScanDateTime(std::string_view s, std::string_view format, TDateTime& value);
TDateTime StrToDate(std::string_view s);
TDateTime StrToDate(std::string_view s, const TFormatSettings& fs);
TDateTime StrToTime(std::string_view s);
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs);
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs);

}  // namespace rtl
