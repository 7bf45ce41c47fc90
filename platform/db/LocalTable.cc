/*
 * Supplies the helpers shared by the local table code: table-layout lookups, the mapping from each
 * field type to the integer, real or text slot of a TLocalValue, value comparison, conversion
 * between calendar dates and day numbers, a warning sink guarded by a mutex, and errors raised as
 * rtl::EDatabaseError prefixed with the file name.
 */
#include "platform/db/LocalTable.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace db {

int TLocalLayout::KeyFieldCount() const {
  for (const TLocalIndex& ix : Indexes)
    if ((ix.Flags & lixPrimary) && ix.Name.empty()) return static_cast<int>(ix.KeyFields.size());
  return 0;
}

std::vector<std::string> TLocalLayout::SelfAssignedFields() const {
  std::vector<std::string> out;
  for (const TLocalField& f : Fields)
    if (f.Type == fldPdxAutoInc) out.push_back(f.Name);
  return out;
}

int TLocalLayout::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < Fields.size(); ++i)
    if (rtl::AnsiSameText(Fields[i].Name, name)) return static_cast<int>(i);
  return -1;
}

TValueRepr ReprOfLocalType(std::uint16_t type) {
  switch (type) {
    case fldPdxNumber: case fldPdxMoney: case fldPdxTimestamp: case fldDbfNumeric: case fldDbfFloat:
      return TValueRepr::Dbl;
    case fldPdxDate: case fldPdxTime: case fldPdxShort: case fldPdxLong: case fldPdxAutoInc: case fldPdxLogical:
    case fldDbfLogical: case fldDbfDate:
      return TValueRepr::Int;
    default:
      return TValueRepr::Str;
  }
}

int CompareLocalValues(std::uint16_t type, const TLocalValue& a, const TLocalValue& b) {
  // A null sorts before any value, and two nulls compare equal.
  if (a.Null || b.Null) return a.Null == b.Null ? 0 : (a.Null ? -1 : 1);
  switch (ReprOfLocalType(type)) {
    case TValueRepr::Int: return a.I < b.I ? -1 : a.I > b.I;
    case TValueRepr::Dbl: return a.D < b.D ? -1 : a.D > b.D;
    default: {
      // Texts compare byte by byte and with letter case, unlike FieldIndex's name lookup.
      int c = a.S.compare(b.S);
      return c < 0 ? -1 : c > 0;
    }
  }
}

// Proleptic Gregorian calendar; day 1 is 1 January of year 1.
std::int64_t LocalDayNumber(int year, int month, int day) {
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::int64_t y = year - 1;
  // Example: 1 March 2000 gives 1999*365 + 499 - 19 + 4 + 59 + 1 = 730179, plus 1 for the leap
  // day, so 730180.
  std::int64_t n = y * 365 + y / 4 - y / 100 + y / 400 + kBefore[(month - 1) % 12] + day;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (leap && month > 2) ++n;
  return n;
}

void LocalDecodeDay(std::int64_t dayNumber, int& year, int& month, int& day) {
  std::int64_t d = dayNumber - 1;  // days since 1 January of year 1
  std::int64_t y400 = d / 146097;
  d %= 146097;
  std::int64_t y100 = d / 36524;
  // The last day of a 400-year cycle yields 4 here, and 31 December of a leap year yields y1 == 4
  // below; both are clamped so the day stays in the final year.
  if (y100 == 4) y100 = 3;
  d -= y100 * 36524;
  std::int64_t y4 = d / 1461;
  d %= 1461;
  std::int64_t y1 = d / 365;
  if (y1 == 4) y1 = 3;
  d -= y1 * 365;
  year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  month = 1;
  for (int m = 0; m < 12; ++m) {
    int len = kLen[m] + (m == 1 && leap ? 1 : 0);
    if (d < len) break;
    d -= len;
    ++month;
  }
  day = static_cast<int>(d + 1);
}

namespace {
std::mutex warningsLock;
std::function<void(const std::string&)> warnings;  // guarded by warningsLock
}  // namespace

void SetLocalTableWarnings(std::function<void(const std::string& line)> sink) {
  std::lock_guard<std::mutex> lock(warningsLock);
  warnings = std::move(sink);
}

void LocalTableWarning(const std::string& line) {
  // The sink is copied and then called outside the lock, so a sink that calls
  // SetLocalTableWarnings does not deadlock.
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(warningsLock);
    sink = warnings;
  }
  if (sink)
    sink(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

void LocalTableError(const std::string& file, const std::string& fault) {
  throw rtl::EDatabaseError(file + ": " + fault);
}

}  // namespace db
