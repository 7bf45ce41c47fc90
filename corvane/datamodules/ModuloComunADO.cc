/*
 * Sets up the ADO module's queries and connection strings and checks that the database server can
 * be reached. The constructor builds the table and utility queries and ties each one to one of
 * three connections, or to none. ConfigureConnection then fills those connections' strings from
 * the configured one, and this must happen before any query opens. Count and insert requests go
 * through quConsulta via the shared Consulta functions. TestConnection retries a test login until
 * it succeeds, the service stops, or the schedule says to give up.
 */
#include "corvane/datamodules/ModuloComunADO.h"

#include <cmath>

#include "common/ConnectionStringProp.h"
#include "common/XMLConfigTools.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// A time of day in milliseconds, the date left out.
long long TimeOfDayMs(rtl::TDateTime t) {
  // Only the fraction of the day is kept. A Value of 45000.25 gives 0.25, and 0.25 × MSecsPerDay =
  // 21,600,000 ms, which is 06:00.
  double frac = t.Value - std::floor(t.Value);
  return std::llround(frac * rtl::MSecsPerDay);
}

// Restores the service's wait hint on the way out.
class TWaitHintScope {
 public:
  // The hint is read at construction and written back in the destructor, so every exit from
  // TestConnection restores it, including an exception.
  explicit TWaitHintScope(TModuleHost& host) : host_(host), saved_(host.WaitHint()) {}
  ~TWaitHintScope() { host_.SetWaitHint(saved_); }
  TWaitHintScope(const TWaitHintScope&) = delete;
  TWaitHintScope& operator=(const TWaitHintScope&) = delete;

 private:
  TModuleHost& host_;
  int saved_;
};

}  // namespace

// Table queries read through dbVORTEN, quQuery through dbQuery and quQueryBackup through dbBackup.
// quConsulta and quBackup have no link and use the ODBC string that ConfigureConnection gives
// them.
TdmComunADO::TdmComunADO(rtl::TComponent* AOwner, TModuleHost& Host) : TdmComunSQL(AOwner, Host) {
  tableQueries_ = NewTableQueries(this, &dbVORTEN, false);
  quQuery = NewModuleQuery(this, "quQuery", &dbQuery);
  quQueryBackup = NewModuleQuery(this, "quQueryBackup", &dbBackup);
  quConsulta = NewModuleQuery(this, "quConsulta", nullptr);
  quBackup = NewModuleQuery(this, "quBackup", nullptr);
  // The connections are left closed; each one opens when a query linked to it first opens.
  dbVORTEN.Close();
  dbQuery.Close();
  DataSetPrefix = "qu";
}

TdmComunADO::~TdmComunADO() = default;

void TdmComunADO::ConfigureConnection(xml::IXMLNode AccesoDatos) {
  TdmComunSQL::ConfigureConnection(AccesoDatos);
  std::string cs = ConfiguredConnString();
  dbVORTEN.Provider = common::ConnStrProvider(cs);
  dbVORTEN.ConnectionString = cs;
  // Only a user ID of exactly "sa" is swapped for the owner login and password. The changed string
  // is saved to the configuration encoded, so later starts read the owner login.
  if (common::ConnStrUserID(cs) == "sa") {
    cs = common::SetConnStrPassword(common::SetConnStrUserID(cs, kOwnerLogin), OwnerPassword());
    dbVORTEN.ConnectionString = cs;
    common::PutSubKey(AccesoDatos, "connString", EncodeConfigValue(cs), false);
    Host().SaveConfiguration();
  }
  // The backup string starts from dbVORTEN's string, after any swap above, and takes server,
  // catalog, user and password from ConfigBackup.
  std::string backup = common::SetConnStrDataSource(dbVORTEN.ConnectionString, ConfigBackup.Server);
  backup = common::SetConnStrInitialCatalog(backup, ConfigBackup.Database);
  backup = common::SetConnStrUserID(backup, ConfigBackup.OwnerUser);
  backup = common::SetConnStrPassword(backup, ConfigBackup.OwnerPass);
  dbBackup.Provider = common::ConnStrProvider(backup);
  dbBackup.ConnectionString = backup;
  // The unlinked queries get a string already converted to ODBC, since there is no
  // TModuleConnection to convert it when they open.
  const std::string odbc = db::OleDbToOdbc(dbVORTEN.ConnectionString);
  quConsulta->ConnectionString = odbc;
  quBackup->ConnectionString = odbc;
  dbQuery.Provider = dbVORTEN.Provider;
  dbQuery.ConnectionString = dbVORTEN.ConnectionString;

  // A time-out of exactly 30 is neither applied nor logged. Any other value goes to each component
  // that is a db::TADOQuery.
  const int timeout = Host().GetCommandTimeOut();
  if (timeout != 30) {
    for (int i = 0; i < ComponentCount(); ++i)
      if (auto* q = dynamic_cast<db::TADOQuery*>(Components(i))) q->CommandTimeout = timeout;
    Host().LogEvent(rtl::Format("CommandTimeOut establecido en %d seg.", timeout), kLogInfo, kMask25);
  }
  // the table queries were made before the provider was known
  const TSqlDialect dialect = Dialect();
  // Both statements are rebuilt in the dialect now known from the provider. quComitentes switches
  // to the no-rows form only when the host asks for paged client accounts.
  if (auto* q = dynamic_cast<TModuleQuery*>(FindComponent("quComitentesMasivos")))
    q->SQL.SetText(ComitentesMasivosSQL(dialect));
  if (Host().GetComitentesMasivos()) {
    auto* q = dynamic_cast<TModuleQuery*>(FindComponent("quComitentes"));
    q->SQL.SetText(ComitentesTop0SQL(dialect));
  }
}

