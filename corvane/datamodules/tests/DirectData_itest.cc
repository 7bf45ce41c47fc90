// The direct data operations of the ADO module on the embedded SQLite
// default, on a database file made by the module's own rebuild.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "corvane/datamodules/DirectData.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/tests/ConfigFixture.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

using testing::TConfigFixture;
using testing::TFakeHost;

// A stored or loaded account; Grabar is the row's GrabarInfOfXCta.
struct Acc {
  // The cases brace-initialize Acc by position, and Show and Stored use the same column order.
  // Reordering these fields would swap columns in every expected string.
  std::string mercado, codcli, cuit, origen, nombre, estadoxcuenta;
  // A six-string initializer leaves this false. Only the case that writes estadoxcuenta on update
  // passes true.
  bool grabar = false;
};

// An empty field still keeps its slot between the bars. For example, an account with an empty cuit
// shows as "1|X||H|nuevo|E", as the empty-CUIT case expects.
std::string Show(const Acc& a) {
  return a.mercado + "|" + a.codcli + "|" + a.cuit + "|" + a.origen + "|" + a.nombre + "|" + a.estadoxcuenta;
}

class DirectDataSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh database file in its own temporary folder, and the module builds the
    // schema itself through RebuildDatabase. Every test in this file therefore starts from an
    // empty comiten table with no triggers or extra indexes.
    cfg_ = std::make_unique<TConfigFixture>("Provider=SQLite;Data Source=" + dir_.File("vorten.db"));
    module_.ConfigureConnection(cfg_->AccesoDatos());
    // ASSERT stops the test here if the rebuild fails, so no later step runs against a half-built
    // file.
    ASSERT_TRUE(module_.RebuildDatabase());
    // Only lines written by the call under test remain in the log. The tests that expect an exact
    // trace or an empty log depend on this clearing.
    host_.Log.clear();
  }
  // A trigger: one statement with ";" inside, which Execute would split; run
  // as a query, whose missing result is no matter once the trigger is there.
  void CreateTrigger(const std::string& name, const std::string& sql) {
    try {
      Db().Query(sql);
    } catch (const std::exception&) {
    }
    // Only this lookup in sqlite_master proves the trigger exists. The exception swallowed above
    // cannot tell a missing result set apart from a real failure.
    ASSERT_EQ(Db().Query("select name from vorten_owner.sqlite_master where type = 'trigger' and name = ?", {name})
                  .Rows.Count(),
              1u);
  }
  db::TConnection& Db() {
    // The connection opens on first use and is then reused. It is a second connection beside the
    // module's own, on the same file and the same Provider string SetUp gives the module, passed
    // through OleDbToOdbc.
    if (!db_.Connected()) db_.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + dir_.File("vorten.db")));
    return db_;
  }
  void Store(const Acc& a) {
    // Writes straight to the table, outside the module, to set up the rows that exist before
    // UpdateComitentes runs.
    Db().Execute(
        "insert into vorten_owner.comiten (mercado,codcli,cuit,origen,nombre,estadoxcuenta) values (?,?,?,?,?,?)",
        {a.mercado, a.codcli, a.cuit, a.origen, a.nombre, a.estadoxcuenta});
  }
  // Rows come back sorted by mercado, then codcli, so every expected list is written in that
  // order: "1|X…", "1|Y…", "1|Z…", then "2|…".
  std::vector<std::string> Stored() {
    ds::TClientDataSet d;
    Db().Query("select mercado,codcli,cuit,origen,nombre,estadoxcuenta from vorten_owner.comiten order by "
               "mercado,codcli")
        .LoadInto(d);
    std::vector<std::string> out;
    for (d.First(); !d.Eof(); d.Next()) {
      Acc a{d.Fields(0)->AsString(), d.Fields(1)->AsString(), d.Fields(2)->AsString(),
            d.Fields(3)->AsString(), d.Fields(4)->AsString(), d.Fields(5)->AsString()};
      out.push_back(Show(a));
    }
    return out;
  }
  // The client rows as the service hands them over.
  static void FillRows(ds::TClientDataSet& rows, const std::vector<Acc>& batch) {
    const char* texts[] = {"mercado", "codcli",   "password",  "nombre",     "domicilio",   "localidad",
                           "codpostal", "telefono", "tipoiva",  "cuit",       "dni",         "estado",
                           "tipodoc", "corta",    "mercadoxar", "agentexar", "estadoxcuenta", "tipocliente",
                           "clasificacion", "origen"};
    // All twenty text columns are defined so the dataset matches what the module reads. Only six
    // are filled below; the rest stay unset.
    for (const char* n : texts) rows.FieldDefs.Add(n, ds::ftString, 70);
    rows.FieldDefs.Add("creditos", ds::ftBoolean);
    rows.FieldDefs.Add("GrabarInfOfXCta", ds::ftBoolean);
    rows.CreateDataSet();
    for (const Acc& a : batch) {
      rows.Append();
      rows.FieldByName("mercado")->SetAsString(a.mercado);
      rows.FieldByName("codcli")->SetAsString(a.codcli);
      rows.FieldByName("cuit")->SetAsString(a.cuit);
      rows.FieldByName("origen")->SetAsString(a.origen);
      rows.FieldByName("nombre")->SetAsString(a.nombre);
      rows.FieldByName("estadoxcuenta")->SetAsString(a.estadoxcuenta);
      // creditos is true on every row; no case varies it.
      rows.FieldByName("creditos")->SetAsBoolean(true);
      rows.FieldByName("GrabarInfOfXCta")->SetAsBoolean(a.grabar);
      rows.Post();
    }
  }
  std::string Load(char r, char k, bool mixed, bool reportCuit, const std::vector<Acc>& batch) {
    ds::TClientDataSet rows;
    FillRows(rows, batch);
    // The seed is a value no case expects. If UpdateComitentes returned its letters without also
    // writing them to result, the check below would fail.
    std::string result = "sin tocar";
    std::string answer = module_.UpdateComitentes(r, k, result, rows, mixed, reportCuit);
    EXPECT_EQ(result, answer);
    return answer;
  }
  // Matches whole lines only; prefix checks use the host's LinesStartingWith.
  bool Logged(const std::string& text) const {
    return std::any_of(host_.Log.begin(), host_.Log.end(), [&](const testing::TLogLine& l) { return l.Text == text; });
  }

  os::test::TTempFolder dir_;
  TFakeHost host_;
  std::unique_ptr<TConfigFixture> cfg_;
  // Members are built in declaration order, so host_ already exists when it is passed here. They
  // are destroyed in reverse, so db_ and module_ go before dir_ removes the folder.
  TdmComunADO module_{nullptr, host_};
  db::TConnection db_;
};

