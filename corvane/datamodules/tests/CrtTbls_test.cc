// The layout record, the component's streams, the comparison and the runs
// that check and rebuild table files in a temporary folder.
#include "corvane/datamodules/CrtTbls.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/SysTools.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxCipher.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using db::testing::TempFolder;

TTableLayout NumeradLayout() {
  TTableLayout l;
  l.TableType = db::lttParadox;
  l.Fields = {{1, "Nombre", 257, 0, 10, 0}, {2, "Numero", 267, 0, 1, 0}};
  l.Indexes = {{"", 3, {1}, ""}};
  return l;
}

TTableLayout OpgarvinLayout() {
  TTableLayout l;
  l.TableType = db::lttDBase;
  l.Level = 4;
  l.Fields = {{1, "SECOP", 513, 0, 17, 0},
              {2, "TITULO", 513, 0, 20, 0},
              {3, "TIPOGTIA", 513, 0, 1, 0},
              {4, "CANTIDAD", 514, 0, 19, 4},
              {5, "FECHA", 517, 0, 8, 0}};
  l.Indexes = {{"PRINCIPAL", 16, {0}, "SECOP+TITULO+TIPOGTIA"}};
  return l;
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// The Numerad.DB layout counted by hand from the record's table.
const std::string kNumeradRecord = std::string("TD01") + Bytes({1, 0, 0, 0, 0, 2, 0}) +  // type, level, F
                                   Bytes({1, 0, 6, 0, 0, 0}) + "Nombre" + Bytes({1, 1, 0, 0, 10, 0, 0, 0}) +
                                   Bytes({2, 0, 6, 0, 0, 0}) + "Numero" + Bytes({11, 1, 0, 0, 1, 0, 0, 0}) +
                                   Bytes({1, 0}) +                                          // I
                                   Bytes({0, 0, 0, 0, 3, 1, 0, 1, 0, 0, 0, 0, 0});           // "", 3, (1), ""

TEST(LayoutRecord, NumeradIsTheSixtySixBytesOfItsLayout) {
  ASSERT_EQ(kNumeradRecord.size(), 66u);
  EXPECT_EQ(WriteLayoutRecord(NumeradLayout()), kNumeradRecord);
  std::size_t pos = 0;
  EXPECT_EQ(ReadLayoutRecord(kNumeradRecord, pos), NumeradLayout());
  EXPECT_EQ(pos, 66u);
}

TEST(LayoutRecord, TheOlderFormHasNoLevelWord) {
  // The record without "TD01" and without the level word.
  std::string old = kNumeradRecord.substr(4, 1) + kNumeradRecord.substr(9);
  ASSERT_EQ(old.size(), 58u);
  TTableLayout withLevel = OpgarvinLayout();
  std::size_t pos = 0;
  TTableLayout l = ReadLayoutRecord(old, pos);
  EXPECT_EQ(l.Level, 0);
  EXPECT_EQ(l, NumeradLayout());
  EXPECT_EQ(pos, old.size());
  std::string rec = WriteLayoutRecord(withLevel);
  EXPECT_EQ(rec.substr(4, 5), Bytes({2, 4, 0, 0, 0}));
  pos = 0;
  EXPECT_EQ(ReadLayoutRecord(rec, pos), withLevel);
}

TEST(LayoutRecord, DamagedLengthsAndCountsGiveClearErrors) {
  const struct {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"negative name length", kNumeradRecord.substr(0, 13) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "field name has length -1"},
      {"huge name length", kNumeradRecord.substr(0, 13) + Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + "Nombre",
       "field name has length 2147483647"},
      {"name past the end", kNumeradRecord.substr(0, 13) + Bytes({7, 0, 0, 0}) + "Nombre", "field name has length 7"},
      {"cut in the level", kNumeradRecord.substr(0, 7), "table level cut short"},
      {"cut in the indexes", kNumeradRecord.substr(0, 60), "key field"},
      {"seventeen key fields", kNumeradRecord.substr(0, 58) + Bytes({17, 0}), "17 key fields"},
      {"empty", "", "table type cut short"},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    try {
      ReadLayoutRecord(c.bytes, pos);
      ADD_FAILURE() << c.name << ": read";
    } catch (const rtl::EReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(DatabaseDef, StreamsRoundTripLinesLayoutsAndPasswords) {
  TDatabaseDef def(nullptr);
  def.AddDefinition("Numerad.DB", "", NumeradLayout());
  def.AddDefinition("OPGARVIN.DBF", "llave;1", OpgarvinLayout());
  def.SetPassword("clave");
  // XorPosStr: each character XOR its position from 1.
  EXPECT_EQ(def.Psswrd(), "bnbr`");
  const std::string stream = def.WriteTableDefs();
  // The first record: counted name, an empty counted password, the record.
  EXPECT_EQ(stream.substr(0, 4 + 10 + 4 + 66), Bytes({10, 0, 0, 0}) + "Numerad.DB" + Bytes({0, 0, 0, 0}) + kNumeradRecord);
  // The second password travels scrambled.
  const std::string second = stream.substr(84);
  EXPECT_EQ(second.substr(0, 4 + 12 + 4 + 7), Bytes({12, 0, 0, 0}) + "OPGARVIN.DBF" + Bytes({7, 0, 0, 0}) + "mnbr`=6");

  TDatabaseDef back(nullptr);
  back.ReadTableDefs(stream);
  back.SetPsswrd(def.Psswrd());
  ASSERT_EQ(back.Definitions().size(), 2u);
  EXPECT_EQ(back.Definitions()[0].TableName(), "Numerad.DB");
  EXPECT_EQ(back.Definitions()[0].Password(), "");
  EXPECT_EQ(back.Definitions()[1].TableName(), "OPGARVIN.DBF");
  EXPECT_EQ(back.Definitions()[1].Password(), "llave;1");
  EXPECT_EQ(*back.Definitions()[0].Layout, NumeradLayout());
  EXPECT_EQ(*back.Definitions()[1].Layout, OpgarvinLayout());
  EXPECT_EQ(back.Password(), "clave");
  EXPECT_EQ(back.WriteTableDefs(), stream);
}

TEST(DatabaseDef, DamagedStreamLeavesTheLinesAsTheyWere) {
  TDatabaseDef def(nullptr);
  def.AddDefinition("Numerad.DB", "", NumeradLayout());
  std::string stream = def.WriteTableDefs();
  TDatabaseDef other(nullptr);
  other.AddDefinition("conford.DB", "", NumeradLayout());
  EXPECT_THROW(other.ReadTableDefs(stream.substr(0, stream.size() - 1)), rtl::EReadError);
  ASSERT_EQ(other.Definitions().size(), 1u);
  EXPECT_EQ(other.Definitions()[0].TableName(), "conford.DB");
}

TEST(SameStructure, WhatMakesTwoLayoutsDiffer) {
  auto with = [](auto change) {
    TTableLayout l = NumeradLayout();
    change(l);
    return l;
  };
  const struct {
    const char* name;
    TTableLayout expected, actual;
    bool same;
  } cases[] = {
      {"equal", NumeradLayout(), NumeradLayout(), true},
      {"level 0 against 7", NumeradLayout(), with([](TTableLayout& l) { l.Level = 7; }), true},
      {"level 7 against 0", with([](TTableLayout& l) { l.Level = 7; }), NumeradLayout(), true},
      {"level 7 against 4", with([](TTableLayout& l) { l.Level = 7; }), with([](TTableLayout& l) { l.Level = 4; }), false},
      {"index flags 3 against 2", NumeradLayout(), with([](TTableLayout& l) { l.Indexes[0].Flags = 2; }), false},
      {"missing index", NumeradLayout(), with([](TTableLayout& l) { l.Indexes.clear(); }), false},
      {"index of another name", NumeradLayout(), with([](TTableLayout& l) { l.Indexes[0].Name = "x"; }), false},
      {"other key fields", NumeradLayout(), with([](TTableLayout& l) { l.Indexes[0].KeyFields = {2}; }), false},
      {"field name in other case", NumeradLayout(), with([](TTableLayout& l) { l.Fields[0].Name = "NOMBRE"; }), false},
      {"field size", NumeradLayout(), with([](TTableLayout& l) { l.Fields[0].Units1 = 11; }), false},
      {"field type", NumeradLayout(), with([](TTableLayout& l) { l.Fields[1].Type = 261; }), false},
      {"table type", NumeradLayout(), with([](TTableLayout& l) { l.TableType = db::lttDBase; }), false},
      {"extra field", NumeradLayout(), with([](TTableLayout& l) { l.Fields.push_back({3, "X", 257, 0, 1, 0}); }), false},
      {"a float field where a numeric one is expected", OpgarvinLayout(), [] {
         TTableLayout l = OpgarvinLayout();
         l.Fields[3].Type = db::fldDbfFloat;
         return l;
       }(), true},
      {"expression", OpgarvinLayout(), [] {
         TTableLayout l = OpgarvinLayout();
         l.Indexes[0].Expression = "SECOP+TITULO";
         return l;
       }(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameStructure(c.expected, c.actual), c.same) << c.name;
}

// ---- runs on a temporary folder ---------------------------------------------------

db::TLocalValue S(std::string v) { return db::TLocalValue::Str(std::move(v)); }
db::TLocalValue I(std::int64_t v) { return db::TLocalValue::Int(v); }

// An older Numerad.DB: a wider name, no key, an extra field.
void WriteOldNumerad(const std::string& path, std::vector<std::pair<std::string, int>> rows) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Nombre", db::fldPdxAlpha, 20, 0}, {"Numero", db::fldPdxLong, 1, 0}, {"Viejo", db::fldPdxAlpha, 4, 0}};
  for (auto& [n, v] : rows) t.Rows.push_back({S(n), I(v), S("v")});
  db::WriteParadoxTable(path, t);
}

struct TRun {
  TempFolder dir;
  TDatabaseDef def{nullptr};
  std::vector<std::string> seen;  // "table state" per report
  std::vector<std::string> errors;

  explicit TRun(TTableDefOptions options, bool withOnError = true) {
    def.DatabaseName = dir.Path().string();
    def.BackupDir = "BKUP";
    def.Options = options;
    def.Stamp = [] { return std::string("20260102030405006"); };
    def.SetOnProgress([this](TDatabaseDef&, TTableDef& t, int index, TTableDefState s) {
      seen.push_back(std::to_string(index) + " " + t.TableName + " " + std::to_string(static_cast<int>(s)));
    });
    if (withOnError)
      def.OnError = [this](TDatabaseDef&, TTableDef& t, int, TTableDefState s) {
        errors.push_back(t.TableName + " " + std::to_string(static_cast<int>(s)) + ": " + t.ErrorText);
      };
  }
  std::string File(const std::string& name) const { return dir.File(name); }
  std::vector<std::string> States(const std::string& table) const {
    std::vector<std::string> out;
    for (const std::string& s : seen)
      if (s.find(" " + table + " ") != std::string::npos) out.push_back(s.substr(s.rfind(' ') + 1));
    return out;
  }
};

using States = std::vector<std::string>;
// tdsChecking 0, tdsRestructuring 1, tdsBackingup 2, tdsCreating 3, tdsCopying 4, tdsDone 5, tdsError 6.

std::vector<std::pair<std::string, std::int64_t>> RowsOf(const std::string& path, const std::vector<std::string>& pw = {}) {
  db::TLocalTable t = db::ReadParadoxTable(path, pw);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& r : t.Rows) out.emplace_back(r[0].S, r[1].I);
  return out;
}

TEST(TableDefRun, BackupAndCopyKeepTheRowsByName) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  WriteOldNumerad(run.File("Numerad.DB"), {{"ordenes", 7}, {"boletos", 3}});
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "1", "2", "3", "4", "5"}));
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(SameStructure(NumeradLayout(), *ReadTableStructure(run.File("Numerad.DB"))));
  // rows in key order in the new table; the old one whole in the backup folder
  EXPECT_EQ(RowsOf(run.File("Numerad.DB")), (std::vector<std::pair<std::string, std::int64_t>>{{"boletos", 3}, {"ordenes", 7}}));
  db::TLocalTable old = db::ReadParadoxTable(run.File("BKUP/Numerad.DB"));
  EXPECT_EQ(old.Layout.Fields.size(), 3u);
  EXPECT_EQ(old.Rows.size(), 2u);
}

