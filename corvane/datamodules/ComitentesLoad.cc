// UpdateComitentes: the bulk load of client accounts into comiten.
#include <map>
#include <memory>

#include "corvane/datamodules/DirectData.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "platform/db/Odbc.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// Binds every column, estadoxcuenta included, by name. TBoundStatement turns each ":name" into a
// marker bound from the row field of that name.
constexpr char kInsertSQL[] =
    "insert into vorten_owner.comiten (mercado,codcli,password,nombre,domicilio,localidad,codpostal,telefono,tipoiva,"
    "cuit,dni,estado,tipodoc,corta,creditos,mercadoxar,agentexar,estadoxcuenta,tipocliente,clasificacion,origen) "
    "values (:mercado,:codcli,:password,:nombre,:domicilio,:localidad,:codpostal,:telefono,:tipoiva,:cuit,:dni,"
    ":estado,:tipodoc,:corta,:creditos,:mercadoxar,:agentexar,:estadoxcuenta,:tipocliente,:clasificacion,:origen)";
// Matches the account by CUIT and rewrites its mercado and codcli too, so the account found by
// CUIT takes the batch row's key.
constexpr char kUpdateByCuitSQL[] =
    "update vorten_owner.comiten set mercado=:mercado,codcli=:codcli,password=:password,nombre=:nombre,"
    "domicilio=:domicilio,localidad=:localidad,codpostal=:codpostal,telefono=:telefono,tipoiva=:tipoiva,dni=:dni,"
    "estado=:estado,tipodoc=:tipodoc,corta=:corta,creditos=:creditos,mercadoxar=:mercadoxar,agentexar=:agentexar,"
    "estadoxcuenta=:estadoxcuenta,tipocliente=:tipocliente,clasificacion=:clasificacion,origen=:origen where "
    "cuit=:cuit";
// Matches by mercado and codcli and leaves those two columns as they are.
constexpr char kUpdateByKeySQL[] =
    "update vorten_owner.comiten set password=:password,nombre=:nombre,domicilio=:domicilio,localidad=:localidad,"
    "codpostal=:codpostal,telefono=:telefono,tipoiva=:tipoiva,cuit=:cuit,dni=:dni,estado=:estado,tipodoc=:tipodoc,"
    "corta=:corta,creditos=:creditos,mercadoxar=:mercadoxar,agentexar=:agentexar,estadoxcuenta=:estadoxcuenta,"
    "tipocliente=:tipocliente,clasificacion=:clasificacion,origen=:origen where mercado=:mercado and "
    "codcli=:codcli";
// The exact text that Without cuts out of both updates, trailing comma included, so that
// estadoxcuenta is only written when the row asks for it.
constexpr char kEstadoXCuenta[] = "estadoxcuenta=:estadoxcuenta,";

// Removes only the first occurrence of the part. If the part is not found, the text is returned
// unchanged.
std::string Without(std::string s, std::string_view part) {
  size_t p = s.find(part);
  if (p != std::string::npos) s.erase(p, part.size());
  return s;
}

// A statement of the batch: its "?" text and, per marker, the row's field
// of that name (nullptr when the rows have none: bound as Null).
struct TBoundStatement {
  // The statement text with its named markers replaced by positional ones, as ParseParamMarkers
  // returns it.
  std::string Text;
  // One entry per marker, in marker order. A repeated name gets one entry for each time it
  // appears.
  std::vector<ds::TField*> Fields;

