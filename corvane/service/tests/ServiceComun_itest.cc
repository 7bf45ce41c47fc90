// The service in-process over a database module that keeps its tables in
// memory: start-up order, caches served to a framework client over loopback,
// idle and final saves, encrypted fields, the dirty flags, the console's
// stop, a rebuild on the service thread, and the start-ups that fail.
#include "corvane/service/ServiceComun.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/CryptTools.h"
#include "common/DataSetTools.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/ControlCodes.h"
#include "corvane/service/ServiceHome.h"
#include "platform/dataset/ClientDataSet.h"
#include "corvane/service/tests/InProcessService.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

using testsupport::ClientSide;
using testsupport::FreePort;

using rtl::Variant;
using rtl::VarArrayOf;

// Every table of the service in memory: its refresh key fields, the
// provider's encrypted fields and Valor, all text.
class TMemoryModule : public TdmComunBase {
 public:
  // The qu prefix matches the dataset names the tests look up, such as quOrdenes and quAgentes.
  explicit TMemoryModule(TModuleHost& Host) : TdmComunBase(nullptr, Host) { DataSetPrefix = "qu"; }

  // A table is built on its first request from the kCacheItems entry whose Table matches in any
  // case, skipping Repeat entries. Its fields are the refresh keys, then the provider's encrypted
  // fields, then Valor, all strings of 200. Unknown names give nullptr.
  ds::TDataSet* FindDataSet(const std::string& Table) override {
    Call("FindDataSet");
    for (const TCacheItem& item : kCacheItems) {
      if (item.Repeat || ::strcasecmp(item.Table, Table.c_str()) != 0) continue;
      auto& t = tables[item.Table];
      if (!t) {
        t = std::make_unique<ds::TClientDataSet>();
        t->Name = std::string("qu") + item.Table;
        std::set<std::string> seen;
        auto add = [&](const std::string& list, bool key) {
          for (const std::string& f : ds::SplitFieldNames(list)) {
            // A field that appears in both the key list and the encrypted list is added only once.
            if (!seen.insert(f).second) continue;
            ds::TFieldDef& d = t->FieldDefs.Add(f, ds::ftString, 200);
            // Key flags let a record-by-record resolve locate and update rows by their refresh
            // keys.
            if (key) d.ProviderFlags = ds::pfInKey | ds::pfInWhere | ds::pfInUpdate;
          }
        };
        add(item.RefreshKeys, true);
        for (const TEncryptedFields& e : kEncryptedLists)
          if (SourceProviderName(item) == e.Provider) add(e.Fields, false);
        add("Valor", false);
        t->CreateDataSet();
        // Rows seeded here go in before AfterPost is set, so they never count as posts.
        if (OnCreate) OnCreate(*t);
        // Each post is counted per dataset name under m, and AwaitPosts is woken to check its
        // count.
        t->AfterPost = [this](ds::TDataSet* d) {
          std::lock_guard<std::mutex> g(m);
          ++posts[d->Name];
          cv.notify_all();
        };
      }
      return t.get();
    }
    return nullptr;
  }
  void CloseTables() override {}
  void InitMutex(xml::IXMLNode) override { Call("InitMutex"); }
  void ConfigureConnection(xml::IXMLNode a) override {
    TdmComunBase::ConfigureConnection(a);
    Call("ConfigureConnection");
  }
  void SetPurgeFile(const std::string&) override { Call("SetPurgeFile"); }
  // Each rebuild is recorded and always succeeds, so the rebuild test can count them.
  bool RebuildDatabase() override {
    Call("RebuildDatabase");
    return true;
  }
  bool CreatePurgeFile() override { return false; }
  bool HacerDepuracion(ds::TDataSet&, const std::string&) override { return true; }
  bool TableExists(const std::string&, const std::string&) override { return true; }
  bool BackupRows(ds::TDataSet&, const std::string&) override { return true; }
  std::string AdaptExpression(const std::string& e) override { return e; }
  void LoadInitialRecords(xml::IXMLNode) override { Call("LoadInitialRecords"); }
  bool IsTableEmpty(const std::string&) override { return true; }
  void InsertRecord(const std::string&, const std::string&, const std::string&) override {}
  bool AcquireMutex() override { return true; }
  void ReleaseMutex() override {}
  int RowCount(const std::string&) override { return 0; }
  // The hook lets a test give up on the connection or stop the service in the middle of the
  // start-up.
  void TestConnection(bool& GiveUp) override {
    Call("TestConnection");
    if (OnTestConnection) OnTestConnection(GiveUp);
  }
  void AfterRebuild() override { Call("AfterRebuild"); }

