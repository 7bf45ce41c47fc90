#include "platform/db/DbaseTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/db/LocalFiles.h"
#include "platform/db/tests/LocalTableFixture.h"

namespace db {
namespace {

using testing::Quote;
using testing::RunCommand;
using testing::TempFolder;

TLocalValue I(std::int64_t v) { return TLocalValue::Int(v); }
TLocalValue D(double v) { return TLocalValue::Dbl(v); }
TLocalValue S(std::string v) { return TLocalValue::Str(std::move(v)); }

// `f` raises rtl::EDatabaseError whose text holds every one of `parts`.
void ExpectFault(const std::function<void()>& f, const std::string& name, std::initializer_list<std::string> parts) {
  try {
    f();
    ADD_FAILURE() << name << ": no error";
  } catch (const rtl::EDatabaseError& e) {
    std::string m = e.what();
    for (const std::string& part : parts) EXPECT_NE(m.find(part), std::string::npos) << name << ": " << m;
  }
}

// The OPGARVIN.DBF layout.
TLocalTable Opgarvin() {
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Level = 4;
  t.Layout.Fields = {{"SECOP", fldDbfChar, 17, 0},
                     {"TITULO", fldDbfChar, 20, 0},
                     {"TIPOGTIA", fldDbfChar, 1, 0},
                     {"CANTIDAD", fldDbfNumeric, 19, 4},
                     {"FECHA", fldDbfDate, 8, 0}};
  t.Rows = {{S("0001"), S("AL30"), S("A"), D(1500.25), I(LocalDayNumber(2024, 3, 15))},
            {S("0002"), S("GD30 \xD1"), S("B"), D(-0.5), {}},
            {S("0003"), {}, {}, {}, I(LocalDayNumber(1999, 12, 31))}};
  return t;
}

TEST(DbaseTable, RoundTripKeepsTheNameCapitalsAndValues) {
  TempFolder dir;
  TLocalTable t = Opgarvin();
  WriteDbaseTable(dir.File("OPGARVIN.DBF"), t);
  EXPECT_TRUE(std::filesystem::exists(dir.File("OPGARVIN.DBF")));
  // Written again under another letter case: the existing name stays.
  WriteDbaseTable(dir.File("opgarvin.dbf"), t);
  EXPECT_FALSE(std::filesystem::exists(dir.File("opgarvin.dbf")));
  TLocalTable back = ReadDbaseTable(FindFileNoCase(dir.Path().string(), "opgarvin.dbf"));
  EXPECT_EQ(back.Rows, t.Rows);
  EXPECT_TRUE(back.Deleted.empty());
  ASSERT_EQ(back.Layout.Fields.size(), 5u);
  EXPECT_EQ(back.Layout.Fields[3].Units1, 19);
  EXPECT_EQ(back.Layout.Fields[3].Units2, 4);
  EXPECT_EQ(back.Layout.Fields[4].Type, fldDbfDate);
  EXPECT_EQ(back.Layout.Level, 4);
  t.Layout.Level = 3;
  WriteDbaseTable(dir.File("OPGARVIN.DBF"), t);
  EXPECT_EQ(ReadDbaseTable(dir.File("OPGARVIN.DBF")).Layout.Level, 3);
}

TEST(DbaseTable, DbfreadSeesTheSameRows) {
  TempFolder dir;
  TLocalTable t = Opgarvin();
  t.Deleted = {false, true, false};
  WriteDbaseTable(dir.File("OPGARVIN.DBF"), t);
  const std::string script =
      "import sys\n"
      "from dbfread import DBF\n"
      "t = DBF(sys.argv[1], encoding='cp1252', load=True)\n"
      "print('|'.join(t.field_names))\n"
      "for r in t.records: print('R ' + '|'.join(repr(v) for v in r.values()))\n"
      "for r in t.deleted: print('D ' + '|'.join(repr(v) for v in r.values()))\n";
  std::ofstream(dir.File("read.py")) << script;
  int status = -1;
  std::string out =
      RunCommand("/usr/bin/python3 " + Quote(dir.File("read.py")) + " " + Quote(dir.File("OPGARVIN.DBF")), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "SECOP|TITULO|TIPOGTIA|CANTIDAD|FECHA\n"
            "R '0001'|'AL30'|'A'|1500.25|datetime.date(2024, 3, 15)\n"
            "R '0003'|''|''|None|datetime.date(1999, 12, 31)\n"
            "D '0002'|'GD30 \xC3\x91'|'B'|-0.5|None\n");
}

TEST(DbaseTable, PackRemovesTheDeletedRows) {
  TempFolder dir;
  TLocalTable t = Opgarvin();
  t.Deleted = {true, false, true};
  const std::string f = dir.File("OPGARVIN.DBF");
  WriteDbaseTable(f, t);
  TLocalTable marked = ReadDbaseTable(f);
  EXPECT_EQ(marked.Deleted, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(PackDbaseTable(f), 2u);
  TLocalTable packed = ReadDbaseTable(f);
  ASSERT_EQ(packed.Rows.size(), 1u);
  EXPECT_EQ(packed.Rows[0][0], S("0002"));
  EXPECT_EQ(PackDbaseTable(f), 0u);
}

TEST(DbaseTable, ValuesThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    int field;
    TLocalValue value;
    const char* error;  // the end of the message
  };
  const Case cases[] = {
      {"text too long", 2, S("AB"), "OPGARVIN.DBF: field TIPOGTIA: text longer than 1"},
      {"number too wide", 3, D(1e20), "OPGARVIN.DBF: field CANTIDAD: number does not fit 19.4"},
      {"date before year 1", 4, I(0), "OPGARVIN.DBF: field FECHA: date out of range"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TLocalTable t = Opgarvin();
    t.Rows[0][static_cast<size_t>(c.field)] = c.value;
    EXPECT_THAT([&] { WriteDbaseTable(dir.File("OPGARVIN.DBF"), t); },
                ::testing::ThrowsMessage<rtl::EDatabaseError>(::testing::EndsWith(c.error)))
        << c.name;
  }
}

// Bytes put over a written file at an offset, and the fault they cause.
struct DamageCase {
  const char* name;
  size_t offset;
  std::string bytes;
  const char* fault;
};

// Texts of a numeric field with more decimals than it declares (other
// programs write them): each reads as the field holds it, so that the table
// written again reads back the same.
TEST(DbaseTable, NumbersWithMoreDecimalsThanTheirFieldReadAsItHoldsThem) {
  TempFolder dir;
  const std::string dbf = dir.File("DEC.DBF");
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Fields = {{"N", fldDbfNumeric, 8, 0}, {"M", fldDbfNumeric, 8, 2}};
  t.Rows = {{D(0), D(0)}};
  WriteDbaseTable(dbf, t);
  const std::string original = ReadLocalFile(dbf);
  const size_t record = original.size() - 1 - 17;  // the one record: its mark, then 8 + 8 bytes
  struct Case {
    std::string n, m;
    double nValue, mValue;
  } cases[] = {{"    1.50", "   1.257", 2, 1.26}, {"   -2.70", " 7.125E1", -3, 71.25}, {"       3", "    4.50", 3, 4.5}};
  for (const Case& c : cases) {
    std::string bytes = original;
    bytes.replace(record + 1, 16, c.n + c.m);
    std::ofstream(dbf, std::ios::binary | std::ios::trunc) << bytes;
    TLocalTable read = ReadDbaseTable(dbf);
    EXPECT_EQ(read.Rows[0], (TLocalRow{D(c.nValue), D(c.mValue)})) << c.n << c.m;
    WriteDbaseTable(dir.File("AGAIN.DBF"), read);
    EXPECT_EQ(ReadDbaseTable(dir.File("AGAIN.DBF")).Rows, read.Rows) << c.n << c.m;
  }
}

TEST(DbaseTable, DamagedFilesGiveClearErrors) {
  // Header 32 + 5 * 32 + 1 = 193 bytes; records of 66 bytes.
  const DamageCase cases[] = {
      {"version", 0, std::string("\x02", 1), "not a dBase"},
      {"header size", 8, std::string("\xFF\xFF", 2), "header size"},
      {"record size", 10, std::string("\x10\x00", 2), "record size"},
      {"record count", 4, std::string("\x50\x00\x00\x00", 4), "cut short"},
      {"field type", 32 + 11, "M", "type"},
      {"deleted mark", 193, "X", "record 1"},
      {"date", 193 + 1 + 17 + 20 + 1 + 19, "2024AB15", "not a date"},
      {"number", 193 + 1 + 17 + 20 + 1, "   12x", "not a number"},
      {"language driver", 29, "\x7E", "language driver 0x7E is not known"},
  };
  for (const DamageCase& c : cases) {
    TempFolder dir;
    const std::string f = dir.File("OPGARVIN.DBF");
    WriteDbaseTable(f, Opgarvin());
    std::string bytes = ReadLocalFile(f);
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    ExpectFault([&] { ReadDbaseTable(f); }, c.name, {c.fault, "OPGARVIN.DBF"});
  }
}

// Records past the header's count: refused with both counts, whether the end
// marker follows them or not; a marker alone or a part of a record is not a
// record.
TEST(DbaseTable, RecordsPastTheHeaderCountAreRefused) {
  struct Case {
    const char* name;
    std::uint8_t count;  // the header's record count (the file holds 3)
    bool marker;         // the end marker stays after the records
    const char* fault;   // "" when the file reads
  };
  const Case cases[] = {
      {"one uncounted, with marker", 2, true, "it counts 2 records, the file holds 3"},
      {"two uncounted, without marker", 1, false, "it counts 1 records, the file holds 3"},
      {"all counted", 3, true, ""},
      {"all counted, no marker", 3, false, ""},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string f = dir.File("OPGARVIN.DBF");
    WriteDbaseTable(f, Opgarvin());
    std::string bytes = ReadLocalFile(f);
    ASSERT_EQ(bytes.size(), 193u + 3 * 66 + 1);
    bytes[4] = static_cast<char>(c.count);
    if (!c.marker) bytes.pop_back();
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    if (*c.fault) {
      ExpectFault([&] { ReadDbaseTable(f); }, c.name, {c.fault, "OPGARVIN.DBF"});
      EXPECT_EQ(ReadLocalFile(f), bytes) << c.name;
    } else {
      EXPECT_EQ(ReadDbaseTable(f).Rows.size(), 3u) << c.name;
    }
  }
  // a part of a record after the counted ones, before the end marker or
  // after it, would be lost by the next write: refused, the file kept
  for (bool beforeMarker : {true, false}) {
    TempFolder dir;
    const std::string f = dir.File("OPGARVIN.DBF");
    WriteDbaseTable(f, Opgarvin());
    std::string bytes = ReadLocalFile(f);
    bytes.insert(beforeMarker ? bytes.size() - 1 : bytes.size(), std::string(30, ' '));
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    ExpectFault([&] { ReadDbaseTable(f); }, "part of a record", {"bytes after the last whole record", "OPGARVIN.DBF"});
    EXPECT_EQ(ReadLocalFile(f), bytes);
  }
}

// OPGARVIN.DBF with its expression tag and two more, over `rows` rows whose
// keys repeat; some dates are blank.
TLocalTable OpgarvinIndexed(int rows) {
  TLocalTable t = Opgarvin();
  t.Layout.Indexes = {{"PRINCIPAL", lixExpression, {0}, "SECOP+TITULO+TIPOGTIA"},
                      {"FECHASEC", lixExpression | lixDescending, {0}, "DTOS(FECHA) + SECOP"},
                      {"TITULO", lixUnique, {2}, ""}};
  t.Rows.clear();
  for (int i = 0; i < rows; ++i)
    t.Rows.push_back({S(std::to_string((i * 7919) % 997)), S("T" + std::to_string(i % 13)), S(i % 3 ? "A" : "B"),
                      D(i), i % 11 ? I(LocalDayNumber(2020 + i % 5, 1 + i % 12, 1 + i % 28)) : TLocalValue{}});
  return t;
}

std::string Pad(const std::string& s, size_t w) { return s + std::string(w - s.size(), ' '); }

// The keys index_dump should list for each tag, from the rows' values.
std::string ExpectedDump(const TLocalTable& t, const std::string& tag) {
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t r = 0; r < t.Rows.size(); ++r) {
    const TLocalRow& row = t.Rows[r];
    std::string key;
    if (tag == "PRINCIPAL") {
      key = Pad(row[0].S, 17) + Pad(row[1].S, 20) + Pad(row[2].S, 1);
    } else if (tag == "FECHASEC") {
      char date[16] = "        ";
      if (!row[4].Null) {
        int y, m, d;
        LocalDecodeDay(row[4].I, y, m, d);
        std::snprintf(date, sizeof date, "%04d%02d%02d", y, m, d);
      }
      key = std::string(date) + Pad(row[0].S, 17);
    } else {
      key = Pad(row[1].S, 20);
    }
    keys.emplace_back(key, r + 1);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    return tag == "FECHASEC" ? a.first > b.first : a.first < b.first;
  });
  std::string out;
  std::string previous = "\x01";
  for (const auto& [key, rec] : keys) {
    if (tag == "TITULO" && key == previous) continue;  // unique: the first record of each key
    previous = key;
    out += key + " " + std::to_string(rec) + "\n";
  }
  return out;
}

std::string IndexDump(const std::string& mdx, const std::string& tag, int* status) {
  return RunCommand("index_dump " + Quote(mdx) + (tag.empty() ? "" : " " + tag) + " 2>&1", status);
}

TEST(DbaseTable, IndexDumpSeesTheTagsAndKeysAfterEveryRewrite) {
  TempFolder dir;
  const std::string f = dir.File("OPGARVIN.DBF"), mdx = dir.File("OPGARVIN.MDX");
  TLocalTable t = OpgarvinIndexed(700);  // PRINCIPAL: 31 leaves under two branch pages under the root
  t.Deleted.assign(t.Rows.size(), false);
  for (size_t r = 0; r < t.Rows.size(); r += 4) t.Deleted[r] = true;
  WriteDbaseTable(f, t);
  int status = -1;
  EXPECT_EQ(IndexDump(mdx, "", &status), "FECHASEC\nPRINCIPAL\nTITULO\n");
  EXPECT_EQ(status, 0);
  for (const char* tag : {"PRINCIPAL", "FECHASEC", "TITULO"}) {
    EXPECT_EQ(IndexDump(mdx, tag, &status), ExpectedDump(t, tag)) << tag;
    EXPECT_EQ(status, 0) << tag;
  }
  // Pack rewrites the table and its index from what it reads back.
  EXPECT_EQ(PackDbaseTable(f), 175u);
  TLocalTable packed = t;
  packed.Rows.clear();
  packed.Deleted.clear();
  for (size_t r = 0; r < t.Rows.size(); ++r)
    if (!t.Deleted[r]) packed.Rows.push_back(t.Rows[r]);
  for (const char* tag : {"PRINCIPAL", "FECHASEC", "TITULO"}) {
    EXPECT_EQ(IndexDump(mdx, tag, &status), ExpectedDump(packed, tag)) << tag;
    EXPECT_EQ(status, 0) << tag;
  }
  // An empty table keeps valid, empty tags.
  packed.Rows.clear();
  WriteDbaseTable(f, packed);
  EXPECT_EQ(IndexDump(mdx, "PRINCIPAL", &status), "");
  EXPECT_EQ(status, 0);
}

TEST(DbaseTable, TheTagListReadsBackAsWritten) {
  TempFolder dir;
  const std::string f = dir.File("OPGARVIN.DBF");
  TLocalTable t = OpgarvinIndexed(40);
  WriteDbaseTable(f, t);
  TLocalTable back = ReadDbaseTable(f);
  ASSERT_EQ(back.Layout.Indexes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Layout.Indexes[i].Name, t.Layout.Indexes[i].Name);
    EXPECT_EQ(back.Layout.Indexes[i].Flags, t.Layout.Indexes[i].Flags) << i;
    EXPECT_EQ(back.Layout.Indexes[i].KeyFields, t.Layout.Indexes[i].KeyFields) << i;
    EXPECT_EQ(back.Layout.Indexes[i].Expression, t.Layout.Indexes[i].Expression) << i;
  }
  EXPECT_EQ(back.Rows, t.Rows);
  // Without tags the index goes; a missing index leaves the table readable.
  TLocalTable plain = Opgarvin();
  WriteDbaseTable(f, plain);
  EXPECT_FALSE(std::filesystem::exists(dir.File("OPGARVIN.MDX")));
  WriteDbaseTable(f, t);
  std::filesystem::remove(dir.File("OPGARVIN.MDX"));
  TLocalTable detached = ReadDbaseTable(f);
  EXPECT_TRUE(detached.Layout.Indexes.empty());
  EXPECT_EQ(detached.Rows, t.Rows);
}

