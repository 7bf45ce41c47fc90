/*
 * Drives the BDE data module over Paradox and dBase files that TBdeFixture lays out in one
 * temporary folder per alias. It covers configuration defaults, the named mutex guarding access,
 * the choice of a private folder, dataset lookup, and row counts and inserts routed by file
 * extension. It also covers dBase copies kept in step with Paradox tables, clean-up of temporaries
 * left by a crash, and the rebuild of indexes, layouts and post-rebuild fixes. Most tests first
 * write table files and then call f.Start with the usarMutex value and extra configuration XML, so
 * the module finds the files as it configures. Child processes from TChildHolder hold mutexes and
 * folder locks from outside the test's process.
 */
#include "corvane/datamodules/ModuloComunBDE.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "corvane/datamodules/tests/BdeFixture.h"
#include "platform/db/LocalFiles.h"
#include "platform/os/tests/ChildHolder.h"

namespace corvane {
namespace {

using testing::Day;
using testing::I;
using testing::S;
using testing::TBdeFixture;
using db::fldDbfChar;
using db::fldDbfDate;
using db::fldDbfNumeric;
using db::fldPdxAlpha;
using db::fldPdxDate;
using db::fldPdxLong;

namespace fs = std::filesystem;

// With no extra settings the module uses a mutex and creates it. The aliases are TVORTEN,
// TPUBLICA, TBACKUP and TREBUILD, with lock retry 5, indexes rebuilt, dBase packing, no migration,
// no net folder, the first private folder _0 and null strings read as empty. It serves 131 tables.
TEST(BdeModule, DefaultsOfTheConfiguration) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start();
  EXPECT_TRUE(m.UsesMutex());
  EXPECT_TRUE(f.Logged("Mutex Creado!!"));
  EXPECT_EQ(m.dbVORTEN->AliasName, "TVORTEN");
  EXPECT_EQ(m.dbPublica->AliasName, "TPUBLICA");
  EXPECT_EQ(m.BackupAlias(), "TBACKUP");
  EXPECT_EQ(m.dbBackup->AliasName, "TBACKUP");
  EXPECT_EQ(m.RebuildAlias(), "TREBUILD");
  EXPECT_EQ(m.dbVORTEN->Folder(), f.Folder("vorten"));
  EXPECT_EQ(m.BackupPrefix, "BACKUP\\");
  EXPECT_EQ(m.LockRetry(), 5);
  EXPECT_TRUE(m.RebuildIndexes());
  EXPECT_EQ(m.PackMode(), pmDbase);
  EXPECT_EQ(m.MigrateTo(), "no");
  EXPECT_EQ(m.NetDir(), "");
  EXPECT_EQ(m.PrivateDir(), f.PrivateBase() + "_0");
  EXPECT_TRUE(m.NullStringsToEmpty());
  EXPECT_EQ(m.ServedTables().size(), 131u);
}

// Only a pack element named base is read, and a pack element with another name falls back to
// dBase. Its value is trimmed but compared case-sensitively, so Paradox with a capital also falls
// back to dBase.
TEST(BdeModule, PackModeIsComparedExactly) {
  struct Case {
    std::string extra;
    TPackMode mode;
  } cases[] = {
      {"", pmDbase},
      {"<pack name=\"base\">ambas</pack>", pmAmbas},
      {"<pack name=\"base\">paradox</pack>", pmParadox},
      {"<pack name=\"base\">Paradox</pack>", pmDbase},
      {"<pack name=\"base\">ninguna</pack>", pmNinguna},
      {"<pack name=\"base\"> ninguna </pack>", pmNinguna},
      {"<pack name=\"otro\">ninguna</pack>", pmDbase},
  };
  for (const Case& c : cases) {
    TBdeFixture f;
    EXPECT_EQ(f.Start("si", c.extra).PackMode(), c.mode) << c.extra;
  }
}

TEST(BdeModule, ConfiguredValuesAreRead) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start("si",
                           "<netDir>/srv/red</netDir><bdeLockRetry>9</bdeLockRetry>"
                           "<reconstruirIndices>no</reconstruirIndices><migrateto>Provider=SQLOLEDB</migrateto>");
  // Each configured element overrides its default, and ReadMigrateTo reads the same migrateto
  // value straight from the data access node.
  EXPECT_EQ(m.NetDir(), "/srv/red");
  EXPECT_EQ(m.LockRetry(), 9);
  EXPECT_FALSE(m.RebuildIndexes());
  EXPECT_EQ(m.MigrateTo(), "Provider=SQLOLEDB");
  EXPECT_EQ(TdmComunBDE::ReadMigrateTo(f.AccesoDatos()), "Provider=SQLOLEDB");
}

TEST(BdeModule, AMissingAliasStopsTheConfiguration) {
  TBdeFixture f;
  // Only the VORTEN alias is configured. InitMutex runs before ConfigureConnection, as it does in
  // Start, and the missing aliases make the configuration throw.
  f.doc.LoadFromXML("<configuracion><aplicacion/><accesoDatos><alias name=\"VORTEN\">V</alias></accesoDatos>"
                    "</configuracion>");
  TdmComunBDE m(nullptr, f.Host);
  m.MutexName = f.MutexName;
  m.PrivateDirBase = f.PrivateBase();
  m.InitMutex(f.doc.DocumentElement());
  EXPECT_ANY_THROW(m.ConfigureConnection(f.AccesoDatos()));
}

