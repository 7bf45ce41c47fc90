// Day numbers (days from 1899-12-30 plus the fraction of the day) to and
// from calendar parts and the texts that packets and filters use.
#pragma once

#include <string>

#include "platform/rtl/FormatSettings.h"

namespace ds {

double EncodeDayNumber(int year, int month, int day);
// True for a day number within the calendar the date routines know: from
// 0001-01-01 to the end of 9999-12-31.
bool IsCalendarDayNumber(double dayNumber);
void DecodeDayNumber(double dayNumber, int& year, int& month, int& day, int& hour, int& minute, int& second,
                     int& msec);
// "YYYY-MM-DD", "HH:MM:SS.zzz", "YYYY-MM-DDTHH:MM:SS.zzz".
std::string IsoDate(double dayNumber);
std::string IsoTime(double dayNumber);
std::string IsoDateTime(double dayNumber);
// The data packet's date form: eight digits "yyyymmdd".
std::string PacketDate(double dayNumber);
// Reads "yyyymmdd"; false for anything else or a day outside the calendar.
bool PacketDateToDayNumber(const std::string& text, double& dayNumber);
// Reads the ISO forms above (date, time or both) and dates in the settings'
// short date order (day, month, year for "dd/mm/yyyy") with an optional time.
bool TextToDate(const std::string& text, const rtl::TFormatSettings& fs, double& dayNumber);

}  // namespace ds
