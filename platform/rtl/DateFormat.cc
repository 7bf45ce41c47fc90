// FormatDateTime and the date and time parsers.
#include <cctype>

#include "platform/rtl/DateTime.h"

namespace rtl {

namespace {

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool StartsNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (Up(s[at + k]) != Up(word[k])) return false;
  return true;
}

std::string Num(int v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
  return s;
}

// True when an am/pm mark follows position `from` outside quotes.
bool HasAmPmAfter(std::string_view f, size_t from) {
  char quote = 0;
  for (size_t i = from; i < f.size(); ++i) {
    char c = f[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (StartsNoCase(f, i, "am/pm") || StartsNoCase(f, i, "a/p") || StartsNoCase(f, i, "ampm")) {
      return true;
    }
  }
  return false;
}

struct Parts {
  int year, month, day, hour, min, sec, msec, dow;
  bool timeZero;
};

void Emit(std::string& out, std::string_view f, const Parts& p, const TFormatSettings& fs, int depth) {
  if (depth > 2) return;  // a format that names itself
  char last = 0;
  bool use12 = false;
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    char u = Up(c);
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) end = f.size();
      out.append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (u == 'A') {
      const bool pm = p.hour >= 12;
      if (StartsNoCase(f, i, "am/pm")) {
        std::string_view src = f.substr(i + (pm ? 3 : 0), 2);
        out.append(src);
        i += 5;
      } else if (StartsNoCase(f, i, "a/p")) {
        out += f[i + (pm ? 2 : 0)];
        i += 3;
      } else if (StartsNoCase(f, i, "ampm")) {
        out += pm ? fs.TimePMString : fs.TimeAMString;
        i += 4;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    size_t n = 1;
    if (std::isalpha(static_cast<unsigned char>(c))) {
      while (i + n < f.size() && Up(f[i + n]) == u) ++n;
    }
    switch (u) {
      case 'C':
        Emit(out, fs.ShortDateFormat, p, fs, depth + 1);
        if (!p.timeZero) {
          out += ' ';
          Emit(out, fs.LongTimeFormat, p, fs, depth + 1);
        }
        n = 1;
        break;
      case 'D':
        if (n == 1) out += Num(p.day, 1);
        else if (n == 2) out += Num(p.day, 2);
        else if (n == 3) out += fs.ShortDayNames[p.dow - 1];
        else if (n == 4) out += fs.LongDayNames[p.dow - 1];
        else if (n == 5) Emit(out, fs.ShortDateFormat, p, fs, depth + 1);
        else Emit(out, fs.LongDateFormat, p, fs, depth + 1);
        break;
      case 'M':
        if (last == 'H') {
          out += Num(p.min, n >= 2 ? 2 : 1);
          if (n > 2) n = 2;
        } else if (n <= 2) {
          out += Num(p.month, static_cast<int>(n));
        } else if (n == 3) {
          out += fs.ShortMonthNames[p.month - 1];
        } else {
          out += fs.LongMonthNames[p.month - 1];
        }
        break;
      case 'Y':
        out += n <= 2 ? Num(p.year % 100, 2) : Num(p.year, 4);
        break;
      case 'H': {
        use12 = HasAmPmAfter(f, i + n);
        int h = p.hour;
        if (use12) {
          h %= 12;
          if (h == 0) h = 12;
        }
        out += Num(h, n >= 2 ? 2 : 1);
        break;
      }
      case 'N':
        out += Num(p.min, n >= 2 ? 2 : 1);
        break;
      case 'S':
        out += Num(p.sec, n >= 2 ? 2 : 1);
        break;
      case 'Z':
        out += Num(p.msec, n >= 3 ? 3 : 1);
        break;
      case 'T':
        Emit(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, depth + 1);
        break;
      case '/':
        if (fs.DateSeparator) out += fs.DateSeparator;
        break;
      case ':':
        if (fs.TimeSeparator) out += fs.TimeSeparator;
        break;
      default:
        out.append(f.substr(i, n));
        break;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) last = u;
    i += n;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime dt, const TFormatSettings& fs) {
  Parts p;
  DecodeDateTime(dt, p.year, p.month, p.day, p.hour, p.min, p.sec, p.msec);
  p.dow = DayOfWeek(dt);
  p.timeZero = p.hour == 0 && p.min == 0 && p.sec == 0 && p.msec == 0;
  std::string out;
  Emit(out, format.empty() ? std::string_view("c") : format, p, fs, 0);
  return out;
}

std::string FormatDateTime(std::string_view format, TDateTime dt) {
  return FormatDateTime(format, dt, FormatSettings());
}
std::string DateToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("ddddd", dt, fs); }
std::string DateToStr(TDateTime dt) { return DateToStr(dt, FormatSettings()); }
std::string TimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("tt", dt, fs); }
std::string TimeToStr(TDateTime dt) { return TimeToStr(dt, FormatSettings()); }
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) { return FormatDateTime("c", dt, fs); }
std::string DateTimeToStr(TDateTime dt) { return DateTimeToStr(dt, FormatSettings()); }

