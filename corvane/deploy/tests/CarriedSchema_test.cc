// The carried schema: the compiled-in data against the platform database's
// counts, lists and given texts; the description format's reader and writer.
#include "corvane/deploy/CarriedSchema.h"
#include "XarBuildNumber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>

#include "platform/os/FileIO.h"

namespace deploy {
namespace {

// The tables in collection order with their column counts, as the platform lists them.
const char kTableList[] =
    "afeclimi (17), agentes (37), auditoria (9), backno (4), boleto (119), calificacionesemisores (9), "
    "calificacionestitulos (10), cambioslimites (5), CarteraTraslado (24), certif (19), cfgofe (12), clases (32), "
    "codcomi (5), codcryl (4), codtit (3), comiten (21), confirm (142), conford (3), ContratosOCT (14), control (5), "
    "cotiz (36), cotiza (31), CotizacionGarantiasOCT (5), CreadoresMercadoPorTitulo (3), ctroftas (108), ctrrec (4), "
    "dentry (11), derivs (22), detfac (12), detliq (28), detotc (42), detOTC3 (43), DispCompOCT (15), emisores (6), "
    "envcotiz (21), especies (3), estgar (33), flujos (7), funcadd (7), gopers (4), gruedas (2), grupos (3), hruedas "
    "(17), igrupos (3), indices (4), instrucs (47), internos (22), lici (72), limites1 (30), limoftas (9), limoper "
    "(6), limorden (10), liquidar (106), listatit (20), logcon (11), loglim (25), LogOfertas (34), logos (3), lordcla "
    "(13), memoria (5), MovimientosGarantiasOCT (16), netliq (12), netos (23), NetosGarantiasOCT (10), netotc (19), "
    "netOTC3 (21), news (11), nombres (4), numerad (2), numeros (55), obligs (38), ofertas (92), oper (33), operac "
    "(145), opgarant (22), opxcta (64), ordauto (9), ordcla (9), ordenes (86), ordregla (5), pending (6), pexcta (7), "
    "phferiados (5), pizarras (8), pizarraspub (17), plazos (31), porcclas (4), porcesp (4), precios (5), preconf "
    "(15), preref (16), ranking (56), relopins (8), precioOTC3 (5), reportes (11), propias (184), rescie (31), "
    "resopera (15), residual (3), rtitulos (7), solops (11), swoper (137), swprop (134), swrefr (44), ruedas (7), "
    "tablas (5), tasasval (3), tenencia (8), titulos (127), titulospadre (5), totres (8), valoriz (14), volneg (9), "
    "volumen (7), VolumenPorRueda (8), xcambio (14), xofertas (13), xofertas5 (14), xruedas (3), RegistroOrdenes "
    "(34), LimitesOfertasPorComitente (11), Configuracion (2), ClientesInstitucionales (31), Books (17), "
    "InstrumentosME (2), ParticipantesME (12), OrdenesME (28), LogOrdenesME (39), RegistroOrdenesGlobal (22), "
    "AdministracionBajas (20), IndicesDiarios (5), PosicionDerivados (13), CotizReglas (6), LogOfertasYOpers (25), "
    "RuedasCuentasLiquidacion (2), OperacionesGarantiasVinculadas (5)";

const TCarriedSchema& S() { return CompiledInSchema(); }

const TCarriedColumn& Col(const std::string& table, const std::string& column) {
  const TCarriedTable* t = S().FindTable(table);
  if (!t) throw std::runtime_error("no table " + table);
  const TCarriedColumn* c = t->FindColumn(column);
  if (!c) throw std::runtime_error("no column " + table + "." + column);
  return *c;
}

TEST(CarriedSchema, TablesInOrderWithTheirColumnCounts) {
  std::regex item(R"((\w+) \((\d+)\))");
  const std::string list = kTableList;
  std::vector<std::pair<std::string, int>> want;
  for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
    want.emplace_back((*it)[1], std::stoi((*it)[2]));
  ASSERT_EQ(want.size(), 136u);
  ASSERT_EQ(S().Tablas.size(), 136u);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(S().Tablas[i].Nombre, want[i].first) << i;
    EXPECT_EQ(S().Tablas[i].ColumnCount, want[i].second) << want[i].first;
    EXPECT_EQ(S().Tablas[i].Propietario, "vorten_owner");
  }
  EXPECT_EQ(S().Tablas.front().Nombre, "afeclimi");
  EXPECT_EQ(S().Tablas.front().ColumnCount, 17);
  EXPECT_EQ(S().Tablas.back().Nombre, "OperacionesGarantiasVinculadas");
  EXPECT_EQ(S().Tablas.back().ColumnCount, 5);
  EXPECT_EQ(S().DeclaredColumns(), 3336);
  EXPECT_EQ(S().FindTable("OPERAC"), S().FindTable("operac"));
  EXPECT_EQ(S().FindTable("nosuchtable"), nullptr);
}

TEST(CarriedSchema, ValorizIsCarriedWhole) {
  const TCarriedTable& t = *S().FindTable("valoriz");
  ASSERT_TRUE(t.Complete());
  const char* names[] = {"n_valorizacion", "titulo", "compra", "precio",   "ctrvalor", "criterio", "tir",
                         "duration",       "period", "plus",   "emision",  "ultcupon", "vencimien", "perioamort"};
  const int lengths[] = {4, 10, 10, 6, 6, 1, 6, 6, 3, 4, 10, 10, 10, 3};
  for (int i = 0; i < 14; ++i) {
    const TCarriedColumn& c = t.Columnas[i];
    EXPECT_EQ(c.Nombre, names[i]);
    EXPECT_FALSE(c.Assumed) << c.Nombre;
    if (i == 0) {
      EXPECT_EQ(c.TipoBase, "int");
      EXPECT_EQ(c.Longitud, 4);
      EXPECT_FALSE(c.PermiteNulos);
      EXPECT_TRUE(c.Identity);
      EXPECT_EQ(c.Collate, "");
    } else {
      EXPECT_EQ(c.TipoBase, "varchar");
      EXPECT_EQ(c.Longitud, lengths[i]) << c.Nombre;
      EXPECT_TRUE(c.PermiteNulos);
      EXPECT_EQ(c.Collate, "Latin1_General_CS_AI");
    }
  }
  ASSERT_EQ(t.Indices.size(), 1u);
  EXPECT_EQ(t.Indices[0].Nombre, "pk_valoriz");
  EXPECT_TRUE(t.Indices[0].Unico);
  EXPECT_EQ(t.KeyColumns, std::vector<std::string>{"n_valorizacion"});
  EXPECT_EQ(t.ScriptCreacionKeys, std::vector<std::string>{""});
  EXPECT_EQ(t.ScriptCreacionIndexes, std::vector<std::string>{""});

  std::vector<std::string> want = {"CREATE TABLE [vorten_owner].[valoriz] (",
                                   "\t[n_valorizacion] [int] IDENTITY (1, 1) NOT NULL ,"};
  for (int i = 1; i < 14; ++i)
    want.push_back(std::string("\t[") + names[i] + "] [varchar] (" + std::to_string(lengths[i]) +
                   ") COLLATE Latin1_General_CS_AI NULL ,");
  for (const char* l : {"\tCONSTRAINT [pk_valoriz] PRIMARY KEY  CLUSTERED ", "\t(", "\t\t[n_valorizacion]",
                        "\t)  ON [PRIMARY] ", ") ON [PRIMARY]", "GO", "",
                        "GRANT  REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE  ON [vorten_owner].[valoriz]  TO "
                        "[vorten_writer]",
                        "GO", "", ""})
    want.push_back(l);
  EXPECT_EQ(t.ScriptCreacion, want);
}

TEST(CarriedSchema, TheEighteenDefaults) {
  const struct {
    const char *table, *column, *value;
  } rows[] = {
      {"boleto", "NroAnulacion", "0"},         {"cfgofe", "rueda", "('*')"},
      {"cfgofe", "TipoNego", "('*')"},         {"cfgofe", "agente", "('*')"},
      {"cotiz", "horacotiz", "('0')"},         {"cotiz", "NECodEmisor", "('')"},
      {"cotiz", "modo", "('')"},               {"cotiz", "rueda", "('')"},
      {"cotiza", "modo", "('')"},              {"DispCompOCT", "Tipo", " "},
      {"internos", "tiponegociacion", "('')"}, {"internos", "emisor", "('*')"},
      {"netotc", "plazovta", "0"},             {"netOTC3", "plazovta", "0"},
      {"preref", "NegociaCupon", "''"},        {"PosicionDerivados", "AgenteNegociador", " "},
      {"PosicionDerivados", "PlazoVta", "0"},  {"OperacionesGarantiasVinculadas", "TipoGtia", "'T'"},
  };
  for (const auto& r : rows) EXPECT_EQ(Col(r.table, r.column).ValorDefecto, r.value) << r.table << "." << r.column;
  int defaults = 0, identity = 0;
  for (const auto& t : S().Tablas)
    for (const auto& c : t.Columnas) {
      defaults += !c.ValorDefecto.empty();
      identity += c.Identity;
    }
  EXPECT_EQ(defaults, 18);
  EXPECT_EQ(identity, 1);
  EXPECT_TRUE(Col("valoriz", "n_valorizacion").Identity);
}

TEST(CarriedSchema, DefaultsAreCreatedWithTheirColumns) {
  const std::vector<std::string>& s = S().FindTable("cfgofe")->ScriptCreacion;
  EXPECT_NE(std::find_if(s.begin(), s.end(),
                         [](const std::string& l) { return l.find("[rueda]") != std::string::npos &&
                                                           l.find(" DEFAULT ('*') ,") != std::string::npos; }),
            s.end());
  const std::vector<std::string>& d = S().FindTable("DispCompOCT")->ScriptCreacion;
  EXPECT_NE(std::find_if(d.begin(), d.end(),
                         [](const std::string& l) { return l.find("[Tipo]") != std::string::npos &&
                                                           l.find(" DEFAULT (' ') ,") != std::string::npos; }),
            d.end());
}

TEST(CarriedSchema, KeysAndIndexes) {
  int keys = 0, indexes = 0;
  for (const auto& t : S().Tablas) {
    keys += t.HasKey;
    indexes += static_cast<int>(t.Indices.size());
    for (const auto& ix : t.Indices)
      if (ix.Unico) {
        EXPECT_EQ(ix.Nombre, "pk_" + t.Nombre);
        EXPECT_EQ(ix.Columnas, t.KeyColumns);
      }
  }
  EXPECT_EQ(keys, 135);
  const TCarriedTable& ph = *S().FindTable("phferiados");
  EXPECT_FALSE(ph.HasKey);
  EXPECT_TRUE(ph.Indices.empty());
  // three indexes that are not unique
  std::map<std::string, std::vector<std::string>> nonUnique;
  for (const auto& t : S().Tablas)
    for (const auto& ix : t.Indices)
      if (!ix.Unico) nonUnique[t.Nombre + "." + ix.Nombre] = ix.Columnas;
  const std::map<std::string, std::vector<std::string>> want = {
      {"agentes.idx_agente", {"mercado", "agente"}},
      {"agentes.idx_nombre", {"deno"}},
      {"comiten.idx_comiten_cuit", {"cuit"}},
  };
  EXPECT_EQ(nonUnique, want);
  // every key whose columns are known has its unique index: 138 with the three
  int unknownKeys = 0;
  for (const auto& t : S().Tablas) unknownKeys += t.HasKey && t.KeyColumns.empty();
  EXPECT_EQ(indexes + unknownKeys, 138);
}

TEST(CarriedSchema, AgentesIndexStatementsRunOnce) {
  const TCarriedTable& t = *S().FindTable("agentes");
  auto count = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("CREATE  INDEX", 0) == 0; });
  };
  EXPECT_EQ(count(t.ScriptCreacion) + count(t.ScriptCreacionIndexes), 2);
  ASSERT_EQ(t.ScriptCreacionIndexes.size(), 6u);
  EXPECT_EQ(t.ScriptCreacionIndexes[0], "CREATE  INDEX [idx_agente] ON [vorten_owner].[agentes]([mercado], [agente]) ON [PRIMARY]");
  EXPECT_EQ(t.ScriptCreacionIndexes[1], "GO");
  EXPECT_EQ(t.ScriptCreacionIndexes[2], "");
  // comiten carries its own in the table's script
  const TCarriedTable& c = *S().FindTable("comiten");
  EXPECT_EQ(count(c.ScriptCreacion), 1);
  EXPECT_EQ(count(c.ScriptCreacionIndexes), 0);
}