TEST(TableDefRun, CopyWithoutBackupGoesThroughTempTable) {
  TRun run(tdoCopyRecords);
  WriteOldNumerad(run.File("Numerad.DB"), {{"ordenes", 7}});
  std::ofstream(run.File("TEMPTBL.DB")) << "left over";
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(RowsOf(run.File("Numerad.DB")), (std::vector<std::pair<std::string, std::int64_t>>{{"ordenes", 7}}));
  EXPECT_FALSE(fs::exists(run.File("TEMPTBL.DB")));
  EXPECT_FALSE(fs::exists(run.File("BKUP")));
}

TEST(TableDefRun, NoOptionsRecreatesEmpty) {
  TRun run(0);
  WriteOldNumerad(run.File("Numerad.DB"), {{"ordenes", 7}});
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "1", "3", "5"}));
  EXPECT_TRUE(RowsOf(run.File("Numerad.DB")).empty());
  EXPECT_TRUE(SameStructure(NumeradLayout(), *ReadTableStructure(run.File("Numerad.DB"))));
}

TEST(TableDefRun, EqualTablesAreLeftAndMissingOnesCreated) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  db::TLocalTable t;
  t.Layout = NumeradLayout().ToLocal();
  t.Rows = {{S("a"), I(1)}};
  db::WriteParadoxTable(run.File("Numerad.DB"), t);
  const auto before = fs::last_write_time(run.File("Numerad.DB"));
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.AddDefinition("conford.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "5"}));
  EXPECT_EQ(run.States("conford.DB"), (States{"0", "3", "5"}));
  EXPECT_EQ(fs::last_write_time(run.File("Numerad.DB")), before);
  EXPECT_TRUE(fs::exists(run.File("conford.DB")));
  EXPECT_EQ(run.seen.front().substr(0, 2), "0 ");
  EXPECT_EQ(run.seen.back().substr(0, 2), "1 ");  // the line number of the second table
}

