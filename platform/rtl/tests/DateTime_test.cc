/*
 * Tests the date-time library, whose value is days since 1899-12-30 held in a double with the time
 * of day as the fraction. The tests cover encoding and decoding, the range check against years 1
 * to 9999 and non-numbers, increments and differences, format letters and separators, parsing in
 * settings order or by explicit pattern, and the replaceable clock. Parsing fixtures install a
 * fixed clock so missing and two-digit years resolve against one known date. The last test walks
 * four hundred years day by day against its own calendar.
 */
#include "platform/rtl/DateTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace rtl {
namespace {

// dow follows DayOfWeek, counting 1 for Sunday to 7 for Saturday; 1899-12-30 was a Saturday, hence
// 7.
struct DateRow {
  int y, m, d;
  double serial;
  int dow;
};

TEST(DateTime, EncodeDecodeDates) {
  const DateRow rows[] = {
      {1899, 12, 30, 0, 7},      {1900, 1, 1, 2, 2},        {1970, 1, 1, 25569, 5},
      {2000, 1, 1, 36526, 7},    {2024, 2, 29, 45351, 5},   {2026, 12, 13, 46369, 1},
      {1899, 12, 29, -1, 6},     {1850, 6, 15, -18095, 7},  {1, 1, 1, -693593, 2},
      {9999, 12, 31, 2958465, 6},
  };
  for (const auto& r : rows) {
    TDateTime dt = EncodeDate(r.y, r.m, r.d);
    EXPECT_EQ(dt.Value, r.serial) << r.y << "-" << r.m << "-" << r.d;
    int y, m, d;
    DecodeDate(dt, y, m, d);
    // Year, month and day are packed as yyyymmdd so one comparison reports the whole date.
    EXPECT_EQ(y * 10000 + m * 100 + d, r.y * 10000 + r.m * 100 + r.d);
    EXPECT_EQ(DayOfWeek(dt), r.dow) << r.y << "-" << r.m << "-" << r.d;
  }
}

TEST(DateTime, InvalidEncodingsRaise) {
  // Feb 29 in a non-leap year, months 13 and 0, years 0 and 10000 and April 31 all fail with the
  // same message.
  const int bad[][3] = {{2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {0, 1, 1}, {10000, 1, 1}, {2024, 4, 31}};
  for (const auto& b : bad) {
    TDateTime d;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], d));
    try {
      EncodeDate(b[0], b[1], b[2]);
      FAIL();
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  // Hour 24, minute 60 and millisecond 1000 are refused; 23:59:59.999 is the last valid time.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  TDateTime t;
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, t));
}

TEST(DateTime, ValuesOutsideTheCalendarRaise) {
  // The first and last instants of the calendar still decode.
  struct Edge {
    double value;
    int y, m, d, h;
  };
  // For negative values the whole part picks the day and the fraction counts forward from its
  // midnight, so -693593.75 is 18:00 on 0001-01-01.
  const Edge edges[] = {{-693593.0, 1, 1, 1, 0}, {-693593.75, 1, 1, 1, 18}, {2958465.0, 9999, 12, 31, 0},
                        {2958465.5, 9999, 12, 31, 12}};
  for (const auto& e : edges) {
    EXPECT_TRUE(IsValidDateTime(e.value)) << e.value;
    int y, m, d, h, n, s, ms;
    DecodeDateTime(e.value, y, m, d, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, e.y * 10000 + e.m * 100 + e.d) << e.value;
    EXPECT_EQ(h, e.h) << e.value;
  }
  // Past either end, and values that are no number, raise before any part is
  // computed: decoding, formatting, the day of the week and increments.
  const double bad[] = {1e190, -1e190, 2958466.0, -693594.0, 9.3e18, -9.3e18, HUGE_VAL, -HUGE_VAL, NAN};
  for (double v : bad) {
    EXPECT_FALSE(IsValidDateTime(v)) << v;
    int y, m, d, h, n, s, ms;
    const auto refused =
        ::testing::ThrowsMessage<EConvertError>(::testing::EndsWith("' is not a valid date and time"));
    EXPECT_THAT([&] { DecodeDate(v, y, m, d); }, refused) << v;
    EXPECT_THAT([&] { DecodeTime(v, h, n, s, ms); }, refused) << v;
    EXPECT_THAT([&] { DayOfWeek(v); }, refused) << v;
    EXPECT_THAT([&] { IncHour(v); }, refused) << v;
    EXPECT_THAT([&] { MilliSecondsBetween(v, 0); }, refused) << v;
    EXPECT_THAT([&] { FormatDateTime("yyyy-mm-dd hh:nn", v); }, refused) << v;
  }
  try {
    DateTimeToStr(1e190);
    FAIL();
  } catch (const EConvertError& e) {
    // The message shows the rejected value in exponent form.
    EXPECT_STREQ(e.what(), "'1E190' is not a valid date and time");
  }
}

