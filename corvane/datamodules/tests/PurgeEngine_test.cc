// The purge loop of the base module over a real depuracion.xml, with the
// clock of the test and a back end that records what reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/PurgeCondition.h"
#include "corvane/datamodules/PurgeSQL.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "corvane/datamodules/tests/FakeModule.h"
#include "corvane/datamodules/tests/PurgeRules.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testing::PurgeDocument;
using testing::TFakeHost;
using testing::TFakeModule;
using testing::TRule;
using testing::UltimoInFile;

// The back end's purge operations, recorded as "<op> <table> [<where>]".
class TRecordingModule : public TFakeModule {
 public:
  using TFakeModule::TFakeModule;
  // Records the call, then answers from MutexFree, so a test can make the lock unavailable.
  bool AcquireMutex() override {
    Calls.push_back("AcquireMutex");
    return MutexFree;
  }
  void ReleaseMutex() override { Calls.push_back("ReleaseMutex"); }
  // Every table is reported as existing unless the test listed it in Missing.
  bool TableExists(const std::string&, const std::string& Table) override {
    Calls.push_back("TableExists " + Table);
    return !Missing.count(Table);
  }
  bool BackupRows(ds::TDataSet& Rule, const std::string& Where) override {
    const std::string t = Rule.FieldByName("TablaSource")->AsString();
    Calls.push_back("BackupRows " + t + " [" + Where + "]");
    return !BackupFails.count(t);
  }
  // OnPurge runs between the delete and the return, which is where a test can disturb the purge
  // file in the middle of a run.
  bool HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) override {
    const std::string t = Rule.FieldByName("TablaSource")->AsString();
    Calls.push_back("HacerDepuracion " + t + " [" + Where + "]");
    if (OnPurge) OnPurge(t);
    return !PurgeFails.count(t);
  }
  // Purged tables, in order.
  std::vector<std::string> Purged() const {
    std::vector<std::string> out;
    for (const auto& c : Calls)
      if (c.rfind("HacerDepuracion ", 0) == 0) out.push_back(c.substr(16, c.find(' ', 16) - 16));
    return out;
  }
  bool MutexFree = true;
  std::set<std::string> Missing, BackupFails, PurgeFails;
  std::function<void(const std::string&)> OnPurge;
  std::vector<std::string> Calls;
};

class PurgeLoop : public ::testing::Test {
 protected:
  // The run date is 2026-03-10, which is what every expected stamp in this file is compared
  // against.
  PurgeLoop() {
    host_.Clock = rtl::EncodeDate(2026, 3, 10).Value + rtl::EncodeTime(10, 0, 0, 0).Value;
    // the module's own lines, kept with channels -1
    m_.SetOnLog([this](TdmComunBase*, const std::string& t, int k) { host_.Log.push_back({t, k, -1}); });
  }
  // Writes the XML again each time it is called. A second call starts again from the given rules,
  // not from the stamps of the previous run.
  void Run(const std::vector<TRule>& rules) {
    file_ = dir_.Write("depuracion.xml", PurgeDocument(rules));
    m_.SetPurgeFile(file_);
    m_.DepuracionArchivos();
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& l : host_.Log) out.push_back(l.Text);
    return out;
  }
  bool Logged(const std::string& text) const { return testing::Logged(host_, text); }
  os::test::TTempFolder dir_;
  std::string file_;
  TFakeHost host_;
  // Declared after host_, because the module holds host_ and members are built in declaration
  // order.
  TRecordingModule m_{nullptr, host_};
};