TEST(TableDefRun, RestructureAllwaysRebuildsEqualTables) {
  TRun run(tdoCopyRecords | tdoRestructureAllways);
  db::TLocalTable t;
  t.Layout = NumeradLayout().ToLocal();
  t.Rows = {{S("a"), I(1)}};
  db::WriteParadoxTable(run.File("Numerad.DB"), t);
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(RowsOf(run.File("Numerad.DB")).size(), 1u);
}

TEST(TableDefRun, ProtectedLayoutCreatesAProtectedTable) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  run.def.AddDefinition("Numerad.DB", "s3creta", NumeradLayout());
  run.def.Execute();
  const std::string path = run.File("Numerad.DB");
  EXPECT_EQ(db::ParadoxTableKey(path), db::PdxPasswordKey("s3creta"));
  EXPECT_THROW(db::ReadParadoxTable(path), rtl::EDatabaseError);
  EXPECT_NO_THROW(db::ReadParadoxTable(path, {"s3creta"}));
  // The test-only reader over pxlib opens it and sees the layout.
  int status = -1;
  std::string out = db::testing::RunCommand(std::string("ASAN_OPTIONS=detect_leaks=0 " XAR_BINARY_DIR "/platform/db/pxdump dump ") +
                                                db::testing::Quote(path) + " 2>&1",
                                            &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("F Nombre"), std::string::npos) << out;
  EXPECT_NE(out.find("F Numero"), std::string::npos) << out;
  // A second run with the password finds it equal; without it, it is left alone.
  run.seen.clear();
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "5"}));
  TRun other(tdoMakeBackup | tdoCopyRecords);
  fs::copy_file(path, other.File("Numerad.DB"));
  other.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  other.def.Execute();
  EXPECT_EQ(other.States("Numerad.DB"), (States{"0", "6", "5"}));
  EXPECT_EQ(db::ParadoxTableKey(other.File("Numerad.DB")), db::PdxPasswordKey("s3creta"));
}

