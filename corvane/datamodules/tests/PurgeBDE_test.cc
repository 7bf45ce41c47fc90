/*
 * Runs the BDE purge module end to end over dBase and Paradox tables written to disk, then reads
 * those files back to see which rows survived. Each purge test writes its tables, lets TPurge turn
 * a list of rules into depuracion.xml, and starts the module pointed at that file. It then calls
 * DepuracionArchivos and checks the surviving rows, the host log and the Ultimoproceso stamp left
 * in the XML. The later tests call the module's helpers directly: the parameter rewrite, the table
 * extension and existence checks, and building the XML from an older purge table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "corvane/datamodules/ModuloComunBDE.h"
#include "corvane/datamodules/tests/BdeFixture.h"
#include "corvane/datamodules/tests/PurgeRules.h"

namespace corvane {
namespace {

using db::fldDbfChar;
using db::fldDbfDate;
using db::fldPdxAlpha;
using db::fldPdxDate;
using db::fldPdxLong;
using testing::Day;
using testing::I;
using testing::S;
using testing::TBdeFixture;
using testing::TRule;

namespace fs = std::filesystem;

// swoper.DBF: two old rows (one of them kept by its clave), one of the keep
// date itself, one newer, and one row already marked deleted.
void WriteSwoper(const TBdeFixture& f) {
  // Rows as (FECHA, CLAVE, NUMERO), with the deleted flags matching them by position. With a keep
  // date of 2026-03-03, only NUMERO 1 is older and not clave X. NUMERO 3 sits on the keep date and
  // survives the strict "fecha <". NUMERO 9 is already marked, so it never counts as live.
  testing::WriteDbf(f.File("publica", "swoper.DBF"),
                    {{"FECHA", fldDbfDate, 8, 0}, {"CLAVE", fldDbfChar, 1, 0}, {"NUMERO", fldDbfChar, 4, 0}},
                    {{Day(2026, 2, 1), S("A"), S("1")},
                     {Day(2026, 2, 1), S("X"), S("2")},
                     {Day(2026, 3, 3), S("A"), S("3")},
                     {Day(2026, 3, 5), S("A"), S("4")},
                     {Day(2026, 1, 1), S("A"), S("9")}},
                    {false, false, false, false, true});
}

// The swoper rule leaves CampoFecha at its default. That is why the logged condition reads "fecha
// < :Fecha and clave <> 'X'" and not the expression alone.
TRule SwoperRule() {
  TRule r;
  r.Alias = "publica";
  r.Tabla = "swoper";
  r.Expr = "clave <> 'X'";
  return r;
}

// Holds the fixture together with the purge file's path, so a test can read the stamps the run
// wrote back into it.
struct TPurge {
  TBdeFixture f;
  std::string file;
  // The XML is written before the module starts, and SetPurgeFile comes after Start because only
  // Start returns the module. extra goes into the module's start-up text, which is how the pack
  // setting reaches it.
  TdmComunBDE& Start(const std::vector<TRule>& rules, const std::string& extra = "") {
    file = f.Host.Path + "depuracion.xml";
    std::ofstream(file) << testing::PurgeDocument(rules);
    TdmComunBDE& m = f.Start("si", extra);
    m.SetPurgeFile(file);
    return m;
  }
};

// The NUMERO of the live rows, and how many rows the file marks deleted.
std::vector<std::string> LiveNumbers(const std::string& path, size_t* deleted = nullptr) {
  const db::TLocalTable t = db::ReadDbaseTable(path);
  std::vector<std::string> out;
  size_t marked = 0;
  for (size_t i = 0; i < t.Rows.size(); ++i) {
    if (!t.Deleted.empty() && t.Deleted[i]) {
      ++marked;
      continue;
    }
    out.push_back(t.Rows[i][2].S);
  }
  if (deleted) *deleted = marked;
  return out;
}

TEST(BdePurge, TheDefaultSwoperRuleDeletesExactlyTheOldRows) {
  TPurge p;
  WriteSwoper(p.f);
  TdmComunBDE& m = p.Start({SwoperRule()});
  m.DepuracionArchivos();
  // The text, kind and channel mask must all match on the same line. A matching text with another
  // kind does not count.
  bool logged = false;
  for (const auto& l : p.f.Host.Log)
    logged |= l.Text == "Condici\xF3n: delete from swoper.dbf where fecha < :Fecha and clave <> 'X'" &&
              l.Kind == kLogDebug && l.Channels == kMask28;
  EXPECT_TRUE(logged);
  // Only row 1 goes, so "2", "3" and "4" remain in file order.
  EXPECT_EQ(LiveNumbers(p.f.File("publica", "swoper.DBF")), (std::vector<std::string>{"2", "3", "4"}));
  // The stamp is the run date, which is 2026-03-10, seven days after the keep date seen in the
  // rows.
  EXPECT_EQ(testing::UltimoInFile(p.file, "swoper"), "20260310");
}

// Without packing, the purged row stays in the file as a marked row, next to the marked row 9. So
// marked == 0 only when the module packed the dBase file. The mode text is matched as written:
// "Paradox" packs, while "paradox" and "ninguna" do not.
TEST(BdePurge, PackingFollowsThePackMode) {
  struct Case {
    std::string pack;
    bool packed;
  } cases[] = {{"", true},
               {"<pack name=\"base\">dbase</pack>", true},
               {"<pack name=\"base\">Paradox</pack>", true},
               {"<pack name=\"base\">ambas</pack>", true},
               {"<pack name=\"base\">paradox</pack>", false},
               {"<pack name=\"base\">ninguna</pack>", false}};
  for (const Case& c : cases) {
    TPurge p;
    WriteSwoper(p.f);
    p.Start({SwoperRule()}, c.pack).DepuracionArchivos();
    size_t marked = 0;
    // Three live rows in every mode: packing only decides whether the marked rows stay in the
    // file.
    EXPECT_EQ(LiveNumbers(p.f.File("publica", "swoper.DBF"), &marked).size(), 3u) << c.pack;
    EXPECT_EQ(marked == 0, c.packed) << c.pack;
  }
}

// The keep date 2026-03-03 becomes 260303 for a long column. 260201 and 260302 are smaller and go,
// while 260303 and 260309 stay.
TEST(BdePurge, ANumberColumnGetsTheDateAsYymmdd) {
  TPurge p;
  testing::WritePdx(p.f.File("vorten", "NEWS.DB"), {{"Secuencia", fldPdxLong, 1, 0}, {"FechaNum", fldPdxLong, 1, 0}},
                    {{I(1), I(260201)}, {I(2), I(260302)}, {I(3), I(260303)}, {I(4), I(260309)}});
  TRule r;
  r.Tabla = "news";
  r.CampoFecha = "FechaNum";
  p.Start({r}).DepuracionArchivos();
  const db::TLocalTable t = db::ReadParadoxTable(p.f.File("vorten", "NEWS.DB"));
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(t.Rows[0][0], I(3));
  EXPECT_EQ(t.Rows[1][0], I(4));
}

// A kind T rule with an empty date field deletes by its expression alone. :Falso is rewritten to
// the literal false before the delete, so only Numero 2 (Activo 0) goes.
TEST(BdePurge, KindTWithABooleanParameterDeletesWhatItsConditionSelects) {
  TPurge p;
  testing::WritePdx(p.f.File("vorten", "pending.DB"),
                    {{"Numero", fldPdxLong, 1, 0}, {"Activo", db::fldPdxLogical, 1, 0}},
                    {{I(1), I(1)}, {I(2), I(0)}, {I(3), I(1)}});
  TRule r;
  r.Tabla = "pending";
  r.Tipo = "T";
  r.CampoFecha = "";
  r.Expr = "Activo = :Falso";
  p.Start({r}).DepuracionArchivos();
  EXPECT_TRUE(testing::Logged(p.f.Host, "Condici\xF3n: delete from pending.db where Activo = false"));
  const db::TLocalTable t = db::ReadParadoxTable(p.f.File("vorten", "pending.DB"));
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(t.Rows[0][0], I(1));
  EXPECT_EQ(t.Rows[1][0], I(3));
}

// operac.DB with two old rows and one new; its backup holds an older copy of row 1.
void WriteOperac(const TBdeFixture& f, bool withBackup) {
  // The backup row shares key 1 with the first source row but has another Titulo. That lets the
  // test tell an update from a second insert.
  const std::vector<db::TLocalField> fields = {
      {"Numero", fldPdxLong, 1, 0}, {"Fecha", fldPdxDate, 1, 0}, {"Titulo", fldPdxAlpha, 10, 0}};
  testing::WritePdx(f.File("vorten", "operac.DB"), fields,
                    {{I(1), Day(2026, 2, 1), S("AL30")}, {I(2), Day(2026, 2, 2), S("GD30")},
                     {I(3), Day(2026, 3, 9), S("AE38")}});
  if (withBackup) testing::WritePdx(f.File("backup", "operac.DB"), fields, {{I(1), Day(2026, 2, 1), S("VIEJO")}});
}

TRule OperacRule() {
  TRule r;
  r.Tabla = "operac";
  r.Backup = "S";
  r.AliasBackup = "backup";
  r.TablaBackup = "operac";
  return r;
}

// Rows 1 and 2 are older than the keep date and row 3 is not. After the run the source keeps row
// 3, and the backup holds rows 1 and 2 with their current titles.
TEST(BdePurge, TheBackupTakesTheRowsBeforeTheyAreDeleted) {
  TPurge p;
  WriteOperac(p.f, true);
  TdmComunBDE& m = p.Start({OperacRule()});
  m.DepuracionArchivos();
  EXPECT_TRUE(testing::Logged(p.f.Host, "Fin Backup..."));
  // the working tables keep no name that a walk over the tables would take
  EXPECT_TRUE(m.backup->TableName.empty());
  EXPECT_TRUE(m.Parapack->TableName.empty());
  const db::TLocalTable source = db::ReadParadoxTable(p.f.File("vorten", "operac.DB"));
  ASSERT_EQ(source.Rows.size(), 1u);
  EXPECT_EQ(source.Rows[0][0], I(3));
  const db::TLocalTable copy = db::ReadParadoxTable(p.f.File("backup", "operac.DB"));
  ASSERT_EQ(copy.Rows.size(), 2u);
  EXPECT_EQ(copy.Rows[0][2], S("AL30"));  // the row of the same key was updated
  EXPECT_EQ(copy.Rows[1][2], S("GD30"));
}

// With the backup table missing, the delete never starts, and the stamp keeps the value the rule
// was written with, so the next run tries again.
TEST(BdePurge, AFailedBackupDeletesNothingAndTheRuleStaysDue) {
  TPurge p;
  WriteOperac(p.f, false);  // no backup table
  p.Start({OperacRule()}).DepuracionArchivos();
  EXPECT_TRUE(testing::Logged(p.f.Host, "No se pudo realizar el proceso de backup de la tabla."));
  EXPECT_FALSE(testing::Logged(p.f.Host, "Comienzo de borrado  ..."));
  EXPECT_EQ(db::ReadParadoxTable(p.f.File("vorten", "operac.DB")).Rows.size(), 3u);
  EXPECT_EQ(testing::UltimoInFile(p.file, "operac"), "20240101");
}

// A Titulo of width 2 cannot take the four-character titles, so copying fails and all three source
// rows remain.
TEST(BdePurge, ABackupThatCannotHoldARowDeletesNothing) {
  TPurge p;
  WriteOperac(p.f, false);
  // the backup's Titulo is too short for "GD30"... and "AL30"
  testing::WritePdx(p.f.File("backup", "operac.DB"),
                    {{"Numero", fldPdxLong, 1, 0}, {"Fecha", fldPdxDate, 1, 0}, {"Titulo", fldPdxAlpha, 2, 0}}, {});
  p.Start({OperacRule()}).DepuracionArchivos();
  EXPECT_TRUE(testing::Logged(p.f.Host, "No se pudo realizar el proceso de backup de la tabla."));
  EXPECT_EQ(db::ReadParadoxTable(p.f.File("vorten", "operac.DB")).Rows.size(), 3u);
}

// Each case breaks the table name, the date field or the condition, with a statement separator, an
// unbalanced parenthesis or a path. Each one must log the skip line, never reach the "Condición:"
// line and leave the four live rows in place.
TEST(BdePurge, RulesWithNamesOrConditionsOutsideTheGrammarNeverRun) {
  struct Case {
    std::string tabla, campo, expr;
  } cases[] = {{"swoper; delete from x", "fecha", ""},
               {"swoper", "fecha; --", ""},
               {"swoper", "fecha", "1=1) or (select 1"},
               {"swoper", "fecha", "clave <> 'X'; delete from swoper"},
               {"../swoper", "fecha", ""}};
  for (const Case& c : cases) {
    TPurge p;
    WriteSwoper(p.f);
    TRule r = SwoperRule();
    r.Tabla = c.tabla;
    r.CampoFecha = c.campo;
    r.Expr = c.expr;
    p.Start({r}).DepuracionArchivos();
    EXPECT_FALSE(p.f.Host.LinesStartingWith("Regla de depuraci\xF3n omitida.").empty()) << c.tabla << c.campo << c.expr;
    EXPECT_TRUE(p.f.Host.LinesStartingWith("Condici\xF3n:").empty());
    EXPECT_EQ(LiveNumbers(p.f.File("publica", "swoper.DBF")).size(), 4u);
  }
}

// Only a bare :Verdadero or :Falso is replaced, in any letter case. The same word inside quotes,
// without the colon, or followed by more name characters (:FalsoX) is left as is.
TEST(BdePurge, AdaptExpressionRewritesOnlyTheBareParameters) {
  TBdeFixture f;
  TdmComunBDE& m = f.Start();
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Activo = :Verdadero", "Activo = true"},
               {"a = :falso or b = :VERDADERO", "a = false or b = true"},
               {"nota = ':Falso'", "nota = ':Falso'"},
               {"Verdadero = 1", "Verdadero = 1"},
               {"x = :FalsoX", "x = :FalsoX"}};
  for (const Case& c : cases) EXPECT_EQ(m.AdaptExpression(c.in), c.out) << c.in;
}

// Table names are matched to files regardless of case (SWOPER.DBF, DetOtc3.DB). A name that
// already carries an extension returns it in upper case, whatever the alias. An unknown alias
// falls back to ".db".
TEST(BdePurge, TableExtensionAndTableExists) {
  TBdeFixture f;
  testing::WriteDbf(f.File("publica", "SWOPER.DBF"), {{"FECHA", fldDbfDate, 8, 0}}, {});
  testing::WritePdx(f.File("vorten", "DetOtc3.DB"), {{"Numero", fldPdxLong, 1, 0}}, {});
  TdmComunBDE& m = f.Start();
  struct Case {
    const char *table, *alias, *ext;
  } cases[] = {{"swoper", "publica", ".dbf"},  {"swoper", "PUBLICA", ".dbf"}, {"detotc3", "vorten", ".db"},
               {"detotc3.db", "publica", ".DB"}, {"x.Dbf", "vorten", ".DBF"}, {"ordenes", "otro", ".db"}};
  for (const Case& c : cases) EXPECT_EQ(m.TableExtension(c.table, c.alias), c.ext) << c.table << c.alias;
  EXPECT_TRUE(m.TableExists("publica", "swoper"));
  EXPECT_TRUE(m.TableExists("vorten", "detotc3"));
  EXPECT_FALSE(m.TableExists("vorten", "swoper"));
  EXPECT_FALSE(m.TableExists("publica", "nohay"));
  // The last three lookups fail. At least one of them writes "La tabla no existe ...".
  EXPECT_FALSE(m.TableExists("sinalias", "swoper"));
  EXPECT_TRUE(testing::Logged(f.Host, "La tabla no existe ..."));
}

TEST(BdePurge, CreatePurgeFileCopiesTheOlderPurgeTable) {
  TPurge p;
  // The older table's columns, in the order the row lambda fills them. The empty values are
  // AliasBackup, TablaBackup and ExprAdicional.
  std::vector<db::TLocalField> fields;
  for (const char* name : {"AliasSource", "TablaSource", "TipoProceso", "Periodicidad"})
    fields.push_back({name, fldPdxAlpha, 20, 0});
  fields.push_back({"Ultimoproceso", fldPdxDate, 1, 0});
  for (const char* name : {"DejarDias", "Backup", "AliasBackup", "TablaBackup", "CampoFecha", "ExprAdicional", "Depurar"})
    fields.push_back({name, fldPdxAlpha, 40, 0});
  auto row = [](const char* tabla, const char* campo) {
    return db::TLocalRow{S("vorten"), S(tabla), S("P"), S("1"), Day(2026, 1, 2), S("7"), S("N"), {}, {},
                         S(campo),    {},       S("S")};
  };
  testing::WritePdx(p.f.File("vorten", "depurar.db"), fields, {row("operac", "fecha"), row("news", "FechaNum")}, 2);
  TdmComunBDE& m = p.Start({});
  // Each row of depurar.db becomes a rule, so both tables get 2026-01-02 as their stamp and the
  // data set holds two records.
  EXPECT_TRUE(m.CreatePurgeFile());
  EXPECT_EQ(testing::UltimoInFile(p.file, "operac"), "20260102");
  EXPECT_EQ(testing::UltimoInFile(p.file, "news"), "20260102");
  ds::TDataSet& d = *m.cddepurarXml;
  EXPECT_EQ(d.RecordCount(), 2);
}

// No depurar.db exists in this fixture, so CreatePurgeFile returns false and leaves the file
// written by Start unchanged.
TEST(BdePurge, WithoutAnOlderPurgeTableNoFileIsMade) {
  TPurge p;
  TdmComunBDE& m = p.Start({SwoperRule()});
  EXPECT_FALSE(m.CreatePurgeFile());
  EXPECT_EQ(testing::UltimoInFile(p.file, "swoper"), "20240101");
}

}  // namespace
}  // namespace corvane