  // A name is recorded only when it differs from the last one, so back-to-back FindDataSet calls
  // collapse into one entry; the start-order test depends on this.
  void Call(const std::string& name) {
    std::lock_guard<std::mutex> g(m);
    if (calls.empty() || calls.back() != name) calls.push_back(name);
  }
  // Waits until the table saw N posts.
  bool AwaitPosts(const std::string& table, int n) {
    std::unique_lock<std::mutex> g(m);
    // The wait gives false after 20 seconds, so a save that never arrives fails the test instead
    // of hanging it.
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return posts[table] >= n; });
  }

  std::map<std::string, std::unique_ptr<ds::TClientDataSet>> tables;
  std::function<void(ds::TClientDataSet&)> OnCreate;
  std::function<void(bool&)> OnTestConnection;
  // m guards calls, posts and the condition variable; tests lock it before reading calls.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::map<std::string, int> posts;
};

// The home folder is a fresh temporary directory, so corvane.xml, corvane.log and
// ClientsProperties.dat are private to each test. The destructor stops any running service before
// the folder is cleared.
class ServiceTest : public testing::Test {
 protected:
  ServiceTest() { SetHomeFolder(dir_.Path()); }
  ~ServiceTest() override {
    Stop();
    SetHomeFolder("");
  }

  // Fresh ports are taken on every write. The fixture's fields fill in the save interval, the
  // ApplyThreaded value and the extra log settings, and extraApp goes inside aplicacion.
  void WriteConfig(const std::string& tipo = "ADO", const std::string& extraApp = "") {
    port_ = FreePort();
    controlPort_ = FreePort();
    dir_.Write("corvane.xml",
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<configuracion>"
               "<accesoDatos tipo=\"" + tipo + "\" encripta=\"si\"><connString>x</connString></accesoDatos>"
               "<aplicacion><appServer port=\"" + std::to_string(port_) + "\" controlPort=\"" +
                   std::to_string(controlPort_) + "\" ApplyThreaded=\"" + applyThreaded_ + "\"/>"
               "<version buildNumber=\"-1\"/><saveInterval>" + saveInterval_ + "</saveInterval>" + extraApp +
                   "</aplicacion>"
               "<log><grabarArchivo>si</grabarArchivo><logDebug>si</logDebug>" + extraLog_ + "</log></configuracion>\n");
  }
  // Reads the console's greeting and logs in; true when the login was taken.
  static bool LogIn(xar::test::LoopbackClient& Console, const std::string& User, const std::string& Password) {
    if (Console.ReadLine() != "100 Welcome to the darkportal\r\n") return false;
    Console.Send("Login " + User + " " + Password + "\r\n");
    // A taken login answers with two lines, the confirmation and then 200 OK.
    return Console.ReadLine() == "Login correcto\r\n" && Console.ReadLine() == "200 OK\r\n";
  }
  // Starts the service on its own thread; answers whether it serves (on
  // fresh ports when another test took its port meanwhile).
  bool Start() {
    // The last lambda runs between attempts: it joins the failed run and rewrites both ports in
    // corvane.xml before StartOnce is tried again.
    return testsupport::StartOnFreshPorts([&] { return StartOnce(); }, [&] { return LogText(); },
                                          [&] {
                                            Join();
                                            testsupport::MoveToFreshPorts(dir_.File("corvane.xml"), port_,
                                                                          controlPort_);
                                          });
  }
  bool StartOnce() {
    // Each attempt gets a new service, whose factory captures the hooks as they stand at that
    // moment.
    service_ = std::make_unique<TsrvComun>(0);
    service_->ModuleFactory = [this](TsrvComun& s, int) {
      auto m = std::make_unique<TMemoryModule>(s);
      // module_ does not own the module; the service does, so the pointer dangles once service_ is
      // reset.
      module_ = m.get();
      m->OnCreate = onCreate_;
      m->OnTestConnection = onTest_;
      // The memory tables take changes record by record, not as SQL.
      for (const TCacheItem& item : kCacheItems)
        if (xar::TXARProvider* p = s.FindProvider(SourceProviderName(item))) p->ResolveToDataSet = true;
      return std::unique_ptr<TdmComunBase>(std::move(m));
    };
    // runner_ receives Run's exit status when the service thread ends.
    return testsupport::RunService(*service_, runner_, std::chrono::seconds(60));
  }
  // Requests the stop; answers Run's exit status.
  int Stop() {
    if (!service_) return -1;
    service_->RequestStop();
    return Join();
  }
  int Join() {
    if (!service_) return -1;
    // A future can be read only once, so service_ is reset here and later calls to Stop or Join
    // give -1.
    const int code = runner_.get();
    service_.reset();
    return code;
  }
  // Runs Work on the service thread and waits for it.
  void OnServiceThread(const std::function<void()>& Work) { testsupport::OnServiceThread(*service_, Work); }
  std::string LogText() { return dir_.Read("corvane.log"); }