TEST(CarriedSchema, KeyListsOn118Tables) {
  int with = 0;
  for (const auto& t : S().Tablas) {
    if (t.KeyLists) {
      ++with;
      EXPECT_EQ(t.ScriptCreacionKeys, std::vector<std::string>{""}) << t.Nombre;
    } else {
      EXPECT_TRUE(t.ScriptCreacionKeys.empty());
      EXPECT_TRUE(t.ScriptCreacionIndexes.empty());
    }
  }
  EXPECT_EQ(with, 118);
}

TEST(CarriedSchema, TextImageTables) {
  std::vector<std::string> got;
  for (const auto& t : S().Tablas)
    if (t.TextImage) {
      got.push_back(t.Nombre);
      EXPECT_EQ(std::count(t.ScriptCreacion.begin(), t.ScriptCreacion.end(),
                           std::string(") ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]")),
                1);
    }
  EXPECT_EQ(got, (std::vector<std::string>{"auditoria", "cotiza", "dentry", "instrucs", "lici", "logos", "memoria",
                                           "news", "pending", "pizarras", "reportes", "ruedas"}));
}

TEST(CarriedSchema, NamedCollations) {
  const struct {
    const char* collation;
    std::vector<std::pair<const char*, const char*>> columns;
  } rows[] = {
      {"Modern_Spanish_CI_AS",
       {{"ContratosOCT", "Mercado"}, {"ContratosOCT", "ControlaGarantia"}, {"CotizacionGarantiasOCT", "Titulo"},
        {"DispCompOCT", "ModoAfectaCons"}, {"MovimientosGarantiasOCT", "CodMotivo"},
        {"NetosGarantiasOCT", "TipoTituloGtia"}}},
      {"SQL_Latin1_General_CP1_CI_AS",
       {{"boleto", "SecOpNovadas"}, {"cambioslimites", "codigoreceptor"}, {"gopers", "agente"}, {"pending", "mensaje"},
        {"swrefr", "difsigno"}, {"titulos", "indicepreciorepos2"}}},
      {"Latin1_General_CI_AI", {{"titulos", "operaciones"}}},
  };
  for (const auto& r : rows)
    for (const auto& [t, c] : r.columns) EXPECT_EQ(Col(t, c).Collate, r.collation) << t << "." << c;
  std::map<std::string, int> tally;
  for (const auto& t : S().Tablas)
    for (const auto& c : t.Columnas)
      if (!c.Collate.empty()) ++tally[c.Collate];
  EXPECT_EQ(tally["Modern_Spanish_CI_AS"], 33);
  EXPECT_EQ(tally["SQL_Latin1_General_CP1_CI_AS"], 16);
  EXPECT_EQ(tally["Latin1_General_CI_AI"], 1);
  EXPECT_EQ(Col("IndicesDiarios", "TIPO").TipoBase, "VARCHAR");
  EXPECT_EQ(Col("IndicesDiarios", "AMBIENTE").TipoBase, "VARCHAR");
}