TEST(BdeModule, LockFilesOfTheAliasFoldersAreLeftAlone) {
  TBdeFixture f;
  // The Paradox net file and .lck lock files are created in every alias folder before Start, which
  // must leave them in place.
  for (const char* folder : {"vorten", "publica", "backup", "rebuild"}) {
    std::ofstream(f.File(folder, "PDOXUSRS.NET")) << "x";
    std::ofstream(f.File(folder, "Ordenes.lck")) << "x";
  }
  f.Start();
  for (const char* folder : {"vorten", "publica", "backup", "rebuild"}) {
    EXPECT_TRUE(fs::exists(f.File(folder, "PDOXUSRS.NET"))) << folder;
    EXPECT_TRUE(fs::exists(f.File(folder, "Ordenes.lck"))) << folder;
  }
}

// With usarMutex set to NO, AcquireMutex returns true at once and logs nothing, even while a child
// process holds the named mutex.
TEST(BdeModule, UsarMutexOtherThanSiTakesNoLock) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start("NO");
  EXPECT_FALSE(m.UsesMutex());
  // another process holding the named mutex does not matter
  auto other = os::TNamedMutex::Create(f.MutexName);
  os::test::TChildHolder child([&] { return other->Wait(-1) == os::TWaitResult::Signaled; });
  ASSERT_TRUE(child.Held());
  EXPECT_TRUE(m.AcquireMutex());
  EXPECT_TRUE(f.Host.LinesStartingWith("Trying to get Lock").empty());
  EXPECT_TRUE(f.Host.LinesStartingWith("Mutex").empty());
  child.Kill();
}

TEST(BdeModule, AMutexThatCannotBeMadeIsLoggedAndNeverTaken) {
  TBdeFixture f;
  // A name with a slash cannot be made into a mutex. The private folder is then not set, and
  // AcquireMutex returns false without logging or calling OnNoMutex.
  f.MutexName = "no/valido";
  TdmComunBDE& m = f.Start();  // the private folder is then not set
  EXPECT_TRUE(f.Logged("No pude crear el mutex!!"));
  EXPECT_FALSE(f.Logged("Mutex Creado!!"));
  EXPECT_EQ(m.PrivateDir(), "");
  f.Host.Log.clear();
  EXPECT_FALSE(m.AcquireMutex());
  EXPECT_TRUE(f.Host.Log.empty());
  EXPECT_EQ(f.NoMutexCalls, 0);
}

TEST(BdeModule, AMutexHeldByAnotherProcessTimesOutThenCallsOnNoMutex) {
  TBdeFixture f;
  // With two tries of 10 ms each, every try logs its ordinal and then the timeout with its wait,
  // all as info on mask 28. After the last try OnNoMutex is called once.
  f.MutexTries = 2;
  f.MutexWaitMs = 10;
  TdmComunBDE& m = f.Start();
  auto other = os::TNamedMutex::Create(f.MutexName);
  os::TNamedMutex* o = other.get();
  os::test::TChildHolder child([o] { return o->Wait(-1) == os::TWaitResult::Signaled; }, [o] { o->Release(); });
  ASSERT_TRUE(child.Held());
  f.Host.Log.clear();
  EXPECT_FALSE(m.AcquireMutex());
  const std::vector<std::string> expected = {"Trying to get Lock (1 of 2)", "Lock WAIT_TIME_OUT (10 ms)",
                                             "Trying to get Lock (2 of 2)", "Lock WAIT_TIME_OUT (10 ms)"};
  ASSERT_EQ(f.Host.Log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.Host.Log[i].Text, expected[i]);
    EXPECT_EQ(f.Host.Log[i].Kind, kLogInfo);
    EXPECT_EQ(f.Host.Log[i].Channels, kMask28);
  }
  EXPECT_EQ(f.NoMutexCalls, 1);
  // released by its holder: taken at the first try
  child.Finish();
  f.Host.Log.clear();
  EXPECT_TRUE(m.AcquireMutex());
  EXPECT_TRUE(f.Logged("Mutex Obtenido"));
  m.ReleaseMutex();
  EXPECT_TRUE(f.Logged("Unlocking"));
}