  // Declared first, so the folder outlives every other member, the service included.
  os::test::TTempFolder dir_;
  std::string saveInterval_ = "1";
  std::string applyThreaded_ = "no";
  std::string extraLog_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  std::unique_ptr<TsrvComun> service_;
  TMemoryModule* module_ = nullptr;
  std::function<void(ds::TClientDataSet&)> onCreate_;
  std::function<void(bool&)> onTest_;
  std::future<int> runner_;
};

TEST_F(ServiceTest, StartsInOrderServesAndSavesOnStop) {
  // With a save interval of an hour, only the stop's final save can reach the memory table.
  saveInterval_ = "3600";  // only the stop saves
  WriteConfig();
  onCreate_ = [](ds::TClientDataSet& t) {
    if (t.Name == "quOrdenes") t.AppendRecord({Variant("A"), Variant("1"), Variant("uno")});
  };
  ASSERT_TRUE(Start());
  {
    std::lock_guard<std::mutex> g(module_->m);
    // The first six distinct calls after the start give the start-up order; several FindDataSet
    // calls in a row count as one.
    const std::vector<std::string> head(module_->calls.begin(), module_->calls.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"InitMutex", "ConfigureConnection", "SetPurgeFile", "TestConnection",
                                              "FindDataSet", "RebuildDatabase"}));
  }
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  ASSERT_EQ(c.cd->RecordCount(), 1);
  EXPECT_EQ(c.cd->FieldByName("Valor")->AsString(), "uno");
  c.cd->AppendRecord({Variant("A"), Variant("2"), Variant("dos")});
  ASSERT_EQ(c.cd->ChangeCount(), 0);  // applied to the cache at once
  // The cache holds a change: its dirty flag is on the disk.
  EXPECT_EQ(dir_.Read("ClientsProperties.dat"), "cdOrdenes=,True\r\n");
  // The memory table still holds only the seeded row, because no save ran before the stop.
  EXPECT_EQ(module_->tables["Ordenes"]->RecordCount(), 1);

  EXPECT_EQ(Stop(), 0);
  // The final save cleared the dirty flag on disk.
  EXPECT_EQ(dir_.Read("ClientsProperties.dat"), "cdOrdenes=,False\r\n");
  const std::string log = LogText();
  EXPECT_NE(log.find("Cerrando servicio Corvane XAR0."), std::string::npos) << log;
  EXPECT_NE(log.find("Deteniendo el servicio."), std::string::npos);
  // The build number was recorded by the rebuild.
  EXPECT_NE(dir_.Read("corvane.xml").find("buildNumber=\"" + std::to_string(GetBuildNumber()) + "\""),
            std::string::npos);
}

class ServiceApplyTest : public ServiceTest, public testing::WithParamInterface<const char*> {};

// Applies on the service thread and on the deferred-apply thread alike.
TEST_P(ServiceApplyTest, IdleSaveWritesTheChange) {
  // The parameter becomes the ApplyThreaded setting: "no" applies on the service thread and "si"
  // on the deferred-apply thread.
  applyThreaded_ = GetParam();
  // Caches opened on demand.
  WriteConfig("ADO", "<abrirDataSetInicio>no</abrirDataSetInicio>");
  ASSERT_TRUE(Start());
  // Different data module names make c and reader separate clients of the same provider.
  ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
  ClientSide reader(port_, "prOrdenes", xar::taSiempre, "dmB");
  c.cd->Open();
  reader.cd->Open();
  c.cd->AppendRecord({Variant("B"), Variant("7"), Variant("siete")});
  // The other client gets the change pushed.
  EXPECT_TRUE(reader.RunUntil([&] { return reader.cd->RecordCount() == 1; }));
  // With a one-second save interval, the idle save must post the new row to the memory table.
  ASSERT_TRUE(module_->AwaitPosts("quOrdenes", 1));
  std::string valor;
  OnServiceThread([&] {
    // As the service's own readers do beside a deferred apply.
    auto held = service_->FindProvider("prOrdenesSrc")->Lock();
    auto& t = *module_->tables["Ordenes"];
    // The memory table is searched by its composite refresh key.
    if (t.Locate("OrdenTipo;OrdenNro", VarArrayOf({Variant("B"), Variant("7")}), 0))
      valor = t.FieldByName("Valor")->AsString();
  });
  EXPECT_EQ(valor, "siete");
  // A second change after the first was saved reaches the other client too.
  c.cd->Edit();
  c.cd->FieldByName("Valor")->SetAsString("ocho");
  c.cd->Post();
  EXPECT_TRUE(reader.RunUntil([&] { return reader.cd->FieldByName("Valor")->AsString() == "ocho"; }));
  // The second post is the edit's save, following the first row's insert.
  ASSERT_TRUE(module_->AwaitPosts("quOrdenes", 2));
  EXPECT_EQ(Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ServiceApplyTest, testing::Values("no", "si"));

TEST_F(ServiceTest, KeySearchOnTheServerKeepsTheCachesOrder) {
  WriteConfig();
  onCreate_ = [](ds::TClientDataSet& t) {
    if (t.Name != "quOrdenes") return;
    // Rows are seeded out of key order, so a server that sorted them would give 1379 instead of
    // 9371.
    for (const char* nro : {"9", "3", "7", "1"}) t.AppendRecord({Variant("A"), Variant(nro), Variant(nro)});
  };
  ASSERT_TRUE(Start());
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  // The records come in the order the cache read them, not in key order.
  std::string order;
  for (c.cd->First(); !c.cd->Eof(); c.cd->Next()) order += c.cd->FieldByName("OrdenNro")->AsString();
  EXPECT_EQ(order, "9371");
  c.cd->AppendRecord({Variant("A"), Variant("5"), Variant("cinco")});
  auto ask = [&](const char* nro) {
    // The key question is asked of the server's cache by name, and the answer is a boolean.
    return c.client.FindKeyRequest("dmCliente.cdOrdenes", "prOrdenes", xar::tefAskIfExist, "OrdenTipo;OrdenNro",
                                   VarArrayOf({Variant("A"), Variant(nro)}));
  };
  EXPECT_TRUE(ask("7").AsBoolean());
  EXPECT_TRUE(ask("5").AsBoolean());  // added after the open
  EXPECT_FALSE(ask("4").AsBoolean());
  ClientSide other(port_, "prOrdenes", xar::taNunca, "dmOtro");
  other.cd->Open();
  order.clear();
  for (other.cd->First(); !other.cd->Eof(); other.cd->Next()) order += other.cd->FieldByName("OrdenNro")->AsString();
  // The new client sees the appended record at the end, after the four seeded rows.
  EXPECT_EQ(order, "93715");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, EncryptedFieldIsStoredEncipheredAndServedInClear) {
  WriteConfig();
  onCreate_ = [](ds::TClientDataSet& t) {
    if (t.Name != "quAgentes") return;
    t.AppendRecord({Variant("M"), Variant("001"), Variant("T1"), Variant("activo")});
    // The seeded row is enciphered in place, so the table holds what the database would store.
    common::CryptDataSetFields(t, "Tipo;Estado", true);
  };
  std::string stored;
  ASSERT_TRUE(Start());
  // The table is read on the service thread so the read cannot race the service's own access.
  OnServiceThread([&] {
    auto& t = *module_->tables["Agentes"];
    t.First();
    stored = t.FieldByName("Estado")->AsString();
  });
  EXPECT_NE(stored, "activo");
  EXPECT_FALSE(stored.empty());

  ClientSide c(port_, "prAgentes");
  c.cd->Open();
  ASSERT_EQ(c.cd->RecordCount(), 1);
  EXPECT_EQ(c.cd->FieldByName("Estado")->AsString(), "activo");
  EXPECT_EQ(c.cd->FieldByName("Tipo")->AsString(), "T1");
  c.cd->Edit();
  c.cd->FieldByName("Estado")->SetAsString("baja");
  c.cd->Post();
  ASSERT_TRUE(module_->AwaitPosts("quAgentes", 1));
  OnServiceThread([&] {
    auto& t = *module_->tables["Agentes"];
    t.First();
    stored = t.FieldByName("Estado")->AsString();
  });
  EXPECT_NE(stored, "baja");
  // The edited value was enciphered on save and deciphers back with the field key.
  EXPECT_EQ(common::CryptStr(stored, false, "Rijndael", common::DataSetFieldKey()), "baja");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, ReconcileLineMasksEncipheredFields) {
  // Logging of reconcile errors is turned on and filtered to the prAgentes provider.
  extraLog_ = "<logReconcileUpdateError>si</logReconcileUpdateError><filtrarProvider>prAgentes</filtrarProvider>"
              "<filtrarMensaje>all</filtrarMensaje>";
  WriteConfig();
  onCreate_ = [](ds::TClientDataSet& t) {
    if (t.Name != "quAgentes") return;
    t.AppendRecord({Variant("M"), Variant("001"), Variant("T1"), Variant("activo")});
    common::CryptDataSetFields(t, "Tipo;Estado", true);
  };
  ASSERT_TRUE(Start());
  ClientSide a(port_, "prAgentes", xar::taNunca, "dmA");
  ClientSide b(port_, "prAgentes", xar::taNunca, "dmB");
  a.cd->Open();
  b.cd->Open();
  // Client a deletes the only row, so b's later edit has no record left to change.
  a.cd->Delete();
  ASSERT_EQ(a.cd->ChangeCount(), 0);  // gone from the cache
  // The other client's change finds no record to change in the cache.
  b.cd->Edit();
  b.cd->FieldByName("Estado")->SetAsString("confidencial");
  // The post may throw on the reconcile error; only the log line matters here.
  try {
    b.cd->Post();
  } catch (const std::exception&) {
  }
  // The log is read after the stop, once the run has ended.
  EXPECT_EQ(Stop(), 0);
  const std::string log = LogText();
  const auto line = log.find("UpdateErrorReconcile Provider: prAgentes");
  ASSERT_NE(line, std::string::npos) << log;
  // Only the rest of the matching log line, from the match to its line end, is checked.
  const std::string text = log.substr(line, log.find('\n', line) - line);
  EXPECT_NE(text.find("Acci\xC3\xB3n: Modified Keys: [mercado;agente]"), std::string::npos) << text;
  EXPECT_NE(text.find("001"), std::string::npos) << text;
  // Enciphered fields show as asterisks, and the new value appears nowhere in the log.
  EXPECT_NE(text.find("****"), std::string::npos) << text;
  EXPECT_EQ(log.find("confidencial"), std::string::npos) << text;
}

TEST_F(ServiceTest, ClientPropertiesRequests) {
  // The second value, True, marks unapplied changes left by a previous run; the service reports it
  // as blocked, and the dirty flag starts off False.
  dir_.Write("ClientsProperties.dat", "cdOrdenes=False,True\r\n");
  WriteConfig();
  ASSERT_TRUE(Start());
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  // The unapplied changes of the last run left the dataset blocked.
  EXPECT_EQ(c.cd->DataRequest(VarArrayOf({Variant("GetBloq")})).AsString(), "True");
  EXPECT_EQ(c.cd->DataRequest(VarArrayOf({Variant("GetDirty")})).AsString(), "False");
  // SetBloq with no value answers empty; with false it clears the block, answers true and rewrites
  // the file.
  EXPECT_TRUE(c.cd->DataRequest(VarArrayOf({Variant("SetBloq")})).IsEmpty());
  EXPECT_TRUE(c.cd->DataRequest(VarArrayOf({Variant("SetBloq"), Variant(false)})).AsBoolean());
  EXPECT_EQ(c.cd->DataRequest(VarArrayOf({Variant("GetBloq")})).AsString(), "False");
  EXPECT_EQ(dir_.Read("ClientsProperties.dat"), "cdOrdenes=False,False\r\n");
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, ConsoleCloseServiceEndsTheRun) {
  WriteConfig();
  ASSERT_TRUE(Start());
  xar::test::LoopbackClient console(controlPort_);
  // With no consola element in the file, the built-in user and password are accepted.
  ASSERT_TRUE(LogIn(console, "Owner", "graspetulkhevw"));
  console.Send("GetStatus\r\n");
  EXPECT_EQ(console.ReadLine(), "S,V=Version (" + FileVersion() + ")\r\n");
  EXPECT_EQ(console.ReadLine(), "S,U=" + HomeFolder() + "\r\n");
  EXPECT_EQ(console.ReadLine(), "S,P=" + std::to_string(port_) + "\r\n");
  EXPECT_EQ(console.ReadLine(), "S,C=ADO\r\n");
  EXPECT_EQ(console.ReadLine(), "S,S=srvComun0\r\n");
  EXPECT_EQ(console.ReadLine(), "I,N=Corvane XAR0\r\n");
  console.Send("CloseService\r\n");
  std::string line;
  // An empty read also ends the loop, so a closed connection cannot hang the test.
  while ((line = console.ReadLine()) != "" && line != "L,Servicio cerr\xC3\xA1ndose\r\n") {
  }
  EXPECT_EQ(line, "L,Servicio cerr\xC3\xA1ndose\r\n");
  EXPECT_EQ(Join(), 0);
}

TEST_F(ServiceTest, ConsoleOfAPeerNotListedCannotStopTheService) {
  WriteConfig("ADO", "<clientesAdministradores>10.1.2.3</clientesAdministradores>");
  ASSERT_TRUE(Start());
  xar::test::LoopbackClient console(controlPort_);
  ASSERT_TRUE(LogIn(console, "Owner", "graspetulkhevw"));
  for (const char* cmd : {"CloseService", "RebuildData"}) {
    console.Send(std::string(cmd) + "\r\n");
    // The answer, with the log's own line pushed to the console around it.
    bool answered = false;
    // The reply runs until 200 OK; a line starting with the rejection text, which carries the
    // console's address, marks the refusal.
    for (std::string l; !(l = console.ReadLine()).empty() && l != "200 OK\r\n";)
      answered |= l.rfind(std::string("L,") + cmd + " rechazado: la consola 127.0.0.1:", 0) == 0;
    EXPECT_TRUE(answered) << cmd;
    EXPECT_NE(dir_.Read("corvane.log").find(std::string(cmd) + " rechazado: la consola 127.0.0.1:"), std::string::npos);
  }
  // Still serving.
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  EXPECT_TRUE(c.cd->Active());
  EXPECT_EQ(Stop(), 0);
}

// True when a TCP connection to Ip:Port is accepted.
bool Accepts(const char* Ip, std::uint16_t Port) {
  // A fresh IPv4 socket is opened for every probe and closed again, whether or not the connect
  // succeeded.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  ::inet_pton(AF_INET, Ip, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The console's user, password and address and the application server's
// address are read from corvane.xml.
TEST_F(ServiceTest, ConsoleAndServerSettingsComeFromTheFile) {
  // The password is enciphered with the configuration key in the form the file stores.
  const std::string password =
      common::EncodeStr("otra-clave", "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "",
                        nullptr);
  WriteConfig("ADO", "<consola usuario=\"Monitor\" direccion=\"127.0.0.1\">" + password + "</consola>");
  std::string xml = dir_.Read("corvane.xml");
  // The length 11 is that of "<appServer ", which the rewrite replaces with the same text plus an
  // addr attribute.
  xml.replace(xml.find("<appServer "), 11, "<appServer addr=\"127.0.0.1\" ");
  dir_.Write("corvane.xml", xml);
  ASSERT_TRUE(Start());
  xar::test::LoopbackClient refused(controlPort_);
  ASSERT_EQ(refused.ReadLine(), "100 Welcome to the darkportal\r\n");
  refused.Send("Login Owner graspetulkhevw\r\n");
  // Once the file names its own console user, the built-in login is refused.
  EXPECT_EQ(refused.ReadLine(), "Login incorrecto\r\n");
  xar::test::LoopbackClient console(controlPort_);
  EXPECT_TRUE(LogIn(console, "Monitor", "otra-clave"));
  // Both listen on 127.0.0.1 only: another local address is refused.
  EXPECT_TRUE(Accepts("127.0.0.1", port_));
  EXPECT_FALSE(Accepts("127.0.0.2", port_));
  EXPECT_FALSE(Accepts("127.0.0.2", controlPort_));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, ServerListensOnEveryAddressByDefault) {
  WriteConfig();
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Accepts("127.0.0.2", port_));
  EXPECT_TRUE(Accepts("127.0.0.2", controlPort_));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, RebuildStopsAndRestartsTheServerOnTheServiceThread) {
  WriteConfig();
  ASSERT_TRUE(Start());
  std::promise<void> rebuilt;
  service_->PostControlCode(SC_RECONSTRUIR);
  // The marker task is posted after the control code, so the wait ends once the service thread has
  // reached it.
  service_->ServiceThread.Post([&] { rebuilt.set_value(); });
  rebuilt.get_future().wait();
  {
    std::lock_guard<std::mutex> g(module_->m);
    // Two rebuilds are counted, one at start-up and one from the control code; they stay separate
    // entries because other calls come between them.
    EXPECT_EQ(std::count(module_->calls.begin(), module_->calls.end(), "RebuildDatabase"), 2);
  }
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();  // listening again, caches open again
  EXPECT_TRUE(c.cd->Active());
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, GiveUpLeavesTheServerNotListening) {
  WriteConfig();
  // Giving up during the connection test ends the start without a listening server, yet the later
  // stop still exits with 0.
  onTest_ = [](bool& giveUp) { giveUp = true; };
  EXPECT_FALSE(Start());
  EXPECT_FALSE(service_->masComun->Listening());
  EXPECT_EQ(Stop(), 0);
}

TEST_F(ServiceTest, PortInUseEndsTheStartWithTheCachesSaved) {
  WriteConfig();
  // Another listener holds the application server's port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(fd, 1);
  EXPECT_FALSE(StartOnce());
  // An exit status of 1 reports the failed start, and the log still records the service closing.
  EXPECT_EQ(Join(), 1);
  ::close(fd);
  const std::string log = LogText();
  EXPECT_NE(log.find("Error de ejecuci\xC3\xB3n->  "), std::string::npos) << log;
  EXPECT_NE(log.find("Cerrando servicio Corvane XAR0."), std::string::npos) << log;
}

TEST_F(ServiceTest, BdeConfigurationRunsOnTheParadoxModule) {
  // without its aliases the Paradox module's configuration stops the start
  WriteConfig("BDE", "<usarMutex>no</usarMutex>");
  // Run is called on this thread, and it returns 1 because the Paradox configuration has no
  // aliases.
  service_ = std::make_unique<TsrvComun>(0);
  EXPECT_EQ(service_->Run(), 1);
  service_.reset();
  const std::string log = LogText();
  EXPECT_NE(log.find("Error de ejecuci\xC3\xB3n->  "), std::string::npos) << log;
  EXPECT_NE(log.find("alias"), std::string::npos) << log;
  EXPECT_EQ(log.find("BDE no est\xC3\xA1 disponible"), std::string::npos) << log;
}

TEST_F(ServiceTest, StopDuringTheConnectionTestSkipsTheRest) {
  WriteConfig();
  // The hook asks for the stop and waits for it from inside the connection test, so the start-up
  // is cut short there.
  onTest_ = [this](bool&) {
    service_->RequestStop();
    EXPECT_TRUE(service_->WaitForStop(1));
  };
  EXPECT_FALSE(Start());
  EXPECT_EQ(runner_.get(), 0);
  {
    std::lock_guard<std::mutex> g(module_->m);
    // TestConnection is the last recorded call, so no later start-up step ran.
    EXPECT_EQ(module_->calls.back(), "TestConnection");
  }
  // Resetting here makes the destructor's Stop give -1 instead of reading the spent future a
  // second time.
  service_.reset();
}

}  // namespace
}  // namespace corvane