TEST_F(DirectDataSqlite, UpdateComitentesByTheRulesOfOriginKeyAndPlacement) {
  // r and k are the first two arguments of UpdateComitentes; the trace test logs them as
  // ComConIgualClave and ComConIgualPK. letters is the expected answer: A for an insert, M for an
  // update and B for a delete. left is the table afterwards, in Stored's format.
  struct Case {
    const char* what;
    std::vector<Acc> stored;
    char r, k;
    bool mixed, reportCuit;
    std::vector<Acc> batch;
    std::string letters;
    std::vector<std::string> left;
  };
  // h1 and l1 share mercado 1 and CUIT C1 but differ in codcli (X, Z) and origen (H, L). Storing
  // both gives two accounts for one CUIT.
  const Acc h1{"1", "X", "C1", "H", "viejo", "E"};
  const Acc l1{"1", "Z", "C1", "L", "otro", "E"};
  // Worked example, the second case: stored 1|X|C1|H|viejo|E, batch 1|X|C9|L|nuevo|N with grabar
  // false. The answer is "M", and the row becomes 1|X|C9|L|nuevo|E. Cuit, origen and nombre are
  // written, but the stored estadoxcuenta E is kept.
  const std::vector<Case> cases = {
      {"fixed placement, new", {}, 'A', 'A', false, false, {{"1", "X", "C1", "H", "nuevo", "N"}}, "A",
       {"1|X|C1|H|nuevo|N"}},
      {"fixed placement, stored: update by key without estadoxcuenta", {h1}, 'A', 'A', false, false,
       {{"1", "X", "C9", "L", "nuevo", "N"}}, "M", {"1|X|C9|L|nuevo|E"}},
      {"update with GrabarInfOfXCta writes estadoxcuenta", {h1}, 'A', 'A', false, false,
       {{"1", "X", "C1", "H", "nuevo", "N", true}}, "M", {"1|X|C1|H|nuevo|N"}},
      {"updated then inserted", {h1}, 'A', 'A', false, false,
       {{"1", "X", "C1", "H", "a", "E"}, {"2", "Y", "C2", "H", "b", "E"}}, "MA", {"1|X|C1|H|a|E", "2|Y|C2|H|b|E"}},
      {"inserted then updated", {h1}, 'A', 'A', false, false,
       {{"2", "Y", "C2", "H", "b", "E"}, {"1", "X", "C1", "H", "a", "E"}}, "AM", {"1|X|C1|H|a|E", "2|Y|C2|H|b|E"}},
      {"CUIT unknown: by key", {h1}, 'A', 'A', true, true, {{"2", "Y", "C2", "H", "b", "E"}}, "A",
       {"1|X|C1|H|viejo|E", "2|Y|C2|H|b|E"}},
      {"one by CUIT under the same key", {h1}, 'H', 'A', true, true, {{"1", "X", "C1", "H", "nuevo", "E"}}, "M",
       {"1|X|C1|H|nuevo|E"}},
      {"one by CUIT under another key takes the row's key", {h1}, 'H', 'A', true, true,
       {{"1", "Y", "C1", "H", "nuevo", "E"}}, "BM", {"1|Y|C1|H|nuevo|E"}},
      {"one by CUIT, other origin, rule A behaves as equal", {h1}, 'A', 'A', true, true,
       {{"1", "Y", "C1", "L", "nuevo", "E"}}, "BM", {"1|Y|C1|L|nuevo|E"}},
      {"one by CUIT, other origin, rule H refuses L", {h1}, 'H', 'A', true, true,
       {{"1", "Y", "C1", "L", "nuevo", "E"}}, "", {"1|X|C1|H|viejo|E"}},
      {"one by CUIT, other origin, rule L refuses H", {l1}, 'L', 'A', true, true,
       {{"1", "Y", "C1", "H", "nuevo", "E"}}, "", {"1|Z|C1|L|otro|E"}},
      {"one by CUIT, other origin taken: a new key is inserted", {h1}, 'H', 'A', true, true,
       {{"1", "Y", "C1", "M", "nuevo", "E"}}, "A", {"1|X|C1|H|viejo|E", "1|Y|C1|M|nuevo|E"}},
      {"one by CUIT, other origin taken: a stored key is updated", {h1, {"1", "Y", "C7", "H", "viejo", "E"}}, 'L',
       'A', true, true, {{"1", "Y", "C1", "M", "nuevo", "E"}}, "M", {"1|X|C1|H|viejo|E", "1|Y|C1|M|nuevo|E"}},
      {"two by CUIT, rule H with H: all deleted, then inserted", {h1, l1}, 'H', 'A', true, true,
       {{"1", "Y", "C1", "H", "nuevo", "E"}}, "BA", {"1|Y|C1|H|nuevo|E"}},
      {"two by CUIT, rule H with L: not taken", {h1, l1}, 'H', 'A', true, true,
       {{"1", "Y", "C1", "L", "nuevo", "E"}}, "", {"1|X|C1|H|viejo|E", "1|Z|C1|L|otro|E"}},
      {"two by CUIT, rule L with L under a stored key: deleted, then inserted", {h1, l1}, 'L', 'A', true, true,
       {{"1", "Z", "C1", "L", "nuevo", "E"}}, "BA", {"1|Z|C1|L|nuevo|E"}},
      {"two by CUIT, rule A, stored key, other origin, key rule H refuses L", {h1, l1}, 'A', 'H', true, true,
       {{"1", "X", "C1", "L", "nuevo", "E"}}, "", {"1|X|C1|H|viejo|E", "1|Z|C1|L|otro|E"}},
      {"two by CUIT, rule A, stored key, other origin, key rule L takes L", {h1, l1}, 'A', 'L', true, true,
       {{"1", "X", "C1", "L", "nuevo", "E"}}, "M", {"1|X|C1|L|nuevo|E", "1|Z|C1|L|otro|E"}},
      {"two by CUIT, rule A, new key", {h1, l1}, 'A', 'H', true, true, {{"1", "Y", "C1", "L", "nuevo", "E"}}, "A",
       {"1|X|C1|H|viejo|E", "1|Y|C1|L|nuevo|E", "1|Z|C1|L|otro|E"}},
      {"two by CUIT, another rule: a stored key is updated", {h1, l1}, 'X', 'A', true, true,
       {{"1", "X", "C1", "L", "nuevo", "E"}}, "M", {"1|X|C1|L|nuevo|E", "1|Z|C1|L|otro|E"}},
      {"two by CUIT, another rule: a new key is inserted", {h1, l1}, 'X', 'A', true, true,
       {{"1", "Y", "C1", "L", "nuevo", "E"}}, "A", {"1|X|C1|H|viejo|E", "1|Y|C1|L|nuevo|E", "1|Z|C1|L|otro|E"}},
      {"CUIT not reported: other origin, rule H refuses L", {h1}, 'H', 'A', true, false,
       {{"1", "X", "C1", "L", "nuevo", "E"}}, "", {"1|X|C1|H|viejo|E"}},
      {"CUIT not reported: other origin, rule L takes L", {h1}, 'L', 'A', true, false,
       {{"1", "X", "C1", "L", "nuevo", "E"}}, "M", {"1|X|C1|L|nuevo|E"}},
      {"empty CUIT: equal origin is taken", {h1}, 'H', 'A', true, true, {{"1", "X", "", "H", "nuevo", "E"}}, "M",
       {"1|X||H|nuevo|E"}},
      {"empty CUIT: new key, rule A, key rule L refuses H", {}, 'A', 'L', true, true,
       {{"1", "X", "", "H", "nuevo", "E"}}, "", {}},
  };
  // All cases share one database, so each case empties the table and stores its own rows. Without
  // this, one case's rows would leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Db().Execute("delete from vorten_owner.comiten");
    for (const Acc& a : c.stored) Store(a);
    EXPECT_EQ(Load(c.r, c.k, c.mixed, c.reportCuit, c.batch), c.letters);
    EXPECT_EQ(Stored(), c.left);
  }
}