  // Field pointers are looked up once, here. Values reads whatever record the dataset is on when
  // it is called, so one statement serves every row.
  TBoundStatement(const std::string& sql, ds::TDataSet& rows) {
    db::TParsedSql parsed = db::ParseParamMarkers(sql);
    Text = std::move(parsed.Text);
    for (const std::string& n : parsed.Names) Fields.push_back(rows.FindField(n));
  }
  // Builds the parameter list for the current record.
  std::vector<rtl::Variant> Values() const {
    std::vector<rtl::Variant> out;
    out.reserve(Fields.size());
    for (ds::TField* f : Fields) {
      // A boolean field is bound as a bool. Every other type is bound as its text, so the database
      // does the conversion.
      if (!f || f->IsNull()) out.push_back(rtl::Variant::Null());
      else if (f->DataType() == ds::ftBoolean) out.emplace_back(f->AsBoolean());
      else out.emplace_back(f->AsString());
    }
    return out;
  }
};

// An empty text gives ' ', the same value the look-ups report when no row is found. So a blank
// origin in the batch equals "no row in the table".
char FirstChar(const std::string& s) { return s.empty() ? ' ' : s[0]; }
std::string Ch(char c) { return std::string(1, c); }

// Walks the batch rows, decides for each whether it is taken and whether it updates or inserts,
// and collects one letter per kind of change made. r_ and k_ are compared with 'A', 'H' and 'L' in
// the rules below.
class TComitentesLoad {
 public:
  TComitentesLoad(TModuleHost& Host, db::TConnection& Conn, ds::TDataSet& Rows, char R, char K, bool Mixed,
                  bool ReportCuit)
      : host_(Host), conn_(Conn), rows_(Rows), r_(R), k_(K), mixed_(Mixed), reportCuit_(ReportCuit),
        insert_(kInsertSQL, Rows),
        updates_{TBoundStatement(Without(kUpdateByKeySQL, kEstadoXCuenta), Rows),
                 TBoundStatement(Without(kUpdateByCuitSQL, kEstadoXCuenta), Rows),
                 TBoundStatement(kUpdateByKeySQL, Rows), TBoundStatement(kUpdateByCuitSQL, Rows)},
        mercado_(Rows.FindField("mercado")), codcli_(Rows.FindField("codcli")), cuit_(Rows.FindField("cuit")),
        origen_(Rows.FindField("origen")), grabar_(Rows.FindField("GrabarInfOfXCta")) {}

  // Returns the letters in the order they first occurred. For example, an update, then a delete,
  // then an insert gives "MBA". Rows that are skipped or that fail add nothing.
  std::string Run() {
    Log("Inicia proceso del lote");
    for (rows_.First(); !rows_.Eof(); rows_.Next()) {
      Log(rtl::Format("Mercado:%s,CodCli:%s,CUIT:%s,Origen:%s", Text(mercado_), Text(codcli_), Text(cuit_),
                      Text(origen_)));
      bool exists = false, byCuit = false;
      // A row that is not taken is skipped without any change.
      if (!ResolveClientRow(exists, byCuit)) continue;
      if (exists) {
        Log(rtl::Format("Ingresa a ActualizarComitente,PorCUIT:%s", TraceBool(byCuit)));
        // 'M' is added only when the update statement did not throw. Zero rows affected still
        // counts.
        if (UpdateClient(byCuit)) AddLetter('M');
      } else {
        Log("Ingresa a InsertarComitente");
        if (InsertClient()) AddLetter('A');
      }
    }
    // An exception from a look-up leaves this loop. No letters are returned then, even for rows
    // already written.
    return letters_;
  }

 private:
  void Log(const std::string& Text, int Kind = kLogDebug) { host_.LogEvent(Text, Kind, kMask28); }
  static std::string Text(ds::TField* f) { return f ? f->AsString() : std::string(); }
  // Each letter is kept once, however many rows cause it.
  void AddLetter(char c) {
    if (letters_.find(c) == std::string::npos) letters_ += c;
  }
  char RowOrigin() const { return FirstChar(Text(origen_)); }
  std::string Market() const { return Text(mercado_); }
  std::string Account() const { return Text(codcli_); }