TEST(CarriedSchema, KeyColumnsOfTheServedTables) {
  const struct {
    const char* table;
    std::vector<std::string> key;
  } rows[] = {
      {"afeclimi", {"Tipo", "Secuencia", "TipoContraparte", "CodigoContraparte", "MercadoContraparte"}},
      {"agentes", {"mercado", "agente"}},
      {"cotiz", {"Mercado", "Agente", "NroOper", "Especie", "HoraCotiz", "NECodEmisor", "Modo", "Rueda"}},
      {"DispCompOCT", {"Tipo", "Mercado", "AgenteReceptor", "TipoNego", "Titulo", "Plazo"}},
      {"limites1", {"Moneda", "Tipoch", "Codigoch", "TipoDador", "CodigoDador", "TipoReceptor", "CodigoReceptor", "Plazo",
                    "Grupo", "TipoNeg"}},
      {"IndicesDiarios", {"TIPO", "AMBIENTE", "FECHA", "HORA"}},
      {"OperacionesGarantiasVinculadas", {"SecuenciaOp", "Titulo", "TipoGtia"}},
      {"codcomi", {"mercado", "codcli", "mercadocontra", "agentecontra"}},
      {"swoper", {"clave"}},
  };
  for (const auto& r : rows) {
    const TCarriedTable& t = *S().FindTable(r.table);
    EXPECT_EQ(t.KeyColumns, r.key) << r.table;
    EXPECT_TRUE(t.KeyInferred) << r.table;
    for (const auto& k : t.KeyColumns) EXPECT_FALSE(t.FindColumn(k)->PermiteNulos) << r.table << "." << k;
  }
  EXPECT_FALSE(S().FindTable("valoriz")->KeyInferred);
  // tables no served query reads carry no key columns (phferiados has no key at all)
  for (const char* t : {"control", "funcadd", "obligs", "rtitulos", "tasasval"})
    EXPECT_TRUE(S().FindTable(t)->KeyColumns.empty()) << t;
}