// Each case is one rule in a single run. The purged list is compared in order, so the table delete
// calls must follow the order of the rules in the file.
TEST_F(PurgeLoop, WhichRulesRunAndHowTheyAreStamped) {
  struct Case {
    TRule rule;
    bool purged;
    std::string ultimoAfter;  // in the file after the run
  };
  const std::vector<Case> cases = {
      // a date in the future counts as never run
      {{.Tabla = "ordenes", .Ultimo = "20260311"}, true, "20260310"},
      // Periodicidad 0 runs every time, even when stamped today
      {{.Tabla = "boleto", .Periodicidad = "0", .Ultimo = "20260310"}, true, "20260310"},
      // lower-case p is kind P
      {{.Tabla = "confirm", .Tipo = "p"}, true, "20260310"},
      // only an upper-case S is active
      {{.Tabla = "backno", .Depurar = "s"}, false, "20240101"},
      // not yet due: stamped 3 days ago, every 7 days
      {{.Tabla = "operac", .Periodicidad = "7", .Ultimo = "20260307"}, false, "20260307"},
      // due exactly at the period's end
      {{.Tabla = "propias", .Periodicidad = "7", .Ultimo = "20260303"}, true, "20260310"},
      // a zero date is rewritten to today, so it is not due
      {{.Tabla = "derivs", .Ultimo = "00000000"}, false, "20260310"},
      // a table that does not exist is skipped
      {{.Tabla = "swoper"}, false, "20240101"},
      // a failed delete leaves the stamp
      {{.Tabla = "volneg"}, true, "20240101"},
  };
  // swoper makes TableExists return false, and volneg makes the delete report a failure, without
  // any table existing on disk.
  m_.Missing = {"swoper"};
  m_.PurgeFails = {"volneg"};
  std::vector<TRule> rules;
  for (const auto& c : cases) rules.push_back(c.rule);
  Run(rules);
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.purged) expected.push_back(c.rule.Tabla);
  EXPECT_EQ(m_.Purged(), expected);
  for (const auto& c : cases) EXPECT_EQ(UltimoInFile(file_, c.rule.Tabla), c.ultimoAfter) << c.rule.Tabla;
  EXPECT_TRUE(Logged("UltimoProceso - derivs corregida en Depuracion"));
  EXPECT_TRUE(Logged("Error en la depuraci\xF3n de la tabla."));
  // The lock is taken before anything else and released at the very end, even though some rules
  // failed or were skipped.
  EXPECT_EQ(m_.Calls.front(), "AcquireMutex");
  EXPECT_EQ(m_.Calls.back(), "ReleaseMutex");
  // the kind P rule gets its date condition
  EXPECT_NE(std::find(m_.Calls.begin(), m_.Calls.end(), "HacerDepuracion confirm [ where fecha < :Fecha]"),
            m_.Calls.end());
}

TEST_F(PurgeLoop, LogLinesOfOneRuleInOrder) {
  // The backup is taken before the delete, and both get the same WHERE text: the date part first,
  // then the extra expression joined with "and".
  Run({{.Tabla = "ordenes", .Backup = "S", .CampoFecha = "fechaorden", .Expr = "ordenestado in ('0','2')"}});
  const std::vector<std::string> expected = {
      "Tabla:ordenes", "Comienzo Backup...", "Fin Backup...", "Comienzo de borrado  ...",
      "depuraci\xF3n de tabla realizada.", "Fin de borrado ..."};
  EXPECT_EQ(Texts(), expected);
  // Unlike the fixture's own callback, which records lines with channels -1, every line of a rule
  // run must show kind 4 and channel 28.
  for (const auto& l : host_.Log) {
    EXPECT_EQ(l.Kind, 4) << l.Text;
    EXPECT_EQ(l.Channels, 28) << l.Text;
  }
  // Calls[0] is AcquireMutex and Calls[1] is TableExists, so the backup is the third call.
  EXPECT_EQ(m_.Calls[2], "BackupRows ordenes [ where fechaorden < :Fecha and ordenestado in ('0','2')]");
  EXPECT_EQ(m_.Calls[3], "HacerDepuracion ordenes [ where fechaorden < :Fecha and ordenestado in ('0','2')]");
}

TEST_F(PurgeLoop, AFailedBackupStopsTheDeleteAndTheRuleStaysDue) {
  m_.BackupFails = {"ordenes"};
  // The failed backup only stops its own rule. boleto, later in the file, still runs.
  Run({{.Tabla = "ordenes", .Backup = "S"}, {.Tabla = "boleto"}});
  EXPECT_EQ(m_.Purged(), std::vector<std::string>{"boleto"});
  EXPECT_TRUE(Logged("No se pudo realizar el proceso de backup de la tabla."));
  EXPECT_FALSE(Logged("Fin Backup..."));
  EXPECT_EQ(UltimoInFile(file_, "ordenes"), "20240101");
  // the next run tries again
  m_.BackupFails.clear();
  m_.Calls.clear();
  // The file is not rewritten. The stamp left at 20240101 keeps ordenes due, so this second run
  // purges it and stamps it with today.
  m_.DepuracionArchivos();
  EXPECT_EQ(m_.Purged(), std::vector<std::string>{"ordenes"});
  EXPECT_EQ(UltimoInFile(file_, "ordenes"), "20260310");
}

