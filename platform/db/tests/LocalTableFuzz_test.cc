// A seeded randomized run over damaged table files (.DB, .PX, .MB, .DBF, .MDX): every read either
// succeeds or raises rtl::EDatabaseError; nothing crashes, nothing is read
// past a file's end (the sanitizers watch).
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"

namespace db {
namespace {

using testing::TempFolder;

TLocalTable ParadoxSample() {
  TLocalTable t;
  t.Layout.TableType = lttParadox;
  t.Layout.Fields = {{"Key", fldPdxLong, 1, 0},     {"Name", fldPdxAlpha, 20, 0}, {"Memo", fldPdxMemo, 4, 0},
                     {"When", fldPdxTimestamp, 1, 0}, {"Amount", fldPdxBCD, 32, 2}, {"Day", fldPdxDate, 1, 0}};
  t.Layout.Indexes = {{"", lixPrimary | lixUnique, {1}, ""}};
  for (int i = 0; i < 60; ++i)
    t.Rows.push_back({TLocalValue::Int(i), TLocalValue::Str("name " + std::to_string(i)),
                      TLocalValue::Str(std::string(static_cast<size_t>(i % 7) * 900, 'm')),
                      TLocalValue::Dbl(6.3e13 + i), TLocalValue::Str(std::to_string(i) + ".25"),
                      TLocalValue::Int(730000 + i)});
  return t;
}

TLocalTable DbaseSample() {
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Fields = {{"CODIGO", fldDbfChar, 8, 0}, {"CANT", fldDbfNumeric, 12, 2}, {"OK", fldDbfLogical, 1, 0},
                     {"FECHA", fldDbfDate, 8, 0}};
  for (int i = 0; i < 200; ++i)
    t.Rows.push_back({TLocalValue::Str("C" + std::to_string(i)), TLocalValue::Dbl(i * 1.5), TLocalValue::Int(i % 2),
                      TLocalValue::Int(730000 + i)});
  t.Layout.Indexes = {{"CODFECHA", lixExpression, {0}, "CODIGO+DTOS(FECHA)"}, {"CODIGO", 0, {1}, ""}};
  return t;
}

void Damage(std::mt19937& rng, std::string& bytes) {
  std::uniform_int_distribution<int> kind(0, 9);
  int k = kind(rng);
  if (k == 0 && !bytes.empty()) {
    bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng));
    return;
  }
  int n = std::uniform_int_distribution<int>(1, 8)(rng);
  // most damage goes to the first bytes, where the headers are
  size_t span = k < 6 ? std::min<size_t>(bytes.size(), 0x900) : bytes.size();
  for (int i = 0; i < n && span > 0; ++i)
    bytes[std::uniform_int_distribution<size_t>(0, span - 1)(rng)] =
        static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(LocalTableFuzz, DamagedBytesGiveErrorsNotCrashes) {
  TempFolder dir;
  const std::string db = dir.File("Fuzz.DB"), dbf = dir.File("FUZZ.DBF");
  WriteParadoxTable(db, ParadoxSample(), "secret");
  WriteDbaseTable(dbf, DbaseSample());
  struct Target {
    std::string path;
    bool dbase;
  };
  const Target targets[] = {{db, false}, {dir.File("Fuzz.PX"), false}, {dir.File("Fuzz.MB"), false}, {dbf, true}, {dir.File("FUZZ.MDX"), true}};
  std::mt19937 rng(20261213);
  int errors = 0, reads = 0;
  for (const Target& t : targets) {
    const std::string original = ReadLocalFile(t.path);
    for (int round = 0; round < 150; ++round) {
      std::string bytes = original;
      Damage(rng, bytes);
      Write(t.path, bytes);
      try {
        if (t.dbase)
          ReadDbaseTable(dbf);
        else
          ReadParadoxTable(db, {"secret"});
        ++reads;
      } catch (const rtl::EDatabaseError& e) {
        ++errors;
        EXPECT_NE(std::string(e.what()).find(std::filesystem::path(t.path).stem().string()), std::string::npos)
            << e.what();
      }
    }
    Write(t.path, original);
  }
  EXPECT_GT(errors, 60);  // the damage is found, not read as data
  EXPECT_EQ(errors + reads, 750);
}

}  // namespace
}  // namespace db
