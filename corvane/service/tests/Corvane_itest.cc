// The corvane program as a child process over SQLite in a temporary home:
// the command lines of `make run`, READY=1 to the service manager's socket,
// framework clients on the caches, the idle save, SIGTERM, a kill with
// unapplied changes, installation as units, and bad command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/DataSetTools.h"
#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/CorvaneProcess.h"
#include "corvane/service/tests/ServiceConnection.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/crypto/Hashes.h"
#include "platform/db/Odbc.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/Cp1252.h"

namespace corvane {
namespace {

using testsupport::ClientSide;

using rtl::Variant;
using rtl::VarArrayOf;

// Registers Raw for the changed records of the orders' cache; answers the
// reply line.
std::string RegisterForOrderChanges(testsupport::ServiceConnection& Raw) {
  xar::TMWBuffer reg;
  reg.Rewrite();
  reg.AppendFields({Variant(static_cast<int>(xar::tmChangeConnection))});
  reg.AppendField("dmRaw.cdOrdenes");
  reg.AppendField("prOrdenes");
  reg.AppendFields({Variant(static_cast<int>(xar::taSoloCambios)), Variant(false)});
  Raw.Send("PROVIDER " + reg.DataBuffer() + "\r\n");
  return Raw.ReadLine();
}

class CorvaneApply : public CorvaneProcess, public testing::WithParamInterface<const char*> {};

// With applies on the service thread and on the deferred-apply thread.
TEST_P(CorvaneApply, ServesCachesSavesAndStopsOnSigterm) {
  const std::string threaded = GetParam();
  Init("1", threaded);
  const std::string applied = threaded == "si" ? "ApplyUpdates se difiere para " : "ApplyUpdates directo en ";
  Db().Execute("insert into vorten_owner.ordenes (OrdenTipo, OrdenNro) values ('A', '1')");
  const std::string secreto = common::CryptStr("secreto", true, "Rijndael", common::DataSetFieldKey());
  Db().Execute("insert into vorten_owner.pizarras (Codigo, Identificacion, Ocurrencia, datos) values ('P', 'I', 1, ?)",
               {Variant(secreto)});
  db_.Close();
  // scripts/run.sh finds the configuration and serves it in the foreground.
  ASSERT_TRUE(Serve(true)) << ReadFile(dir_.File("stderr.txt"));
  auto console = Console();

  ClientSide writer(port_, "prOrdenes", xar::taNunca, "dmA");
  ClientSide reader(port_, "prOrdenes", xar::taSiempre, "dmB");
  writer.cd->Open();
  reader.cd->Open();
  ASSERT_EQ(writer.cd->RecordCount(), 1);
  EXPECT_EQ(writer.cd->FieldByName("OrdenNro")->AsString(), "1");
  // A raw connection, greeted first, registered for the changed records.
  testsupport::ServiceConnection raw(port_);
  EXPECT_EQ(raw.Greeting, testsupport::kGreeting);
  ASSERT_EQ(RegisterForOrderChanges(raw).substr(0, 4), "200 ");
  writer.cd->Append();
  writer.cd->FieldByName("OrdenTipo")->SetAsString("B");
  writer.cd->FieldByName("OrdenNro")->SetAsString("2");
  writer.cd->Post();
  // The other client gets the change pushed.
  EXPECT_TRUE(reader.RunUntil([&] { return reader.cd->RecordCount() == 2; }));
  // The raw connection reads it as a datagram naming its registration and
  // carrying the new record's key.
  const std::string datagram = raw.ReadLine();
  EXPECT_EQ(datagram.rfind("^tmRefreshRecords_0110_dmRaw_0220_cdOrdenes_0110_prOrdenes ", 0), 0u) << datagram;
  EXPECT_NE(datagram.find("OrdenTipo;OrdenNro"), std::string::npos) << datagram;
  // The idle save writes it to the database (the deferred apply by the
  // time the stop has drained its thread).
  ASSERT_TRUE(AwaitLine(*console, applied + "cdOrdenes"));
  auto rowsB = [&] {
    const auto n = Db().Query("select OrdenNro from vorten_owner.ordenes where OrdenTipo = 'B'").Rows.Count();
    db_.Close();
    return n;
  };
  if (threaded == "no") {
    EXPECT_EQ(rowsB(), 1u);
  }

  // An enciphered field reaches the client in clear and is stored enciphered.
  ClientSide pizarras(port_, "prPizarras");
  pizarras.cd->Open();
  ASSERT_EQ(pizarras.cd->RecordCount(), 1);
  EXPECT_EQ(pizarras.cd->FieldByName("datos")->AsString(), "secreto");
  pizarras.cd->Edit();
  pizarras.cd->FieldByName("datos")->SetAsString("nuevo");
  pizarras.cd->Post();
  ASSERT_TRUE(AwaitLine(*console, applied + "cdPizarras"));

  ASSERT_EQ(Terminate(), 0) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(rowsB(), 1u);
  ds::TClientDataSet stored;
  Db().Query("select datos from vorten_owner.pizarras").LoadInto(stored);
  stored.First();
  const std::string cipher = stored.Fields(0)->AsString();
  EXPECT_NE(cipher, "nuevo");
  EXPECT_EQ(common::CryptStr(cipher, false, "Rijndael", common::DataSetFieldKey()), "nuevo");
  db_.Close();
}

INSTANTIATE_TEST_SUITE_P(Threads, CorvaneApply, testing::Values("no", "si"));

// A port another program binds between its pick and the start ends that
// start; the test's start moves the home to fresh ports, where it serves.
TEST_F(CorvaneProcess, AStartWhosePortWasTakenMeanwhileServesOnFreshPorts) {
  Init("3600");
  asio::io_context io;
  const std::uint16_t taken = port_;
  asio::ip::tcp::acceptor other(io, {asio::ip::make_address("127.0.0.1"), taken});
  ASSERT_TRUE(Serve()) << ReadFile(home_ + "/corvane.log");
  EXPECT_NE(port_, taken);
  EXPECT_NE(ReadFile(home_ + "/corvane.xml").find(" port=\"" + std::to_string(port_) + "\""),
            std::string::npos);
  EXPECT_NE(ReadFile(home_ + "/corvane.log").find("bind: Address already in use"), std::string::npos);
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  EXPECT_TRUE(c.cd->Active());
  Console();  // logs in on the moved console port
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(CorvaneProcess, KilledWithUnappliedChangesStartsBlocked) {
  Init("3600");
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide c(port_, "prOrdenes");
    c.cd->Open();
    c.cd->AppendRecord({Variant("C"), Variant("3")});
  }
  EXPECT_NE(ReadFile(home_ + "/ClientsProperties.dat").find("cdOrdenes=,True"), std::string::npos);
  ::kill(pid_, SIGKILL);
  Wait(pid_);
  pid_ = -1;
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  EXPECT_EQ(c.cd->DataRequest(VarArrayOf({Variant("GetBloq")})).AsString(), "True");
  EXPECT_EQ(c.cd->DataRequest(VarArrayOf({Variant("GetDirty")})).AsString(), "False");
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(CorvaneProcess, InsertedRecordTakesTheCachesAutoIncrement) {
  Init("1");
  for (int i = 1; i <= 10; ++i)
    Db().Execute("insert into vorten_owner.numeros (Registro, Agente) values (?, 'A')", {Variant(i)});
  db_.Close();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide c(port_, "prNumeros");
    c.cd->Open();
    ASSERT_EQ(c.cd->RecordCount(), 10);
    // The value the client gives is replaced by the cache's next one (the
    // largest stored value plus one seeds the counter, which counts up), and
    // the client's record shows it.
    c.cd->AppendRecord({Variant(99), Variant("B")});
    EXPECT_EQ(c.cd->ChangeCount(), 0);
    EXPECT_EQ(c.cd->FieldByName("Registro")->AsInteger(), 12);
  }
  EXPECT_EQ(Terminate(), 0);
  ds::TClientDataSet stored;
  Db().Query("select Agente from vorten_owner.numeros where Registro = 12").LoadInto(stored);
  ASSERT_EQ(stored.RecordCount(), 1);
  stored.First();
  EXPECT_EQ(common::CryptStr(stored.Fields(0)->AsString(), false, "Rijndael", common::DataSetFieldKey()), "B");
  EXPECT_EQ(Db().Query("select Registro from vorten_owner.numeros where Registro = 99").Rows.Count(), 0u);
  db_.Close();
}

TEST_F(CorvaneProcess, AStatementExecutedThroughACacheRunsOnce) {
  Init("3600");
  Db().Execute("insert into vorten_owner.ordenes (OrdenTipo, OrdenNro, OrdenEstado) values ('A', '1', 'e')");
  db_.Close();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide c(port_, "prOrdenes");
  c.cd->CommandText = "update vorten_owner.ordenes set OrdenEstado = OrdenEstado || '+' where OrdenNro = '1'";
  EXPECT_NO_THROW(c.cd->Execute());
  ds::TClientDataSet stored;
  Db().Query("select OrdenEstado from vorten_owner.ordenes").LoadInto(stored);
  db_.Close();
  ASSERT_EQ(stored.RecordCount(), 1);
  stored.First();
  EXPECT_EQ(stored.Fields(0)->AsString(), "e+");
  EXPECT_EQ(Terminate(), 0);
}

// With the caches opened at the start on the embedded database, the caches
// of the tables it does not have stay closed and say so.
TEST_F(CorvaneProcess, CachesOpenedAtTheStartLeaveTheUnknownTablesClosed) {
  Init("3600");
  std::string cfg = ReadFile(home_ + "/corvane.xml");
  Replace(cfg, "<abrirDataSetInicio>no</abrirDataSetInicio>", "<abrirDataSetInicio>si</abrirDataSetInicio>");
  WriteFile(home_ + "/corvane.xml", cfg);
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  const std::string closed = "El cache cdSolops queda cerrado: la base embebida no tiene la tabla solops";
  {
    ClientSide ordenes(port_, "prOrdenes");
    EXPECT_NO_THROW(ordenes.cd->Open());
  }
  EXPECT_EQ(Terminate(), 0);
  const std::string log = ReadFile(home_ + "/corvane.log");
  for (const std::string& line : {closed, std::string("El cache cdTitulosPadre queda cerrado")}) {
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;  // once
  }
}

// Any other cache that cannot open at the start ends the run as failed,
// without READY=1.
TEST_F(CorvaneProcess, ACacheThatCannotOpenAtTheStartEndsItWithAFailure) {
  Init("3600");
  std::string cfg = ReadFile(home_ + "/corvane.xml");
  Replace(cfg, "<abrirDataSetInicio>no</abrirDataSetInicio>", "<abrirDataSetInicio>si</abrirDataSetInicio>");
  WriteFile(home_ + "/corvane.xml", cfg);
  Db().Execute("drop table vorten_owner.ordenes");
  db_.Close();
  EXPECT_FALSE(Serve());
  EXPECT_NE(Exited(), 0);
  const std::string log = ReadFile(home_ + "/corvane.log");
  EXPECT_NE(log.find("Error Irrecuperable Abriendo Tablas"), std::string::npos) << log;
}

// A key the cache holds is refused for that record at apply time; the
// cache and the database keep one record with it.
TEST_F(CorvaneProcess, AnInsertWithAKeyTheCacheHoldsIsRefused) {
  Init("1");
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide first(port_, "prOrdenes", xar::taNunca, "dmA");
  ClientSide second(port_, "prOrdenes", xar::taNunca, "dmB");
  first.cd->Open();
  second.cd->Open();
  first.cd->AppendRecord({Variant("B"), Variant("2")});
  ASSERT_EQ(first.cd->ChangeCount(), 0);
  std::vector<std::string> refused;
  second.cd->OnReconcileError = [&](ds::TClientDataSet*, const std::string& Message, ds::TUpdateKind,
                                    ds::TReconcileAction& Action) {
    refused.push_back(Message);
    Action = ds::raCancel;
  };
  second.cd->SetXAROptions(second.cd->XAROptions() & ~xar::XarOpt(xar::mcoAutomaticApplyUpdates));
  second.cd->AppendRecord({Variant("B"), Variant("2")});
  EXPECT_EQ(second.cd->ApplyUpdates(-1), 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("Key violation"), std::string::npos) << refused[0];
  ClientSide reader(port_, "prOrdenes", xar::taNunca, "dmC");
  reader.cd->Open();
  EXPECT_EQ(reader.cd->RecordCount(), 1);
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(Db().Query("select count(*) from vorten_owner.ordenes").Rows.Get(0, 0).i, 1);
  db_.Close();
}

// Every change acknowledged to a client survives a SIGKILL right after its
// reply, long before the save: the next start writes it from the journal.
TEST_F(CorvaneProcess, AcknowledgedChangesSurviveAKillAfterTheReply) {
  Init("3600");
  std::map<std::string, std::string> expected;  // OrdenNro -> ordenestado
  for (int i = 1; i <= 8; ++i) {
    const std::string nro = std::to_string(i);
    Db().Execute("insert into vorten_owner.ordenes (OrdenTipo, OrdenNro, ordenestado) values ('A', ?, 'e')",
                 {Variant(nro)});
    expected[nro] = "e";
  }
  db_.Close();
  auto stored = [&] {
    std::map<std::string, std::string> out;
    ds::TClientDataSet d;
    Db().Query("select OrdenNro, ordenestado from vorten_owner.ordenes").LoadInto(d);
    db_.Close();
    for (d.First(); !d.Eof(); d.Next()) out[d.Fields(0)->AsString()] = d.Fields(1)->AsString();
    return out;
  };
  auto cached = [&] {
    std::map<std::string, std::string> out;
    ClientSide reader(port_, "prOrdenes", xar::taNunca, "dmLector");
    reader.cd->Open();
    for (reader.cd->First(); !reader.cd->Eof(); reader.cd->Next())
      out[reader.cd->FieldByName("OrdenNro")->AsString()] = reader.cd->FieldByName("ordenestado")->AsString();
    return out;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
    EXPECT_EQ(cached(), expected);
    ClientSide a(port_, "prOrdenes", xar::taNunca, "dmA");
    ClientSide b(port_, "prOrdenes", xar::taNunca, "dmB");
    a.cd->Open();
    b.cd->Open();
    const std::string added = "n" + std::to_string(round), changed = std::to_string(1 + round),
                      gone = std::to_string(5 + round);
    a.cd->AppendRecord({Variant("A"), Variant(added), Variant(), Variant("i")});
    ASSERT_EQ(a.cd->ChangeCount(), 0);
    expected[added] = "i";
    ASSERT_TRUE(b.cd->Locate("OrdenNro", Variant(changed), 0));
    b.cd->Edit();
    b.cd->FieldByName("ordenestado")->SetAsString("m" + std::to_string(round));
    b.cd->Post();
    ASSERT_EQ(b.cd->ChangeCount(), 0);
    expected[changed] = "m" + std::to_string(round);
    ASSERT_TRUE(a.cd->Locate("OrdenNro", Variant(gone), 0));
    a.cd->Delete();
    ASSERT_EQ(a.cd->ChangeCount(), 0);
    expected.erase(gone);
    // killed right after the last reply
    ::kill(pid_, SIGKILL);
    Wait(pid_);
    pid_ = -1;
  }
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(stored(), expected);  // written before the service served
  EXPECT_EQ(cached(), expected);
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(ReadFile(home_ + "/corvane.jnl"), "");  // a clean stop leaves it empty
  EXPECT_EQ(stored(), expected);
}

// An apply whose journal record cannot be written (the file may not grow
// past the journal's first zeroed step) is refused: the client gets the
// error, the cache and the database stay as they were and no other client
// hears of it. A small apply after it is taken as usual.
TEST_F(CorvaneProcess, AnApplyTheJournalCannotTakeLeavesTheCacheAsItWas) {
  Init("3600");
  // past the journal's first step, short of its second; room for the database to take a row
  fileSizeLimit_ = (1u << 20) + (512u << 10);
  ASSERT_LT(std::filesystem::file_size(home_ + "/corvane.db"), fileSizeLimit_ - (256u << 10));
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  testsupport::ServiceConnection raw(port_);
  EXPECT_EQ(raw.Greeting, testsupport::kGreeting);
  ASSERT_EQ(RegisterForOrderChanges(raw).substr(0, 4), "200 ");

  ClientSide big(port_, "prOrdenes", xar::taNunca, "dmA");
  big.client.TimeOut = 600;  // a long delta on a loaded machine
  big.cd->SetXAROptions(big.cd->XAROptions() & ~xar::XarOpt(xar::mcoAutomaticApplyUpdates));
  big.cd->Open();
  // more than a step of the journal in one delta
  const std::string filler(20, 'x');
  for (int i = 0; i < 26000; ++i) {
    const std::string n = std::to_string(i);
    big.cd->AppendRecord({Variant("Z"), Variant("grande" + std::string(14 - n.size(), '0') + n), Variant(),
                          Variant(filler)});
  }
  std::string refused;
  try {
    big.cd->ApplyUpdates(-1);
  } catch (const std::exception& e) {
    refused = e.what();
  }
  EXPECT_NE(refused.find("corvane.jnl"), std::string::npos) << refused;

  ClientSide small(port_, "prOrdenes", xar::taNunca, "dmB");
  small.cd->Open();
  EXPECT_EQ(small.cd->RecordCount(), 0);  // the cache as it was
  small.cd->AppendRecord({Variant("A"), Variant("chica"), Variant(), Variant("i")});
  EXPECT_EQ(small.cd->ChangeCount(), 0);
  // the first change the registered connection hears of is the small one
  const std::string datagram = raw.ReadLine();
  EXPECT_NE(datagram.find("chica"), std::string::npos) << datagram;
  EXPECT_EQ(datagram.find("grande"), std::string::npos) << datagram.substr(0, 200);

  EXPECT_EQ(Terminate(), 0) << ReadFile(dir_.File("stderr.txt"));
  ds::TClientDataSet stored;
  Db().Query("select OrdenNro from vorten_owner.ordenes").LoadInto(stored);
  db_.Close();
  ASSERT_EQ(stored.RecordCount(), 1);
  stored.First();
  EXPECT_EQ(stored.Fields(0)->AsString(), "chica");
}

TEST_F(CorvaneProcess, InstallsNumberedUnits) {
  const std::string units = dir_.File("units");
  std::filesystem::create_directories(units);
  ASSERT_EQ(RunTool({"--install", "--unit-folder", units}), 0);
  const std::string unit0 = ReadFile(units + "/srvComun0.service");
  EXPECT_NE(unit0.find("Description=Corvane XAR0"), std::string::npos) << unit0;
  EXPECT_NE(unit0.find("Type=notify"), std::string::npos);
  EXPECT_NE(unit0.find("KillMode=process"), std::string::npos);
  EXPECT_NE(unit0.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << unit0;
  EXPECT_NE(unit0.find("\nRestart=on-failure\n"), std::string::npos) << unit0;
  // Another copy of the program becomes instance 1.
  const std::string copy = dir_.File("copia");
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(kCorvane, copy + "/corvane");
  ASSERT_EQ(Wait(Spawn(copy + "/corvane", {"/INSTALL", "--unit-folder", units})), 0);
  EXPECT_NE(ReadFile(units + "/srvComun1.service").find("Description=Corvane XAR1"), std::string::npos);
  // The same executable again is refused.
  EXPECT_EQ(RunTool({"-install", "--unit-folder", units}, dir_.File("err.txt")), 1);
  EXPECT_NE(ReadFile(dir_.File("err.txt")).find("Error ya se encuentra instalado el servicio."), std::string::npos);
  EXPECT_EQ(RunTool({"--uninstall", "--unit-folder", units}), 0);
  EXPECT_FALSE(std::filesystem::exists(units + "/srvComun0.service"));
}

TEST_F(CorvaneProcess, BadInstanceEndsTheStartWithAClearError) {
  Init("2");
  EXPECT_EQ(RunTool({"--home", home_, "--instance", "abc"}, dir_.File("err.txt")), 1);
  EXPECT_NE(ReadFile(dir_.File("err.txt")).find("\"abc\""), std::string::npos);
}

// A key file that cannot be the one the home was made with stops the start
// with status 1 and a line saying why: no key falls back to the built-in one.
TEST_F(CorvaneProcess, AKeyFileThatCannotBeRightStopsTheStart) {
  const std::string keys = dir_.File("claves");
  auto writeKeys = [&](const std::string& text) {
    WriteFile(keys, text);
    ::chmod(keys.c_str(), 0600);
  };
  const std::string right =
      "ConfigCipherKey=clave-de-la-instalacion\nDataSetFieldKey=campos-de-la-instalacion\n";
  writeKeys(right);
  Init("2", "", keys);
  const std::string wrongKey =
      "connString no se pudo descifrar: \xBF"
      "clave ConfigCipherKey equivocada?";
  struct Row {
    const char* keys;  // none: started without --keys
    std::string error;
  };
  const Row rows[] = {
      {"DataSetFieldKey=campos-de-la-instalacion\n", "no tiene la l\xEDnea ConfigCipherKey="},
      {"ConfigCipherKey=clave-de-la-instalacion\n", "no tiene la l\xEDnea DataSetFieldKey="},
      {"", "no tiene la l\xEDnea ConfigCipherKey="},
      {"ConfigCipherKey=\nDataSetFieldKey=campos-de-la-instalacion\n",
       "tiene vac\xED" "a la l\xEDnea ConfigCipherKey="},
      {"ConfigCipherKey=otra-clave\nDataSetFieldKey=campos-de-la-instalacion\n", wrongKey},
      {nullptr, wrongKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.keys ? r.keys : "sin --keys");
    std::vector<std::string> args = {"--home", home_, "--instance", "0"};
    if (r.keys) {
      writeKeys(r.keys);
      args.insert(args.end(), {"--keys", keys});
    }
    EXPECT_EQ(RunTool(args, dir_.File("err.txt")), 1);
    const std::string err = ReadFile(dir_.File("err.txt"));
    // Standard error is UTF-8.
    EXPECT_NE(err.find(rtl::Cp1252ToUtf8(r.error)), std::string::npos) << err;
  }
  // With its own key file the home serves.
  writeKeys(right);
  pid_ = Spawn(kCorvane, {"--home", home_, "--instance", "0", "--keys", keys}, {notify_.Env()},
               dir_.File("stderr.txt"));
  ASSERT_EQ(notify_.Next(), "READY=1") << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Terminate(), 0);
}

// The update check of the start-up finds a listed file missing in the home
// folder and starts the pinned updater with the service's identity; the
// service stops.
TEST_F(CorvaneProcess, StartUpStartsThePinnedUpdaterAndStops) {
  Init("2");
  const std::string upd = dir_.File("upd");
  std::filesystem::create_directories(upd);
  WriteFile(upd + "/ACTUALIZADOR.INI", "[Corvane]\r\nfile1=corvane.new;%APPDIR%\\bin\r\n");
  WriteFile(upd + "/corvane.new", "new");
  const std::string updater = home_ + "/ACTUALIZADOR.EXE";
  const int stub = testsupport::StubProgram(updater);
  std::string cfg = ReadFile(home_ + "/corvane.xml");
  Replace(cfg, "</configuracion>",
          "<actualizacion><pathNuevaVersion>" + upd + "</pathNuevaVersion><actualizadorSha256>" +
              crypto::Sha256Hex(ReadFile(updater)) + "</actualizadorSha256></actualizacion></configuracion>");
  WriteFile(home_ + "/corvane.xml", cfg);
  pid_ = Spawn(kCorvane, {"--home", home_, "--instance", "0"}, {notify_.Env()}, dir_.File("stderr.txt"));
  const std::vector<std::string> args = testsupport::ReadPipe(stub);
  ::close(stub);
  ASSERT_EQ(args.size(), 7u) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{updater, "SERVICIO", "Corvane", std::to_string(pid_), home_ + "/", "srvComun0"}));
  EXPECT_EQ(Exited(), 0);
  const std::string log = ReadFile(home_ + "/corvane.log");
  EXPECT_NE(log.find("Se copiaron nuevas versiones. Se procede a detener el Corvane."), std::string::npos) << log;
}