TEST(BdeModule, AHolderKilledLeavesTheMutexAbandonedAndItCountsAsTaken) {
  TBdeFixture f;
  f.MutexTries = 2;
  f.MutexWaitMs = 2000;
  TdmComunBDE& m = f.Start();
  auto other = os::TNamedMutex::Create(f.MutexName);
  os::TNamedMutex* o = other.get();
  os::test::TChildHolder child([o] { return o->Wait(-1) == os::TWaitResult::Signaled; });
  ASSERT_TRUE(child.Held());
  // The child is killed without releasing the mutex. The first wait reports it abandoned, which
  // counts as taken, so there is no second try.
  child.Kill();
  f.Host.Log.clear();
  EXPECT_TRUE(m.AcquireMutex());
  ASSERT_GE(f.Host.Log.size(), 3u);
  EXPECT_EQ(f.Host.Log[0].Text, "Trying to get Lock (1 of 2)");
  EXPECT_EQ(f.Host.Log[1].Text, "Lock WAIT_ABANDONED_0");
  EXPECT_EQ(f.Host.Log[2].Text, "Mutex Obtenido");
  EXPECT_EQ(f.Count("Trying to get Lock (2 of 2)"), 0);
  m.ReleaseMutex();
  // one release balanced the one ownership: another process gets it at once
  os::test::TChildHolder next([o] { return o->Wait(0) == os::TWaitResult::Signaled; }, [o] { o->Release(); });
  EXPECT_TRUE(next.Held());
}

// Locks the markers of private folders n = From..To in a child process.
os::test::TChildHolder HoldPrivateFolders(const TBdeFixture& f, int From, int To) {
  // Creates the folders base_From through base_To and locks each one's instancia.lock marker in a
  // child process. The locks go into a static vector so they stay held while the child lives. A
  // lock that cannot be taken makes the child report false, which Held() then shows.
  std::vector<std::string> markers;
  for (int n = From; n <= To; ++n) {
    const std::string dir = f.PrivateBase() + "_" + std::to_string(n);
    fs::create_directories(dir);
    markers.push_back(dir + "/instancia.lock");
  }
  return os::test::TChildHolder([markers] {
    static std::vector<std::unique_ptr<os::TPrivateFolderLock>> held;
    for (const std::string& m : markers)
      if (!held.emplace_back(os::TPrivateFolderLock::TryLock(m))) return false;
    return true;
  });
}

TEST(BdeModule, PrivateFoldersHeldByAnotherInstanceAreSkipped) {
  TBdeFixture f;
  // Folders _0 through _98 are held, so the search has to walk up to _99, logging the refusal at
  // _0 on the way.
  os::test::TChildHolder child = HoldPrivateFolders(f, 0, 98);
  ASSERT_TRUE(child.Held());
  std::ofstream(f.PrivateBase() + "_99/stale.tmp") << "x";
  TdmComunBDE& m = f.Start();
  EXPECT_EQ(m.PrivateDir(), f.PrivateBase() + "_99");
  EXPECT_TRUE(f.Logged("Error al configurar el directorio privado '" + f.PrivateBase() + "_0' : lo usa otra instancia"));
  // the folder's old files are gone, its marker stays
  EXPECT_FALSE(fs::exists(f.PrivateBase() + "_99/stale.tmp"));
  EXPECT_TRUE(fs::exists(f.PrivateBase() + "_99/instancia.lock"));
}

TEST(BdeModule, AllPrivateFoldersHeldEndTheConfiguration) {
  TBdeFixture f;
  // All 100 folders, _0 through _99, are held, so the configuration throws "Demasiados directorios
  // privados" and warns that netDir may be wrong.
  os::test::TChildHolder child = HoldPrivateFolders(f, 0, 99);
  ASSERT_TRUE(child.Held());
  try {
    f.Start("si", "<netDir>/srv/red</netDir>");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Demasiados directorios privados");
  }
  bool warned = false;
  for (const auto& l : f.Host.Log)
    warned |= l.Text == "El valor netDir (\"/srv/red\") en la configuracin podra ser erroneo" && l.Kind == kLogWarning;
  EXPECT_TRUE(warned);
}

// FindDataSet matches query and table names regardless of case: "Titulos" finds taTitulos, "Logos"
// finds TaLogos, and an unknown name gives null. PhysicalAlias maps the four logical aliases to
// their T-prefixed names in any case and uppercases any other name.
TEST(BdeModule, FindDataSetAndPhysicalAlias) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start();
  EXPECT_EQ(m.FindDataSet("QUERY"), m.quQuery);
  EXPECT_EQ(m.FindDataSet("querypub"), m.quQueryPub);
  EXPECT_EQ(m.FindDataSet("QueryBackup"), m.quQueryBackup);
  EXPECT_EQ(m.FindDataSet("Titulos"), dynamic_cast<ds::TDataSet*>(m.FindComponent("taTitulos")));
  EXPECT_EQ(m.FindDataSet("Logos"), dynamic_cast<ds::TDataSet*>(m.FindComponent("TaLogos")));
  EXPECT_NE(m.FindDataSet("Logos"), nullptr);
  EXPECT_EQ(m.FindDataSet("nada"), nullptr);
  struct Case {
    const char* alias;
    const char* physical;
  } cases[] = {{"publica", "TPUBLICA"}, {"Vorten", "TVORTEN"}, {"rebuild", "TREBUILD"},
               {"BACKUP", "TBACKUP"},   {"otro", "OTRO"}};
  for (const Case& c : cases) EXPECT_EQ(m.PhysicalAlias(c.alias), c.physical) << c.alias;
}