TEST_F(DirectDataSqlite, TraceLinesOfAnAccountThatTakesTheRowsKey) {
  Store({"1", "X", "C1", "H", "viejo", "E"});
  // The batch CUIT has surrounding spaces yet still finds the stored C1 row. The trace echoes it
  // untrimmed where the batch row is printed and trimmed where it is looked up. The answer "BM"
  // comes from a delete under key 1|Y followed by the update of the found row.
  EXPECT_EQ(Load('H', 'A', true, true, {{"1", "Y", " C1 ", "H", "nuevo", "E"}}), "BM");
  // Flags appear as -1 for true and 0 for false. For example, UbiMixto=-1 comes from mixed=true,
  // and GrabarInfOfXCta:0 from the default grabar.
  const char* expected[] = {
      "Inicia proceso del lote",
      "Mercado:1,CodCli:Y,CUIT: C1 ,Origen:H",
      "Entra por UbicacionMixto=True",
      "Entra por InformarCUITComitente=True y CUIT no vac\xEDo.",
      "Se encontraron 1 registros para el CUIT:C1",
      "Se encontraron 1 registros por CUIT:C1 con Origen:H",
      "Origen en Lote: H, Origen en Tabla:H",
      "Eliminar Comitente. Condici\xF3n: Mercado='1' and CodCli='Y'",
      "Sale con UbiMixto=-1,InfCUITCom:-1,CUIT:C1,ComConIgualClave:H,ComConIgualPK:A,Existe:-1,PorCUIT:-1,Result:-1",
      "Ingresa a ActualizarComitente,PorCUIT:-1",
      "Actualizar Comitente, Mercado1,CodCli:Y,CUIT: C1 ,Origen:H,GrabarInfOfXCta:0,EsPorCUIT:-1",
  };
  // ASSERT rather than EXPECT, so the loop below never indexes past the expected array.
  ASSERT_EQ(host_.Log.size(), std::size(expected));
  for (size_t i = 0; i < host_.Log.size(); ++i) {
    EXPECT_EQ(host_.Log[i].Text, expected[i]);
    // Every trace line carries the same kind and channels. The error lines checked in later tests
    // carry different values.
    EXPECT_EQ(host_.Log[i].Kind, 0);
    EXPECT_EQ(host_.Log[i].Channels, 28);
  }
}

TEST_F(DirectDataSqlite, AFailedChangeAddsNoLetterAndTheBatchGoesOn) {
  // The trigger aborts only inserts whose codcli is MALO, so other rows of the same batch can
  // still be inserted.
  CreateTrigger("sin_alta", "create trigger vorten_owner.sin_alta before insert on comiten when new.codcli = 'MALO' begin "
               "select raise(abort, 'no se da de alta'); end");
  EXPECT_EQ(Load('A', 'A', false, false, {{"1", "MALO", "C1", "H", "a", "E"}}), "");
  // The failing row comes first and the good row is still inserted, giving "A". A failed row adds
  // no letter and does not end the batch.
  EXPECT_EQ(Load('A', 'A', false, false, {{"1", "MALO", "C1", "H", "a", "E"}, {"2", "Y", "C2", "H", "b", "E"}}), "A");
  // Two lines because the log is not cleared between the two loads, and each load fails once on
  // MALO.
  ASSERT_EQ(host_.LinesStartingWith("Error al Insertar Comitente").size(), 2u);
  EXPECT_EQ(host_.LinesStartingWith("Error al Insertar Comitente")[0].Kind, 1);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"2|Y|C2|H|b|E"}));

  // an update that breaks a unique index: no "M"
  Db().Execute("delete from vorten_owner.comiten");
  // Updating X's nombre to b would duplicate Z's nombre. The update fails, and both stored rows
  // stay as they were.
  Db().Execute("create unique index vorten_owner.ux_nombre on comiten (nombre)");
  Store({"1", "X", "C1", "H", "a", "E"});
  Store({"1", "Z", "C2", "H", "b", "E"});
  host_.Log.clear();
  EXPECT_EQ(Load('A', 'A', false, false, {{"1", "X", "C1", "H", "b", "E"}}), "");
  ASSERT_EQ(host_.LinesStartingWith("Error al Actualizar Comitente").size(), 1u);
  EXPECT_EQ(host_.LinesStartingWith("Error al Actualizar Comitente")[0].Kind, 1);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1|X|C1|H|a|E", "1|Z|C2|H|b|E"}));

  // a delete by CUIT that fails: no "B"; the row is still inserted
  Db().Execute("update vorten_owner.comiten set cuit = 'C1'");
  CreateTrigger(
      "sin_borrar", "create trigger vorten_owner.sin_borrar before delete on comiten begin select raise(abort, 'no se borra'); end");
  host_.Log.clear();
  // The blocked delete adds no B, but the insert of 1|Y still runs, so three rows remain.
  EXPECT_EQ(Load('H', 'A', true, true, {{"1", "Y", "C1", "H", "nuevo", "E"}}), "A");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1|X|C1|H|a|E", "1|Y|C1|H|nuevo|E", "1|Z|C1|H|b|E"}));
  EXPECT_EQ(host_.LinesStartingWith("Error en EliminarComitenteMasivo.Condicion:delete from vorten_owner.comiten "
                                    "where Cuit='C1' :")
                .size(),
            1u);
}

TEST_F(DirectDataSqlite, GetDataReadsTheRowsOfACondition) {
  Store({"1", "X", "C1", "H", "uno", "E"});
  Store({"1", "Y", "C2", "L", "o'hara", "E"});
  Store({"2", "Z", "C3", "H", "tres", "E"});
  ds::TClientDataSet d;
  // Arguments are table, columns, rows per page, page, order and condition. The condition keeps
  // rows 1|X and 1|Y, the second through the doubled quote. 2|Z matches neither test.
  d.SetData(ds::VariantToPacket(module_.GetData("comiten", "codcli, nombre", 0, 0, "codcli DESC",
                                                "mercado = '1' OR nombre = 'o''hara'")));
  EXPECT_EQ(d.FieldCount(), 2);
  std::vector<std::string> got;
  for (d.First(); !d.Eof(); d.Next()) got.push_back(d.FieldByName("codcli")->AsString() + d.FieldByName("nombre")->AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"Yo'hara", "Xuno"}));
  // rows per page 0: every row, unpaged
  ds::TClientDataSet all;
  // With 0 rows per page, the page number 2 is ignored: all three rows come back, and no TotRows
  // column is added.
  all.SetData(ds::VariantToPacket(module_.GetData("comiten", "*", 0, 2, "", "")));
  EXPECT_EQ(all.RecordCount(), 3);
  EXPECT_EQ(all.FindField("TotRows"), nullptr);
}

TEST_F(DirectDataSqlite, DeleteDataDeletesWhatTheConditionSelects) {
  Store({"1", "X", "C1", "H", "uno", "E"});
  Store({"1", "Y", "C2", "L", "dos", "E"});
  Store({"2", "Z", "C3", "H", "tres", "E"});
  // Only 1|X has origen H and a cuit from C1 to C2. 1|Y is origen L, and 2|Z has C3. The answer is
  // the count of deleted rows.
  EXPECT_EQ(module_.DeleteData("comiten", "origen = 'H' AND cuit BETWEEN 'C1' AND 'C2'"), 1);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1|Y|C2|L|dos|E", "2|Z|C3|H|tres|E"}));
  // a column that does not exist: logged, 0
  EXPECT_EQ(module_.DeleteData("comiten", "noexiste = 1"), 0);
  ASSERT_EQ(host_.LinesStartingWith("Error en DELETE_DATA:").size(), 1u);
  EXPECT_EQ(host_.LinesStartingWith("Error en DELETE_DATA:")[0].Kind, 1);
  // to the file too: the answer 0 does not say what failed
  EXPECT_EQ(host_.LinesStartingWith("Error en DELETE_DATA:")[0].Channels, 29);
}

TEST_F(DirectDataSqlite, RefusedTextsSendNothing) {
  Store({"1", "X", "C1", "H", "uno", "E"});
  // Table x is created with one row so the checks at the end can show that no refused text reached
  // the database.
  Db().Execute("create table vorten_owner.x (a int)");
  Db().Execute("insert into vorten_owner.x values (1)");
  struct Case {
    const char* condition;
    const char* error;
  };
  const Case conditions[] = {
      {"1=1; drop table x",
       "Condici\xf3n no v\xe1lida: '1=1; drop table x': Filter expression error at position 4: unexpected "
       "character ';'"},
      {"a=1 --",
       "Condici\xf3n no v\xe1lida: 'a=1 --': Filter expression error at position 5: comments are not "
       "allowed"},
      {"a IN (select b from c)",
       "Condici\xf3n no v\xe1lida: 'a IN (select b from c)': Filter expression error: 'select' is not "
       "allowed in a condition"},
      {"", "DELETE_DATA sin condici\xf3n: no se borra la tabla entera"},
  };
  for (const Case& c : conditions) {
    // Each refused condition throws EDataModuleError with this exact message, including the empty
    // condition, which would otherwise delete every row.
    EXPECT_THAT([&] { module_.DeleteData("comiten", c.condition); },
                ::testing::ThrowsMessage<EDataModuleError>(::testing::StrEq(c.error)))
        << c.condition;
  }
  // x exists and holds a row, yet the call is refused with this message.
  EXPECT_THAT([&] { module_.DeleteData("x", "a = 1"); },
              ::testing::ThrowsMessage<EDataModuleError>(::testing::StrEq(
                  "La tabla 'x' no es una tabla de la base de datos")));  // not a table of the schema
  EXPECT_THAT([&] { module_.GetData("comiten", "", 0, 0, "agente, (select 1)", ""); },
              ::testing::ThrowsMessage<EDataModuleError>(
                  ::testing::StrEq("Orden no v\xe1lido: 'agente, (select 1)'")));
  EXPECT_THAT([&] { module_.GetData("comiten]", "", 0, 0, "", ""); },
              ::testing::ThrowsMessage<EDataModuleError>(
                  ::testing::StrEq("La tabla 'comiten]' no es una tabla de la base de datos")));
  // Nothing was deleted from either table, and nothing was logged: refusals only throw.
  EXPECT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Db().Query("select count(*) from vorten_owner.x").Rows.Count(), 1u);
  EXPECT_TRUE(host_.Log.empty());
}

TEST_F(DirectDataSqlite, GetDataReadsOnePageWithTheTotal) {
  // Five rows with codcli A to E, all under mercado 1, so every page below reports a total of 5.
  for (const char* c : {"A", "B", "C", "D", "E"}) Store({"1", c, "", "H", std::string("n") + c, "E"});
  struct Case {
    int rows, page;
    std::string order;
    std::vector<std::string> codes;
  } cases[] = {
      {2, 2, "codcli", {"C", "D"}},
      {2, 3, "codcli DESC", {"A"}},
      {2, 4, "codcli", {}},
  };
  // Pages start at 1. Size 2, page 2, ascending gives rows 3–4: C, D. Descending, the pages are E
  // D | C B | A, so page 3 is A. Page 4 is past the end and comes back empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    ds::TClientDataSet d;
    d.SetData(ds::VariantToPacket(module_.GetData("comiten", "codcli", c.rows, c.page, c.order, "mercado = '1'")));
    std::vector<std::string> got;
    for (d.First(); !d.Eof(); d.Next()) {
      got.push_back(d.FieldByName("codcli")->AsString());
      // TotRows counts all rows matching the condition, not the rows on the page.
      EXPECT_EQ(d.FieldByName("TotRows")->AsInteger(), 5);
    }
    EXPECT_EQ(got, c.codes);
  }
  // without an order: a page of the rows as they come
  ds::TClientDataSet d;
  // Three rows per page over five rows leaves two on page 2.
  d.SetData(ds::VariantToPacket(module_.GetData("comiten", "", 3, 2, "", "")));
  EXPECT_EQ(d.RecordCount(), 2);
  EXPECT_TRUE(host_.Log.empty());
}

TEST_F(DirectDataSqlite, UpdateDataUpdatesTheRowsOfTheKeyElseInserts) {
  Store({"1", "X", "C1", "H", "uno", "E"});
  Store({"1", "Y", "C2", "H", "dos", "E"});
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys, values;
    int changed;
    std::vector<std::string> left;
  } cases[] = {
      {{{"mercado", "1"}, {"codcli", "X"}}, {{"nombre", "nuevo"}}, 1, {"1|X|C1|H|nuevo|E", "1|Y|C2|H|dos|E"}},
      {{{"mercado", "2"}, {"codcli", "Z"}},
       {{"nombre", "otro"}, {"cuit", "C3"}},
       1,
       {"1|X|C1|H|nuevo|E", "1|Y|C2|H|dos|E", "2|Z|C3||otro|"}},
      // every row of the key's values is updated, nothing inserted
      {{{"mercado", "1"}},
       {{"origen", "L"}},
       2,
       {"1|X|C1|L|nuevo|E", "1|Y|C2|L|dos|E", "2|Z|C3||otro|"}},
  };
  // The cases run one after another on the same table, so each one starts from the rows the
  // previous one left.
  for (const auto& c : cases) {
    ds::TParams keys, values;
    for (const auto& [n, v] : c.keys) keys.Add(n, v);
    for (const auto& [n, v] : c.values) values.Add(n, v);
    // No row has key 2|Z in the second case, so it is inserted with only the key and value columns
    // set. Its origen and estadoxcuenta read back empty. The third case's key, mercado 1, matches
    // two rows, so both are updated and the answer is 2.
    EXPECT_EQ(module_.UpdateData("comiten", keys, values), c.changed);
    EXPECT_EQ(Stored(), c.left);
  }
  EXPECT_TRUE(host_.Log.empty());
}

TEST_F(DirectDataSqlite, UpdateDataFailureIsLoggedToTheFileAndAnswersZero) {
  // This trigger blocks every insert. The missing key 1|X leads UpdateData to insert, and the
  // insert fails.
  CreateTrigger("sin_alta", "create trigger vorten_owner.sin_alta before insert on comiten begin "
                            "select raise(abort, 'no se da de alta'); end");
  ds::TParams keys, values;
  keys.Add("mercado", std::string("1"));
  keys.Add("codcli", std::string("X"));
  values.Add("nombre", std::string("n"));
  EXPECT_EQ(module_.UpdateData("comiten", keys, values), 0);
  const auto lines = host_.LinesStartingWith("Error en UPDATE_DATA:");
  ASSERT_EQ(lines.size(), 1u);
  // The logged line carries the database's own abort message.
  EXPECT_NE(lines[0].Text.find("no se da de alta"), std::string::npos) << lines[0].Text;
  EXPECT_EQ(lines[0].Kind, 1);
  EXPECT_EQ(lines[0].Channels, 29);
  EXPECT_TRUE(Stored().empty());
  // the connection was left usable: the next one runs
  Db().Execute("drop trigger vorten_owner.sin_alta");
  EXPECT_EQ(module_.UpdateData("comiten", keys, values), 1);
}

}  // namespace
}  // namespace corvane