TEST(DateTime, TimesAndNegativeDays) {
  EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  // 1899-12-29 is day -1, and 06:00 adds .25 away from zero, giving -1.25.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  int h, n, s, z;
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ(h, 6);
  DecodeTime(EncodeTime(13, 45, 30, 250), h, n, s, z);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + z, 134530250);
  // A fraction a hair below midnight rounds to the next day, never to 24:00.
  TDateTime almost = 1.0 - 1e-12;
  int y, m, d;
  DecodeDateTime(almost, y, m, d, h, n, s, z);
  EXPECT_EQ(d, 31);
  EXPECT_EQ(h, 0);
}

TEST(DateTime, Increments) {
  const struct {
    TDateTime got;
    TDateTime expected;
  } rows[] = {
      {IncMonth(EncodeDate(2024, 1, 31), 1), EncodeDate(2024, 2, 29)},
      {IncMonth(EncodeDate(2024, 3, 15), -3), EncodeDate(2023, 12, 15)},
      {IncMonth(EncodeDate(2024, 12, 1), 13), EncodeDate(2026, 1, 1)},
      {IncDay(EncodeDate(2024, 2, 28), 2), EncodeDate(2024, 3, 1)},
      {IncDay(EncodeDateTime(1899, 12, 30, 6, 0, 0, 0), -1), EncodeDateTime(1899, 12, 29, 6, 0, 0, 0)},
      {IncHour(EncodeDateTime(2024, 1, 1, 23, 0, 0, 0), 2), EncodeDateTime(2024, 1, 2, 1, 0, 0, 0)},
      {IncMilliSecond(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), -1), EncodeDateTime(2023, 12, 31, 23, 59, 59, 999)},
      {IncSecond(EncodeDateTime(1899, 12, 30, 0, 0, 1, 0), -2), EncodeDateTime(1899, 12, 29, 23, 59, 59, 0)},
  };
  for (const auto& r : rows) EXPECT_NEAR(r.got, r.expected, 1e-9) << DateTimeToStr(r.got);
  // MilliSecondsBetween ignores order; the signed form gives first minus second, here 0 - 1.5 s =
  // -1500.
  EXPECT_EQ(MilliSecondsBetween(EncodeTime(0, 0, 1, 500), EncodeTime(0, 0, 0, 0)), 1500);
  EXPECT_EQ(MilliSecondsBetweenSigned(EncodeTime(0, 0, 0, 0), EncodeTime(0, 0, 1, 500)), -1500);
  EXPECT_EQ(SecondsBetween(EncodeDate(2024, 1, 2), EncodeDate(2024, 1, 1)), 86400);
}

TEST(DateTime, FormatLetters) {
  // Default settings give day-month-year order with '/' and ':' and Spanish day and month names,
  // as the rows show.
  TFormatSettings fs;
  const TDateTime dt = EncodeDateTime(2026, 3, 5, 14, 7, 9, 45);  // a Thursday
  const struct {
    const char* format;
    const char* expected;
  } rows[] = {
      {"d/m/yy", "5/3/26"},
      {"dd/mm/yyyy", "05/03/2026"},
      {"ddmmyyhhmmss", "050326140709"},
      {"YYMMDDHH", "26030514"},
      {"yyyymmdd", "20260305"},
      {"hh:nn:ss:zzz", "14:07:09:045"},
      {"h:n:s.z", "14:7:9.45"},
      {"hh:mm", "14:07"},
      {"ddd dddd", "jue jueves"},
      {"mmm mmmm", "mar marzo"},
      {"h:nn am/pm", "2:07 pm"},
      {"h:nn AM/PM", "2:07 PM"},
      {"hh a/p", "02 p"},
      {"hh ampm", "02 p.m."},
      {"'Fecha:' dd \"de\" mmmm", "Fecha: 05 de marzo"},
      {"ddddd", "05/03/2026"},
      {"c", "05/03/2026 14:07:09"},
      {"t|tt", "14:07|14:07:09"},
  };
  for (const auto& r : rows) EXPECT_EQ(FormatDateTime(r.format, dt, fs), r.expected) << r.format;
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2026, 3, 5), fs), "05/03/2026");
  // 00:30 on a 12-hour clock shows as 12 am.
  EXPECT_EQ(FormatDateTime("h am/pm", EncodeTime(0, 30, 0, 0), fs), "12 am");
  TFormatSettings other = fs;
  other.DateSeparator = '-';
  other.TimeSeparator = '.';
  // '/' and ':' in a format are replaced by the settings' separators.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", dt, other), "05-03-2026 14.07");
  EXPECT_EQ(DateToStr(dt, fs), "05/03/2026");
  EXPECT_EQ(TimeToStr(dt, fs), "14:07:09");
  EXPECT_EQ(DateTimeToStr(dt, fs), "05/03/2026 14:07:09");
}