TEST(BdeModule, TableComponentsListEveryTableInComponentOrder) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start();
  // Tables come in component order: the served tables plus the five named in the size check, with
  // backup first and taDepurar second.
  const std::vector<db::TTable*> tables = m.TableComponents();
  ASSERT_EQ(tables.size(), 131u + 5u);  // backup, taDepurar, Parapack, taLimitesPorOperador, taOpGarVin
  EXPECT_EQ(tables.front(), m.backup);
  EXPECT_EQ(tables[1], m.taDepurar);
  EXPECT_EQ(tables.back()->Name(), "taOperacionesGarantiasVinculadas");
  EXPECT_EQ(tables[5]->Name(), "taAfectaLimites");
}

class BdeTables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same table is written in both folders with different row counts, 3 Paradox rows in
    // vorten and 2 dBase rows in publica, so each count shows which database answered.
    testing::WritePdx(f.File("vorten", "limoper.DB"), {{"Operador", fldPdxAlpha, 10, 0}},
                      {{S("A")}, {S("B")}, {S("C")}});
    testing::WriteDbf(f.File("publica", "limoper.DBF"), {{"OPERADOR", fldDbfChar, 10, 0}}, {{S("X")}, {S("Y")}});
    f.Start();
  }
  TBdeFixture f;
};

TEST_F(BdeTables, RowCountChoosesTheDatabaseByTheExtension) {
  TdmComunBDE& m = *f.Module;
  // A bare name is counted on PUBLICA, and a .db name, in any case, on VORTEN.
  EXPECT_EQ(m.RowCount("limoper"), 2);
  EXPECT_EQ(m.RowCount("limoper.db"), 3);
  EXPECT_EQ(m.RowCount("LIMOPER.DB"), 3);
  // A name carrying other characters gives -1 and logs a table error, and a missing table also
  // gives -1.
  EXPECT_EQ(m.RowCount("limoper; drop"), -1);
  EXPECT_FALSE(f.Host.LinesStartingWith("Tabla limoper; drop error").empty());
  EXPECT_EQ(m.RowCount("nohay.db"), -1);
}

TEST_F(BdeTables, InitialRowsGoToTheDatabaseTheNameChooses) {
  TdmComunBDE& m = *f.Module;
  EXPECT_EQ(m.RowCount("limoper"), 2);  // the last count was on PUBLICA
  EXPECT_FALSE(m.IsTableEmpty("limoper.db"));
  testing::WritePdx(f.File("vorten", "vacia.DB"), {{"Operador", fldPdxAlpha, 10, 0}}, {});
  EXPECT_TRUE(m.IsTableEmpty("vacia.db"));
  // The insert goes to VORTEN because of the .db suffix, and the Paradox file read back holds the
  // row.
  m.InsertRecord("vacia.db", "Operador", "'Z'");
  const db::TLocalTable back = db::ReadParadoxTable(f.File("vorten", "vacia.DB"));
  ASSERT_EQ(back.Rows.size(), 1u);
  EXPECT_EQ(back.Rows[0][0], S("Z"));
  EXPECT_FALSE(m.IsTableEmpty("vacia.db"));
  // a table that does not exist is not empty (nothing is inserted into it)
  EXPECT_FALSE(m.IsTableEmpty("nohay.db"));
  // A values text that goes beyond a literal throws EDataModuleError.
  EXPECT_THROW(m.InsertRecord("vacia.db", "Operador", "'a'); delete from limoper"), EDataModuleError);
}

TEST(BdeDbaseCopies, TitulosPostedTwiceLeavesOneCopyRow) {
  TBdeFixture f;
  testing::WritePdx(f.File("vorten", "TITULOS.DB"), {{"codigo", fldPdxAlpha, 10, 0}, {"nombre", fldPdxAlpha, 20, 0}},
                    {});
  testing::WriteDbf(f.File("publica", "TITULOS.DBF"), {{"CODIGO", fldDbfChar, 10, 0}, {"NOMBRE", fldDbfChar, 20, 0}},
                    {});
  // With grabarDBF titulos set to si, every post to the Paradox Titulos table is mirrored in
  // publica's TITULOS.DBF.
  TdmComunBDE& m = f.Start("si", "<grabarDBF><titulos>si</titulos></grabarDBF>");
  auto& t = dynamic_cast<db::TTable&>(*m.FindDataSet("Titulos"));
  t.Open();
  t.Append();
  t.FieldByName("codigo")->SetAsString("AL30");
  t.FieldByName("nombre")->SetAsString("Bono 2030");
  t.Post();
  t.Edit();
  t.FieldByName("nombre")->SetAsString("Bono AL 2030");
  t.Post();
  db::TLocalTable copy = db::ReadDbaseTable(f.File("publica", "TITULOS.DBF"));
  size_t live = 0;
  // Rows flagged in Deleted are dBase deletions and are not counted. The edit has to replace the
  // copy's row, so exactly one live row is left with the new name.
  for (size_t i = 0; i < copy.Rows.size(); ++i)
    if (copy.Deleted.empty() || !copy.Deleted[i]) {
      ++live;
      EXPECT_EQ(copy.Rows[i][0], S("AL30"));
      EXPECT_EQ(copy.Rows[i][1], S("Bono AL 2030"));
    }
  EXPECT_EQ(live, 1u);
  // deleting the Paradox row removes its copy
  t.Delete();
  copy = db::ReadDbaseTable(f.File("publica", "TITULOS.DBF"));
  live = 0;
  for (size_t i = 0; i < copy.Rows.size(); ++i) live += copy.Deleted.empty() || !copy.Deleted[i];
  EXPECT_EQ(live, 0u);
}

