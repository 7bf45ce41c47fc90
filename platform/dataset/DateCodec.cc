#include "platform/dataset/DateCodec.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace ds {

namespace {
// Reads "hh:nn[:ss[.zzz]]" from s at i; false when malformed.
bool ReadTime(const std::string& s, size_t& i, double& frac) {
  std::vector<int> parts;
  int msec = 0;
  while (parts.size() < 3) {
    size_t j = i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i || j - i > 2) return false;
    parts.push_back(std::atoi(s.substr(i, j - i).c_str()));
    i = j;
    if (i < s.size() && s[i] == ':') {
      ++i;
      continue;
    }
    break;
  }
  if (i < s.size() && s[i] == '.' && parts.size() == 3) {
    size_t j = ++i;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == i || j - i > 3) return false;
    msec = std::atoi(s.substr(i, j - i).c_str());
    for (size_t k = j - i; k < 3; ++k) msec *= 10;
    i = j;
  }
  if (parts.size() < 2) return false;
  int h = parts[0], n = parts[1], sec = parts.size() > 2 ? parts[2] : 0;
  if (h > 23 || n > 59 || sec > 59) return false;
  frac = (h * 3600000.0 + n * 60000.0 + sec * 1000.0 + msec) / 86400000.0;
  return true;
}
}  // namespace

double EncodeDayNumber(int year, int month, int day) { return rtl::EncodeDate(year, month, day); }

bool IsCalendarDayNumber(double dn) {
  // a negative day number carries its time of day as a positive fraction
  static const double first = rtl::EncodeDate(1, 1, 1).Value - 1;
  static const double end = rtl::EncodeDate(9999, 12, 31).Value + 1;
  return std::isfinite(dn) && dn > first && dn < end;
}

void DecodeDayNumber(double dn, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) {
  rtl::DecodeDateTime(rtl::TDateTime(dn), year, month, day, hour, minute, second, msec);
}

std::string IsoDate(double dn) {
  int y, m, d, h, n, s, z;
  DecodeDayNumber(dn, y, m, d, h, n, s, z);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string IsoTime(double dn) {
  int y, m, d, h, n, s, z;
  DecodeDayNumber(dn, y, m, d, h, n, s, z);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, z);
  return buf;
}

std::string IsoDateTime(double dn) { return IsoDate(dn) + "T" + IsoTime(dn); }

std::string PacketDate(double dn) {
  int y, m, d, h, n, s, z;
  DecodeDayNumber(dn, y, m, d, h, n, s, z);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

bool PacketDateToDayNumber(const std::string& text, double& dn) {
  if (text.size() != 8) return false;
  for (char ch : text)
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  rtl::TDateTime date;
  if (!rtl::TryEncodeDate(std::atoi(text.substr(0, 4).c_str()), std::atoi(text.substr(4, 2).c_str()),
                          std::atoi(text.substr(6, 2).c_str()), date))
    return false;
  dn = date;
  return true;
}

bool TextToDate(const std::string& text, const rtl::TFormatSettings& fs, double& out) {
  std::string s = rtl::Trim(text);
  if (s.empty()) return false;
  // ISO forms: YYYY-MM-DD with an optional time after 'T' or a blank
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    int y = 0, m = 0, d = 0;
    for (size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
      if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    y = std::atoi(s.substr(0, 4).c_str());
    m = std::atoi(s.substr(5, 2).c_str());
    d = std::atoi(s.substr(8, 2).c_str());
    rtl::TDateTime date;
    if (!rtl::TryEncodeDate(y, m, d, date)) return false;
    double dn = date;
    size_t j = 10;
    if (j < s.size()) {
      if (s[j] != 'T' && s[j] != ' ') return false;
      ++j;
      double frac;
      if (!ReadTime(s, j, frac) || j != s.size()) return false;
      dn += dn < 0 ? -frac : frac;
    }
    out = dn;
    return true;
  }
  // otherwise the settings' own date and time forms
  rtl::TDateTime v;
  if (rtl::TryStrToDateTime(s, v, fs) || rtl::TryStrToDate(s, v, fs) || rtl::TryStrToTime(s, v, fs)) {
    out = v;
    return true;
  }
  return false;
}

}  // namespace ds