// Fixed clock reading 2026-12-13 10:00.
TDateTime FixedNow() { return EncodeDateTime(2026, 12, 13, 10, 0, 0, 0); }

class DateParse : public ::testing::Test {
 protected:
  void SetUp() override { SetNowFunction(&FixedNow); }
  // Resetting to nullptr lets later tests see the system clock again.
  void TearDown() override { SetNowFunction(nullptr); }
};

TEST_F(DateParse, DatesInTheSettingsOrder) {
  TFormatSettings dmy;
  TFormatSettings mdy;
  mdy.ShortDateFormat = "M/d/yyyy";
  TFormatSettings ymd;
  ymd.ShortDateFormat = "yyyy-mm-dd";
  ymd.DateSeparator = '-';
  const struct {
    const TFormatSettings* fs;
    const char* text;
    bool ok;
    int y, m, d;
  } rows[] = {
      {&dmy, "05/03/2026", true, 2026, 3, 5},
      {&dmy, " 5/3/2026 ", true, 2026, 3, 5},
      {&dmy, "5/3", true, 2026, 3, 5},
      {&dmy, "5/3/26", true, 2026, 3, 5},
      {&dmy, "5/3/80", true, 1980, 3, 5},   // window of 50 years before 2026
      {&dmy, "5/3/76", true, 1976, 3, 5},
      {&dmy, "5/3/75", true, 2075, 3, 5},
      {&dmy, "5/3/0026", true, 26, 3, 5},
      {&dmy, "31/2/2026", false, 0, 0, 0},
      {&dmy, "5-3-2026", false, 0, 0, 0},
      {&dmy, "5/3/2026x", false, 0, 0, 0},
      {&dmy, "", false, 0, 0, 0},
      {&mdy, "3/5/2026", true, 2026, 3, 5},
      {&ymd, "2026-03-05", true, 2026, 3, 5},
  };
  for (const auto& r : rows) {
    TDateTime v;
    EXPECT_EQ(TryStrToDate(r.text, v, *r.fs), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, EncodeDate(r.y, r.m, r.d)) << r.text;
    }
  }
  try {
    StrToDate("x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid date");
  }
}