TEST(BdeDbaseCopies, WithoutTheFlagNoCopyIsMade) {
  TBdeFixture f;
  testing::WritePdx(f.File("vorten", "TITULOS.DB"), {{"codigo", fldPdxAlpha, 10, 0}}, {});
  testing::WriteDbf(f.File("publica", "TITULOS.DBF"), {{"CODIGO", fldDbfChar, 10, 0}}, {});
  TdmComunBDE& m = f.Start("si", "<grabarDBF><titulos>no</titulos></grabarDBF>");
  auto& t = dynamic_cast<db::TTable&>(*m.FindDataSet("Titulos"));
  t.Open();
  t.AppendRecord({rtl::Variant(std::string("AL30"))});
  // With the flag set to no, the append leaves the dBase copy without rows.
  EXPECT_TRUE(db::ReadDbaseTable(f.File("publica", "TITULOS.DBF")).Rows.empty());
}

TEST(BdeDbaseCopies, ResumenKeysMapToTheCopysFields) {
  TBdeFixture f;
  testing::WritePdx(f.File("vorten", "rescie.DB"),
                    {{"Mercado", fldPdxAlpha, 2, 0}, {"Fecha", fldPdxDate, 1, 0}, {"Titulo", fldPdxAlpha, 10, 0},
                     {"Monto", fldPdxLong, 1, 0}},
                    {}, 3);
  testing::WriteDbf(f.File("publica", "resumen.DBF"),
                    {{"MERCADO", fldDbfChar, 2, 0}, {"FECHA", fldDbfDate, 8, 0}, {"TITULO", fldDbfChar, 10, 0},
                     {"MONTO", fldDbfNumeric, 10, 0}},
                    {{S("BA"), Day(2026, 3, 9), S("AL30"), db::TLocalValue::Dbl(1)},
                     {S("BA"), Day(2026, 3, 10), S("AL30"), db::TLocalValue::Dbl(2)}});
  // Rows of the Paradox rescie table are mirrored into resumen.DBF. The copy row with the same
  // Mercado, Fecha and Titulo is replaced, so its 2 becomes 7, and the row of the other Fecha
  // keeps its 1.
  TdmComunBDE& m = f.Start("si", "<grabarDBF><resumen>si</resumen></grabarDBF>");
  auto& t = dynamic_cast<db::TTable&>(*m.FindDataSet("ResumenCierre"));
  t.Open();
  t.Append();
  t.FieldByName("Mercado")->SetAsString("BA");
  t.FieldByName("Fecha")->SetAsDateTime(rtl::EncodeDate(2026, 3, 10).Value);
  t.FieldByName("Titulo")->SetAsString("AL30");
  t.FieldByName("Monto")->SetAsInteger(7);
  t.Post();
  const db::TLocalTable copy = db::ReadDbaseTable(f.File("publica", "resumen.DBF"));
  std::vector<double> montos;
  for (size_t i = 0; i < copy.Rows.size(); ++i)
    if (copy.Deleted.empty() || !copy.Deleted[i]) montos.push_back(copy.Rows[i][3].D);
  // the row of the 10th was replaced, the 9th kept
  EXPECT_EQ(montos.size(), 2u);
  EXPECT_NE(std::find(montos.begin(), montos.end(), 1.0), montos.end());
  EXPECT_NE(std::find(montos.begin(), montos.end(), 7.0), montos.end());
}

TEST(BdeDbaseCopies, OpGarVinKeysByOperationTitleAndGuaranteeType) {
  TBdeFixture f;
  testing::WritePdx(f.File("vorten", "OperacionesGarantiasVinculadas.DB"),
                    {{"SecuenciaOp", fldPdxLong, 1, 0},
                     {"Titulo", fldPdxAlpha, 20, 0},
                     {"TipoGtia", fldPdxAlpha, 1, 0},
                     {"Cantidad", db::fldPdxNumber, 1, 0},
                     {"Fecha", fldPdxDate, 1, 0}},
                    {}, 3);
  testing::WriteDbf(f.File("publica", "OPGARVIN.DBF"),
                    {{"SECOP", fldDbfChar, 17, 0},
                     {"TITULO", fldDbfChar, 20, 0},
                     {"TIPOGTIA", fldDbfChar, 1, 0},
                     {"CANTIDAD", fldDbfNumeric, 19, 4},
                     {"FECHA", fldDbfDate, 8, 0}},
                    {{S("12"), S("GD30"), S("T"), db::TLocalValue::Dbl(5), Day(2026, 3, 1)}});
  // The OPGARVIN.DBF copy is keyed by operation sequence, title and guarantee type, with the
  // sequence held as text. AL30 under sequence 12 and type T therefore adds a row beside GD30's,
  // and the later edit replaces only that row's Cantidad with 150.
  TdmComunBDE& m = f.Start("si", "<grabarDBF><opGarVin>si</opGarVin></grabarDBF>");
  auto& t = dynamic_cast<db::TTable&>(*m.FindDataSet("OperacionesGarantiasVinculadas"));
  t.Open();
  t.AppendRecord({rtl::Variant(12), rtl::Variant(std::string("AL30")), rtl::Variant(std::string("T")),
                  rtl::Variant(100.0), rtl::Variant(rtl::EncodeDate(2026, 3, 10))});
  t.Edit();
  t.FieldByName("Cantidad")->SetAsFloat(150);
  t.Post();
  const db::TLocalTable copy = db::ReadDbaseTable(f.File("publica", "OPGARVIN.DBF"));
  std::vector<std::pair<std::string, double>> live;
  for (size_t i = 0; i < copy.Rows.size(); ++i)
    if (copy.Deleted.empty() || !copy.Deleted[i]) live.emplace_back(copy.Rows[i][1].S, copy.Rows[i][3].D);
  ASSERT_EQ(live.size(), 2u);
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live[0], std::make_pair(std::string("AL30"), 150.0));
  EXPECT_EQ(live[1], std::make_pair(std::string("GD30"), 5.0));
}

