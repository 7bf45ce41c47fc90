// The in-memory form of a local (Paradox or dBase) table: its layout, in the
// terms of the carried table layouts (physical type codes, units), and its
// rows. Tables are read and written whole; see ParadoxTable.h, DbaseTable.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace db {

// Physical field type codes.
enum TLocalFieldType : std::uint16_t {
  fldPdxAlpha = 257,
  fldPdxNumber = 258,
  fldPdxMoney = 259,
  fldPdxDate = 260,
  fldPdxShort = 261,
  fldPdxMemo = 262,
  fldPdxBinary = 263,
  fldPdxFmtMemo = 264,
  fldPdxOle = 265,
  fldPdxGraphic = 266,
  fldPdxLong = 267,
  fldPdxTime = 268,
  fldPdxTimestamp = 269,
  fldPdxLogical = 270,
  fldPdxAutoInc = 271,
  fldPdxBytes = 272,
  fldPdxBCD = 273,
  fldDbfChar = 513,
  fldDbfNumeric = 514,
  fldDbfLogical = 516,
  fldDbfDate = 517,
  fldDbfFloat = 518,
};

// Index flags of a layout.
enum TLocalIndexFlag : std::uint8_t {
  lixPrimary = 1,
  lixUnique = 2,
  lixDescending = 4,
  lixCaseInsensitive = 8,
  lixExpression = 16,
};

enum TLocalTableType : std::uint8_t { lttDefault = 0, lttParadox = 1, lttDBase = 2 };

struct TLocalField {
  std::string Name;
  std::uint16_t Type = 0;
  int Units1 = 0;  // size or precision
  int Units2 = 0;  // decimals
};

struct TLocalIndex {
  std::string Name;  // "" for the Paradox primary index; the tag name in dBase
  std::uint8_t Flags = 0;
  std::vector<std::uint16_t> KeyFields;  // field numbers from 1; {0} for an expression
  std::string Expression;
};

struct TLocalLayout {
  std::uint8_t TableType = lttDefault;
  int Level = 0;  // 0: not given
  int LanguageDriver = -1;  // dBase: the header's language driver byte; -1: not given
  std::vector<TLocalField> Fields;
  std::vector<TLocalIndex> Indexes;

  // Number of leading key fields of the primary index (0: not keyed).
  int KeyFieldCount() const;
  // The fields whose values the table gives itself on a write (Paradox
  // autoincrement), whatever a client sent: a comparison of a client's
  // record with the stored row leaves them out.
  std::vector<std::string> SelfAssignedFields() const;
  // Position of a field by name in any letter case, -1 when missing.
  int FieldIndex(const std::string& name) const;
};

// One value. How a type's value is held:
//   S: alpha, memo and blob types, bytes, BCD (as decimal text "-12.50";
//      I holds the 0x40 bit of its stored sign byte, 0 for a new value),
//      dBase character
//   D: number, money, timestamp (milliseconds from 1 January of year 1 at
//      day 1), dBase numeric and float
//   I: date (days, 1 January of year 1 being day 1), time (milliseconds of
//      the day), short, long, autoincrement, logical (0/1)
struct TLocalValue {
  bool Null = true;
  std::int64_t I = 0;
  double D = 0;
  std::string S;

  static TLocalValue Int(std::int64_t v) {
    TLocalValue x;
    x.Null = false;
    x.I = v;
    return x;
  }
  static TLocalValue Dbl(double v) {
    TLocalValue x;
    x.Null = false;
    x.D = v;
    return x;
  }
  static TLocalValue Str(std::string v) {
    TLocalValue x;
    x.Null = false;
    x.S = std::move(v);
    return x;
  }
  bool operator==(const TLocalValue&) const = default;
};

using TLocalRow = std::vector<TLocalValue>;

enum class TValueRepr : std::uint8_t { Int, Dbl, Str };
TValueRepr ReprOfLocalType(std::uint16_t type);

// Orders two values of a type: nulls first, texts by their bytes.
int CompareLocalValues(std::uint16_t type, const TLocalValue& a, const TLocalValue& b);

// dBase: the records of a table as read, so that a write keeps the bytes of
// every field whose value is still the one they read as (another writer's
// forms, characters a value converted back would not give).
struct TLocalRecords {
  std::vector<TLocalField> Fields;  // as read; the bytes serve a layout alike
  size_t Size = 0;  // bytes of a record after its deleted mark
  std::string Bytes;  // the records in row order
  std::string Descriptors;  // the header's field descriptors, 32 bytes each
  size_t Count() const { return Size ? Bytes.size() / Size : 0; }
};

struct TLocalTable {
  TLocalLayout Layout;
  std::vector<TLocalRow> Rows;
  // dBase: rows marked deleted (parallel to Rows; empty when none is).
  std::vector<bool> Deleted;
  // The last autoincrement value given out (Paradox).
  std::int64_t AutoIncrement = 0;
  // dBase: the records the rows were read from, row r from record r; rows
  // added since have none. Null for rows made in memory.
  std::shared_ptr<const TLocalRecords> Records;
  // dBase: the language driver of the table the rows' text was copied from,
  // -1 when it came from elsewhere (a client). See WriteDbaseTable.
  int TextDriver = -1;
};

// Receives the engine's warning lines (a character a table's code page
// lacks); standard error until a program installs its own, nullptr
// restores it. Safe from any thread.
void SetLocalTableWarnings(std::function<void(const std::string& line)> sink);
void LocalTableWarning(const std::string& line);

// Dates: the engine's day numbers against calendar dates.
std::int64_t LocalDayNumber(int year, int month, int day);
void LocalDecodeDay(std::int64_t dayNumber, int& year, int& month, int& day);

// Raises rtl::EDatabaseError "<file>: <fault>".
[[noreturn]] void LocalTableError(const std::string& file, const std::string& fault);

}  // namespace db