// ---- Parsing --------------------------------------------------------------

namespace {

struct Scanner {
  std::string_view s;
  size_t pos = 0;
  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool Number(int& value, int& digits) {
    Blanks();
    size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) v = v * 10 + (s[pos++] - '0');
    digits = static_cast<int>(pos - start);
    value = static_cast<int>(v);
    return digits > 0;
  }
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Blanks();
    return pos >= s.size();
  }
};

enum class Order { DMY, MDY, YMD };

Order DateOrder(std::string_view f) {
  for (char c : f) {
    char u = Up(c);
    if (u == 'D') return Order::DMY;
    if (u == 'M') return Order::MDY;
    if (u == 'Y') return Order::YMD;
  }
  return Order::DMY;
}

// A two-digit year placed by TwoDigitYearCenturyWindow around curYear.
int FullYear(int y, int curYear, const TFormatSettings& fs) {
  int base = curYear - fs.TwoDigitYearCenturyWindow;
  y += base / 100 * 100;
  if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
  return y;
}

bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& date) {
  int n[3] = {0, 0, 0}, len[3] = {0, 0, 0};
  if (!sc.Number(n[0], len[0]) || !sc.Char(fs.DateSeparator) || !sc.Number(n[1], len[1])) return false;
  int count = 2;
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n[2], len[2])) return false;
    count = 3;
  }
  int y, m, d, ylen;
  int curYear, cm, cd;
  DecodeDate(Now(), curYear, cm, cd);
  Order order = DateOrder(fs.ShortDateFormat);
  if (count == 2) {
    y = curYear;
    ylen = 4;
    if (order == Order::MDY) {
      m = n[0];
      d = n[1];
    } else if (order == Order::DMY) {
      d = n[0];
      m = n[1];
    } else {
      m = n[0];
      d = n[1];
    }
  } else if (order == Order::MDY) {
    m = n[0], d = n[1], y = n[2], ylen = len[2];
  } else if (order == Order::DMY) {
    d = n[0], m = n[1], y = n[2], ylen = len[2];
  } else {
    y = n[0], m = n[1], d = n[2], ylen = len[0];
  }
  if (y <= 99 && ylen <= 2) y = FullYear(y, curYear, fs);
  return TryEncodeDate(y, m, d, date);
}

// Reads an am/pm mark if one stands at the scanner; 0 none, 1 am, 2 pm.
int ScanAmPm(Scanner& sc, const TFormatSettings& fs) {
  sc.Blanks();
  const std::string_view marks[] = {fs.TimeAMString, fs.TimePMString, "AM", "PM", "A", "P"};
  for (int k = 0; k < 6; ++k) {
    if (!marks[k].empty() && StartsNoCase(sc.s, sc.pos, marks[k])) {
      sc.pos += marks[k].size();
      return k % 2 == 0 ? 1 : 2;
    }
  }
  return 0;
}

bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& time) {
  int ampm = ScanAmPm(sc, fs);
  int h, m = 0, s = 0, ms = 0, len;
  if (!sc.Number(h, len)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(m, len)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, len)) return false;
      if (sc.Char(fs.DecimalSeparator)) {
        if (!sc.Number(ms, len)) return false;
        // ".5" is 500 ms, ".05" 50 ms.
        while (len < 3) ms *= 10, ++len;
        while (len > 3) ms /= 10, --len;
      }
    }
  } else if (ampm == 0) {
    // A bare number is a time only when an am/pm mark follows.
    Scanner probe = sc;
    if (ScanAmPm(probe, fs) == 0) return false;
  }
  if (ampm == 0) ampm = ScanAmPm(sc, fs);
  if (ampm != 0) {
    if (h < 1 || h > 12) return false;
    if (ampm == 1 && h == 12) h = 0;
    if (ampm == 2 && h < 12) h += 12;
  }
  return TryEncodeTime(h, m, s, ms, time);
}