// The configuration finishes the table writes a crash cut in the alias
// folders: here temporaries written before the intent, which go.
TEST(BdeModule, TheConfigurationUndoesTableWritesACrashCut) {
  TBdeFixture f;
  testing::WritePdx(f.File("vorten", "Numerad.DB"), {{"Nombre", fldPdxAlpha, 10, 0}}, {{S("OPER")}});
  const std::vector<std::string> temps = {f.File("vorten", "Numerad.DB.tmp~"), f.File("vorten", "Numerad.MB.tmp~"),
                                          f.File("publica", "cierre.DBF.tmp~")};
  // Each temporary ends in .tmp~, in both the vorten and publica folders. Start removes them all
  // while Numerad.DB keeps its row.
  for (const std::string& t : temps) std::ofstream(t) << "cut short";
  f.Start();
  for (const std::string& t : temps) EXPECT_FALSE(fs::exists(t)) << t;
  EXPECT_EQ(db::ReadParadoxTable(f.File("vorten", "Numerad.DB")).Rows.size(), 1u);
}

// Before the rebuild deletes a .PX, a copy goes to the backup folder; an
// index that cannot be copied is not deleted.
TEST(BdeRebuild, EveryPxDeletedIsKeptInTheBackupFolderFirst) {
  TBdeFixture f;
  // Rota.DB cannot be read, yet its .PX is still copied to BKUP before being deleted. Otra.PX is
  // read before Start so the backup copy can be compared byte for byte.
  testing::WritePdx(f.File("vorten", "Otra.DB"), {{"Codigo", fldPdxLong, 1, 0}}, {{I(2)}, {I(1)}});
  std::ofstream(f.File("vorten", "Rota.DB")) << "not a table";
  std::ofstream(f.File("vorten", "Rota.PX")) << "an index of a table that cannot be read";
  const std::string otraPx = db::ReadLocalFile(f.File("vorten", "Otra.PX"));
  TdmComunBDE& m = f.Start();
  EXPECT_TRUE(m.RebuildDatabase());
  EXPECT_EQ(db::ReadLocalFile(f.File("vorten", "BKUP/Rota.PX")), "an index of a table that cannot be read");
  EXPECT_EQ(db::ReadLocalFile(f.File("vorten", "BKUP/Otra.PX")), otraPx);
  EXPECT_FALSE(fs::exists(f.File("vorten", "Rota.PX")));
  // a backup folder that cannot be made keeps the indexes where they are
  TBdeFixture g;
  testing::WritePdx(g.File("vorten", "Otra.DB"), {{"Codigo", fldPdxLong, 1, 0}}, {{I(2)}, {I(1)}});
  std::ofstream(g.File("vorten", "Rota.PX")) << "kept";
  // A plain file named BKUP stops the backup folder from being made. Rota.PX then stays where it
  // is, a copy failure is logged, and the rebuild still returns true.
  std::ofstream(g.File("vorten", "BKUP")) << "a file where the folder should be";
  TdmComunBDE& n = g.Start();
  EXPECT_TRUE(n.RebuildDatabase());
  EXPECT_EQ(db::ReadLocalFile(g.File("vorten", "Rota.PX")), "kept");
  EXPECT_FALSE(g.Host.LinesStartingWith("No se pudo copiar ").empty());
}

TEST(BdeRebuild, AfterRebuildFillsTipoGtiaAndNroAnulacion) {
  TBdeFixture f;
  testing::WritePdx(f.File("vorten", "OperacionesGarantiasVinculadas.DB"),
                    {{"SecuenciaOp", fldPdxLong, 1, 0}, {"Titulo", fldPdxAlpha, 10, 0}, {"TipoGtia", fldPdxAlpha, 1, 0}},
                    {{I(1), S("AL30"), {}}, {I(2), S("GD30"), S("E")}});
  testing::WritePdx(f.File("vorten", "boleto.DB"), {{"Numero", fldPdxLong, 1, 0}, {"NroAnulacion", fldPdxLong, 1, 0}},
                    {{I(1), {}}, {I(2), I(5)}});
  TdmComunBDE& m = f.Start();
  auto* boleto = dynamic_cast<db::TTable*>(m.FindComponent("taBoleto"));
  boleto->Open();
  // AfterRebuild fills an empty TipoGtia with T and keeps E, and turns a null NroAnulacion into 0
  // and keeps 5. The boleto table, open before the call, is still open after it, and the
  // guarantees table is left closed.
  m.AfterRebuild();
  EXPECT_TRUE(boleto->Active());
  EXPECT_FALSE(m.FindComponent("taOperacionesGarantiasVinculadas") &&
               dynamic_cast<db::TTable*>(m.FindComponent("taOperacionesGarantiasVinculadas"))->Active());
  const db::TLocalTable ogv = db::ReadParadoxTable(f.File("vorten", "OperacionesGarantiasVinculadas.DB"));
  EXPECT_EQ(ogv.Rows[0][2], S("T"));
  EXPECT_EQ(ogv.Rows[1][2], S("E"));
  const db::TLocalTable b = db::ReadParadoxTable(f.File("vorten", "boleto.DB"));
  EXPECT_EQ(b.Rows[0][1], I(0));
  EXPECT_EQ(b.Rows[1][1], I(5));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Layout description read through archivoTablas. It has database sections, then table lines with a
// file name and type, field lines with position, name, type code and two sizes, and index lines.
constexpr char kLayouts[] =
    "format 1\n"
    "database VORTEN\n"
    "table Numerad.DB paradox\n"
    "field 1 Nombre 257 10 0\n"
    "field 2 Numero 267 1 0\n"
    "index \"\" 3 1\n"
    "database PUBLICA\n"
    "table cierre.DBF dbase\n"
    "field 1 FECHA 517 8 0\n";

class BdeRebuildRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layout file goes into the host path, which is where archivoTablas is looked up.
    std::ofstream(f.Host.Path + "tablas.txt") << kLayouts;
    // Numerad.DB lacks its Numero field: restructured, its rows kept
    testing::WritePdx(f.File("vorten", "Numerad.DB"), {{"Nombre", fldPdxAlpha, 10, 0}}, {{S("OPER")}, {S("BOLETO")}});
    testing::WritePdx(f.File("vorten", "Otra.DB"), {{"Codigo", fldPdxLong, 1, 0}}, {{I(2)}, {I(1)}});
    // A stale secondary index next to Otra.DB, which the rebuild should delete.
    std::ofstream(f.File("vorten", "Otra.XG0")) << "stale";
    std::ofstream(f.File("publica", "cierre.DBF")) << "not a table";
  }
  TdmComunBDE& Start(const std::string& extra) {
    return f.Start("si", "<archivoTablas>tablas.txt</archivoTablas>" + extra);
  }
  bool LoggedKind(const std::string& text, int kind) const {
    for (const auto& l : f.Host.Log)
      if (l.Text == text && l.Kind == kind) return true;
    return false;
  }
  TBdeFixture f;
};

TEST_F(BdeRebuildRun, IndexesAreDeletedAndEveryKeyedTableGetsItsPrimaryIndexBack) {
  // Otra.PX exists before the rebuild and again after it, so the primary index is deleted and then
  // made again.
  ASSERT_TRUE(fs::exists(f.File("vorten", "Otra.PX")));
  TdmComunBDE& m = Start("");
  EXPECT_TRUE(m.RebuildDatabase());
  EXPECT_TRUE(LoggedKind("Se realiz\xF3 el borrado de indices en el path '" + f.Folder("vorten") + "'.", kLogDebug));
  EXPECT_TRUE(LoggedKind("Se realiz\xF3 el borrado de indices en el path '" + f.Folder("publica") + "'.", kLogDebug));
  EXPECT_FALSE(fs::exists(f.File("vorten", "Otra.XG0")));
  EXPECT_TRUE(fs::exists(f.File("vorten", "Otra.PX")));
  const db::TLocalTable otra = db::ReadParadoxTable(f.File("vorten", "Otra.DB"));
  ASSERT_EQ(otra.Rows.size(), 2u);
  // Otra was written as 2 then 1 and reads back 1 first once its primary index is rebuilt.
  EXPECT_EQ(otra.Rows[0][0], I(1));
  // the restructured table kept its rows
  const db::TLocalTable numerad = db::ReadParadoxTable(f.File("vorten", "Numerad.DB"));
  // Numerad gains the missing field and keeps both rows, and the layout is also applied to the
  // backup and rebuild folders.
  EXPECT_EQ(numerad.Layout.Fields.size(), 2u);
  EXPECT_EQ(numerad.Rows.size(), 2u);
  EXPECT_TRUE(fs::exists(f.File("vorten", "Numerad.PX")));
  EXPECT_TRUE(LoggedKind(" : Tabla Numerad.DB", kLogDebug));
  // the three runs also made the table in the backup and rebuild folders
  EXPECT_TRUE(fs::exists(f.File("backup", "Numerad.DB")));
  EXPECT_TRUE(fs::exists(f.File("rebuild", "Numerad.DB")));
  // a table that cannot be read is reported through the handlers
  EXPECT_FALSE(f.Host.LinesStartingWith("Error en bdPUBLICA : cierre.DBF ").empty());
  EXPECT_TRUE(LoggedKind("ERROR ... : Tabla cierre.DBF", kLogDebug));
  EXPECT_TRUE(LoggedKind("actualizando archivos", kLogInfo));
  // the tables of the fix-ups are missing here
  EXPECT_FALSE(f.Host.LinesStartingWith("Error ejecutando Post-Reconstrucci\xF3n: ").empty());
  EXPECT_TRUE(f.Logged("Conexin String no "));
  EXPECT_TRUE(f.Host.LinesStartingWith("La migraci\xF3n").empty());
}

