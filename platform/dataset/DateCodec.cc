#include "platform/dataset/DateCodec.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/rtl/DateTime.h"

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

bool TextToDate(const std::string& text, const rtl::TFormatSettings& fs, double& out) {
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size()) return false;
  // a time alone
  {
    size_t j = i;
    double frac;
    if (s.find(':') != std::string::npos && s.find('-') == std::string::npos &&
        s.find(fs.DateSeparator) == std::string::npos && ReadTime(s, j, frac) && j == s.size()) {
      out = frac;
      return true;
    }
  }
  std::vector<std::string> nums;
  char sep = 0;
  size_t j = i;
  while (nums.size() < 3) {
    size_t k = j;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    if (k == j) return false;
    nums.push_back(s.substr(j, k - j));
    j = k;
    if (nums.size() < 3) {
      if (j >= s.size()) return false;
      char c = s[j];
      if (c != '-' && c != fs.DateSeparator && c != '/' && c != '.') return false;
      if (sep && c != sep) return false;
      sep = c;
      ++j;
    }
  }
  int y, m, d;
  if (nums[0].size() == 4) {
    y = std::atoi(nums[0].c_str());
    m = std::atoi(nums[1].c_str());
    d = std::atoi(nums[2].c_str());
  } else {
    // order of the short date format
    std::string order;
    for (char c : fs.ShortDateFormat) {
      char u = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if ((u == 'd' || u == 'm' || u == 'y') && order.find(u) == std::string::npos) order += u;
    }
    if (order.size() != 3) order = "dmy";
    int vals[3] = {std::atoi(nums[0].c_str()), std::atoi(nums[1].c_str()), std::atoi(nums[2].c_str())};
    y = m = d = 0;
    for (int k = 0; k < 3; ++k) (order[static_cast<size_t>(k)] == 'd' ? d : order[static_cast<size_t>(k)] == 'm' ? m : y) = vals[k];
    size_t ylen = nums[order.find('y')].size();
    if (ylen <= 2) y += y < 50 ? 2000 : 1900;
  }
  rtl::TDateTime date;
  if (!rtl::TryEncodeDate(y, m, d, date)) return false;
  double dn = date;
  if (j < s.size()) {
    if (s[j] != 'T' && s[j] != ' ') return false;
    ++j;
    while (j < s.size() && s[j] == ' ') ++j;
    double frac;
    if (!ReadTime(s, j, frac) || j != s.size()) return false;
    dn += dn < 0 ? -frac : frac;
  }
  out = dn;
  return true;
}

}  // namespace ds