[[noreturn]] void Invalid(std::string_view s, const char* what) {
  throw EConvertError("'" + std::string(s) + "' is not a valid " + what);
}

}  // namespace

bool TryStrToDate(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d;
  if (!ScanDate(sc, fs, d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime t;
  if (!ScanTime(sc, fs, t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc{s};
  TDateTime d, t;
  if (!ScanDate(sc, fs, d)) {
    // A time alone is a time on day 0.
    return TryStrToTime(s, value, fs);
  }
  if (!sc.AtEnd()) {
    if (!ScanTime(sc, fs, t) || !sc.AtEnd()) return false;
  }
  value = d.Value >= 0 ? d.Value + t.Value : d.Value - t.Value;
  return true;
}

bool TryScanDateTime(std::string_view s, std::string_view f, TDateTime& value) {
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, sec = 0, ms = 0;
  bool twoDigitYear = false;
  size_t at = 0;
  char last = 0;  // the last field letter, for m after h
  // Reads between minDigits and maxDigits digits at `at`.
  auto digits = [&](int minDigits, int maxDigits, int& out) {
    int n = 0, v = 0;
    while (n < maxDigits && at < s.size() && s[at] >= '0' && s[at] <= '9') v = v * 10 + (s[at++] - '0'), ++n;
    out = v;
    return n >= minDigits;
  };
  size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c == '"' || c == '\'') {
      size_t end = f.find(c, i + 1);
      if (end == std::string_view::npos) end = f.size();
      std::string_view lit = f.substr(i + 1, end - i - 1);
      if (s.substr(at, lit.size()) != lit) return false;
      at += lit.size();
      i = end + 1;
      continue;
    }
    char u = Up(c);
    size_t run = 1;
    while (i + run < f.size() && Up(f[i + run]) == u) ++run;
    bool ok = true;
    switch (u) {
      case 'Y':
        if (run >= 3) {
          ok = digits(4, 4, y);
        } else {
          ok = digits(2, 2, y);
          twoDigitYear = true;
        }
        break;
      case 'M':
        if (run > 2) return false;
        ok = last == 'H' ? digits(run, 2, mi) : digits(run, 2, mo);
        break;
      case 'D':
        if (run > 2) return false;
        ok = digits(run, 2, d);
        break;
      case 'H': ok = run <= 2 && digits(run, 2, h); break;
      case 'N': ok = run <= 2 && digits(run, 2, mi); break;
      case 'S': ok = run <= 2 && digits(run, 2, sec); break;
      case 'Z': ok = (run == 1 || run == 3) && digits(run, 3, ms); break;
      case 'A': case 'C': case 'T': return false;  // am/pm marks and the settings' formats
      default:
        if (at >= s.size() || s[at] != c) return false;
        ++at;
        i += 1;
        continue;
    }
    if (!ok) return false;
    if (u != 'M' || last != 'H') last = u;
    i += run;
  }
  if (at != s.size()) return false;
  if (twoDigitYear) {
    int curYear, cm, cd;
    DecodeDate(Now(), curYear, cm, cd);
    y = FullYear(y, curYear, FormatSettings());
  }
  TDateTime date, time;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, sec, ms, time)) return false;
  value = date.Value >= 0 ? date.Value + time.Value : date.Value - time.Value;
  return true;
}

bool TryStrToDate(std::string_view s, TDateTime& value) { return TryStrToDate(s, value, FormatSettings()); }
bool TryStrToTime(std::string_view s, TDateTime& value) { return TryStrToTime(s, value, FormatSettings()); }
bool TryStrToDateTime(std::string_view s, TDateTime& value) {
  return TryStrToDateTime(s, value, FormatSettings());
}

TDateTime StrToDate(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) Invalid(s, "date");
  return v;
}
TDateTime StrToTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) Invalid(s, "time");
  return v;
}
TDateTime StrToDateTime(std::string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDateTime(s, v, fs)) Invalid(s, "date and time");
  return v;
}
TDateTime StrToDate(std::string_view s) { return StrToDate(s, FormatSettings()); }
TDateTime StrToTime(std::string_view s) { return StrToTime(s, FormatSettings()); }
TDateTime StrToDateTime(std::string_view s) { return StrToDateTime(s, FormatSettings()); }

}  // namespace rtl