TEST(CarriedSchema, ColumnsNamedElsewhere) {
  // the client accounts' statements name all 21 columns of comiten
  const TCarriedTable& comiten = *S().FindTable("comiten");
  EXPECT_TRUE(comiten.Complete());
  EXPECT_EQ(Col("comiten", "codcli").Longitud, 18);
  EXPECT_EQ(Col("comiten", "mercado").TipoBase, "char");
  EXPECT_EQ(Col("comiten", "creditos").TipoBase, "bit");
  for (const auto& [t, c] : std::vector<std::pair<const char*, const char*>>{
           {"numeros", "Agente"}, {"oper", "Volglobalopers"}, {"limoper", "Netglobalofertas"},
           {"ordenes", "fechaorden"}, {"LogOfertas", "FechaMsg"}, {"lici", "FechaVtoPostulacion"},
           {"LogOrdenesME", "UltimaCantEjecutada"}, {"LogOrdenesME", "Motivo"}, {"swoper", "CtaBCRA2"},
           {"indices", "periodo"}, {"agentes", "deno"}})
    EXPECT_NO_THROW(Col(t, c)) << t << "." << c;
  EXPECT_EQ(Col("ordenes", "fechaorden").TipoBase, "datetime");
  EXPECT_TRUE(S().FindTable("numerad")->Complete());
  EXPECT_EQ(Col("conford", "NombreArchivo").Longitud, 30);
  const TCarriedTable& ogv = *S().FindTable("OperacionesGarantiasVinculadas");
  EXPECT_TRUE(ogv.Complete());
  EXPECT_EQ(Col("OperacionesGarantiasVinculadas", "Cantidad").Precision, 19);
  EXPECT_EQ(Col("OperacionesGarantiasVinculadas", "Cantidad").Escala, 4);
  for (const auto& t : S().Tablas) EXPECT_LE(static_cast<int>(t.Columnas.size()), t.ColumnCount) << t.Nombre;
}