// The delete works but the stamp cannot be written. The error line carries the date and table, and
// the in-memory Ultimoproceso stays at its old value.
TEST_F(PurgeLoop, AFailedMarkingIsLoggedAndKeepsTheRuleDue) {
  // the file cannot be replaced while the delete runs
  m_.OnPurge = [this](const std::string&) {
    // Replacing the file with a directory of the same name makes writing the stamp fail.
    std::filesystem::remove(file_);
    std::filesystem::create_directory(file_);
  };
  Run({{.Tabla = "ordenes"}});
  EXPECT_EQ(m_.Purged(), std::vector<std::string>{"ordenes"});
  bool marked = false;
  for (const auto& l : host_.Log)
    if (l.Text.rfind("Error marcando registro de depuraci\xF3n: ", 0) == 0) {
      marked = true;
      EXPECT_NE(l.Text.find(". Fecha:" + rtl::DateToStr(rtl::EncodeDate(2026, 3, 10)) + ". Tabla:ordenes."),
                std::string::npos)
          << l.Text;
      EXPECT_EQ(l.Kind, 1);
      EXPECT_EQ(l.Channels, -1);
    }
  EXPECT_TRUE(marked) << ::testing::PrintToString(Texts());
  EXPECT_TRUE(Logged("depuraci\xF3n de tabla realizada."));
  EXPECT_EQ(m_.cddepurarXml->FieldByName("Ultimoproceso")->AsDateTime(), rtl::EncodeDate(2024, 1, 1).Value);
  // with the file back, the rule is still due
  std::filesystem::remove(file_);
  m_.OnPurge = nullptr;
  Run({{.Tabla = "ordenes"}});
  // Calls were not cleared, so the first run's delete is still listed before the second one.
  EXPECT_EQ(m_.Purged(), (std::vector<std::string>{"ordenes", "ordenes"}));
  EXPECT_EQ(UltimoInFile(file_, "ordenes"), "20260310");
}

TEST_F(PurgeLoop, BadRulesAreSkippedWithALineWhileTheOthersRun) {
  // Every rule here has a malformed name, date field, condition, day count, period or backup
  // table. Each must log one skip line and make no call, so no call may even mention boleto.
  const std::vector<TRule> bad = {
      {.Tabla = "ordenes;drop"},
      {.Tabla = "nosuchtable"},
      {.Tabla = "ordenes", .CampoFecha = "fecha)"},
      {.Tabla = "boleto", .Expr = "a = 1; delete from vorten_owner.boleto"},
      {.Tabla = "boleto", .Expr = "clave in (select clave from oper)"},
      {.Tabla = "boleto", .Expr = "a = 1 -- b"},
      {.Tabla = "boleto", .Expr = "a = 1 /* b */"},
      {.Tabla = "boleto", .Expr = "1=1) or (1=1"},
      {.Tabla = "boleto", .Dejar = "abc"},
      {.Tabla = "boleto", .Periodicidad = "x1"},
      {.Tabla = "boleto", .Backup = "S", .TablaBackup = "oper]; drop"},
  };
  std::vector<TRule> rules = bad;
  // The single valid rule. Its empty day count is read as 0, and it must still run after all the
  // skipped rules.
  rules.push_back({.Tabla = "confirm", .Dejar = ""});  // an empty Dejardias is 0
  Run(rules);
  EXPECT_EQ(m_.Purged(), std::vector<std::string>{"confirm"});
  for (const auto& c : m_.Calls) EXPECT_EQ(c.find("boleto"), std::string::npos) << c;
  int skipped = 0;
  for (const auto& l : host_.Log)
    if (l.Text.rfind("Regla de depuraci\xF3n omitida. Tabla:", 0) == 0) {
      ++skipped;
      EXPECT_EQ(l.Kind, 4);
    }
  EXPECT_EQ(skipped, static_cast<int>(bad.size()));
}

// Without the lock the run stops at once: no ReleaseMutex and no rule calls. It logs a single line
// with channel 29.
TEST_F(PurgeLoop, WithoutTheLockNothingRuns) {
  m_.MutexFree = false;
  Run({{.Tabla = "ordenes"}});
  EXPECT_EQ(m_.Calls, std::vector<std::string>{"AcquireMutex"});
  ASSERT_EQ(host_.Log.size(), 1u);
  EXPECT_EQ(host_.Log[0].Text, "No se ejecut\xF3 DepuracionArchivos por no poder obtener Mutex");
  EXPECT_EQ(host_.Log[0].Channels, 29);
}