TEST(TableDefRun, AnUnreadableTableIsSetAsideBeforeCreating) {
  TRun run(0);
  std::ofstream(run.File("Numerad.DB"), std::ios::binary) << std::string(300, '\x11');
  std::ofstream(run.File("Numerad.PX"), std::ios::binary) << "px";
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "2", "3", "6", "5"}));
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find("could not be read"), std::string::npos) << run.errors[0];
  std::ifstream kept(run.File("BKUP/Numerad_20260102030405006.DB"), std::ios::binary);
  std::stringstream bytes;
  bytes << kept.rdbuf();
  EXPECT_EQ(bytes.str(), std::string(300, '\x11'));
  EXPECT_TRUE(fs::exists(run.File("BKUP/Numerad_20260102030405006.PX")));
  EXPECT_TRUE(SameStructure(NumeradLayout(), *ReadTableStructure(run.File("Numerad.DB"))));
  EXPECT_EQ(run.def.LastError, run.errors[0].substr(run.errors[0].find(": ") + 2));
}

// A table whose header reads but whose records are cut short cannot be
// read either: it goes aside whole and an empty one takes its place.
TEST(TableDefRun, ATableCutShortAfterItsHeaderIsSetAside) {
  for (const std::uintmax_t keep : {std::uintmax_t(2048 + 100), std::uintmax_t(2048 + 2048 + 512)}) {
    TRun run(tdoMakeBackup | tdoCopyRecords);
    run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
    run.def.Execute();  // creates it empty at the layout
    const std::string path = run.File("Numerad.DB");
    db::TLocalTable t = db::ReadParadoxTable(path);
    for (int i = 0; i < 2000; ++i)
      t.Rows.push_back({db::TLocalValue::Str("n" + std::to_string(100000 + i)), db::TLocalValue::Int(i)});
    db::WriteParadoxTable(path, t);
    ASSERT_GT(fs::file_size(path), keep + 4096);
    fs::resize_file(path, keep);
    std::ifstream cut(path, std::ios::binary);
    const std::string cutBytes((std::istreambuf_iterator<char>(cut)), std::istreambuf_iterator<char>());
    ASSERT_NO_THROW(db::ReadParadoxLayout(path));
    run.seen.clear();
    run.errors.clear();
    run.def.Execute();
    EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "2", "3", "6", "5"})) << keep;
    ASSERT_EQ(run.errors.size(), 1u) << keep;
    EXPECT_NE(run.errors[0].find("could not be read"), std::string::npos) << run.errors[0];
    std::ifstream kept(run.File("BKUP/Numerad_20260102030405006.DB"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), cutBytes) << keep;
    EXPECT_TRUE(RowsOf(path).empty()) << keep;
  }
}