// Outside the opening hours the first schedule tick starts the launcher for
// the next opening, telling it the unit's name, and the service stops.
TEST_F(CorvaneProcess, OutsideOpeningHoursTheLauncherTakesTheRestart) {
  Init("2");
  const std::string units = dir_.File("units");
  std::filesystem::create_directories(units);
  WriteFile(units + "/srvComun0.service", "[Unit]\nDescription=Corvane XAR0\n[Service]\nExecStart=" + kCorvane + "\n");
  const std::string launcher = home_ + "/launch2.exe";
  const int stub = testsupport::StubProgram(launcher);
  // Opening and closing both ahead of now (the restart today) or both
  // behind it (the restart tomorrow).
  const rtl::TDateTime now = rtl::Now();
  int hour, minute, second, ms;
  rtl::DecodeTime(now, hour, minute, second, ms);
  const bool morning = hour < 12;
  const std::string opening = morning ? "13:00" : "01:00";
  const rtl::TDateTime day = morning ? rtl::DateOf(now) : rtl::IncDay(rtl::DateOf(now));
  std::string cfg = ReadFile(home_ + "/corvane.xml");
  Replace(cfg, "</aplicacion>",
          "<horarios><funcionamiento apertura=\"" + opening + "\" cierre=\"" + (morning ? "14:00" : "02:00") +
              "\"/></horarios></aplicacion>");
  WriteFile(home_ + "/corvane.xml", cfg);
  pid_ = Spawn(kCorvane, {"--home", home_, "--instance", "0", "--unit-folder", units}, {notify_.Env()},
               dir_.File("stderr.txt"));
  const std::vector<std::string> args = testsupport::ReadPipe(stub);
  ::close(stub);
  ASSERT_EQ(args.size(), 7u) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{launcher, "/Service=srvComun0", "/processid=" + std::to_string(pid_),
                                      "/at=" + rtl::DateToStr(day) + " " + opening + ":00", "/KILLTIMEOUT=600",
                                      "/SILENT"}));
  EXPECT_EQ(Exited(), 0);
}

}  // namespace
}  // namespace corvane