TEST_F(BdeRebuildRun, WithoutReconstruirIndicesNoIndexIsDeleted) {
  // With reconstruirIndices set to no, the secondary index survives and no deletion is logged. The
  // fix-up tables written after Start let the post-rebuild step complete.
  TdmComunBDE& m = Start("<reconstruirIndices>no</reconstruirIndices>");
  testing::WritePdx(f.File("vorten", "OperacionesGarantiasVinculadas.DB"), {{"TipoGtia", fldPdxAlpha, 1, 0}}, {});
  testing::WritePdx(f.File("vorten", "boleto.DB"), {{"NroAnulacion", fldPdxLong, 1, 0}}, {});
  EXPECT_TRUE(m.RebuildDatabase());
  EXPECT_TRUE(fs::exists(f.File("vorten", "Otra.XG0")));
  EXPECT_TRUE(f.Host.LinesStartingWith("Se realiz\xF3 el borrado").empty());
  EXPECT_TRUE(LoggedKind("Post-Reconstrucci\xF3n completado.", kLogInfo));
}

// Nothing listens at the migration target, so MigrationFailed is set while the rebuild still
// returns true. The logged connection string keeps everything before the password and drops the
// password.
TEST_F(BdeRebuildRun, TheMigrationTargetIsLoggedWithItsPasswordMasked) {
  TdmComunBDE& m =
      Start("<migrateto>Provider=SQLOLEDB;Data Source=127.0.0.1,1;User ID=vorten;Password=s3creto</migrateto>");
  // Nothing listens there: the copy fails and the rebuild itself stands.
  EXPECT_TRUE(m.RebuildDatabase());
  EXPECT_TRUE(m.MigrationFailed());
  bool found = false;
  for (const auto& l : f.Host.Log) {
    EXPECT_EQ(l.Text.find("s3creto"), std::string::npos) << l.Text;
    found |= l.Text.rfind("Conexin String Provider=SQLOLEDB;Data Source=127.0.0.1,1;User ID=vorten;", 0) == 0;
  }
  EXPECT_TRUE(found);
}

TEST(BdeRebuildFailure, AMainAliasWithoutFolderFailsTheRebuild) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start();
  // Emptying the main alias path makes the rebuild fail with the database-checking error, before
  // any connection string line is logged.
  common::SetAliasPath("TVORTEN", "");
  EXPECT_FALSE(m.RebuildDatabase());
  EXPECT_FALSE(f.Host.LinesStartingWith("Error chequeando base de datos : ").empty());
  EXPECT_TRUE(f.Host.LinesStartingWith("Conexin String").empty());
}

TEST(BdeRebuildFailure, ATableRunThatFailsIsLoggedAndTheRebuildGoesOn) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start();
  // An empty path for TREBUILD only fails that alias's run. The error is logged and the rebuild
  // still returns true.
  common::SetAliasPath("TREBUILD", "");
  EXPECT_TRUE(m.RebuildDatabase());
  EXPECT_FALSE(f.Host.LinesStartingWith("Error en TREBUILD : ").empty());
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The Paradox table is written with a password. With no session passwords RowCount gives -1. With
// a list in which the right one follows an empty entry and a wrong one, the table opens with 2
// rows and the password never appears in the log.
TEST(BdeSessionPasswords, ProtectedTablesOpenWithTheConfiguredPasswords) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Codigo", fldPdxLong, 1, 0}};
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1}, ""}};
  t.Rows = {{I(1)}, {I(2)}};
  {
    TBdeFixture f;
    db::WriteParadoxTable(f.File("vorten", "Secreta.DB"), t, "clave9");
    SetBdeSessionPasswords({});
    EXPECT_EQ(f.Start().RowCount("Secreta.db"), -1);
  }
  {
    TBdeFixture f;
    db::WriteParadoxTable(f.File("vorten", "Secreta.DB"), t, "clave9");
    SetBdeSessionPasswords({"", "otra", "clave9"});
    TdmComunBDE& m = f.Start();
    EXPECT_EQ(m.RowCount("Secreta.db"), 2);
    for (const auto& l : f.Host.Log) EXPECT_EQ(l.Text.find("clave9"), std::string::npos) << l.Text;
    // The session password list is reset at the end of each block so the list set here does not
    // carry into later tests.
    SetBdeSessionPasswords({});
  }
}

}  // namespace
}  // namespace corvane
