#include "platform/rtl/DateTime.h"

#include <time.h>

#include <atomic>
#include <cmath>

namespace rtl {

namespace {

const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Whole days and milliseconds of the day, the class library's time stamp.
// Values outside the calendar are refused before any conversion.
void Split(TDateTime dt, int64_t& days, int64_t& msecs) {
  double v = dt.Value;
  if (!IsValidDateTime(v)) throw EConvertError("'" + FloatToStr(v) + "' is not a valid date and time");
  days = static_cast<int64_t>(std::trunc(v));
  msecs = std::llround(std::fabs(v - std::trunc(v)) * MSecsPerDay);
  if (msecs >= MSecsPerDay) {  // rounded up to the next midnight
    msecs = 0;
    days += v < 0 ? -1 : 1;
  }
}

TDateTime SystemNow() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec < 60 ? local.tm_sec : 59, static_cast<int>(ts.tv_nsec / 1000000));
}

std::atomic<TNowFunction> gNow{nullptr};

}  // namespace

bool IsValidDateTime(double value) { return value > MinDateTime - 1 && value < std::floor(MaxDateTime) + 1; }

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year)][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
    return false;
  date = static_cast<double>(DaysFromCivil(year, month, day) + UnixDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
    return false;
  time = (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  return d.Value >= 0 ? d.Value + t.Value : d.Value - t.Value;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int64_t days, ms;
  Split(dt, days, ms);
  CivilFromDays(days - UnixDateDelta, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  int64_t days, ms;
  Split(dt, days, ms);
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, min, sec, msec);
}

int DayOfWeek(TDateTime dt) {
  int64_t days, ms;
  Split(dt, days, ms);
  // 1899-12-30 was a Saturday.
  int64_t r = (days + 6) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime dt) { return std::trunc(dt.Value); }
TDateTime TimeOf(TDateTime dt) { return std::fabs(dt.Value - std::trunc(dt.Value)); }
TDateTime IncMilliSecond(TDateTime dt, int64_t msecs);
TDateTime IncDay(TDateTime dt, int days) { return IncMilliSecond(dt, days * MSecsPerDay); }

TDateTime IncMonth(TDateTime dt, int months) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  int64_t total = static_cast<int64_t>(y) * 12 + (m - 1) + months;
  y = static_cast<int>(total / 12);
  m = static_cast<int>(total % 12) + 1;
  if (d > DaysInAMonth(y, m)) d = DaysInAMonth(y, m);
  TDateTime date = EncodeDate(y, m, d);
  TDateTime time = TimeOf(dt);
  return date.Value >= 0 ? date.Value + time.Value : date.Value - time.Value;
}

namespace {

// Milliseconds from 1899-12-30 00:00 on a continuous scale, and back.
int64_t ToMs(TDateTime dt) {
  int64_t days, ms;
  Split(dt, days, ms);
  return days * MSecsPerDay + ms;
}

TDateTime FromMs(int64_t total) {
  int64_t d = total / MSecsPerDay;
  int64_t t = total % MSecsPerDay;
  if (t < 0) {
    t += MSecsPerDay;
    --d;
  }
  double frac = static_cast<double>(t) / MSecsPerDay;
  return d >= 0 ? static_cast<double>(d) + frac : static_cast<double>(d) - frac;
}

}  // namespace

TDateTime IncMilliSecond(TDateTime dt, int64_t msecs) { return FromMs(ToMs(dt) + msecs); }
TDateTime IncSecond(TDateTime dt, int64_t seconds) { return IncMilliSecond(dt, seconds * 1000); }
TDateTime IncMinute(TDateTime dt, int64_t minutes) { return IncMilliSecond(dt, minutes * 60000); }
TDateTime IncHour(TDateTime dt, int64_t hours) { return IncMilliSecond(dt, hours * 3600000); }

int64_t MilliSecondsBetweenSigned(TDateTime to, TDateTime from) { return ToMs(to) - ToMs(from); }
int64_t MilliSecondsBetween(TDateTime a, TDateTime b) {
  int64_t d = ToMs(a) - ToMs(b);
  return d < 0 ? -d : d;
}
int64_t SecondsBetween(TDateTime a, TDateTime b) { return MilliSecondsBetween(a, b) / 1000; }

TDateTime Now() {
  TNowFunction fn = gNow.load();
  return fn ? fn() : SystemNow();
}

TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }
void SetNowFunction(TNowFunction fn) { gNow.store(fn); }

uint64_t GetTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace rtl