// Any Ultimoproceso that is not a real date is replaced with the run date. "20250230" counts as
// invalid because February has no 30th, while "20250228" is kept. One line is logged per change,
// in file order.
TEST_F(PurgeLoop, RepairRewritesEveryNonDateToTodayAsEightDigits) {
  file_ = dir_.Write("depuracion.xml",
                     PurgeDocument({{.Tabla = "ordenes", .Ultimo = "00000000"},
                                    {.Tabla = "boleto", .Ultimo = "abc"},
                                    {.Tabla = "confirm", .Ultimo = "20250230"},
                                    {.Tabla = "operac", .Ultimo = "20250228"}}));
  // Points the XML data set at the file directly instead of through SetPurgeFile, so only the
  // repair step runs.
  m_.prXML.SetXMLDataFile(file_);
  m_.RepairPurgeFile();
  EXPECT_EQ(UltimoInFile(file_, "ordenes"), "20260310");
  EXPECT_EQ(UltimoInFile(file_, "boleto"), "20260310");
  EXPECT_EQ(UltimoInFile(file_, "confirm"), "20260310");
  EXPECT_EQ(UltimoInFile(file_, "operac"), "20250228");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"UltimoProceso - ordenes corregida en Depuracion",
                                               "UltimoProceso - boleto corregida en Depuracion",
                                               "UltimoProceso - confirm corregida en Depuracion"}));
  // a file that is no XML is left as it was
  dir_.Write("depuracion.xml", "not xml");
  host_.Log.clear();
  m_.RepairPurgeFile();
  EXPECT_EQ(dir_.Read("depuracion.xml"), "not xml");
  EXPECT_EQ(Texts(), std::vector<std::string>{"Error al corregir archivo XML de Depuracion"});
}

// ---- The WHERE text and the statements of SQL Server.

std::unique_ptr<ds::TClientDataSet> RuleRow(const std::string& tipo, const std::string& campo,
                                            const std::string& expr) {
  auto p = std::make_unique<ds::TClientDataSet>();
  ds::TClientDataSet& d = *p;
  for (const char* f : {"TipoProceso", "CampoFecha", "ExprAdicional", "TablaSource", "Dejardias"})
    d.FieldDefs.Add(f, ds::ftString, 200);
  d.CreateDataSet();
  d.AppendRecord({rtl::Variant(tipo), rtl::Variant(campo), rtl::Variant(expr), rtl::Variant("ordenes"),
                  rtl::Variant("7")});
  return p;
}

TEST(PurgeWhere, OnSqlServer) {
  struct Case {
    std::string tipo, campo, expr, where;
  };
  // Kinds P and p put "campo < :Fecha" first, while T, R and an empty kind use the expression
  // alone. T with no expression gives no WHERE at all. TRUE and False become 1 and 0 only as bare
  // words, never inside quotes, brackets or longer names.
  const std::vector<Case> cases = {
      {"p", "fecha", "activo = TRUE", " where fecha < :Fecha and activo = 1"},
      {"T", "", "titulo <> 'X'", " where titulo <> 'X'"},
      {"T", "fecha", "", ""},
      {"P", "fecha", "   ", " where fecha < :Fecha"},
      {"P", "fecha", "estado = 'true'", " where fecha < :Fecha and estado = 'true'"},
      {"R", "fecha", "a = False or b = true", " where a = 0 or b = 1"},
      {"P", "fecha", "truecolor = 1 and [true] = 2", " where fecha < :Fecha and truecolor = 1 and [true] = 2"},
      {"", "fecha", "x = 1", " where x = 1"},
  };
  TFakeHost host;
  TdmComunADO m(nullptr, host);
  for (const auto& c : cases) {
    auto row = RuleRow(c.tipo, c.campo, c.expr);
    EXPECT_EQ(m.BuildPurgeWhere(*row), c.where) << c.tipo << " " << c.expr;
  }
}