  // ---- Look-ups: their errors end the batch.
  // A value of the result as text ("" for Null).
  static std::string Value(const db::TResultSet& r, size_t Row, size_t Field) {
    // Converts the raw cell through its column type, so numbers come back as their text.
    return rtl::VarToStr(ds::CellToVariant(r.Fields[Field].DataType, r.Rows.Get(Row, Field)));
  }
  // Returns whether any row holds this mercado and codcli. TableOrigin is the first row's origin,
  // or ' ' when there is none.
  bool ClientByKey(const std::string& Market, const std::string& Account, char& TableOrigin) {
    db::TResultSet r = conn_.Query("select origen from vorten_owner.comiten where mercado=? and codcli=?",
                                   {rtl::Variant(Market), rtl::Variant(Account)});
    const int count = static_cast<int>(r.Rows.Count());
    TableOrigin = count > 0 ? FirstChar(Value(r, 0, 0)) : ' ';
    Log(rtl::Format("Se encontraron %d registros por PK.Mercado:%s,CodCli:%s con Origen:%s", count, Market, Account,
                    Ch(TableOrigin)));
    return count > 0;
  }
  // An empty result counts as 0, and so does a text that is not an integer.
  int CountClientsByCuit(const std::string& Cuit) {
    db::TResultSet r = conn_.Query("select count(*) from vorten_owner.comiten where cuit=?", {rtl::Variant(Cuit)});
    // The count is read as text and then parsed.
    return r.Rows.Count() ? rtl::StrToIntDef(Value(r, 0, 0), 0) : 0;
  }
  // Only the first row found is reported. More than one row is logged as an error, but the first
  // is still used.
  void ClientByCuit(const std::string& Cuit, char& TableOrigin, char& TableMarket, std::string& TableAccount) {
    db::TResultSet r =
        conn_.Query("select origen,mercado,codcli from vorten_owner.comiten where cuit=?", {rtl::Variant(Cuit)});
    const int count = static_cast<int>(r.Rows.Count());
    if (count > 1) Log("Hay m\xE1s de 1 Comitente con el mismo CUIT:" + Cuit, kLogError);
    TableOrigin = TableMarket = ' ';
    TableAccount.clear();
    if (count > 0) {
      TableOrigin = FirstChar(Value(r, 0, 0));
      TableMarket = FirstChar(Value(r, 0, 1));
      TableAccount = Value(r, 0, 2);
    }
    Log(rtl::Format("Se encontraron %d registros por CUIT:%s con Origen:%s", count, Cuit, Ch(TableOrigin)));
  }

  // ---- Changes: a failure is logged and the batch goes on.
  bool DeleteClients(const std::string& Condition, const std::string& Sql, const std::vector<rtl::Variant>& Values) {
    Log(rtl::Format("Eliminar Comitente. Condici\xF3n: %s", Condition));
    try {
      conn_.Execute(Sql, Values);
      return true;
    } catch (const std::exception& e) {
      Log("Error en EliminarComitenteMasivo.Condicion:delete from vorten_owner.comiten where " + Condition + " :" +
              e.what(),
          kLogError);
      return false;
    }
  }
  // The account is trimmed here before the delete. For example, "123  " deletes codcli "123".
  bool DeleteByKey() {
    // The account is trimmed here before the delete. For example, "123  " deletes codcli "123".
    const std::string market = Market(), account = rtl::Trim(Account());
    return DeleteClients("Mercado=" + rtl::QuotedStr(market) + " and CodCli=" + rtl::QuotedStr(account),
                         "delete from vorten_owner.comiten where Mercado=? and CodCli=?",
                         {rtl::Variant(market), rtl::Variant(account)});
  }
  bool DeleteByCuit(const std::string& Cuit) {
    return DeleteClients("Cuit=" + rtl::QuotedStr(Cuit), "delete from vorten_owner.comiten where Cuit=?",
                         {rtl::Variant(Cuit)});
  }
  // The insert writes every column, estadoxcuenta included, whatever GrabarInfOfXCta holds.
  bool InsertClient() {
    Log(rtl::Format("Insertar Comitente, Mercado%s,CodCli:%s,CUIT:%s,Origen:%s", Text(mercado_), Text(codcli_),
                    Text(cuit_), Text(origen_)));
    try {
      conn_.Execute(insert_.Text, insert_.Values());
      return true;
    } catch (const std::exception& e) {
      Log(std::string("Error al Insertar Comitente") + e.what(), kLogError);
      return false;
    }
  }
  bool UpdateClient(bool ByCuit) {
    // GrabarInfOfXCta counts as false when the batch has no such field or when it is Null.
    const bool grabar = grabar_ && !grabar_->IsNull() && grabar_->AsBoolean();
    Log(rtl::Format("Actualizar Comitente, Mercado%s,CodCli:%s,CUIT:%s,Origen:%s,GrabarInfOfXCta:%s,EsPorCUIT:%s",
                    Text(mercado_), Text(codcli_), Text(cuit_), Text(origen_), TraceBool(grabar), TraceBool(ByCuit)));
    // Picks one of the four statements. For example, grabar true and ByCuit false gives 2+0=2, the
    // by-key update that also writes estadoxcuenta.
    const TBoundStatement& st = updates_[(grabar ? 2 : 0) + (ByCuit ? 1 : 0)];
    try {
      conn_.Execute(st.Text, st.Values());
      return true;
    } catch (const std::exception& e) {
      Log(std::string("Error al Actualizar Comitente") + e.what(), kLogError);
      return false;
    }
  }

