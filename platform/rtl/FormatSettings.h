// The format-settings record: separators, date and time formats and the
// month and day names used by the conversions of the run-time layer.
#pragma once

#include <array>
#include <string>

namespace rtl {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char ListSeparator = ';';
  std::string CurrencyString = "$";
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  unsigned char CurrencyFormat = 2;
  unsigned char CurrencyDecimals = 2;
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "a.m.";
  std::string TimePMString = "p.m.";
  // Month 1 at index 0; day 1 (Sunday) at index 0.
  std::array<std::string, 12> ShortMonthNames{"ene", "feb", "mar", "abr", "may", "jun",
                                              "jul", "ago", "sep", "oct", "nov", "dic"};
  std::array<std::string, 12> LongMonthNames{"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                             "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  std::array<std::string, 7> ShortDayNames{"dom", "lun", "mar", "mi\xe9", "jue", "vie", "s\xe1" "b"};
  std::array<std::string, 7> LongDayNames{"domingo", "lunes",   "martes", "mi\xe9rcoles",
                                          "jueves",  "viernes", "s\xe1" "bado"};
  // Two-digit years: 0 takes the current century; N > 0 places the year within
  // the N years before the current one and 99 - N after it.
  int TwoDigitYearCenturyWindow = 50;
};

// The process-wide settings, used by every conversion that is given none.
// Decimal separator "." by default. Change them at start-up, before other
// threads read them; afterwards pass explicit settings instead.
TFormatSettings& FormatSettings();

}  // namespace rtl