ds::TDataSet* TdmComunADO::FindDataSet(const std::string& TableName) {
  // "querypub" gives the same query as "query"; other names fall through to the base lookup.
  if (rtl::SameText(TableName, "query") || rtl::SameText(TableName, "querypub")) return quQuery;
  if (rtl::SameText(TableName, "querybackup")) return quQueryBackup;
  return TdmComunSQL::FindDataSet(TableName);
}

bool TdmComunADO::IsTableEmpty(const std::string& Table) { return ConsultaIsTableEmpty(*quConsulta, Table); }

void TdmComunADO::InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) {
  ConsultaInsertRecord(*quConsulta, Table, Fields, Values);
}

// Failures reading the count reach the debug log through DoLog.
int TdmComunADO::RowCount(const std::string& Table) {
  return ConsultaRowCount(*quConsulta, Table, [this](const std::string& line) { DoLog(line, kLogDebug); });
}

void TdmComunADO::TestConnection(bool& GiveUp) {
  GiveUp = false;
  TModuleHost& host = Host();
  TWaitHintScope hint(host);
  const std::string text = rtl::Trim(host.GetTestConnTimeOut());
  // Empty or non-numeric text gives 3 seconds; 0 skips the test entirely.
  const int seconds = text.empty() ? 3 : rtl::StrToIntDef(text, 3);
  if (seconds == 0) {
    host.LogEvent("Conexi\xF3n de Prueba a Base de Datos omitida.", kLogInfo, kMask28);
    return;
  }
  host.LogEvent(rtl::Format("TimeOut de Conexi\xF3n de Prueba a Base de Datos:%d s", seconds), kLogInfo, kMask28);
  // The hint is twice the login time-out, in milliseconds: 3 s gives 6000 ms.
  host.SetWaitHint(seconds * 2000);
  // The catalog is replaced by master, so the test does not depend on the configured database
  // existing.
  const std::string cs = common::SetConnStrInitialCatalog(ConfiguredConnString(), "master");
  bool connected = false;
  while (!connected && !host.Stopping()) {
    db::TConnection c;
    c.LoginTimeout = seconds;
    try {
      c.Open(db::OleDbToOdbc(cs));
      connected = true;
      host.LogEvent("Conexi\xF3n exitosa a Base de Datos.", kLogInfo, kMask28);
      c.Close();
    } catch (const std::exception& e) {
      // The error text passes through MaskSecrets before logging. Status is then reported and
      // pending requests processed between tries.
      host.LogEvent(rtl::Format("Error de conexi\xF3n a Base de Datos:%s", MaskSecrets(e.what())),
                    kLogError, kMask28);
      host.ReportStatusAndProcessRequests();
      rtl::TDateTime apertura, cierre;
      // The give-up check applies only when there is a schedule. A time before opening or after
      // closing gives up at once; with closing at 18:00 and now at 19:30, GiveUp is set. Times are
      // compared by time of day only.
      if (host.GetSchedule(apertura, cierre)) {
        const long long now = TimeOfDayMs(host.Now());
        if (now > TimeOfDayMs(cierre) || now < TimeOfDayMs(apertura)) {
          GiveUp = true;
          break;
        }
      }
      // a server that refuses at once must not make a hot loop
      if (host.WaitForStop(seconds > 0 ? seconds : 1)) break;
    }
  }
}

}  // namespace corvane