TEST_F(DateParse, TimesAndDateTimes) {
  TFormatSettings fs;
  const struct {
    const char* text;
    bool ok;
    int h, n, s, z;
  } rows[] = {
      {"14:07", true, 14, 7, 0, 0},     {"14:07:09", true, 14, 7, 9, 0},   {"14:07:09.5", true, 14, 7, 9, 500},
      {"2:07 pm", true, 14, 7, 0, 0},   {"12:00 AM", true, 0, 0, 0, 0},    {"12 p.m.", true, 12, 0, 0, 0},
      {"24:00", false, 0, 0, 0, 0},     {"13:00 pm", false, 0, 0, 0, 0},   {"14", false, 0, 0, 0, 0},
      {"14:", false, 0, 0, 0, 0},       {"a:b", false, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    TDateTime v;
    EXPECT_EQ(TryStrToTime(r.text, v, fs), r.ok) << r.text;
    if (r.ok) {
      EXPECT_NEAR(v, EncodeTime(r.h, r.n, r.s, r.z), 1e-12) << r.text;
    }
  }
  EXPECT_NEAR(StrToDateTime("05/03/2026 14:07:09", fs), EncodeDateTime(2026, 3, 5, 14, 7, 9, 0), 1e-9);
  // Date-only text gives a whole number and time-only text only a fraction.
  EXPECT_EQ(StrToDateTime("05/03/2026", fs), EncodeDate(2026, 3, 5));
  EXPECT_NEAR(StrToDateTime("14:07", fs), EncodeTime(14, 7, 0, 0), 1e-12);
  EXPECT_THROW(StrToDateTime("05/03/2026 99:00", fs), EConvertError);
  EXPECT_THROW(StrToTime("x", fs), EConvertError);
  // Round trip through the default texts.
  TDateTime dt = EncodeDateTime(2026, 12, 13, 9, 5, 7, 0);
  EXPECT_NEAR(StrToDateTime(DateTimeToStr(dt, fs), fs), dt, 1e-9);
}

TEST_F(DateParse, ClockIsInjectable) {
  EXPECT_EQ(Now(), FixedNow());
  EXPECT_EQ(Date(), EncodeDate(2026, 12, 13));
  EXPECT_NEAR(Time(), EncodeTime(10, 0, 0, 0), 1e-9);
}

TEST_F(DateParse, ScanByPattern) {
  struct Row {
    const char* text;
    const char* format;
    bool ok;
    TDateTime expected;
  };
  const Row rows[] = {
      {"20240305", "yyyymmdd", true, EncodeDate(2024, 3, 5)},
      {"5/3/2024", "d/m/yyyy", true, EncodeDate(2024, 3, 5)},
      {"05/03/2024", "d/m/yyyy", true, EncodeDate(2024, 3, 5)},
      {"05/03/2024", "dd/mm/yyyy", true, EncodeDate(2024, 3, 5)},
      {"5/03/2024", "dd/mm/yyyy", false, {}},
      {"2024-03-05T13:07:09.250", "yyyy-mm-dd'T'hh:nn:ss.zzz", true, EncodeDateTime(2024, 3, 5, 13, 7, 9, 250)},
      {"13:07", "hh:mm", true, EncodeTime(13, 7, 0, 0)},
      {"7.5", "h.n", true, EncodeTime(7, 5, 0, 0)},
      {"050324", "ddmmyy", true, EncodeDate(2024, 3, 5)},
      {"050399", "ddmmyy", true, EncodeDate(1999, 3, 5)},
      {"20240230", "yyyymmdd", false, {}},
      {"2024030", "yyyymmdd", false, {}},
      {"202403051", "yyyymmdd", false, {}},
      {"2024/03/05", "yyyy-mm-dd", false, {}},
      {"25:00", "hh:nn", false, {}},
      {"05 mar 2024", "dd mmm yyyy", false, {}},
      {"", "yyyymmdd", false, {}},
  };
  for (const Row& r : rows) {
    // The sentinel 0001-01-01 checks that a failed scan leaves the output untouched.
    TDateTime v = EncodeDate(1, 1, 1);
    EXPECT_EQ(TryScanDateTime(r.text, r.format, v), r.ok) << r.text << " / " << r.format;
    // "dd" needs exactly two digits while "d" takes one or two; text must match the pattern's
    // length exactly; a pattern with month names does not scan here.
    if (r.ok) EXPECT_NEAR(v, r.expected, 1e-9) << r.text << " / " << r.format;
    else EXPECT_EQ(v, EncodeDate(1, 1, 1)) << r.text;
  }
}

// Runs with the real clock, and the tick counter must not go backwards between calls.
TEST(DateTime, SystemClockAndTicksMove) {
  TDateTime a = Now();
  EXPECT_GT(a.Value, EncodeDate(2020, 1, 1).Value);
  uint64_t t1 = GetTickCount64();
  uint64_t t2 = GetTickCount64();
  EXPECT_GE(t2, t1);
}

}  // namespace
}  // namespace rtl

namespace rtl {
namespace {

// Walks the calendar day by day with its own month lengths and checks every
// day's serial number, weekday and decoding.
TEST(DateTime, EveryDayOfFourCenturies) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = 1800, m = 1, d = 1;
  double serial = EncodeDate(1800, 1, 1);
  int dow = DayOfWeek(serial);
  for (int n = 0; n < 146097; ++n) {
    TDateTime got;
    ASSERT_TRUE(TryEncodeDate(y, m, d, got));
    ASSERT_EQ(got.Value, serial) << y << "-" << m << "-" << d;
    int yy, mm, dd;
    // An 18:00 fraction is added on the side of the value's sign and must not shift the decoded
    // date.
    DecodeDate(serial + (serial >= 0 ? 0.75 : -0.75), yy, mm, dd);
    ASSERT_EQ(yy * 10000 + mm * 100 + dd, y * 10000 + m * 100 + d);
    ASSERT_EQ(DayOfWeek(serial), dow);
    dow = dow % 7 + 1;
    serial += 1;
    // Moves to the next month once d passes the month's length, one day more for February in a
    // leap year.
    if (++d > len[m - 1] + (m == 2 && leap(y))) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // 146097 days is one full 400-year cycle, so starting at 1800-01-01 the walk ends on 2200-01-01.
  EXPECT_EQ(y, 2200);
}

}  // namespace
}  // namespace rtl