TEST(DbaseTable, TagsTheIndexCannotHoldAreRefusedByName) {
  struct Case {
    const char* name;
    TLocalIndex index;
    int level;
    const char* fault;
  };
  const Case cases[] = {
      {"numeric part", {"MALA", lixExpression, {0}, "SECOP+CANTIDAD"}, 4, "not supported"},
      {"other function", {"MALA", lixExpression, {0}, "UPPER(SECOP)"}, 4, "not supported"},
      {"DTOS of text", {"MALA", lixExpression, {0}, "DTOS(SECOP)"}, 4, "not supported"},
      {"unknown field", {"MALA", lixExpression, {0}, "SECOP+NADA"}, 4, "not supported"},
      {"empty part", {"MALA", lixExpression, {0}, "SECOP+"}, 4, "not supported"},
      {"key too long", {"MALA", lixExpression, {0}, "SECOP+TITULO+SECOP+TITULO+SECOP+TITULO"}, 4, "longer than 100"},
      {"primary", {"MALA", lixPrimary, {1}, ""}, 4, "primary"},
      {"name too long", {"MUYLARGOMALA", lixExpression, {0}, "SECOP"}, 4, "tag name"},
      {"two key fields", {"MALA", 0, {1, 2}, ""}, 4, "one key field"},
      {"level 3", {"MALA", lixExpression, {0}, "SECOP"}, 3, "level 3"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TLocalTable t = Opgarvin();
    t.Layout.Level = c.level;
    t.Layout.Indexes = {c.index};
    ExpectFault([&] { WriteDbaseTable(dir.File("OPGARVIN.DBF"), t); }, c.name, {c.fault, "MALA"});
    EXPECT_FALSE(std::filesystem::exists(dir.File("OPGARVIN.DBF"))) << c.name;
  }
}

TEST(DbaseTable, DamagedIndexesGiveClearErrors) {
  // Tag entries from 544; the first tag's header at page 4 (2048), its
  // first leaf at page 6 (3072).
  const DamageCase cases[] = {
      {"block size", 22, std::string("\x00\x03", 2), "block size"},
      {"tag count", 28, std::string("\x40\x00", 2), "tag count"},
      {"tag header page", 544, std::string("\xFF\xFF\x00\x00", 4), "tag PRINCIPAL: header page"},
      {"key length", 2048 + 12, std::string("\x00\x00", 2), "key length"},
      {"root page", 2048, std::string("\x00\x70\x00\x00", 4), "out of the file"},
      {"key count", 3072, std::string("\xFF\x00\x00\x00", 4), "key count"},
      {"record number", 3072 + 8, std::string("\x00\x10\x00\x00", 4), "out of the table"},
      {"stale: the index of 20 of the 30 records", 0, "stale", "out of date"},
      {"cut short", 0, "", "cut short"},
  };
  for (const DamageCase& c : cases) {
    TempFolder dir;
    const std::string f = dir.File("OPGARVIN.DBF"), mdx = dir.File("OPGARVIN.MDX");
    WriteDbaseTable(f, OpgarvinIndexed(30));
    std::string bytes = ReadLocalFile(mdx);
    if (c.bytes.empty()) {
      bytes.resize(1000);
    } else if (c.bytes == "stale") {
      TempFolder other;
      WriteDbaseTable(other.File("OPGARVIN.DBF"), OpgarvinIndexed(20));
      bytes = ReadLocalFile(other.File("OPGARVIN.MDX"));
    } else {
      bytes.replace(c.offset, c.bytes.size(), c.bytes);
    }
    std::ofstream(mdx, std::ios::binary | std::ios::trunc) << bytes;
    ExpectFault([&] { ReadDbaseTable(f); }, c.name, {c.fault, "OPGARVIN.MDX"});
  }
}

// TITULOS.DBF (NOMBRE C(12), NUM N(5,0)) in a DOS code page, made by
// python3-dbf: one row per name (Python escapes), NUM counting from 1.
::testing::AssertionResult MakeDosTable(const std::string& f, const char* codec, const std::vector<std::string>& names) {
  std::string rows;
  for (size_t i = 0; i < names.size(); ++i) rows += "t.append(('" + names[i] + "', " + std::to_string(i + 1) + "))\n";
  int status = -1;
  const std::string made = RunCommand(
      "/usr/bin/python3 -c \"import dbf, sys\n"
      "t = dbf.Table(sys.argv[1], 'NOMBRE C(12); NUM N(5,0)', codepage=sys.argv[2], dbf_type='db3')\n"
      "t.open(dbf.READ_WRITE)\n" + rows + "t.close()\" " + Quote(f) + " " + codec + " 2>&1",
      &status);
  if (status != 0) return ::testing::AssertionFailure() << made;
  return ::testing::AssertionSuccess();
}

// A table in a DOS code page, made by python3-dbf: its text reads as
// Windows-1252, and a write keeps the driver byte and every untouched byte,
// characters Windows-1252 lacks included; dbfread reads the new row too.
TEST(DbaseTable, ATableKeepsItsCodePage) {
  struct Case {
    const char* codec;
    std::uint8_t driver;
  };
  for (const Case& c : {Case{"cp437", 0x01}, Case{"cp850", 0x02}}) {
    TempFolder dir;
    const std::string f = dir.File("TITULOS.DBF");
    ASSERT_TRUE(MakeDosTable(f, c.codec, {"\\u00f1and\\u00fa", "\\u256c caja"}));
    int status = -1;
    const std::string before = ReadLocalFile(f);
    ASSERT_EQ(static_cast<std::uint8_t>(before[29]), c.driver) << c.codec;
    TLocalTable t = ReadDbaseTable(f);
    ASSERT_EQ(t.Rows.size(), 2u);
    EXPECT_EQ(t.Rows[0][0], S("\xF1" "and\xFA")) << c.codec;  // "ñandú" in Windows-1252
    t.Rows.push_back({S("\xD1OSO \xFC"), D(3)});               // "ÑOSO ü"
    WriteDbaseTable(f, t);
    const std::string after = ReadLocalFile(f);
    EXPECT_EQ(static_cast<std::uint8_t>(after[29]), c.driver) << c.codec;
    const size_t header = 32 + 2 * 32 + 1, record = 1 + 12 + 5;
    EXPECT_EQ(after.substr(header, 2 * record), before.substr(header, 2 * record)) << c.codec;
    EXPECT_EQ(ReadDbaseTable(f).Rows, t.Rows) << c.codec;
    const std::string out = RunCommand("/usr/bin/python3 -c \"import sys\nfrom dbfread import DBF\n"
                                       "for r in DBF(sys.argv[1]): print(r['NOMBRE'])\" " + Quote(f) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "\xC3\xB1" "and\xC3\xBA\n\xE2\x95\xAC caja\n\xC3\x91OSO \xC3\xBC\n") << c.codec;
  }
}

// Text from a client in a character a DOS table's code page lacks is
// written as '?' with one warning line naming the table and the field; the
// rows read from the table keep their bytes. dbfread reads the result.
TEST(DbaseTable, CharactersTheCodePageLacksAreWrittenAsQuestionMarks) {
  struct Case {
    const char* codec;
    const char* added;     // what dbfread reads of "ÁLVAREZ €", in UTF-8
    const char* warning;   // the warning's end
  };
  const Case cases[] = {
      {"cp437", "?LVAREZ ?", "field NOMBRE: 2 characters code page 437 lacks written as '?'"},
      {"cp850", "\xC3\x81LVAREZ ?", "field NOMBRE: 1 characters code page 850 lacks written as '?'"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string f = dir.File("TITULOS.DBF");
    ASSERT_TRUE(MakeDosTable(f, c.codec, {"\\u256c caja \\u2502"}));
    int status = -1;
    std::vector<std::string> warnings;
    SetLocalTableWarnings([&](const std::string& line) { warnings.push_back(line); });
    TLocalTable t = ReadDbaseTable(f);
    t.Rows.push_back({S("\xC1LVAREZ \x80"), D(2)});  // "ÁLVAREZ €" in Windows-1252
    WriteDbaseTable(f, t);
    SetLocalTableWarnings(nullptr);
    ASSERT_EQ(warnings.size(), 1u) << c.codec;
    EXPECT_EQ(warnings[0], f + ": " + c.warning) << c.codec;
    const std::string out = RunCommand("/usr/bin/python3 -c \"import sys\nfrom dbfread import DBF\n"
                                       "for r in DBF(sys.argv[1]): print(r['NOMBRE'])\" " + Quote(f) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, std::string("\xE2\x95\xAC caja \xE2\x94\x82\n") + c.added + "\n") << c.codec;
  }
}

// Another writer's bytes stay where the write did not change them: the
// descriptors' bytes 12-15 (its field offsets) and, in fields whose value
// is still the one read, its forms: text padded with NULs, '?' for a null
// logical, a left-aligned number, more decimals than the field's.
TEST(DbaseTable, AWriteKeepsTheBytesItDidNotChange) {
  TempFolder dir;
  const std::string f = dir.File("PRECIOS.DBF");
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Level = 4;
  t.Layout.Fields = {{"CODIGO", fldDbfChar, 6, 0},
                     {"ACTIVO", fldDbfLogical, 1, 0},
                     {"MONTO", fldDbfNumeric, 10, 2},
                     {"PRECIO", fldDbfFloat, 12, 4}};
  t.Rows = {{S("A1"), I(1), D(5.5), D(2.25)}, {S("B2"), I(0), D(7), D(3)}};
  WriteDbaseTable(f, t);
  std::string bytes = ReadLocalFile(f);
  const size_t header = 32 + 4 * 32 + 1, record = 1 + 6 + 1 + 10 + 12;
  ASSERT_EQ(bytes.size(), header + 2 * record + 1);
  const int offsets[] = {1, 7, 8, 18};
  for (size_t i = 0; i < 4; ++i) bytes.replace(32 + i * 32 + 12, 4, std::string{char(offsets[i]), 0, 0, 0});
  const std::string other = std::string(" A1\0\0\0\0", 7) + "?" + "5.5       " + "2.2500000000";
  ASSERT_EQ(other.size(), record);
  bytes.replace(header, record, other);
  std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
  TLocalTable read = ReadDbaseTable(f);
  ASSERT_EQ(read.Rows[0], (TLocalRow{S("A1"), {}, D(5.5), D(2.25)}));
  read.Rows[1][0] = S("B3");
  read.Rows.push_back({S("C4"), I(1), D(1), D(1)});
  WriteDbaseTable(f, read);
  const std::string after = ReadLocalFile(f);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(after.substr(32 + i * 32 + 12, 4), bytes.substr(32 + i * 32 + 12, 4)) << "descriptor " << i;
  EXPECT_EQ(after.substr(header, record), other);
  EXPECT_EQ(after.substr(header + record, record), " B3    F      7.00      3.0000");
  EXPECT_EQ(after.substr(header + 2 * record, record), " C4    T      1.00      1.0000");
}

// The language driver of a layout decides the table's bytes; one the
// engine does not know is refused before anything is written, and a
// driver of 0 (the installation's default, Windows-1252) stays 0.
TEST(DbaseTable, LanguageDriversWrittenAsTheLayoutGives) {
  TempFolder dir;
  TLocalTable t = Opgarvin();
  t.Layout.LanguageDriver = 0x7E;
  ExpectFault([&] { WriteDbaseTable(dir.File("OPGARVIN.DBF"), t); }, "unknown driver",
              {"language driver 0x7E is not known", "OPGARVIN.DBF"});
  EXPECT_FALSE(std::filesystem::exists(dir.File("OPGARVIN.DBF")));
  t.Layout.LanguageDriver = 0;
  WriteDbaseTable(dir.File("OPGARVIN.DBF"), t);
  EXPECT_EQ(ReadLocalFile(dir.File("OPGARVIN.DBF"))[29], 0);
  EXPECT_EQ(ReadDbaseTable(dir.File("OPGARVIN.DBF")).Rows, t.Rows);
  t.Layout.LanguageDriver = -1;  // a new table: Windows-1252
  WriteDbaseTable(dir.File("OPGARVIN.DBF"), t);
  EXPECT_EQ(ReadLocalFile(dir.File("OPGARVIN.DBF"))[29], 0x57);
}

// A dBase IV float field (F) reads as a number and is written back as F.
TEST(DbaseTable, AFloatFieldStaysFloat) {
  TempFolder dir;
  const std::string f = dir.File("OPGARVIN.DBF");
  WriteDbaseTable(f, Opgarvin());
  std::string bytes = ReadLocalFile(f);
  const size_t cantidad = 32 + 3 * 32 + 11;
  ASSERT_EQ(bytes[cantidad], 'N');
  bytes[cantidad] = 'F';
  std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
  TLocalTable t = ReadDbaseTable(f);
  EXPECT_EQ(t.Layout.Fields[3].Type, fldDbfFloat);
  EXPECT_EQ(t.Rows[0][3], D(1500.25));
  WriteDbaseTable(f, t);
  EXPECT_EQ(ReadLocalFile(f), bytes.substr(0, 1) + ReadLocalFile(f).substr(1, 3) + bytes.substr(4));
}

}  // namespace
}  // namespace db