// A .DBF holding more records than its header counts is not served short:
// it goes aside whole and the table is created empty.
TEST(TableDefRun, ADbfWithUncountedRecordsIsSetAsideWhole) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  run.def.AddDefinition("OPGARVIN.DBF", "", OpgarvinLayout());
  run.def.Execute();  // creates it empty at the layout
  const std::string path = run.File("OPGARVIN.DBF");
  db::TLocalTable t = db::ReadDbaseTable(path);
  for (int i = 0; i < 20; ++i)
    t.Rows.push_back({db::TLocalValue::Str("op" + std::to_string(i)), db::TLocalValue::Str("AL30"),
                      db::TLocalValue::Str("T"), {}, {}});
  db::WriteDbaseTable(path, t);
  std::string bytes = db::ReadLocalFile(path);
  bytes[4] = 17;  // the header counts 17 of the 20
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  run.seen.clear();
  run.errors.clear();
  run.def.Execute();
  EXPECT_EQ(run.States("OPGARVIN.DBF"), (States{"0", "2", "3", "6", "5"}));
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find("it counts 17 records, the file holds 20"), std::string::npos) << run.errors[0];
  EXPECT_NE(run.errors[0].find("OPGARVIN.DBF"), std::string::npos) << run.errors[0];
  EXPECT_EQ(db::ReadLocalFile(run.File("BKUP/OPGARVIN_20260102030405006.DBF")), bytes);
  EXPECT_TRUE(db::ReadDbaseTable(path).Rows.empty());
}

TEST(TableDefRun, TheSetAsideNameCarriesTheTimeToTheMillisecond) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  run.def.Stamp = nullptr;
  std::ofstream(run.File("Numerad.DB"), std::ios::binary) << std::string(300, '\x11');
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(run.File("BKUP"))) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  // Numerad_ + yyyymmddhhnnsszzz + .DB
  ASSERT_EQ(names[0].size(), 8u + 17u + 3u) << names[0];
  EXPECT_EQ(names[0].substr(0, 10), "Numerad_20") << names[0];
  EXPECT_EQ(names[0].find_first_not_of("0123456789", 8), 25u) << names[0];
}

TEST(TableDefRun, AFailedMoveSkipsCreateAndCopy) {
  for (TTableDefOptions options : {TTableDefOptions(tdoMakeBackup | tdoCopyRecords), TTableDefOptions(0)}) {
    TRun run(options);
    std::ofstream(run.File("BKUP")) << "a file where the folder should be";
    const bool unreadable = options == 0;
    if (unreadable)
      std::ofstream(run.File("Numerad.DB"), std::ios::binary) << std::string(300, '\x11');
    else
      WriteOldNumerad(run.File("Numerad.DB"), {{"ordenes", 7}});
    run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
    run.def.Execute();
    const States expected = unreadable ? States{"0", "2", "6", "5"} : States{"0", "1", "2", "6", "5"};
    EXPECT_EQ(run.States("Numerad.DB"), expected) << options;
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].substr(0, 13), "Numerad.DB 2:") << run.errors[0];
    // The table stays as it was.
    if (unreadable) {
      EXPECT_EQ(fs::file_size(run.File("Numerad.DB")), 300u);
    } else {
      EXPECT_EQ(db::ReadParadoxLayout(run.File("Numerad.DB")).Fields.size(), 3u);
    }
  }
}

TEST(TableDefRun, ACopyThatDropsRowsKeepsTempTable) {
  TRun run(tdoCopyRecords);
  WriteOldNumerad(run.File("Numerad.DB"), {{"corto", 1}, {"un nombre largo", 2}, {"otro", 3}});
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.Execute();
  EXPECT_EQ(run.States("Numerad.DB"), (States{"0", "1", "2", "3", "4", "6", "5"}));
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find("2 of 3 rows copied"), std::string::npos) << run.errors[0];
  EXPECT_EQ(db::ReadParadoxTable(run.File("TEMPTBL.DB")).Rows.size(), 3u);
  EXPECT_EQ(RowsOf(run.File("Numerad.DB")).size(), 2u);
}

