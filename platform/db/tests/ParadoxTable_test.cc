#include "platform/db/ParadoxTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxCipher.h"
#include "platform/db/tests/LocalTableFixture.h"

namespace db {
namespace {

using testing::PxDump;
using testing::PxDumpCommand;
using testing::Quote;
using testing::RunCommand;
using testing::TempFolder;

TLocalValue I(std::int64_t v) { return TLocalValue::Int(v); }
TLocalValue D(double v) { return TLocalValue::Dbl(v); }
TLocalValue S(std::string v) { return TLocalValue::Str(std::move(v)); }
TLocalValue N() { return {}; }

TLocalLayout Keyed(std::vector<TLocalField> fields, int keys, int level = 0) {
  TLocalLayout l;
  l.TableType = lttParadox;
  l.Level = level;
  l.Fields = std::move(fields);
  if (keys > 0) {
    TLocalIndex ix;
    ix.Flags = lixPrimary | lixUnique;
    for (int k = 1; k <= keys; ++k) ix.KeyFields.push_back(static_cast<std::uint16_t>(k));
    l.Indexes.push_back(ix);
  }
  return l;
}

// Every Paradox field type once.
TLocalLayout AllTypes() {
  return Keyed({{"Code", fldPdxAlpha, 12, 0},
                {"Amount", fldPdxNumber, 1, 0},
                {"Money", fldPdxMoney, 1, 0},
                {"Day", fldPdxDate, 1, 0},
                {"Small", fldPdxShort, 1, 0},
                {"Notes", fldPdxMemo, 5, 0},
                {"Bin", fldPdxBinary, 0, 0},
                {"Fmt", fldPdxFmtMemo, 4, 0},
                {"Ole", fldPdxOle, 3, 0},
                {"Pic", fldPdxGraphic, 2, 0},
                {"Numero", fldPdxLong, 1, 0},
                {"At", fldPdxTime, 1, 0},
                {"Stamp", fldPdxTimestamp, 1, 0},
                {"Ok", fldPdxLogical, 1, 0},
                {"Id", fldPdxAutoInc, 1, 0},
                {"Raw", fldPdxBytes, 4, 0},
                {"Dec", fldPdxBCD, 32, 2}},
               1);
}

std::vector<TLocalRow> AllTypesRows() {
  std::string big(5000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string bin("\x00\x01\xFF\x7F", 4);
  return {
      {S("B-two"), D(-1.5), D(1234.25), I(LocalDayNumber(2024, 2, 29)), I(-32767), S("short"), S(bin), S("fm"),
       S("o"), S("g"), I(1), I(45296789), D(63845000000000.0), I(0), I(7), S(std::string("\x01\x02\x00\x04", 4)),
       S("-12.50")},
      {S("A-one"), D(0.0), D(-0.01), I(1), I(32767), S(big), S(big + "bin"), S(big + "fmt"), S(big + "ole"),
       S(big + "pic"), I(-2147483647), I(0), D(1.0), I(1), N(), S("\xFF\xFF\xFF\xFF"), S("123456.78")},
      {S("C-three \xE9"), N(), N(), N(), N(), N(), N(), N(), N(), N(), N(), N(), N(), N(), I(3), N(), N()},
  };
}

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

// The row as the test-only pxlib reader prints it.
std::string PxLine(const TLocalLayout& l, const TLocalRow& r) {
  std::string line = "R ";
  char buf[64];
  for (size_t i = 0; i < r.size(); ++i) {
    if (i) line += '|';
    const TLocalValue& v = r[i];
    if (v.Null) {
      // pxlib reads the blank 4-byte integer types as their lowest value
      std::uint16_t t = l.Fields[i].Type;
      bool blankInt = t == fldPdxDate || t == fldPdxLong || t == fldPdxTime || t == fldPdxAutoInc;
      line += blankInt ? "-2147483648" : t == fldPdxGraphic ? "*" : "NULL";
      continue;
    }
    switch (l.Fields[i].Type) {
      case fldPdxAlpha: line += v.S; break;
      case fldPdxNumber: case fldPdxMoney: case fldPdxTimestamp:
        std::snprintf(buf, sizeof buf, "%.17g", v.D);
        line += buf;
        break;
      case fldPdxBCD: line += v.S; break;
      case fldPdxLogical: line += v.I ? "1" : "0"; break;
      case fldPdxGraphic: line += "*"; break;
      case fldPdxMemo: case fldPdxBinary: case fldPdxFmtMemo: case fldPdxOle: case fldPdxBytes:
        line += Hex(v.S);
        break;
      default: line += std::to_string(v.I);
    }
  }
  return line;
}

// pxlib reads graphic blobs as though they carried an 8-byte prefix of its
// own; that field is left out of the comparison.
std::string MaskField(const std::string& line, size_t field) {
  size_t start = 2;
  for (size_t i = 0; i < field; ++i) start = line.find('|', start) + 1;
  size_t end = line.find('|', start);
  return line.substr(0, start) + "*" + (end == std::string::npos ? "" : line.substr(end));
}

std::vector<TLocalRow> SortedByFirst(std::vector<TLocalRow> rows) {
  std::sort(rows.begin(), rows.end(), [](const TLocalRow& a, const TLocalRow& b) { return a[0].S < b[0].S; });
  return rows;
}

TEST(ParadoxTable, EveryFieldTypeRoundTripsInKeyOrder) {
  TempFolder dir;
  TLocalTable t;
  t.Layout = AllTypes();
  t.Rows = AllTypesRows();
  const std::string db = dir.File("Every.DB");
  WriteParadoxTable(db, t);
  TLocalTable back = ReadParadoxTable(db);
  std::vector<TLocalRow> expected = SortedByFirst(t.Rows);
  expected[0][14] = I(8);  // the null autoincrement value follows the highest one
  ASSERT_EQ(back.Rows.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r)
    for (size_t f = 0; f < expected[r].size(); ++f)
      EXPECT_EQ(back.Rows[r][f], expected[r][f]) << "row " << r << " field " << t.Layout.Fields[f].Name;
  EXPECT_EQ(back.Layout.Level, 5);  // level 0 is written at 4, raised to 5 for the long integer and others
  EXPECT_EQ(back.Layout.KeyFieldCount(), 1);
  for (size_t f = 0; f < t.Layout.Fields.size(); ++f) {
    EXPECT_EQ(back.Layout.Fields[f].Name, t.Layout.Fields[f].Name);
    EXPECT_EQ(back.Layout.Fields[f].Type, t.Layout.Fields[f].Type);
    EXPECT_EQ(back.Layout.Fields[f].Units1, t.Layout.Fields[f].Units1) << t.Layout.Fields[f].Name;
    EXPECT_EQ(back.Layout.Fields[f].Units2, t.Layout.Fields[f].Units2) << t.Layout.Fields[f].Name;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.File("Every.MB")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Every.PX")));
}

// The fields a table numbers itself, as its file gives them: what a
// comparison of a client's record with the stored row leaves out.
TEST(ParadoxTable, TheFieldsATableNumbersItselfAreNamed) {
  struct Case {
    std::vector<TLocalField> fields;
    std::vector<std::string> assigned;
  };
  const Case cases[] = {
      {{{"Codigo", fldPdxAutoInc, 0, 0}, {"Nombre", fldPdxAlpha, 20, 0}}, {"Codigo"}},
      {{{"Nombre", fldPdxAlpha, 20, 0}, {"Numero", fldPdxLong, 0, 0}}, {}},
      {{{"Nombre", fldPdxAlpha, 20, 0}, {"Orden", fldPdxAutoInc, 0, 0}, {"Hora", fldPdxTime, 0, 0}}, {"Orden"}},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TLocalTable t;
    t.Layout.TableType = lttParadox;
    t.Layout.Fields = c.fields;
    WriteParadoxTable(dir.File("Agentes.DB"), t);
    EXPECT_EQ(ReadParadoxLayout(dir.File("Agentes.DB")).SelfAssignedFields(), c.assigned) << c.fields[0].Name;
  }
}

TEST(ParadoxTable, PxlibSeesTheSameRows) {
  TempFolder dir;
  TLocalTable t;
  t.Layout = AllTypes();
  t.Rows = AllTypesRows();
  const std::string db = dir.File("Every.DB");
  WriteParadoxTable(db, t);
  TLocalTable back = ReadParadoxTable(db);
  std::vector<std::string> lines = PxDump(db, dir.File("Every.MB"));
  ASSERT_EQ(lines.size(), back.Rows.size());
  for (size_t r = 0; r < lines.size(); ++r) EXPECT_EQ(MaskField(lines[r], 9), PxLine(t.Layout, back.Rows[r])) << r;
}

TEST(ParadoxTable, TablesThatPxlibWritesReadTheSame) {
  TempFolder dir;
  const std::string db = dir.File("made.DB");
  int status = -1;
  RunCommand(PxDumpCommand() + " make " + Quote(db) + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  TLocalTable t = ReadParadoxTable(db);
  ASSERT_EQ(t.Rows.size(), 3u);
  // pxdump's fixed table: Code A8, Qty S, Total I, Price N, Paid $, Day D, Ok L, At T, Stamp @.
  std::vector<TLocalRow> expected = {
      {S("A1"), I(-5), I(100000), D(1.5), D(-2.25), I(730000), I(0), I(3600000), D(63000000000000.0)},
      {S("B22"), I(5), I(200000), D(3.0), D(-4.5), I(730001), I(1), I(7200000), D(63000000001000.0)},
      {S("C333"), I(15), I(300000), D(4.5), D(-6.75), I(730002), I(0), I(10800000), N()},
  };
  EXPECT_EQ(t.Rows, expected);
  const std::vector<std::uint16_t> types = {fldPdxAlpha,    fldPdxShort,   fldPdxLong, fldPdxNumber,   fldPdxMoney,
                                            fldPdxDate,     fldPdxLogical, fldPdxTime, fldPdxTimestamp};
  ASSERT_EQ(t.Layout.Fields.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(t.Layout.Fields[i].Type, types[i]);
  EXPECT_EQ(t.Layout.Fields[0].Name, "Code");
  EXPECT_EQ(t.Layout.Level, 7);
}

// Rows of a table large enough for many blocks and a two-level index.
TLocalTable WideTable(int rows) {
  TLocalTable t;
  t.Layout = Keyed({{"Key", fldPdxLong, 1, 0}, {"Pad", fldPdxAlpha, 250, 0}}, 1);
  for (int i = 0; i < rows; ++i) t.Rows.push_back({I((i * 7919) % rows), S("row " + std::to_string(i))});
  return t;
}

struct PxEntry {
  long key, block, count;
};

std::vector<PxEntry> PxEntries(const std::string& px) {
  std::vector<PxEntry> out;
  for (const std::string& l : PxDump(px)) {
    PxEntry e{};
    if (std::sscanf(l.c_str(), "R %ld|%ld|%ld|", &e.key, &e.block, &e.count) == 3) out.push_back(e);
  }
  return out;
}

// The 17 stored bytes of the BCD value (the last field) of the record whose
// first 14 bytes (Id, Name) are `prefix`; "" when no record starts so.
std::string BcdOfRecord(const std::string& file, const std::string& prefix) {
  const std::string bytes = ReadLocalFile(file);
  const size_t at = bytes.find(prefix);
  return at == std::string::npos ? "" : bytes.substr(at + 14 + 8, 17);
}

// pxlib sets 0x40 in a BCD value's sign byte: a write that leaves the value
// as it was keeps that byte, and pxlib reads the same values afterwards; a
// value the engine makes has its sign byte without it.
TEST(ParadoxTable, UntouchedBcdValuesKeepTheBytesTheyWereStoredWith) {
  TempFolder dir;
  const std::string db = dir.File("money.DB");
  int status = -1;
  RunCommand(PxDumpCommand() + " makemoney " + Quote(db) + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  const std::vector<std::string> pxBefore = PxDump(db);
  // Id 1..4 (big-endian, top bit inverted), Name "a".."d" padded with zeros
  std::vector<std::string> prefixes;
  for (char r = 1; r <= 4; ++r)
    prefixes.push_back(std::string("\x80\0\0", 3) + r + std::string(1, static_cast<char>('a' + r - 1)) +
                       std::string(9, '\0'));
  std::vector<std::string> stored;
  for (const std::string& p : prefixes) stored.push_back(BcdOfRecord(db, p));
  // 6 decimals; positive 0xC0 | 6, negative 0x40 | 6
  const std::string signs[] = {"\xC6", "\x46", "\xC6", "\xC6"};
  for (size_t r = 0; r < 4; ++r) {
    ASSERT_EQ(stored[r].size(), 17u) << r;
    EXPECT_EQ(stored[r].substr(0, 1), signs[r]) << r;
  }
  TLocalTable t = ReadParadoxTable(db);
  ASSERT_EQ(t.Rows.size(), 4u);
  t.Rows[0][1] = S("changed");
  t.Rows[3][3] = S("1234.5");  // the same value given anew
  WriteParadoxTable(db, t);
  EXPECT_EQ(BcdOfRecord(db, prefixes[1]), stored[1]);
  EXPECT_EQ(BcdOfRecord(db, prefixes[2]), stored[2]);
  std::string changedName = prefixes[0];
  changedName.replace(4, 7, "changed");
  EXPECT_EQ(BcdOfRecord(db, changedName), stored[0]);
  const std::string anew = BcdOfRecord(db, prefixes[3]);
  ASSERT_EQ(anew.size(), 17u);
  EXPECT_EQ(anew.substr(0, 1), "\x86");
  EXPECT_EQ(anew.substr(1), stored[3].substr(1));
  const std::vector<std::string> pxAfter = PxDump(db);
  ASSERT_EQ(pxAfter.size(), 4u);
  for (size_t r : {1u, 2u, 3u}) EXPECT_EQ(pxAfter[r], pxBefore[r]) << r;
}

TEST(ParadoxTable, KeyOrderAndIndexHoldAfterInsertsAndDeletes) {
  TempFolder dir;
  const std::string db = dir.File("Wide.DB");
  TLocalTable t = WideTable(100);
  WriteParadoxTable(db, t);
  TLocalTable back = ReadParadoxTable(db);
  // insert three rows, delete the keys 10..19, write again
  back.Rows.push_back({I(1000), S("new a")});
  back.Rows.push_back({I(-4), S("new b")});
  back.Rows.insert(back.Rows.begin() + 50, TLocalRow{I(500), S("new c")});
  back.Rows.erase(std::remove_if(back.Rows.begin(), back.Rows.end(),
                                 [](const TLocalRow& r) { return r[0].I >= 10 && r[0].I < 20; }),
                  back.Rows.end());
  WriteParadoxTable(db, back);
  TLocalTable again = ReadParadoxTable(db);
  ASSERT_EQ(again.Rows.size(), 93u);
  for (size_t i = 1; i < again.Rows.size(); ++i) EXPECT_LT(again.Rows[i - 1][0].I, again.Rows[i][0].I);
  EXPECT_EQ(again.Rows.front()[0].I, -4);
  EXPECT_EQ(again.Rows.back()[0].I, 1000);
  // 254-byte records: 16 to a 4 KiB block; the index names each block's first key.
  std::vector<PxEntry> px = PxEntries(dir.File("Wide.PX"));
  ASSERT_EQ(px.size(), 6u);
  long total = 0;
  for (size_t b = 0; b < px.size(); ++b) {
    EXPECT_EQ(px[b].block, static_cast<long>(b + 1));
    EXPECT_EQ(px[b].key, again.Rows[b * 16][0].I);
    total += px[b].count;
  }
  EXPECT_EQ(total, 93);
  EXPECT_EQ(PxDump(db).size(), 93u);
}

TEST(ParadoxTable, LargeTableGetsATwoLevelIndex) {
  TempFolder dir;
  const std::string db = dir.File("Large.DB");
  TLocalTable t = WideTable(7000);  // 438 data blocks: more than one index block holds (409 entries)
  WriteParadoxTable(db, t);
  TLocalTable back = ReadParadoxTable(db);
  ASSERT_EQ(back.Rows.size(), 7000u);
  for (size_t i = 0; i < back.Rows.size(); ++i) ASSERT_EQ(back.Rows[i][0].I, static_cast<long>(i));
  // The root (block 1, first in the chain) holds 2 entries, naming the leaf
  // blocks 2 and 3, which hold the 438 entries of the data blocks.
  std::vector<PxEntry> px = PxEntries(dir.File("Large.PX"));
  ASSERT_EQ(px.size(), 2u + 438u);
  EXPECT_EQ(px[0].key, 0);
  EXPECT_EQ(px[0].block, 2);
  EXPECT_EQ(px[0].count, 409 * 16);
  EXPECT_EQ(px[1].key, 409 * 16);
  EXPECT_EQ(px[1].block, 3);
  EXPECT_EQ(px[1].count, 7000 - 409 * 16);
  EXPECT_EQ(px[2].block, 1);
  EXPECT_EQ(px[2 + 437].key, 437 * 16);
  EXPECT_EQ(px[2 + 437].block, 438);
}

TEST(ParadoxTable, DuplicateKeysAreRefusedAndTheOldTableKept) {
  TempFolder dir;
  const std::string db = dir.File("Dup.DB");
  TLocalTable t = WideTable(5);
  WriteParadoxTable(db, t);
  t.Rows.push_back({I(3), S("again")});
  try {
    WriteParadoxTable(db, t);
    FAIL() << "no error";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Key violation"), std::string::npos);
  }
  EXPECT_EQ(ReadParadoxTable(db).Rows.size(), 5u);
}

TEST(ParadoxTable, SecondaryIndexFilesRefuseTheWriteWithTheIndexNamed) {
  TempFolder dir;
  const std::string db = dir.File("Sec.DB");
  TLocalTable t = WideTable(5);
  WriteParadoxTable(db, t);
  std::ofstream(dir.File("Sec.X02")) << "x";
  std::ofstream(dir.File("sec.y02")) << "y";
  t.Rows.pop_back();
  try {
    WriteParadoxTable(db, t);
    FAIL() << "no error";
  } catch (const rtl::EDatabaseError& e) {
    std::string m = e.what();
    EXPECT_TRUE(m.find("Sec.X02") != std::string::npos || m.find("sec.y02") != std::string::npos) << m;
  }
  EXPECT_EQ(ReadParadoxTable(db).Rows.size(), 5u);
}

// pxdump's indexed table: Id I (key), Name A10, Notes M5, rows Id 10 * r,
// Name "n" + (7 * r) % 10, Notes r + 1 times "m" (row 9: 5000), with .PX,
// .MB (its last block short), .X02 (Name, Id, Hint) and .Y02.
std::string MakeIndexed(const TempFolder& dir, const std::string& name) {
  const std::string db = dir.File(name + ".DB");
  int status = -1;
  RunCommand(PxDumpCommand() + " makeindexed " + Quote(db) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  return db;
}

TEST(ParadoxTable, KeyedTableThatPxlibWritesWithItsIndexesAndBlobsReads) {
  TempFolder dir;
  const std::string db = MakeIndexed(dir, "idx");
  ASSERT_EQ(std::filesystem::file_size(dir.File("idx.MB")) % 4096, 9 + 5000 - 4096u);
  TLocalTable t = ReadParadoxTable(db);
  ASSERT_EQ(t.Rows.size(), 10u);
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(t.Rows[r][0], I(10 * r));
    EXPECT_EQ(t.Rows[r][1], S("n" + std::to_string((7 * r) % 10)));
    EXPECT_EQ(t.Rows[r][2], S(std::string(r == 9 ? 5000 : r + 1, 'm')));
  }
  EXPECT_EQ(t.Layout.KeyFieldCount(), 1);
  TLocalTable x = ReadParadoxSecondaryIndex(dir.File("idx.X02"));
  ASSERT_EQ(x.Rows.size(), 10u);
  EXPECT_EQ(x.Rows[3], (TLocalRow{S("n3"), I(90), I(1)}));
  EXPECT_EQ(x.Layout.KeyFieldCount(), 2);
}

TEST(ParadoxTable, PxlibTakesTheEnginesPrimaryIndex) {
  for (int rows : {100, 7000}) {  // one level; two levels
    TempFolder dir;
    const std::string db = dir.File("Wide.DB");
    WriteParadoxTable(db, WideTable(rows));
    int status = -1;
    std::string out =
        RunCommand(PxDumpCommand() + " index " + Quote(db) + " " + Quote(dir.File("Wide.PX")) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << rows << ": " << out;
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
  }
}

TEST(ParadoxTable, PrimaryIndexListingItsThreeShortIntegersAsFieldsStillReads) {
  TempFolder dir;
  const std::string db = dir.File("Wide.DB");
  WriteParadoxTable(db, WideTable(100));
  const std::string px = dir.File("Wide.PX");
  std::string bytes = ReadLocalFile(px);
  ASSERT_EQ(bytes[0x21], 1);  // the key field only
  bytes[0x21] = 4;            // the key field and the three short integers
  bytes.replace(0x58 + 2, 6, std::string("\x03\x02\x03\x02\x03\x02", 6));
  std::ofstream(px, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(ReadParadoxTable(db).Rows.size(), 100u);
  bytes[0x21] = 3;  // neither form
  std::ofstream(px, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_THROW(ReadParadoxTable(db), rtl::EDatabaseError);
}

TEST(ParadoxTable, BlobFileWithAShortLastBlockReadsButNotPastItsEnd) {
  TempFolder dir;
  TLocalTable t;
  t.Layout = Keyed({{"Id", fldPdxLong, 1, 0}, {"Notes", fldPdxMemo, 1, 0}}, 1);
  t.Rows = {{I(1), S(std::string(3000, 'a'))}, {I(2), S(std::string(100, 'b'))}};
  const std::string db = dir.File("Short.DB");
  WriteParadoxTable(db, t);
  const std::string mb = dir.File("Short.MB");
  std::string bytes = ReadLocalFile(mb);
  ASSERT_EQ(bytes.size(), 3 * 4096u);  // header block, then one block per blob, padded
  // the last blob's block cut where its data ends: 9 header bytes, 100 bytes
  std::ofstream(mb, std::ios::binary | std::ios::trunc) << bytes.substr(0, 2 * 4096 + 9 + 100);
  EXPECT_EQ(ReadParadoxTable(db).Rows, t.Rows);
  std::ofstream(mb, std::ios::binary | std::ios::trunc) << bytes.substr(0, 2 * 4096 + 9 + 99);
  try {
    ReadParadoxTable(db);
    FAIL() << "read a blob past the end of its file";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Short.MB: damaged blob"), std::string::npos) << e.what();
  }
}

TEST(ParadoxTable, SecondaryIndexIsRebuiltWithEveryWrite) {
  TempFolder dir;
  const std::string db = MakeIndexed(dir, "idx");
  TLocalTable t = ReadParadoxTable(db);
  t.Rows[0][1] = S("zz");                  // Id 0: n0 -> zz
  t.Rows.erase(t.Rows.begin() + 3);        // Id 30 (n1) goes
  t.Rows.push_back({I(5), S("n35"), N()});  // a new row
  WriteParadoxTable(db, t);
  // by Name, then Id; one data block, so every hint is 1
  const std::vector<std::string> expected = {"R n2|60|1", "R n3|90|1", "R n35|5|1", "R n4|20|1", "R n5|50|1",
                                             "R n6|80|1", "R n7|10|1", "R n8|40|1", "R n9|70|1", "R zz|0|1"};
  EXPECT_EQ(PxDump(dir.File("idx.X02")), expected);
  EXPECT_EQ(PxDump(dir.File("idx.Y02")), std::vector<std::string>{"R n2|60|1|10|0"});
  TLocalTable x = ReadParadoxSecondaryIndex(dir.File("idx.X02"));
  ASSERT_EQ(x.Rows.size(), 10u);
  EXPECT_EQ(x.Rows[2], (TLocalRow{S("n35"), I(5), I(1)}));
  EXPECT_EQ(x.Rows[9], (TLocalRow{S("zz"), I(0), I(1)}));
  // pxlib still takes the table with its .PX
  int status = -1;
  RunCommand(PxDumpCommand() + " index " + Quote(db) + " " + Quote(dir.File("idx.PX")) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
}

TEST(ParadoxTable, SecondaryIndexOfManyBlocksGetsTwoLevelsAndBlockHints) {
  TempFolder dir;
  MakeIndexed(dir, "idx");
  // pxlib's index files (2 KiB blocks) beside an engine table of the same fields
  std::filesystem::copy_file(dir.File("idx.X02"), dir.File("Big.X02"));
  std::filesystem::copy_file(dir.File("idx.Y02"), dir.File("Big.Y02"));
  TLocalTable t;
  t.Layout = Keyed({{"Id", fldPdxLong, 1, 0}, {"Name", fldPdxAlpha, 10, 0}, {"Notes", fldPdxMemo, 5, 0}}, 1);
  const int n = 20000;
  for (int i = 0; i < n; ++i) t.Rows.push_back({I(i), S("k" + std::to_string((i * 7919) % n)), N()});
  const std::string db = dir.File("Big.DB");
  WriteParadoxTable(db, t);
  TLocalTable x = ReadParadoxSecondaryIndex(dir.File("Big.X02"));  // checks the .Y02 against it
  ASSERT_EQ(x.Rows.size(), static_cast<size_t>(n));
  // 29-byte records: 141 to a 4 KiB data block; the hint names the row's block
  for (size_t r = 1; r < x.Rows.size(); ++r) ASSERT_LT(x.Rows[r - 1][0].S, x.Rows[r][0].S);
  for (const TLocalRow& r : x.Rows) ASSERT_EQ(r[2].I, r[1].I / 141 + 1) << r[1].I;
  // 16-byte index records: 127 to a 2 KiB block, 158 blocks; 20-byte .Y02
  // records: 102 to a block, so two leaf blocks under a root of two entries
  std::vector<std::string> y = PxDump(dir.File("Big.Y02"));
  ASSERT_EQ(y.size(), 2u + 158u);
  EXPECT_EQ(y[0].substr(y[0].find('|', y[0].find('|') + 1)), "|2|12954|0");  // root first: 102 blocks of 127
  EXPECT_EQ(y[1].substr(y[1].find('|', y[1].find('|') + 1)), "|3|7046|0");
  EXPECT_EQ(PxDump(dir.File("Big.X02")).size(), static_cast<size_t>(n));
}

TEST(ParadoxTable, SecondaryIndexesTheEngineCannotRebuildRefuseTheWrite) {
  struct Case {
    const char* name;
    const char* removed;  // file taken away first ("" none)
    bool renameField;     // the table's Name field renamed
    const char* named;    // the index the error names
  };
  const Case cases[] = {
      {"field not in the table", "", true, "idx.X02"},
      {".Y02 without its .X02", "idx.X02", false, "idx.Y02"},
  };
  {  // files of other names are no indexes of the table
    TempFolder dir;
    const std::string db = MakeIndexed(dir, "idx");
    std::ofstream(dir.File("idx.XLS")) << "a spreadsheet";
    std::ofstream(dir.File("idx.YGZ")) << "something else";
    TLocalTable t = ReadParadoxTable(db);
    t.Rows.pop_back();
    WriteParadoxTable(db, t);
    EXPECT_EQ(ReadParadoxSecondaryIndex(dir.File("idx.X02")).Rows.size(), 9u);
  }
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string db = MakeIndexed(dir, "idx");
    if (*c.removed) std::filesystem::remove(dir.File(c.removed));
    TLocalTable t = ReadParadoxTable(db);
    if (c.renameField) t.Layout.Fields[1].Name = "Nombre";
    t.Rows.pop_back();
    const std::string before = ReadLocalFile(db);
    try {
      WriteParadoxTable(db, t);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("secondary index ") + c.named), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_EQ(ReadLocalFile(db), before) << c.name;
  }
}

TEST(ParadoxTable, NumeradLayoutReadsBackWithTheCarriedUnits) {
  TempFolder dir;
  TLocalTable t;
  t.Layout = Keyed({{"Nombre", fldPdxAlpha, 10, 0}, {"Numero", fldPdxLong, 1, 0}}, 1);
  t.Rows = {{S("Ordenes"), I(41)}};
  WriteParadoxTable(dir.File("Numerad.DB"), t);
  TLocalLayout l = ReadParadoxLayout(FindFileNoCase(dir.Path().string(), "NUMERAD.db"));
  ASSERT_EQ(l.Fields.size(), 2u);
  EXPECT_EQ(l.Fields[1].Type, fldPdxLong);
  EXPECT_EQ(l.Fields[1].Units1, 1);
  EXPECT_EQ(l.Fields[1].Units2, 0);
  ASSERT_EQ(l.Indexes.size(), 1u);
  EXPECT_EQ(l.Indexes[0].Flags, 3);
  EXPECT_EQ(l.Indexes[0].KeyFields, std::vector<std::uint16_t>{1});
}

TEST(ParadoxTable, TextsAreConvertedFromTheHeadersCodePage) {
  TempFolder dir;
  TLocalTable t;
  t.Layout = Keyed({{"Nombre", fldPdxAlpha, 10, 0}}, 0, 4);
  t.Rows = {{S("Espa\xA4" "a")}};  // the bytes as a code page 850 table holds them
  const std::string db = dir.File("Cp.DB");
  WriteParadoxTable(db, t);
  std::string bytes = ReadLocalFile(db);
  bytes[0x6A] = static_cast<char>(850 & 0xFF);
  bytes[0x6B] = static_cast<char>(850 >> 8);
  std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(ReadParadoxTable(db).Rows[0][0], S("Espa\xF1" "a"));  // n with tilde in Windows-1252
}

TEST(ParadoxTable, ProtectedTableReadsWithItsPasswordOnly) {
  TempFolder dir;
  TLocalTable t;
  t.Layout = AllTypes();
  t.Rows = AllTypesRows();
  const std::string db = dir.File("Secret.DB");
  WriteParadoxTable(db, t, "secret");
  EXPECT_EQ(ParadoxTableKey(db), 0x6E25449Au);
  TLocalTable back = ReadParadoxTable(db, {"other", "secret"});
  ASSERT_EQ(back.Rows.size(), 3u);
  EXPECT_EQ(back.Rows[0][5].S.size(), 5000u);  // the memo came through the enciphered .MB
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{}, std::vector<std::string>{"SECRET"}}) {
    try {
      ReadParadoxTable(db, wrong);
      FAIL() << "opened without its password";
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("Secret.DB"), std::string::npos) << e.what();
    }
  }
  // The independent reader deciphers it with the key the header carries.
  std::vector<std::string> lines = PxDump(db, dir.File("Secret.MB"));
  ASSERT_EQ(lines.size(), 3u);
  for (size_t r = 0; r < lines.size(); ++r) EXPECT_EQ(MaskField(lines[r], 9), PxLine(t.Layout, back.Rows[r])) << r;
}

TEST(ParadoxTable, ProtectedTableThatPxlibWritesReadsWithThePassword) {
  TempFolder dir;
  const std::string db = dir.File("made.DB");
  int status = -1;
  RunCommand(PxDumpCommand() + " make " + Quote(db) + " secret 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  EXPECT_THROW(ReadParadoxTable(db), rtl::EDatabaseError);
  TLocalTable t = ReadParadoxTable(db, {"secret"});
  ASSERT_EQ(t.Rows.size(), 3u);
  EXPECT_EQ(t.Rows[2][0], S("C333"));
  EXPECT_EQ(t.Rows[1][2], I(200000));
}

// Damaged bytes: each case changes a written table and expects the fault named.
TEST(ParadoxTable, DamagedFilesGiveClearErrors) {
  struct Case {
    const char* name;
    const char* file;  // extension of the file changed
    size_t offset;     // from the start (or, past the header, of block 1)
    std::string bytes;
    bool inBlock;
    const char* fault;
  };
  const Case cases[] = {
      {"block size", ".DB", 0x05, std::string("\x07", 1), false, "block size"},
      {"record size", ".DB", 0x00, std::string("\x01\x00", 2), false, "record size"},
      {"field type", ".DB", 0x78, std::string("\x33", 1), false, "field type"},
      {"header size", ".DB", 0x02, std::string("\xFF\x7F", 2), false, "header size"},
      {"version", ".DB", 0x39, std::string("\x20", 1), false, "version"},
      {"next block", ".DB", 0x00, std::string("\x09\x00", 2), true, "block chain"},
      {"block record count", ".DB", 0x04, std::string("\x01\x00", 2), true, "record count"},
      {"record count", ".DB", 0x06, std::string("\x09\x00\x00\x00", 4), false, "records"},
      {"index block", ".PX", 0x0C, std::string("\x00\x00", 2), false, "index"},
      {"blob block type", ".MB", 4096, std::string("\x05", 1), false, "blob"},
      {"blob length", ".MB", 4096 + 3, std::string("\x01\x00\x00\x00", 4), false, "blob"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TLocalTable t;
    t.Layout = AllTypes();
    t.Rows = AllTypesRows();
    const std::string db = dir.File("Dmg.DB");
    WriteParadoxTable(db, t);
    std::string path = dir.File(std::string("Dmg") + c.file);
    std::string bytes = ReadLocalFile(path);
    size_t at = c.offset + (c.inBlock ? (static_cast<unsigned char>(bytes[2]) | (static_cast<unsigned char>(bytes[3]) << 8)) : 0);
    ASSERT_LE(at + c.bytes.size(), bytes.size()) << c.name;
    bytes.replace(at, c.bytes.size(), c.bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    try {
      ReadParadoxTable(db);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const rtl::EDatabaseError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(c.fault), std::string::npos) << c.name << ": " << m;
      EXPECT_NE(m.find(std::string("Dmg") + c.file), std::string::npos) << c.name << ": " << m;
    }
  }
}

TEST(ParadoxTable, LayoutsTheFormatCannotHoldAreRefused) {
  struct Case {
    const char* name;
    TLocalLayout layout;
    const char* error;  // the end of the message
  };
  const Case cases[] = {
      {"alpha size 0", Keyed({{"A", fldPdxAlpha, 0, 0}}, 0), "Bad.DB: field A: size must be 1 to 255"},
      {"alpha size 256", Keyed({{"A", fldPdxAlpha, 256, 0}}, 0), "Bad.DB: field A: size must be 1 to 255"},
      {"dBase type", Keyed({{"A", fldDbfChar, 10, 0}}, 0), "Bad.DB: field A: type 513 is not a Paradox type"},
      {"same name twice", Keyed({{"A", fldPdxLong, 1, 0}, {"a", fldPdxLong, 1, 0}}, 0),
       "Bad.DB: field a appears twice"},
      {"memo key", Keyed({{"M", fldPdxMemo, 10, 0}}, 1), "Bad.DB: field M cannot be a key field"},
      {"level 6", Keyed({{"A", fldPdxLong, 1, 0}}, 0, 6), "Bad.DB: table level 6 is not supported"},
      {"BCD 33 decimals", Keyed({{"B", fldPdxBCD, 32, 33}}, 0), "Bad.DB: field B: decimals must be 0 to 32"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TLocalTable t;
    t.Layout = c.layout;
    EXPECT_THAT([&] { WriteParadoxTable(dir.File("Bad.DB"), t); },
                ::testing::ThrowsMessage<rtl::EDatabaseError>(::testing::EndsWith(c.error)))
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.File("Bad.DB"))) << c.name;
  }
}

}  // namespace
}  // namespace db