TEST(CarriedSchema, Grants) {
  for (const auto& t : S().Tablas) {
    const std::string on = "  ON [vorten_owner].[" + t.Nombre + "]  TO ";
    const std::string all = "GRANT  REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE" + on;
    auto has = [&](const std::string& line) {
      return std::find(t.ScriptCreacion.begin(), t.ScriptCreacion.end(), line) != t.ScriptCreacion.end();
    };
    if (t.Nombre == "phferiados") {
      EXPECT_TRUE(has(all + "[public]"));
      EXPECT_TRUE(has("GRANT  SELECT ,  UPDATE ,  INSERT ,  DELETE" + on + "[vorten_web]"));
      EXPECT_FALSE(has(all + "[vorten_writer]"));
    } else {
      EXPECT_TRUE(has(all + "[vorten_writer]")) << t.Nombre;
    }
  }
  auto grantees = [](const char* table) {
    std::vector<std::string> g;
    for (const auto& x : S().FindTable(table)->Grants) g.push_back(x.Usuario);
    return g;
  };
  EXPECT_EQ(grantees("IndicesDiarios"), (std::vector<std::string>{"vorten_writer", "vorten_web"}));
  EXPECT_EQ(grantees("CotizacionGarantiasOCT"),
            (std::vector<std::string>{"vorten_writer", "vorten_web", "vorten_reader"}));
  EXPECT_EQ(grantees("xcambio"), (std::vector<std::string>{"vorten_writer", "vorten_reader"}));
}

