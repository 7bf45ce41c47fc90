#include "platform/db/DbaseTable.h"

#include <gtest/gtest.h>

#include <fstream>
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
  };
  const Case cases[] = {
      {"text too long", 2, S("AB")},
      {"number too wide", 3, D(1e20)},
      {"date before year 1", 4, I(0)},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TLocalTable t = Opgarvin();
    t.Rows[0][static_cast<size_t>(c.field)] = c.value;
    EXPECT_THROW(WriteDbaseTable(dir.File("OPGARVIN.DBF"), t), rtl::EDatabaseError) << c.name;
  }
}

TEST(DbaseTable, DamagedFilesGiveClearErrors) {
  struct Case {
    const char* name;
    size_t offset;
    std::string bytes;
    const char* fault;
  };
  // Header 32 + 5 * 32 + 1 = 193 bytes; records of 66 bytes.
  const Case cases[] = {
      {"version", 0, std::string("\x02", 1), "not a dBase"},
      {"header size", 8, std::string("\xFF\xFF", 2), "header size"},
      {"record size", 10, std::string("\x10\x00", 2), "record size"},
      {"record count", 4, std::string("\x50\x00\x00\x00", 4), "cut short"},
      {"field type", 32 + 11, "M", "type"},
      {"deleted mark", 193, "X", "record 1"},
      {"date", 193 + 1 + 17 + 20 + 1 + 19, "2024AB15", "not a date"},
      {"number", 193 + 1 + 17 + 20 + 1, "   12x", "not a number"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string f = dir.File("OPGARVIN.DBF");
    WriteDbaseTable(f, Opgarvin());
    std::string bytes = ReadLocalFile(f);
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    std::ofstream(f, std::ios::binary | std::ios::trunc) << bytes;
    try {
      ReadDbaseTable(f);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const rtl::EDatabaseError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(c.fault), std::string::npos) << c.name << ": " << m;
      EXPECT_NE(m.find("OPGARVIN.DBF"), std::string::npos) << c.name << ": " << m;
    }
  }
}

}  // namespace
}  // namespace db
