// The carried layouts and the layout file that replaces them.
#include "corvane/datamodules/CarriedTableDefs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/db/tests/LocalTableFixture.h"

namespace corvane {
namespace {

using db::testing::TempFolder;

const TCarriedTable* Find(const std::vector<TCarriedTable>& list, const std::string& name) {
  for (const TCarriedTable& t : list)
    if (t.Name == name) return &t;
  return nullptr;
}

TEST(CarriedTableDefs, NamesOrderAndLevels) {
  TCarriedLayouts c = CarriedTableLayouts();
  ASSERT_EQ(c.Vorten.size(), 128u);
  ASSERT_EQ(c.Publica.size(), 11u);
  const struct {
    std::size_t at;
    const char* name;
  } vorten[] = {{0, "Votaciones.DB"},   {2, "conford.DB"},   {7, "Numerad.DB"}, {82, "TITULOS.DB"},
                {114, "VolumenPorRueda.DB"}, {115, "Volumen.DB"}, {127, "OperacionesGarantiasVinculadas.DB"}};
  for (const auto& v : vorten) EXPECT_EQ(c.Vorten[v.at].Name, v.name) << v.at;
  EXPECT_EQ(c.Publica[0].Name, "xofertas5.DBF");
  EXPECT_EQ(c.Publica[6].Name, "TITULOS.DBF");
  EXPECT_EQ(c.Publica[10].Name, "OPGARVIN.DBF");
  int level0 = 0, full = 0;
  for (const TCarriedTable& t : c.Vorten) {
    EXPECT_EQ(t.Layout.TableType, db::lttParadox) << t.Name;
    level0 += t.Layout.Level == 0;
    full += !t.Layout.Partial();
  }
  EXPECT_EQ(level0, 126);
  EXPECT_EQ(full, 2);
  EXPECT_EQ(Find(c.Vorten, "Volumen.DB")->Layout.Level, 7);
  EXPECT_EQ(Find(c.Vorten, "VolumenPorRueda.DB")->Layout.Level, 7);
  for (const TCarriedTable& t : c.Publica) {
    EXPECT_EQ(t.Layout.TableType, db::lttDBase) << t.Name;
    EXPECT_EQ(t.Layout.Level, 4) << t.Name;
  }
}

TEST(CarriedTableDefs, TheThreeFullLayouts) {
  TCarriedLayouts c = CarriedTableLayouts();
  TTableLayout conford;
  conford.TableType = db::lttParadox;
  conford.Fields = {{1, "NombreArchivo", 257, 0, 30, 0}, {2, "CampoArchivo", 257, 0, 30, 0}, {3, "Valor", 267, 0, 1, 0}};
  conford.Indexes = {{"", 3, {1, 2}, ""}};
  EXPECT_EQ(Find(c.Vorten, "conford.DB")->Layout, conford);
  TTableLayout numerad;
  numerad.TableType = db::lttParadox;
  numerad.Fields = {{1, "Nombre", 257, 0, 10, 0}, {2, "Numero", 267, 0, 1, 0}};
  numerad.Indexes = {{"", 3, {1}, ""}};
  EXPECT_EQ(Find(c.Vorten, "Numerad.DB")->Layout, numerad);
  TTableLayout opgarvin;
  opgarvin.TableType = db::lttDBase;
  opgarvin.Level = 4;
  opgarvin.Fields = {{1, "SECOP", 513, 0, 17, 0},
                     {2, "TITULO", 513, 0, 20, 0},
                     {3, "TIPOGTIA", 513, 0, 1, 0},
                     {4, "CANTIDAD", 514, 0, 19, 4},
                     {5, "FECHA", 517, 0, 8, 0}};
  opgarvin.Indexes = {{"PRINCIPAL", 16, {0}, "SECOP+TITULO+TIPOGTIA"}};
  EXPECT_EQ(Find(c.Publica, "OPGARVIN.DBF")->Layout, opgarvin);
  // The TD01 record of the carried Numerad.DB is the 66 bytes of its layout.
  EXPECT_EQ(WriteLayoutRecord(Find(c.Vorten, "Numerad.DB")->Layout).size(), 66u);
}

TEST(CarriedTableDefs, TheCarriedPublicaTablesAreCreatedAndCheckedOnDisk) {
  TempFolder dir;
  TDatabaseDef def(nullptr);
  def.DatabaseName = dir.Path().string();
  def.BackupDir = "BKUP";
  LoadCarriedDefinitions(def, "publica");
  ASSERT_EQ(def.Definitions().size(), 11u);
  int errors = 0;
  def.OnError = [&](TDatabaseDef&, TTableDef&, int, TTableDefState) { ++errors; };
  def.Execute();
  EXPECT_EQ(errors, 10);  // the ten not carried in full cannot be created
  // OPGARVIN.DBF was created with its expression tag, and a second run finds it equal.
  std::optional<TTableLayout> live = ReadTableStructure(dir.File("OPGARVIN.DBF"));
  ASSERT_TRUE(live);
  EXPECT_TRUE(SameStructure(*def.Definitions()[10].Layout, *live));
  EXPECT_THROW(LoadCarriedDefinitions(def, "OTRA"), rtl::EConvertError);
}

TEST(TableLayoutFile, AFileReplacesTheCarriedLayouts) {
  TempFolder dir;
  const std::string file = dir.File("layouts.txt");
  std::ofstream(file) << "# test\r\nformat 1\r\ndatabase VORTEN\r\ntable \"Mi Tabla.DB\" paradox level=5\r\n"
                         "field 1 \"Nombre Largo\" 257 8 0 subtype=2\r\nfield 2 Cuenta 267 1 0\r\nindex \"\" 3 1\r\n"
                         "index Segundo 2 2,1\r\ndatabase PUBLICA\r\ntable x.DBF dbase\r\n";
  std::vector<std::string> log;
  ASSERT_TRUE(LoadTableLayoutFile(file, [&](const std::string& l) { log.push_back(l); }));
  EXPECT_TRUE(log.empty());
  TCarriedLayouts c = CarriedTableLayouts();
  ASSERT_EQ(c.Vorten.size(), 1u);
  EXPECT_EQ(c.Vorten[0].Name, "Mi Tabla.DB");
  EXPECT_EQ(c.Vorten[0].Layout.Level, 5);
  EXPECT_EQ(c.Vorten[0].Layout.Fields[0], (TTableFieldDesc{1, "Nombre Largo", 257, 2, 8, 0}));
  EXPECT_EQ(c.Vorten[0].Layout.Indexes[1], (TTableIndexDesc{"Segundo", 2, {2, 1}, ""}));
  ASSERT_EQ(c.Publica.size(), 1u);
  EXPECT_TRUE(c.Publica[0].Layout.Partial());

  // A broken file is refused with its line named; the layouts in use stay.
  const struct {
    const char* text;
    const char* fault;
  } bad[] = {
      {"database VORTEN\n", "line 1: the first item must be 'format 1'"},
      {"format 1\ntable a.DB paradox\n", "line 2: a table before its database"},
      {"format 1\ndatabase VORTEN\ntable a.TXT paradox\n", "line 3: table name 'a.TXT'"},
      {"format 1\ndatabase VORTEN\ntable a.DB paradox\nfield 2 X 257 1 0\n", "line 4: fields are numbered"},
      {"format 1\ndatabase VORTEN\ntable a.DB paradox\nfield 1 X 257 1 0\nindex i 16 0\n", "line 5: an expression index"},
      {"format 1\ndatabase VORTEN\ntable a.DB paradox\nfield 1 X 257 1 0\nindex i 2 3\n", "line 5: key field '3'"},
      {"format 1\ndatabase VORTEN\ntable a.DB paradox\ntable A.db paradox\n", "line 4: table A.db appears twice"},
      {"format 1\ndatabase OTRA\n", "line 2: unknown database"},
      {"format 1\ndatabase VORTEN\ntable \"a.DB paradox\n", "line 3: a quoted text is not closed"},
      {"format 1\nvista x\n", "line 2: unknown item 'vista'"},
  };
  for (const auto& b : bad) {
    std::ofstream(file, std::ios::trunc) << b.text;
    log.clear();
    EXPECT_FALSE(LoadTableLayoutFile(file, [&](const std::string& l) { log.push_back(l); })) << b.text;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(b.fault), std::string::npos) << log[0];
  }
  EXPECT_FALSE(LoadTableLayoutFile(dir.File("missing.txt"), nullptr));
  EXPECT_EQ(CarriedTableLayouts().Vorten[0].Name, "Mi Tabla.DB");
}

}  // namespace
}  // namespace corvane