TEST(TableDefRun, WithoutOnErrorTheFirstFailureEndsTheRun) {
  TRun run(tdoCopyRecords, false);
  WriteOldNumerad(run.File("Numerad.DB"), {{"un nombre largo", 2}});
  run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
  run.def.AddDefinition("conford.DB", "", NumeradLayout());
  EXPECT_THROW(run.def.Execute(), rtl::EDatabaseError);
  EXPECT_TRUE(run.States("conford.DB").empty());
  EXPECT_FALSE(run.def.LastError.empty());
}

TEST(TableDefRun, APartialLayoutIsCheckedNeverRebuilt) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  WriteOldNumerad(run.File("Votaciones.DB"), {{"x", 1}});
  TTableLayout partial;
  partial.TableType = db::lttParadox;
  run.def.AddDefinition("Votaciones.DB", "", partial);
  run.def.AddDefinition("codcryl.DB", "", partial);
  TTableLayout level7 = partial;
  level7.Level = 7;
  run.def.AddDefinition("Volumen.DB", "", level7);
  WriteOldNumerad(run.File("Volumen.DB"), {{"x", 1}});  // written at level 4
  run.def.Execute();
  EXPECT_EQ(run.States("Votaciones.DB"), (States{"0", "5"}));
  EXPECT_EQ(run.States("codcryl.DB"), (States{"0", "6", "5"}));
  EXPECT_EQ(run.States("Volumen.DB"), (States{"0", "6", "5"}));
  EXPECT_FALSE(fs::exists(run.File("codcryl.DB")));
  EXPECT_EQ(db::ReadParadoxLayout(run.File("Volumen.DB")).Fields.size(), 3u);
  EXPECT_EQ(run.errors.size(), 2u);
}

TEST(TableDefRun, DefinitionsWithoutLayoutTakeTheLiveOne) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  WriteOldNumerad(run.File("Numerad.DB"), {{"x", 1}});
  run.def.SetDefinitions({{"Numerad.DB", std::nullopt}, {"Missing.DB", std::nullopt}, {"conford.DB", NumeradLayout()}});
  ASSERT_EQ(run.def.Definitions().size(), 2u);
  EXPECT_EQ(run.def.Definitions()[0].Layout->Fields.size(), 3u);
  EXPECT_EQ(run.def.Definitions()[1].TableName(), "conford.DB");
}

TEST(DatabaseDef, ADefinitionDroppedForAnUnknownDatabaseIsTraced) {
  TDatabaseDef def(nullptr);
  def.DatabaseName = "alias_que_no_existe";
  std::vector<std::string> lines;
  common::SetDebugOutput([&](const std::string& line) { lines.push_back(line); });
  def.SetDefinitions({{"Numerad.DB", std::nullopt}, {"conford.DB", NumeradLayout()}});
  common::SetDebugOutput(nullptr);
  ASSERT_EQ(def.Definitions().size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Numerad.DB dropped from the definitions: Unknown database: alias_que_no_existe"),
            std::string::npos)
      << lines[0];
}

TEST(DatabaseDef, ProgressFormAndOnProgressExcludeEachOther) {
  TDatabaseDef def(nullptr);
  def.SetOnProgress([](TDatabaseDef&, TTableDef&, int, TTableDefState) {});
  def.SetDefaultProgressForm(true);
  EXPECT_FALSE(def.OnProgress());
  def.SetOnProgress([](TDatabaseDef&, TTableDef&, int, TTableDefState) {});
  EXPECT_FALSE(def.DefaultProgressForm());
}