  // The key rule, with R "A".
  bool ByKeyRule(char origin) const {
    // With 'H' only an 'L' row is refused, and with 'L' only an 'H' row. Any other value takes
    // every row.
    if (k_ == 'H') return origin != 'L';
    if (k_ == 'L') return origin != 'H';
    return true;
  }
  // The origin rule when the origins differ.
  bool ByOriginRule(char origin) const {
    // 'A' defers to the key rule; 'H' and 'L' refuse the opposite origin.
    if (r_ == 'A') return ByKeyRule(origin);
    if (r_ == 'H') return origin != 'L';
    if (r_ == 'L') return origin != 'H';
    return true;
  }

  // Whether the row is taken; Exists (update, else insert) and ByCuit.
  bool ResolveClientRow(bool& Exists, bool& ByCuit) {
    // The first character of the row's origin, or ' ' when it is empty.
    const char origin = RowOrigin();
    char tableOrigin = ' ';
    std::string cuit;
    bool taken = false;
    Exists = ByCuit = false;
    // Without mixed placement every row is taken, and it updates when its key exists.
    if (!mixed_) {
      Log("UbicacionMixto=False");
      Exists = ClientByKey(Market(), Account(), tableOrigin);
      taken = true;
    } else {
      Log("Entra por UbicacionMixto=True");
      cuit = rtl::Trim(Text(cuit_));
      // The CUIT path is used only when CUIT reporting is on and the trimmed CUIT is not empty.
      if (reportCuit_ && !cuit.empty()) {
        Log("Entra por InformarCUITComitente=True y CUIT no vac\xEDo.");
        const int n = CountClientsByCuit(cuit);
        Log(rtl::Format("Se encontraron %d registros para el CUIT:%s", n, cuit));
        // With no account for this CUIT, the row goes by its key: an update if the key exists,
        // otherwise an insert.
        if (n == 0) {
          Exists = ClientByKey(Market(), Account(), tableOrigin);
          taken = true;
        } else if (n == 1) {
          char tableMarket = ' ';
          std::string tableAccount;
          ClientByCuit(cuit, tableOrigin, tableMarket, tableAccount);
          Log(rtl::Format("Origen en Lote: %s, Origen en Tabla:%s", Text(origen_), Ch(tableOrigin)));
          // The market is compared by its first character and the account after trimming. For
          // example, "B" with "0042 " matches a table row with "B" and "0042".
          if (origin == tableOrigin || (r_ != 'H' && r_ != 'L')) {
            if (FirstChar(Market()) == tableMarket && rtl::Trim(Account()) == rtl::Trim(tableAccount)) {
              Exists = true;
            } else {
              // the account found by its CUIT takes the row's key
              if (DeleteByKey()) AddLetter('B');
              // The update runs by CUIT even when the delete of the key row failed.
              Exists = true;
              ByCuit = true;
            }
            taken = true;
          } else {
            // With origins that differ, r_ 'H' refuses a batch row of origin 'L', and r_ 'L'
            // refuses one of origin 'H'. A taken row then goes by its key.
            taken = r_ == 'H' ? origin != 'L' : origin != 'H';
            if (taken) Exists = ClientByKey(Market(), Account(), tableOrigin);
          }
        } else if (r_ == 'A') {
          Log("2 o m\xE1s registros. QueComitenteGraboConIgualClave=A");
          Exists = ClientByKey(Market(), Account(), tableOrigin);
          // Taken when the key is new, when the origins match, or when the key rule allows it. For
          // example, k_ 'H' with a batch origin of 'L' and a different table origin is skipped.
          taken = !Exists || origin == tableOrigin || ByKeyRule(origin);
        } else if (r_ == 'H' || r_ == 'L') {
          Log(std::string("2 o m\xE1s registros. QueComitenteGraboConIgualClave=") + r_);
          // Only a batch row whose origin equals r_ is taken. It first deletes every account with
          // this CUIT, and then looks up its key again on what remains.
          taken = origin == r_;
          if (taken) {
            // The look-up by key runs even if the delete failed.
            if (DeleteByCuit(cuit)) AddLetter('B');
            Exists = ClientByKey(Market(), Account(), tableOrigin);
          }
        } else {
          Exists = ClientByKey(Market(), Account(), tableOrigin);
          taken = true;
        }
      } else {
        Log("InformarCUITComitente=False o CUIT vac\xEDo");
        Exists = ClientByKey(Market(), Account(), tableOrigin);
        // When no row has this key, tableOrigin is ' ', so a row with a blank origin is always
        // taken.
        taken = origin == tableOrigin || ByOriginRule(origin);
      }
    }
    Log(rtl::Format("Sale con UbiMixto=%s,InfCUITCom:%s,CUIT:%s,ComConIgualClave:%s,ComConIgualPK:%s,Existe:%s,"
                    "PorCUIT:%s,Result:%s",
                    TraceBool(mixed_), TraceBool(reportCuit_), cuit, Ch(r_), Ch(k_), TraceBool(Exists),
                    TraceBool(ByCuit), TraceBool(taken)));
    return taken;
  }

  TModuleHost& host_;
  db::TConnection& conn_;
  ds::TDataSet& rows_;
  char r_, k_;
  bool mixed_, reportCuit_;
  TBoundStatement insert_;
  // The index is (estadoxcuenta ? 2 : 0) + (by CUIT ? 1 : 0), as UpdateClient computes it.
  TBoundStatement updates_[4];  // by key, by CUIT; then both with estadoxcuenta
  ds::TField *mercado_, *codcli_, *cuit_, *origen_, *grabar_;
  std::string letters_;
};

}  // namespace

// Runs the load on a connection of its own, opened from dbVORTEN's connection string. Result is
// set only when Run returns, and the same letters are returned.
std::string TdmComunADO::UpdateComitentes(char OriginRule, char KeyRule, std::string& Result, ds::TDataSet& Rows,
                                          bool MixedPlacement, bool ReportCuit) {
  db::TConnection conn;
  conn.Open(db::OleDbToOdbc(dbVORTEN.ConnectionString));
  TComitentesLoad load(Host(), conn, Rows, OriginRule, KeyRule, MixedPlacement, ReportCuit);
  Result = load.Run();
  return Result;
}

}  // namespace corvane