TEST(CarriedSchema, ViewsFunctionAndUsers) {
  std::vector<std::string> views;
  for (const auto& v : S().Views) {
    views.push_back(v.Nombre);
    EXPECT_EQ(v.Propietario, "vorten_owner");
    ASSERT_GE(v.ScriptCreacion.size(), 10u);
    EXPECT_EQ(v.ScriptCreacion[0], "SET QUOTED_IDENTIFIER ON ");
    EXPECT_EQ(v.ScriptCreacion[5], "   drop view vorten_owner." + v.Nombre);
    EXPECT_EQ(v.ScriptCreacion[v.ScriptCreacion.size() - 2],
              "GRANT SELECT ON [vorten_owner].[" + v.Nombre + "] TO [vorten_writer]");
  }
  EXPECT_EQ(views, (std::vector<std::string>{"vw_version", "BCRA_swoper", "vw_LogOrdenesME", "vw_OperacionesME",
                                             "vw_OpGarVin"}));
  const std::string version = std::to_string(XAR_VERSION_MAJOR) + "." + std::to_string(XAR_VERSION_MINOR) + "." +
                              std::to_string(XAR_VERSION_PATCH) + "." + std::to_string(XAR_VERSION_BUILD);
  EXPECT_EQ(S().Views[0].ScriptSQL,
            (std::vector<std::string>{"CREATE view vorten_owner.vw_version as", "select '" + version + "' as version"}));
  EXPECT_EQ(S().Views[2].ScriptSQL, (std::vector<std::string>{"create view vorten_owner.vw_LogOrdenesME as",
                                                              "SELECT * FROM  vorten_owner.LogOrdenesME"}));

  ASSERT_EQ(S().Funciones.size(), 1u);
  const TCarriedScriptItem& f = S().Funciones[0];
  EXPECT_EQ(f.Nombre, "fn_CleanChars");
  EXPECT_EQ(f.Propietario, "dbo");
  EXPECT_EQ(f.ScriptSQL.front(), "");  // joined with CR LF, it starts with a line feed

  std::vector<std::string> users;
  for (const auto& u : S().Usuarios) {
    users.push_back(u.Nombre);
    EXPECT_EQ(u.Login, u.Nombre);
    ASSERT_FALSE(u.ScriptCreacion.empty());
    EXPECT_EQ(u.ScriptCreacion[0],
              "if not exists (select * from master.dbo.syslogins where loginname = N'" + u.Login + "')");
    int marks = 0;
    for (const auto& l : u.ScriptCreacion) marks += l.find(kPasswordPlaceholder) != std::string::npos;
    EXPECT_EQ(marks, 1) << u.Nombre;
    EXPECT_NE(std::find(u.ScriptCreacion.begin(), u.ScriptCreacion.end(),
                        "\tEXEC sp_grantdbaccess N'" + u.Login + "', N'" + u.Nombre + "'"),
              u.ScriptCreacion.end());
    const bool role = std::find(u.ScriptCreacion.begin(), u.ScriptCreacion.end(),
                                "exec sp_addrolemember N'db_owner', N'vorten_owner'") != u.ScriptCreacion.end();
    EXPECT_EQ(role, u.Nombre == "vorten_owner");
    EXPECT_EQ(u.PasswordHashed, u.Nombre != "vorten_reader");
  }
  EXPECT_EQ(users, (std::vector<std::string>{"vorten_owner", "vorten_reader", "vorten_web", "vorten_writer"}));
  EXPECT_EQ(FillLoginPassword("password={{password}}, x", "N''abc''"), "password=N''abc'', x");
}

TEST(CarriedSchema, NoPasswordInTheData) {
  const std::string text = WriteSchemaDescription(S());
  for (const char* secret : {"plovna_quarzt", "trakmu_zebqi", "plokta_murvex", "0x0200"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  for (const auto& u : S().Usuarios)
    for (const auto& l : u.ScriptCreacion) EXPECT_EQ(l.find("plovna_quarzt"), std::string::npos);
}

TEST(CarriedSchema, DescriptionRoundTrips) {
  const std::string text = WriteSchemaDescription(S());
  const TCarriedSchema back = ParseSchemaDescription(text, "copy");
  EXPECT_EQ(WriteSchemaDescription(back), text);
  ASSERT_EQ(back.Tablas.size(), S().Tablas.size());
  for (size_t i = 0; i < back.Tablas.size(); ++i) {
    EXPECT_EQ(back.Tablas[i].ScriptCreacion, S().Tablas[i].ScriptCreacion);
    EXPECT_EQ(back.Tablas[i].ScriptCreacionIndexes, S().Tablas[i].ScriptCreacionIndexes);
  }
  for (size_t i = 0; i < back.Usuarios.size(); ++i)
    EXPECT_EQ(back.Usuarios[i].ScriptCreacion, S().Usuarios[i].ScriptCreacion);
  // another database named in the users' scripts
  const std::string other = "format 1\ndatabase otra\n\nuser u login=u password=plain\n";
  const TCarriedSchema o = ParseSchemaDescription(other, "otra");
  EXPECT_EQ(WriteSchemaDescription(o), other);
  EXPECT_TRUE(std::any_of(o.Usuarios[0].ScriptCreacion.begin(), o.Usuarios[0].ScriptCreacion.end(),
                          [](const std::string& l) { return l.find("select @logindb = N'otra'") != std::string::npos; }));
}

TEST(CarriedSchema, CompiledInIsPartialAndSaysSo) {
  const std::vector<std::string> diff = CheckSchema(S());
  ASSERT_EQ(diff.size(), 1u) << diff[0];
  EXPECT_NE(diff[0].find("columns described: " + std::to_string(S().KnownColumns()) + " of 3336"), std::string::npos);
  EXPECT_LT(S().KnownColumns(), 3336);
}

TEST(CarriedSchema, BadDescriptionsNameTheLine) {
  const struct {
    std::string text;
    std::string error;
  } rows[] = {
      {"table t 1\n", "line 1: the description must start"},
      {"format 1\ntable t 1\ncolumn a int\ncolumn b int\n", "line 4: table t has more columns than its count"},
      {"format 1\n\n# c\ntable t 2\ncolumn a varchar\n", "line 5: column a needs a length"},
      {"format 1\ntable t 2\ncolumn a int bogus\n", "line 3: unknown column attribute \"bogus\""},
      {"format 1\ntable t 2\ncolumn a int\nkey b\n", "line 4: key column b of t is not declared"},
      {"format 1\ntable t 2\ncolumn a int default=\"0\n", "line 3: a quoted text is not closed"},
      {"format 1\ntable t 2\ncolumn a int default=\"0;drop table x\"\n", "line 3: bad default"},
      {"format 1\ntable t] 2\n", "line 2: bad table name"},
      {"format 1\ncolumn a int\n", "line 2: \"column\" outside a table"},
      {"format 1\ntable t 2\ntable t 3\n", "line 3: table t is declared twice"},
      {"format 1\ntable t x\n", "line 2: bad column count"},
      {"format 1\ntable t 2\ngrant w \"SELECT; DROP\"\n", "line 3: bad permissions"},
      {"format 1\nview v owner=o\n", "view v has no statement"},
      {"format 1\nuser u login=u\n", "line 2: user u needs login= and password="},
      {"format 1\nfrobnicate\n", "line 2: unknown line \"frobnicate\""},
  };
  for (const auto& r : rows) {
    try {
      ParseSchemaDescription(r.text, "t");
      ADD_FAILURE() << "accepted: " << r.text;
    } catch (const ESchemaDescription& e) {
      EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what() << " / " << r.error;
    }
  }
}

std::string DataFile(const std::string& name) {
  return std::string(XAR_SOURCE_DIR) + "/corvane/deploy/tests/data/" + name;
}

TEST(CarriedSchema, AFullDescriptionLoadsPassesTheChecksAndRoundTrips) {
  std::vector<std::string> log;
  ASSERT_TRUE(LoadSchemaDescription(DataFile("full.schema"), [&](const std::string& s) { log.push_back(s); }));
  EXPECT_TRUE(log.empty()) << log[0];
  const TCarriedSchema& full = CarriedSchema();
  EXPECT_EQ(full.KnownColumns(), 3336);
  for (const auto& t : full.Tablas) EXPECT_TRUE(t.Complete()) << t.Nombre;
  EXPECT_TRUE(CheckSchema(full).empty());
  // the compiled-in declarations are kept in it
  EXPECT_EQ(full.FindTable("valoriz")->ScriptCreacion, S().FindTable("valoriz")->ScriptCreacion);
  EXPECT_EQ(full.Views[0].ScriptSQL, S().Views[0].ScriptSQL);  // the build's version there too
  const std::string text = WriteSchemaDescription(full);
  EXPECT_EQ(WriteSchemaDescription(ParseSchemaDescription(text, "again")), text);
  UseCompiledInSchema();
}

TEST(CarriedSchema, ChecksNameEachDifferenceFromThePlatformDatabase) {
  TCarriedSchema s = ParseSchemaDescription(os::ReadFileBytes(DataFile("full.schema"), 1 << 22), "full");
  ASSERT_TRUE(CheckSchema(s).empty());
  s.Tablas[0].Columnas[1].PermiteNulos = !s.Tablas[0].Columnas[1].PermiteNulos;
  s.Tablas[1].Columnas[2].TipoBase = "nvarchar";
  s.Views.pop_back();
  const std::vector<std::string> diff = CheckSchema(s);
  const std::vector<std::string> want = {
      "views: 4 where the platform database has 5",
      "columns of type varchar: 1649 where the platform database has 1650",
      "columns of other types: 1 where the platform database has 0",
  };
  for (const auto& w : want)
    EXPECT_NE(std::find(diff.begin(), diff.end(), w), diff.end()) << w << "\n" << ::testing::PrintToString(diff);
  EXPECT_TRUE(std::any_of(diff.begin(), diff.end(), [](const std::string& d) { return d.rfind("nullable columns: ", 0) == 0; }));
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/schema-XXXXXX";
    int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
    std::ofstream(path) << text;
  }
  ~TempFile() { ::unlink(path.c_str()); }
};

TEST(CarriedSchema, LoadingReplacesAndABadFileKeepsTheSchema) {
  UseCompiledInSchema();
  std::vector<std::string> log;
  auto sink = [&](const std::string& s) { log.push_back(s); };
  TempFile bad("format 1\ntable t 1\ncolumn a int\ncolumn b int\n");
  EXPECT_FALSE(LoadSchemaDescription(bad.path, sink));
  EXPECT_EQ(&CarriedSchema(), &CompiledInSchema());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("line 4"), std::string::npos);
  EXPECT_FALSE(LoadSchemaDescription("/nonexistent/schema", sink));
  EXPECT_EQ(&CarriedSchema(), &CompiledInSchema());

  log.clear();
  TempFile good("format 1\ntable t 1\ncolumn a int notnull\nkey a\n");
  EXPECT_TRUE(LoadSchemaDescription(good.path, sink));
  EXPECT_EQ(CarriedSchema().Tablas.size(), 1u);
  EXPECT_EQ(CarriedSchema().Origen, good.path);
  EXPECT_FALSE(log.empty());  // every difference from the platform database is logged
  EXPECT_NE(log[0].find("tables: 1 where the platform database has 136"), std::string::npos);
  UseCompiledInSchema();
  EXPECT_EQ(CarriedSchema().Tablas.size(), 136u);
}

}  // namespace
}  // namespace deploy