// A DOS table restructured keeps its code page: the new table has the old
// one's driver byte, and its text every character, those Windows-1252
// lacks included (read by dbfread).
TEST(TableDefRun, ARestructuredDosTableKeepsItsCodePage) {
  TRun run(tdoMakeBackup | tdoCopyRecords);
  const std::string f = run.File("OPGARVIN.DBF");
  int status = -1;
  const std::string made = db::testing::RunCommand(
      "/usr/bin/python3 -c \"import dbf, sys\n"
      "t = dbf.Table(sys.argv[1], 'SECOP C(17); TITULO C(20)', codepage='cp850', dbf_type='db3')\n"
      "t.open(dbf.READ_WRITE)\n"
      "t.append(('1', 'caja \\u2502\\u253c\\u2557\\u2591'))\n"
      "t.append(('2', '\\u00e1rbol \\u00d1'))\n"
      "t.close()\" " + db::testing::Quote(f) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  ASSERT_EQ(db::ReadLocalFile(f)[29], 0x02);
  TTableLayout layout;
  layout.TableType = db::lttDBase;
  layout.Level = 4;
  layout.Fields = {{1, "SECOP", 513, 0, 17, 0}, {2, "TITULO", 513, 0, 24, 0}};
  run.def.AddDefinition("OPGARVIN.DBF", "", layout);
  run.def.Execute();
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  EXPECT_EQ(run.States("OPGARVIN.DBF"), (States{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(db::ReadLocalFile(f)[29], 0x02);
  const std::string out = db::testing::RunCommand(
      "/usr/bin/python3 -c \"import sys\nfrom dbfread import DBF\n"
      "for r in DBF(sys.argv[1]): print(r['TITULO'])\" " + db::testing::Quote(f) + " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "caja \xE2\x94\x82\xE2\x94\xBC\xE2\x95\x97\xE2\x96\x91\n\xC3\xA1rbol \xC3\x91\n");
}

// ---- a restructure cut short --------------------------------------------------------

int killAtCommitStep = -1;
void KillAtCommitStep(int step) {
  if (step == killAtCommitStep) ::raise(SIGKILL);
}

// Runs the restructure of Numerad.DB in a child killed at the first report
// of `state`, or (with `commitStep` >= 0) at that step of the copy's write.
void RestructureKilled(TRun& run, TTableDefState state, int commitStep) {
  const pid_t child = ::fork();
  if (child == 0) {
    run.def.SetOnProgress([&](TDatabaseDef&, TTableDef&, int, TTableDefState s) {
      if (s != state) return;
      if (commitStep < 0) ::raise(SIGKILL);
      killAtCommitStep = commitStep;
      db::TFileSetReplace::StepHook = KillAtCommitStep;
    });
    run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
    try {
      run.def.Execute();
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << state << " " << commitStep;
}

// A restructure killed after the table's files moved away, or while its
// rows were copied back, is undone by the next start or the next
// restructure, which then serves every row; no temporary is left.
TEST(TableDefRun, ARestructureCutShortIsUndoneAndEveryRowServed) {
  struct Case {
    const char* name;
    TTableDefOptions options;
    TTableDefState state;
    int commitStep;
  };
  const Case cases[] = {
      {"moved to the backup", tdoMakeBackup | tdoCopyRecords, tdsCreating, -1},
      {"created, the copy starting", tdoMakeBackup | tdoCopyRecords, tdsCopying, -1},
      {"the copy's write cut after its intent", tdoMakeBackup | tdoCopyRecords, tdsCopying, 3},
      {"the copy's write cut in its renames", tdoMakeBackup | tdoCopyRecords, tdsCopying, 4},
      {"moved to TEMPTBL", tdoCopyRecords, tdsCreating, -1},
      {"TEMPTBL, the copy starting", tdoCopyRecords, tdsCopying, -1},
  };
  const std::vector<std::pair<std::string, std::int64_t>> rows = {{"boletos", 3}, {"notas", 5}, {"ordenes", 7}};
  for (const Case& c : cases)
    for (bool atStart : {true, false}) {
      const std::string what = std::string(c.name) + (atStart ? ", undone at the start" : ", undone by the run");
      TRun run(c.options);
      WriteOldNumerad(run.File("Numerad.DB"), {{"ordenes", 7}, {"boletos", 3}, {"notas", 5}});
      RestructureKilled(run, c.state, c.commitStep);
      ASSERT_TRUE(fs::exists(run.File("Numerad.DB.rebuild~"))) << what;
      if (atStart) {
        const std::vector<std::string> lines = UndoCutRestructures(run.dir.Path().string());
        ASSERT_EQ(lines.size(), 1u) << what;
        EXPECT_NE(lines[0].find("Numerad.DB: a restructure cut short was undone"), std::string::npos) << lines[0];
        EXPECT_EQ(db::ReadParadoxTable(run.File("Numerad.DB")).Rows.size(), 3u) << what;
      }
      TRun next(c.options);
      next.def.DatabaseName = run.dir.Path().string();
      next.def.AddDefinition("Numerad.DB", "", NumeradLayout());
      next.def.Execute();
      EXPECT_TRUE(next.errors.empty()) << what << ": " << next.errors.front();
      EXPECT_EQ(RowsOf(run.File("Numerad.DB")), rows) << what;
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(run.dir.Path()))
        if (e.path().filename().string().back() == '~' || e.path().stem() == "TEMPTBL") left.push_back(e.path().filename());
      EXPECT_EQ(left, std::vector<std::string>{}) << what;
    }
}

// A restructure cut short names its files relative to its folder: the
// folder moved or copied whole is undone in its new place and serves every
// row; one whose moved files cannot be found is refused with a line naming
// the marker, never created empty, and an unknown phase is refused too.
TEST(TableDefRun, AMovedOrCopiedFolderIsUndoneInItsPlaceOrRefused) {
  struct Case {
    const char* name;
    const char* phase;  // written over the marker's, or nullptr
    bool copied;        // the folder copied (the original left) rather than moved
    bool backupLost;    // the moved files not carried along
    const char* refusal;  // the line's end, or nullptr when undone
  };
  const Case cases[] = {
      {"cut at the copy, folder moved", nullptr, false, false, nullptr},
      {"cut at the copy, folder copied", nullptr, true, false, nullptr},
      {"cut at the move, folder moved", "move", false, false, nullptr},
      {"cut at the move, folder copied", "move", true, false, nullptr},
      {"cut at the copy, backup lost", nullptr, false, true, "BKUP/Numerad.DB is missing"},
      {"cut at the move, backup lost", "move", false, true, "BKUP/Numerad.DB is missing"},
      {"an unknown phase", "rename", false, false, "unknown phase (rename)"},
  };
  const std::vector<std::pair<std::string, std::int64_t>> rows = {{"boletos", 3}, {"notas", 5}, {"ordenes", 7}};
  for (const Case& c : cases)
    for (bool atStart : {true, false}) {
      const std::string what = std::string(c.name) + (atStart ? ", at the start" : ", by the run");
      TRun run(tdoMakeBackup | tdoCopyRecords);
      WriteOldNumerad(run.File("Numerad.DB"), {{"ordenes", 7}, {"boletos", 3}, {"notas", 5}});
      RestructureKilled(run, tdsCreating, -1);  // every file moved to BKUP
      const std::string marker = run.File("Numerad.DB.rebuild~");
      ASSERT_TRUE(fs::exists(marker)) << what;
      if (c.phase) {
        std::string text = db::ReadLocalFile(marker);
        text.replace(text.find("phase ") + 6, std::string::npos, std::string(c.phase) + "\n");
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << text;
      }
      TempFolder elsewhere;
      const fs::path place = elsewhere.Path() / "tablas";
      if (c.copied)
        fs::copy(run.dir.Path(), place, fs::copy_options::recursive);
      else
        fs::rename(run.dir.Path(), place);
      if (c.backupLost) fs::remove_all(place / "BKUP");
      std::vector<std::string> lines;
      if (atStart) lines = UndoCutRestructures(place.string());
      TRun next(tdoMakeBackup | tdoCopyRecords);
      next.def.DatabaseName = place.string();
      next.def.AddDefinition("Numerad.DB", "", NumeradLayout());
      next.def.Execute();
      if (c.refusal) {
        const std::string line = atStart ? (lines.empty() ? "" : lines[0]) : (next.errors.empty() ? "" : next.errors[0]);
        EXPECT_NE(line.find((place / "Numerad.DB.rebuild~").string()), std::string::npos) << what << ": " << line;
        EXPECT_NE(line.find(c.refusal), std::string::npos) << what << ": " << line;
        EXPECT_FALSE(fs::exists(place / "Numerad.DB")) << what << ": created over the refused table";
        EXPECT_TRUE(fs::exists(place / "Numerad.DB.rebuild~")) << what;
        continue;
      }
      EXPECT_TRUE(next.errors.empty()) << what << ": " << next.errors.front();
      EXPECT_EQ(RowsOf((place / "Numerad.DB").string()), rows) << what;
      if (c.copied) {  // the original folder keeps its own cut restructure
        EXPECT_TRUE(fs::exists(run.File("Numerad.DB.rebuild~"))) << what;
      }
    }
}

// The old files a failed copy kept are the only copy of the rows it
// dropped: the next restructure sets them aside instead of removing them.
TEST(TableDefRun, TheOldFilesOfAFailedCopyAreNeverRemoved) {
  for (TTableDefOptions options : {TTableDefOptions{tdoCopyRecords}, TTableDefOptions{tdoMakeBackup | tdoCopyRecords}}) {
    TRun run(options | tdoRestructureAllways);
    WriteOldNumerad(run.File("Numerad.DB"), {{"corto", 1}, {"un nombre largo", 2}, {"otro", 3}});
    run.def.AddDefinition("Numerad.DB", "", NumeradLayout());
    run.def.Execute();
    ASSERT_EQ(run.errors.size(), 1u) << options;
    const std::string kept = options & tdoMakeBackup ? "BKUP/Numerad" : "TEMPTBL";
    EXPECT_EQ(db::ReadParadoxTable(run.File(kept + ".DB")).Rows.size(), 3u) << options;
    run.def.Execute();  // again: the two rows copied are copied over
    EXPECT_EQ(db::ReadParadoxTable(run.File(kept + "_20260102030405006.DB")).Rows.size(), 3u) << options;
    EXPECT_EQ(RowsOf(run.File("Numerad.DB")).size(), 2u) << options;
  }
}

}  // namespace
}  // namespace corvane