TEST(PurgeStatements, SqlServerTextsAsWritten) {
  // The doubled spaces are part of the expected text. PurgeDeleteSQL adds one more before the
  // WHERE text's own leading space.
  EXPECT_EQ(SqlServerTableExistsSQL("ordenes"),
            "select 1 from  sysobjects where  id = object_id('vorten_owner.ordenes') and type = 'U'");
  EXPECT_EQ(SqlServerColumnTypeSQL("ordenes", "fechaorden"),
            "Select systypes.name from syscolumns inner join systypes on syscolumns.[xtype] = systypes.[xtype] "
            "where syscolumns.name = 'fechaorden' and Object_Name(syscolumns.id) = 'ordenes'");
  EXPECT_EQ(SqlServerKeyColumnsSQL("ordenes"),
            "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE OBJECTPROPERTY(OBJECT_ID("
            "CONSTRAINT_SCHEMA + '.' + QUOTENAME(CONSTRAINT_NAME)), 'IsPrimaryKey') = 1 AND TABLE_NAME = 'ordenes' "
            "AND TABLE_SCHEMA = 'vorten_owner'");
  // the default rule of ordenes
  TFakeHost host;
  TdmComunADO m(nullptr, host);
  auto row = RuleRow("P", "fechaorden", "ordenestado in ('0','2','5','6','7')");
  const std::string where = m.BuildPurgeWhere(*row);
  EXPECT_EQ(PurgeDeleteSQL("ordenes", where),
            "delete from vorten_owner.ordenes  where fechaorden < :Fecha and ordenestado in ('0','2','5','6','7')");
  // The delete clears backup rows matching the keys of the rows about to be purged. It adds one
  // match line per key column, the first with WHERE and the rest with AND.
  EXPECT_EQ(BackupDeleteLines("[VORTEN_backup]", "ordenes", "ordenes", {"OrdenTipo", "OrdenNro"}, where),
            (std::vector<std::string>{
                "DELETE [VORTEN_backup].vorten_owner.ordenes ",
                "FROM (SELECT OrdenTipo,OrdenNro FROM vorten_owner.ordenes",
                " where fechaorden < :Fecha and ordenestado in ('0','2','5','6','7')",
                ") AS A ",
                "WHERE [VORTEN_backup].vorten_owner.ordenes.OrdenTipo = A. OrdenTipo ",
                "AND [VORTEN_backup].vorten_owner.ordenes.OrdenNro = A. OrdenNro ",
            }));
  // The backup table's name may differ from the source's (ordenes_bk). The insert copies whole
  // rows with select *.
  EXPECT_EQ(BackupInsertLines("[VORTEN_backup]", "ordenes_bk", "ordenes", where),
            (std::vector<std::string>{
                "INSERT into [VORTEN_backup].vorten_owner.ordenes_bk select * from vorten_owner.ordenes",
                " where fechaorden < :Fecha and ordenestado in ('0','2','5','6','7')"}));
  // a kind T backup copies what the delete removes
  EXPECT_EQ(BackupInsertLines("[B]", "cotiza", "cotiza", " where titulo <> 'X'"),
            (std::vector<std::string>{"INSERT into [B].vorten_owner.cotiza select * from vorten_owner.cotiza",
                                      " where titulo <> 'X'"}));
}

TEST(PurgeStatements, DateValueByColumnType) {
  const rtl::TDateTime keep = rtl::EncodeDate(2026, 3, 3);
  rtl::Variant v;
  // A datetime column gets the date itself, and a decimal one gets yymmdd: 2026-03-03 gives
  // 260303. varchar and an unknown type name are refused.
  ASSERT_TRUE(PurgeDateValue("datetime", keep, v));
  EXPECT_DOUBLE_EQ(v.AsDateTime().Value, keep.Value);
  ASSERT_TRUE(PurgeDateValue("decimal", keep, v));
  EXPECT_EQ(v.AsInteger(), 260303);
  EXPECT_FALSE(PurgeDateValue("varchar", keep, v));
  EXPECT_FALSE(PurgeDateValue("NULO", keep, v));
}

// ---- The conditions a rule may carry.

TEST(PurgeCondition, TheDefaultTableConditionsPassAndOthersAreRefused) {
  // Quoted text may hold SQL words ('select x'). Statement separators, comments, subqueries,
  // closing parentheses that escape the condition, exec and an unclosed quote are refused.
  for (const char* ok :
       {"clave <> 'X'", "titulo <> 'X'", "secuencia<>'X'", "ordenestado in ('0','2','5','6','7')", "operador <> 'X'",
        "indicadoraccion <> 'X'", "estadoorden in ('0','2','5','6','7')", "estado in (' ','2','4','8','C')",
        "nota = 'select x'", "activo = true and not (x is null)", "importe between 1 and 5"})
    EXPECT_EQ(CheckPurgeCondition(ok), "") << ok;
  for (const char* bad : {"a = 1; drop table x", "a = 1 -- x", "a = /* x */ 1", "a in (select b from c)",
                          "a = (SELECT 1)", "1=1) or (1=1", "exec xp_cmdshell 'x'", "a = 'x"})
    EXPECT_NE(CheckPurgeCondition(bad), "") << bad;
}

TEST(PurgeCondition, DayCounts) {
  struct Case {
    std::string text;
    bool ok;
    int days;
  };
  for (const Case& c : std::vector<Case>{{"", true, 0}, {" 7 ", true, 7}, {"365", true, 365}, {"abc", false, 0},
                                         {"-3", false, 0}, {"1.5", false, 0}, {"7x", false, 0}}) {
    // Starts at -1, so a successful read that leaves the value unset would not pass as 0. On
    // failure the value is not checked.
    int days = -1;
    EXPECT_EQ(ReadPurgeDays(c.text, days), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(days, c.days) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane
