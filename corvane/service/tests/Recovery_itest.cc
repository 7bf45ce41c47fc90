// Failed applies end to end over the embedded SQLite database in a temporary
// home: the database refuses a cache's changes because another connection
// holds it locked (its commit times out), the service keeps them as delta
// files, enters recovery mode or closes, and the next start applies the
// files. In-process for the recovery mode and the replay; the corvane
// program as a child process for the close by error.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/CryptTools.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/ServiceConnection.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceInstall.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/Odbc.h"
#include "platform/os/ProcessStart.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testsupport::ClientSide;
using testsupport::FreePort;
using xar::test::LoopbackClient;

const std::string kCorvane = XAR_BINARY_DIR "/corvane/service/corvane";

rtl::TDateTime FailureTime() { return rtl::EncodeDateTime(2024, 3, 5, 10, 11, 12, 0); }

// Waits until Done holds (at most 60 seconds).
bool Await(const std::function<bool()>& Done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class FailedApplies : public testing::Test {
 protected:
  // The home and its database, made by the program itself.
  FailedApplies() : home_(dir_.File("home")) {
    EXPECT_EQ(os::WaitForProcess(os::StartProcess({kCorvane, "--init", home_}, {"", false})), 0);
  }
  ~FailedApplies() override {
    db_.Close();
    if (service_) Stop();
    SetHomeFolder("");
    rtl::SetNowFunction(nullptr);
  }

  // The default configuration with free ports, a one-second save, the
  // recovery rule, and a connection that gives up a locked commit soon.
  std::string Configuration(const std::string& Rule, const std::string& Recuperacion) {
    TInitOptions o;
    o.Home = home_;
    o.Port = port_ = FreePort();
    o.ControlPort = controlPort_ = FreePort();
    std::string cfg = DefaultConfiguration(o, GetBuildNumber());
    auto set = [&](const std::string& from, const std::string& to) {
      const auto p = cfg.find(from);
      EXPECT_NE(p, std::string::npos) << from;
      if (p != std::string::npos) cfg.replace(p, from.size(), to);
    };
    const auto b = cfg.find("<connString>"), e = cfg.find("</connString>");
    const std::string conn = "Driver=SQLite3;Database=:memory:;Timeout=300;XarAttachOwner=" + home_ + "/corvane.db";
    cfg.replace(b, e - b,
                "<connString>" + common::EncodeStr(conn, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS,
                                                   crypto::sfDefault, "", nullptr));
    set("</connString>", "</connString>" + Recuperacion);
    set("<recuperacionAnteError>none", "<recuperacionAnteError>" + Rule);
    set("<saveInterval>2", "<saveInterval>1");
    return cfg;
  }
  void WriteConfiguration(const std::string& Rule, const std::string& Recuperacion) {
    std::ofstream(home_ + "/corvane.xml", std::ios::binary) << Configuration(Rule, Recuperacion);
  }
  // Answers whether the service serves (on fresh ports when another test
  // took its port meanwhile).
  bool Start() {
    return testsupport::StartOnFreshPorts(
        [&] { return StartOnce(); }, [&] { return Read(home_ + "/corvane.log"); },
        [&] {
          Stop();
          testsupport::MoveToFreshPorts(home_ + "/corvane.xml", port_, controlPort_);
        });
  }
  bool StartOnce() {
    SetHomeFolder(home_);
    service_ = std::make_unique<TsrvComun>(0);
    auto connected = service_->masComun->OnClientConnected;
    service_->masComun->OnClientConnected = [this, connected](xar::TAppServer& s, const xar::TClientWSocketPtr& c) {
      connected(s, c);
      std::lock_guard<std::mutex> g(m_);
      sockets_.push_back(c);
    };
    std::promise<bool> started;
    auto f = started.get_future();
    service_->OnStarted = [&started](bool serving) { started.set_value(serving); };
    runner_ = std::async(std::launch::async, [this] { return service_->Run(); });
    const bool ok = f.wait_for(std::chrono::seconds(120)) == std::future_status::ready && f.get();
    service_->OnStarted = nullptr;
    return ok;
  }
  int Stop() {
    service_->RequestStop();
    const int code = runner_.get();
    service_.reset();
    sockets_.clear();
    return code;
  }
  db::TConnection& Db() {
    if (!db_.Connected()) db_.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + home_ + "/corvane.db"));
    return db_;
  }
  // Another connection reads inside a transaction: no commit can finish.
  void HoldDatabase() {
    Db().BeginTrans();
    Db().Query("select count(*) from vorten_owner.ordenes");
  }
  void ReleaseDatabase() {
    db_.RollbackTrans();
    db_.Close();
  }
  std::vector<std::string> Orders() {
    std::vector<std::string> out;
    ds::TClientDataSet d;
    Db().Query("select OrdenNro from vorten_owner.ordenes order by OrdenNro").LoadInto(d);
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.Fields(0)->AsString());
    db_.Close();
    return out;
  }
  std::vector<std::string> Files(const std::string& Folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Folder, ec))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Read(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void AddOrder(ClientSide& c, const std::string& Nro) {
    c.cd->Append();
    c.cd->FieldByName("OrdenTipo")->SetAsString("A");
    c.cd->FieldByName("OrdenNro")->SetAsString(Nro);
    c.cd->Post();
  }

  os::test::TTempFolder dir_;
  std::string home_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  std::unique_ptr<TsrvComun> service_;
  std::future<int> runner_;
  std::mutex m_;
  std::vector<xar::TClientWSocketPtr> sockets_;
  db::TConnection db_;
};

TEST_F(FailedApplies, RecoveryModeKeepsEveryFailureAndTheNextStartReplaysThem) {
  rtl::SetNowFunction(&FailureTime);
  WriteConfiguration("none", "<recuperacion><dir>default</dir></recuperacion>");
  ASSERT_TRUE(Start());
  const std::string deltas = home_ + "/deltas";
  EXPECT_TRUE(fs::is_directory(deltas));
  EXPECT_FALSE(service_->InRecoveryMode());

  // A client subscribed to the unrecoverable errors.
  testsupport::ServiceConnection subscriber(port_);
  ASSERT_TRUE(Await([&] {
    std::lock_guard<std::mutex> g(m_);
    return !sockets_.empty();
  }));
  bool subscribed = false;
  std::promise<void> done;
  service_->ServiceThread.Post([&] {
    std::string reply;
    subscribed = service_->dmErrorIrrecuperable->HandleSubscription(sockets_.front(), "CONECTAR=si", reply);
    done.set_value();
  });
  done.get_future().wait();
  ASSERT_TRUE(subscribed);

  HoldDatabase();
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  AddOrder(c, "1");
  ASSERT_TRUE(Await([&] { return Files(deltas).size() == 1; }));
  const std::string first = Files(deltas)[0];
  EXPECT_EQ(first.rfind("20240305_101112prOrdenesSrc", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 4), ".del");
  EXPECT_NE(Read(home_ + "/corvane.xml").find("<timestamp>20240305</timestamp>"), std::string::npos);

  const std::string datagram = subscriber.ReadLine();
  const std::string head =
      std::string("^ERROR_IRRECUPERABLE_SERVICIO \x7F") + kRecoveryText + " Error: Error aplicando updates: ";
  EXPECT_EQ(datagram.rfind(head, 0), 0u) << datagram;
  ASSERT_TRUE(Await([&] { return service_->InRecoveryMode(); }));
  EXPECT_TRUE(service_->RecoveryMode());

  // The provider stays failed: the next change is kept too, in the same second.
  AddOrder(c, "2");
  ASSERT_TRUE(Await([&] { return Files(deltas).size() == 2; }));
  EXPECT_EQ(Files(deltas)[1].rfind("20240305_101112prOrdenesSrc", 0), 0u);
  ReleaseDatabase();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Orders(), std::vector<std::string>{});  // nothing reached the table
  std::string log = Read(home_ + "/corvane.log");
  // The log file is UTF-8.
  EXPECT_NE(log.find("El servicio ha entrado en modo recuperaci\xC3\xB3n"), std::string::npos);

  // A file naming no provider of the service.
  std::ofstream(deltas + "/20240305_101113prNoExisteSrc.000001.del") << "x";
  rtl::SetNowFunction(nullptr);
  ASSERT_TRUE(Start());
  EXPECT_FALSE(service_->InRecoveryMode());
  EXPECT_EQ(Orders(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Files(deltas), std::vector<std::string>{});
  EXPECT_EQ(Files(deltas + "/fallidos"), std::vector<std::string>{"20240305_101113prNoExisteSrc.000001.del"});
  EXPECT_EQ(Stop(), 0);
  log = Read(home_ + "/corvane.log");
  EXPECT_NE(log.find("Se intentar recuperaci\xC3\xB3n del 20240305 con los  archivos delta en " + deltas), std::string::npos)
      << log;
  EXPECT_NE(log.find("recuperaci\xC3\xB3n del 20240305 con los  archivos delta en " + deltas + " terminada"),
            std::string::npos);
  EXPECT_NE(Read(home_ + "/corvane.xml").find("<timestamp/>"), std::string::npos) << Read(home_ + "/corvane.xml");
}

// A record the database refuses at the save (the others of the save are
// written) is kept as a delta file of its own and puts the service in
// recovery mode; the next start writes it once the database takes it.
TEST_F(FailedApplies, ARecordTheDatabaseRefusesAtTheSaveGoesToRecovery) {
  WriteConfiguration("none", "<recuperacion><dir>default</dir></recuperacion>");
  // the sqlite3 program: a trigger's body holds statements of its own
  ASSERT_EQ(os::WaitForProcess(os::StartProcess(
                {"/usr/bin/sqlite3", home_ + "/corvane.db",
                 "create trigger refuse_x before insert on ordenes when new.OrdenNro = 'x' "
                 "begin select raise(abort, 'refused by trigger'); end;"},
                {"", false})),
            0);
  ASSERT_TRUE(Start());
  const std::string deltas = home_ + "/deltas";
  {
    ClientSide c(port_, "prOrdenes");
    c.cd->Open();
    c.cd->SetXAROptions(c.cd->XAROptions() & ~xar::XarOpt(xar::mcoAutomaticApplyUpdates));
    AddOrder(c, "1");
    AddOrder(c, "x");
    EXPECT_EQ(c.cd->ApplyUpdates(-1), 0);  // the cache took both
  }
  ASSERT_TRUE(Await([&] { return Files(deltas).size() == 1; }));
  ASSERT_TRUE(Await([&] { return service_->InRecoveryMode(); }));
  EXPECT_EQ(Files(deltas)[0].substr(Files(deltas)[0].size() - 4), ".del");
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Orders(), std::vector<std::string>{"1"});
  Db().Execute("drop trigger vorten_owner.refuse_x");
  db_.Close();
  ASSERT_TRUE(Orders() == std::vector<std::string>{"1"});
  ASSERT_TRUE(Start());
  EXPECT_EQ(Orders(), (std::vector<std::string>{"1", "x"}));
  EXPECT_EQ(Files(deltas), std::vector<std::string>{});
  EXPECT_EQ(Stop(), 0);
}

TEST_F(FailedApplies, CloseByErrorEndsTheProgramWithStatus100) {
  // No recovery key: the failure creates it.
  WriteConfiguration("cerrar", "");
  const pid_t pid = os::StartProcess({kCorvane, "--home", home_, "--instance", "0"}, {"", false});
  ASSERT_TRUE(Await([&] { return LoopbackClient(port_).Connected(); }));
  HoldDatabase();
  {
    ClientSide c(port_, "prOrdenes");
    c.cd->Open();
    AddOrder(c, "7");
    const int status = os::WaitForProcess(pid);
    EXPECT_EQ(status, 100);
  }
  ReleaseDatabase();
  ASSERT_EQ(Files(home_ + "/deltas").size(), 1u);
  EXPECT_NE(Read(home_ + "/corvane.xml").find("<recuperacion>"), std::string::npos);
  const std::string log = Read(home_ + "/corvane.log");
  EXPECT_NE(log.find("Cerrando el Corvane por error."), std::string::npos) << log;
}

}  // namespace
}  // namespace corvane
