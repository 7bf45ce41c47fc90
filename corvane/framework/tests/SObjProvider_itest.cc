// The server objects end to end: each test starts xar-test-server on a port
// the system chooses, over CSV files in a temporary folder, and speaks to it
// with raw sockets, comparing request and reply lines byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "corvane/framework/tests/TestServerProcess.h"
#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/testserver/TestServer.h"
#include "corvane/framework/XARADOQuery.h"
#include "corvane/framework/XARClientDataSet.h"
#include "platform/db/Odbc.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"

namespace xar {
namespace {

using test::LoopbackClient;
using test::Rec;
using namespace std::string_literals;
using V = std::vector<std::string>;

const char* const kAgentes =
    "agente*,mercado*,corta,deno,resp,dir,loc,cp,tel\n"
    "001,A,Uno,\"Agente, uno\",r1,d1,l1,1000,555\n"
    "002,A,Dos,Agente dos,r2,d2,l2,2000,556\n";
const char* const kIndices = "tipo*,fecha*,periodo*,valor\n$,01/01/2024,0,1\n";

// A field's bytes as a record holds them (the six special bytes escaped).
std::string Esc(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    switch (c) {
      case '\x7F': out += "\x7F\x7F"; break;
      case '\x12': out += "\x7F" "F"; break;
      case '\x14': out += "\x7F" "R"; break;
      case '\r': out += "\x7F" "C"; break;
      case '\n': out += "\x7F" "L"; break;
      case '\0': out += "\x7F" "N"; break;
      default: out += c;
    }
  }
  return out;
}
const std::string kEmpty = "\x7F" "C";  // an Unassigned variant (0D) inside a field
const std::string kEmptyReply = "200 \x7F\x12\x14\x14\x14\r\n";

std::string Line(const std::string& code, std::initializer_list<std::string> fields) {
  return code + " " + Rec(fields) + "\r\n";
}
std::string Reply(int status, std::initializer_list<std::string> fields) {
  return std::to_string(status) + " " + Rec(fields) + "\r\n";
}

// The payload of a modify of agente 001, mercado A whose field 2 (corta)
// became "nuevo", counted by hand.
const std::string kPayload = "\xFE\x06\x0E" "RefreshRecords\x06\x0E" "agente;mercado"
                             "\x02\x01"                          // one record
                             "\x02\x00"                          // kind 0 (modify)
                             "\x02\x02\x06\x03" "001\x06\x01" "A"  // two keys
                             "\x02\x01\x02\x02\x06\x05" "nuevo"s;  // one change: field 2
// The variant array [k, "A"] of two key values, counted by hand.
std::string KeyArray(const std::string& k) {
  return "\xFE\x02\x01"        // one dimension
         "\x01\x02\x00\x00"    // low bound 0
         "\x01\x02\x01\x00"    // high bound 1
         "\x01"                 // elements
         "\x01\x02\x00\x00\x06\x03"s + k +  // [0] = k
         "\x01\x02\x01\x00\x06\x01" "A"      // [1] = "A"
         "\x00"s;
}
// In a datagram only ESC, CR, LF and NUL are escaped.
std::string DatagramData(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\0') out += "\x7F" "N";
    else if (c == '\x7F') out += "\x7F\x7F";
    else out += c;
  }
  return out;
}
std::string Datagram(const std::string& kind, const std::string& cd, const std::string& data) {
  return "^" + kind + "_0110_dmT_0220_" + cd + "_0110_prAgentes \x7F" + data + "\r\n";
}

// A delta changing corta of agente 001, mercado A to "nuevo".
std::string Delta() {
  ds::TDataSet client;
  for (const char* f : {"agente", "mercado", "corta", "deno", "resp", "dir", "loc", "cp", "tel"})
    client.FieldDefs.Add(f, ds::ftString, 255);
  client.CreateDataSet();
  client.AppendRecord({"001", "A", "Uno", "Agente, uno", "r1", "d1", "l1", "1000", "555"});
  client.LogChanges = true;
  client.Edit();
  client.FieldByName("corta")->SetAsString("nuevo");
  client.Post();
  return ds::WriteDeltaPacket(client);
}

using test::ServerProcess;

class ProviderEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("xar-sop-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Agentes.csv") << kAgentes;
    std::ofstream(dir / "Indices.csv") << kIndices;
    server = std::make_unique<ServerProcess>(dir.string());
    ASSERT_NE(server->port, 0);
  }
  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::unique_ptr<LoopbackClient> Connect() {
    auto c = std::make_unique<LoopbackClient>(server->port);
    EXPECT_TRUE(c->Connected());
    return c;
  }
  std::string Ask(LoopbackClient& c, const std::string& line) {
    c.Send(line);
    return c.ReadLine();
  }
  // Kind 14 from cd with a refresh mode; the reply parsed.
  TMWBuffer GetRecords(LoopbackClient& c, const std::string& cd, int mode) {
    std::string r = Ask(c, Line("PROVIDER", {"14", "dmT." + cd, "prAgentes", std::to_string(mode), "0", "", "-1",
                                             "2", "", kEmpty, kEmpty}));
    EXPECT_EQ(r.substr(0, 4), "200 ") << r;
    return TMWBuffer(r.substr(4, r.size() - 6));
  }
  // Client A applies; expects ErrorCount 0.
  void ApplyAs(LoopbackClient& c, const std::string& kind = "0") {
    c.Send(Line("PROVIDER", {kind, "dmT.cdA", "prAgentes", Esc(Delta()), "-1", kEmpty, ""}));
    if (kind == "23") return;
    std::string r = c.ReadLine();
    ASSERT_EQ(r.substr(0, 4), "200 ") << r;
    TMWBuffer b(r.substr(4, r.size() - 6));
    EXPECT_EQ(b.GetFields(0), "dmT.cdA");
    EXPECT_EQ(b.GetFields(1), "0");
    EXPECT_EQ(b.GetStreamField(2), "\x0D");
  }
  // The next line c receives answers a kind 7: nothing was pushed before it.
  void ExpectNothing(LoopbackClient& c, const std::string& cd) {
    EXPECT_EQ(Ask(c, Line("PROVIDER", {"7", "dmT." + cd, "prAgentes"})), Reply(200, {"dmT." + cd}));
  }
  // After a request without reply: asks again while the connection is still
  // busy with it (405), then expects nothing pushed before the answer.
  void AwaitFreeAndExpectNothing(LoopbackClient& c, const std::string& cd) {
    std::string r;
    for (int i = 0; i < 10000; ++i) {
      r = Ask(c, Line("PROVIDER", {"7", "dmT." + cd, "prAgentes"}));
      if (r.substr(0, 4) != "405 ") break;
    }
    EXPECT_EQ(r, Reply(200, {"dmT." + cd}));
  }

  std::filesystem::path dir;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(ProviderEndToEnd, RepliesByKind) {
  auto c = Connect();
  const std::string exc = "Excepci\xF3n: ";
  struct Row {
    std::string request, reply;
  } rows[] = {
      {Line("PROVIDER", {"13", "x", "y"}), Reply(200, {"", "prAgentes\x7F" "C\x7F" "LprIndices\x7F" "C\x7F" "L"})},
      {Line("provider", {"7", "dmT.cdA", "prAgentes"}), Reply(200, {"dmT.cdA"})},
      {Line("PROVIDER", {"20", "cdA", "prAgentes"}), Reply(200, {"cdA"})},
      {Line("PROVIDER", {"15", "dmT.cdA", "prAgentes"}), kEmptyReply},
      {Line("PROVIDER", {"17", "dmT.cdA", "prNada", ""}), kEmptyReply},
      {Line("PROVIDER", {"7", "dmT.cdA", "prNada"}),
       Reply(400, {"20002", "No existe el provider prNada del lado del servidor."})},
      // Components that are not exported providers are not reachable.
      {Line("PROVIDER", {"7", "dmT.cdA", "sopComun"}),
       Reply(400, {"20002", "No existe el provider sopComun del lado del servidor."})},
      // Kinds outside 0..23 are refused, never taken modulo 256.
      {Line("PROVIDER", {"256", "dmT.cdA", "prAgentes"}),
       Reply(400, {"20001", exc + "Tipo de mensaje inv\xE1lido: 256 - Provider: prAgentes - Mensaje: tmNone."})},
      {Line("PROVIDER", {"-1", "dmT.cdA", "prAgentes"}),
       Reply(400, {"20001", exc + "Tipo de mensaje inv\xE1lido: -1 - Provider: prAgentes - Mensaje: tmNone."})},
      {Line("PROVIDER", {"11", "dmT.cdA", "prAgentes", "0", "", Esc(KeyArray("001"))}),
       Reply(200, {"dmT.cdA", "\x09"})},
      {Line("PROVIDER", {"11", "dmT.cdA", "prAgentes", "0", "", Esc(KeyArray("009"))}),
       Reply(200, {"dmT.cdA", "\x08"})},
      {Line("PROVIDER", {"6", "dmT.cdA", "prAgentes", "7", "0", ""}),
       Reply(400, {"20001", exc + "Modo de refresco inv\xE1lido: 7 - Provider: prAgentes - Mensaje: tmChangeConnection."})},
      {Line("PROVIDER", {"9", "dmT.cdA", "prAgentes"}),
       Reply(400, {"20001", exc + "El provider prAgentes no es una copia creada para este cliente. - Provider: "
                                  "prAgentes - Mensaje: tmDestroyDataSet."})},
      // A provider whose dataset is no query has no query copy to give.
      {Line("PROVIDER", {"5", "dmT.cdA", "prAgentes", "prAgentes", "0", "0", "select 1", ""}),
       Reply(400, {"20001", exc + "No se pudo crear una copia de la consulta del provider prAgentes. - Provider: "
                                  "prAgentes - Mensaje: tmCreateQuery."})},
      {Line("PROVIDER", {"22", "S"}), Reply(200, {"", "Compresion Activada"})},
      {Line("PROVIDER", {"22", "x"}), Reply(200, {"", "Compresion Desactivada"})},
      {Line("CONFIGURACION", {"clave"}), Reply(200, {""})},
      {Line("CONSULTAS", {"consulta"}), Reply(200, {""})},
      {Line("NADA", {"x"}), Reply(401, {"NADA", "Unknown request"})},
  };
  for (const auto& r : rows) EXPECT_EQ(Ask(*c, r.request), r.reply) << r.request;
}

TEST_F(ProviderEndToEnd, RepliesOfProviderCalls) {
  auto a = Connect(), b = Connect();
  GetRecords(*b, "cdB", 1);
  const std::string cid = "dmT.cdA";
  struct Row {
    std::string request, reply;
  } rows[] = {
      {Line("PROVIDER", {"1", cid, "prAgentes", "1", "0"}), Reply(200, {cid})},
      {Line("PROVIDER", {"3", cid, "prAgentes"}), Reply(200, {cid})},
      {Line("PROVIDER", {"1", cid, "prAgentes", "x"}),
       Reply(400, {"20001", "Excepci\xF3n: 'x' is not a valid integer value - Provider: prAgentes - Mensaje: "
                           "tmBeginTransaction."})},
      {Line("PROVIDER", {"12", cid, "prAgentes", kEmpty}), Reply(200, {cid, kEmpty, kEmpty})},
      {Line("PROVIDER", {"8", cid, "prAgentes", kEmpty}), Reply(200, {cid, kEmpty})},
      // The table's own delete command empties the cache instead of running.
      {Line("PROVIDER", {"10", cid, "prAgentes", "  DELETE FROM [tablename] ", kEmpty, kEmpty}),
       Reply(200, {cid, kEmpty, kEmpty})},
  };
  for (const auto& r : rows) EXPECT_EQ(Ask(*a, r.request), r.reply) << r.request;
  EXPECT_EQ(b->ReadLine(), Datagram("tmRefresh", "cdB", ""));
  EXPECT_EQ(GetRecords(*a, "cdA", 0).GetFields(1), "0");
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"2", cid, "prAgentes"})), Reply(200, {cid}));
}

// Which GetRecords leave B registered for changed records.
TEST_F(ProviderEndToEnd, GetRecordsRegistration) {
  struct Row {
    std::vector<std::string> modeCountOptions;  // successive GetRecords of B
    bool notified;
  } rows[] = {
      {{"2,-1,2"}, true},
      {{"2,0,2"}, false},          // quiet: no registration
      {{"0,-1,2"}, false},         // taNunca: none made
      {{"2,-1,2", "0,-1,2"}, false},  // a registered client set to taNunca
      {{"2,-1,2", "2,0,2"}, true},    // a quiet request leaves it as it was
  };
  for (const auto& r : rows) {
    auto a = Connect(), b = Connect();
    for (const auto& m : r.modeCountOptions) {
      auto c1 = m.find(','), c2 = m.rfind(',');
      std::string reply = Ask(*b, Line("PROVIDER", {"14", "dmT.cdB", "prAgentes", m.substr(0, c1), "0", "",
                                                    m.substr(c1 + 1, c2 - c1 - 1), m.substr(c2 + 1), "", kEmpty,
                                                    kEmpty}));
      EXPECT_EQ(reply.substr(0, 4), "200 ") << reply;
    }
    ApplyAs(*a);
    if (r.notified) {
      EXPECT_EQ(b->ReadLine(), Datagram("tmRefreshRecords", "cdB", DatagramData(kPayload)));
    }
    ExpectNothing(*b, "cdB");
  }
}

TEST_F(ProviderEndToEnd, NoWaitApplySendsNoReply) {
  auto c = Connect();
  ApplyAs(*c, "23");
  AwaitFreeAndExpectNothing(*c, "cdA");
  // The apply took place.
  TMWBuffer b = GetRecords(*c, "cdA", 0);
  ds::TClientDataSet d;
  d.SetData(ds::VariantToPacket(ds::PacketToVariant(b.GetStreamField(4))));
  ASSERT_TRUE(d.Locate("agente", rtl::Variant(std::string("001")), 0));
  EXPECT_EQ(d.FieldByName("corta")->AsString(), "nuevo");
}

TEST_F(ProviderEndToEnd, ApplyPushesToOtherClientsByMode) {
  auto a = Connect(), b = Connect(), c = Connect(), d = Connect(), n = Connect();
  TMWBuffer first = GetRecords(*a, "cdA", 2);
  EXPECT_EQ(first.GetFields(0), "dmT.cdA");
  EXPECT_EQ(first.GetFields(1), "2");  // RecsOut
  GetRecords(*b, "cdB", 2);
  GetRecords(*c, "cdC", 1);
  GetRecords(*d, "cdD", 3);
  GetRecords(*n, "cdN", 0);
  ApplyAs(*a);
  EXPECT_EQ(b->ReadLine(), Datagram("tmRefreshRecords", "cdB", DatagramData(kPayload)));
  EXPECT_EQ(c->ReadLine(), Datagram("tmRefresh", "cdC", ""));
  ExpectNothing(*a, "cdA");
  ExpectNothing(*n, "cdN");
  ExpectNothing(*d, "cdD");
  // The on-demand client collects the kept records once.
  EXPECT_EQ(Ask(*d, Line("PROVIDER", {"16", "dmT.cdD", "prAgentes"})), Reply(200, {"dmT.cdD", Esc(kPayload)}));
  EXPECT_EQ(Ask(*d, Line("PROVIDER", {"16", "dmT.cdD", "prAgentes"})), Reply(200, {"dmT.cdD"}));
}

TEST_F(ProviderEndToEnd, ServerRefreshAndTruncateNotifyOthers) {
  for (const std::string kind : {"18", "21"}) {
    auto a = Connect(), b = Connect(), c = Connect();
    GetRecords(*a, "cdA", 2);
    GetRecords(*b, "cdB", 2);
    GetRecords(*c, "cdC", 1);
    EXPECT_EQ(Ask(*a, Line("PROVIDER", {kind, "dmT.cdA", "prAgentes"})), Reply(200, {"dmT.cdA"}));
    EXPECT_EQ(b->ReadLine(), Datagram("tmRefresh", "cdB", "")) << kind;
    EXPECT_EQ(c->ReadLine(), Datagram("tmRefresh", "cdC", "")) << kind;
    ExpectNothing(*a, "cdA");
  }
}

TEST_F(ProviderEndToEnd, CompressionDeflatesPacketsAndPayloads) {
  auto plain = Connect(), z = Connect(), a = Connect();
  const std::string packet = GetRecords(*plain, "cdP", 0).GetStreamField(4);
  ASSERT_GT(packet.size(), 21u);
  EXPECT_EQ(Ask(*z, Line("PROVIDER", {"22", "1"})), Reply(200, {"", "Compresion Activada"}));
  const std::string deflated = GetRecords(*z, "cdZ", 3).GetStreamField(4);
  EXPECT_EQ(deflated, ZCompress(packet));
  GetRecords(*a, "cdA", 0);
  ApplyAs(*a);
  EXPECT_EQ(Ask(*z, Line("PROVIDER", {"16", "dmT.cdZ", "prAgentes"})),
            Reply(200, {"dmT.cdZ", Esc(ZCompress(kPayload))}));
  EXPECT_EQ(Ask(*z, Line("PROVIDER", {"22", "0"})), Reply(200, {"", "Compresion Desactivada"}));
}

TEST_F(ProviderEndToEnd, FilteredCopiesBelongToTheirClient) {
  auto a = Connect(), b = Connect();
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"4", "dmT.cdA", "prAgentes", "prNuevo", "2", "0", "agente = '002'", ""})),
            Reply(200, {"dmT.cdA", "prAgentes1"}));
  // A client with a registration gets its name back and nothing is made.
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"4", "dmT.cdA", "prAgentes", "prNuevo", "2", "0", "", ""})),
            Reply(200, {"dmT.cdA", "prNuevo"}));
  std::string r = Ask(*a, Line("PROVIDER", {"14", "dmT.cdA", "prAgentes1", "2", "0", "", "-1", "2", "", kEmpty, kEmpty}));
  ASSERT_EQ(r.substr(0, 4), "200 ");
  EXPECT_EQ(TMWBuffer(r.substr(4)).GetFields(1), "1");
  // A text the filter grammar does not take is refused.
  EXPECT_EQ(Ask(*b, Line("PROVIDER", {"4", "dmT.cdB", "prAgentes", "x", "0", "0", "agente = ; drop", ""})).substr(0, 13),
            "400 \x7F\x12\x14" "20001\x12");
  // Another client cannot free it; its owner can.
  EXPECT_EQ(Ask(*b, Line("PROVIDER", {"9", "dmT.cdB", "prAgentes1"})).substr(0, 13), "400 \x7F\x12\x14" "20001\x12");
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"9", "dmT.cdA", "prAgentes1"})), Reply(200, {"dmT.cdA"}));
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"7", "dmT.cdA", "prAgentes1"})),
            Reply(400, {"20002", "No existe el provider prAgentes1 del lado del servidor."}));
  ExpectNothing(*a, "cdA");
}

TEST_F(ProviderEndToEnd, MovingARegistrationFreesTheCopyNotTheProvider) {
  auto a = Connect();
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"4", "dmT.cdA", "prAgentes", "x", "2", "0", "", ""})),
            Reply(200, {"dmT.cdA", "prAgentes1"}));
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"6", "dmT.cdA", "prAgentes", "2", "0", ""})), Reply(200, {"dmT.cdA"}));
  EXPECT_EQ(Ask(*a, Line("PROVIDER", {"7", "dmT.cdA", "prAgentes1"})),
            Reply(400, {"20002", "No existe el provider prAgentes1 del lado del servidor."}));
  // The registration now reads prAgentes and owns nothing: closing frees nothing.
  a.reset();
  auto b = Connect();
  EXPECT_EQ(GetRecords(*b, "cdB", 0).GetFields(1), "2");
}

TEST_F(ProviderEndToEnd, Procedures) {
  auto c = Connect();
  std::string getAgentes = "200 \x7F\x12\x14";
  for (const char* f : {"agente", "mercado", "corta", "deno", "resp", "dir", "loc", "cp", "tel"}) {
    const std::string n = f;
    getAgentes += std::string("Campo\x12") + n + "\x12" + (n == "cp" ? "integer" : "string") + "\x12" +
                  (n == "agente" ? "000" : n == "mercado" ? "A" : n == "cp" ? "0" : "") + "\x12\x14";
  }
  getAgentes += "\x14\r\n";
  struct Row {
    std::string request, reply;
  } rows[] = {
      {Line("PROCEDURES", {"procedures"}), "200 \x7F\x12\x14GetAgentes\x12\x14SetAgente\x12\x14SetIndices\x12\x14\x14\r\n"},
      {Line("PROCEDURES", {"GetInfoProcedure", "getagentes"}), getAgentes},
      {Line("PROCEDURES", {"GetInfoProcedure", "nada"}),
       Reply(400, {"No se encontr\xF3 el Procedure con el nombre \"nada\""})},
      {Line("PROCEDURES", {"Nada"}), Reply(400, {"No se encontr\xF3 el Procedure con el nombre \"Nada\""})},
      {Line("PROCEDURES", {"GetAgentes"}),
       "200 \x7F\x12\x14" "001\x12" "A\x12Uno\x12" "Agente, uno\x12r1\x12" "d1\x12l1\x12" "1000\x12" "555\x12\x14"
       "002\x12" "A\x12" "Dos\x12" "Agente dos\x12r2\x12" "d2\x12l2\x12" "2000\x12" "556\x12\x14\x14\r\n"},
      // An existing agente and mercado is changed in place; a cp that is no number stores 0.
      {Line("PROCEDURES", {"SetAgente", "001", "A", "U", "D", "R", "Di", "L", "x", "T"}), kEmptyReply},
      {Line("PROCEDURES", {"setagente", "003", "B", "C3", "D3", "R3", "Di3", "L3", "33", "T3"}), kEmptyReply},
  };
  for (const auto& r : rows) EXPECT_EQ(Ask(*c, r.request), r.reply) << r.request;
  // One record per agente, in the dataset's order.
  std::string all = Ask(*c, Line("PROCEDURES", {"GetAgentes"}));
  ASSERT_EQ(all.substr(0, 4), "200 ");
  TMWBuffer list(all.substr(4, all.size() - 6));
  std::set<std::string> got;
  for (list.First(); !list.Eof(); list.Next()) {
    std::string r;
    for (int i = 0; i < list.FieldCount(); ++i) r += list.GetFields(i) + "|";
    got.insert(r);
  }
  EXPECT_EQ(got, (std::set<std::string>{"001|A|U|D|R|Di|L|0|T|", "002|A|Dos|Agente dos|r2|d2|l2|2000|556|",
                                        "003|B|C3|D3|R3|Di3|L3|33|T3|"}));
  // SetIndices is described by four parameter records.
  std::string info = Ask(*c, Line("PROCEDURES", {"GetInfoProcedure", "setindices"}));
  TMWBuffer b(info.substr(4, info.size() - 6));
  EXPECT_EQ(b.RecordCount(), 4);
  EXPECT_EQ(b.GetFields(0) + b.GetFields(1) + b.GetFields(2) + b.GetFields(3), "Parametrotipostring$");
}

// The events of the registered instance, in process.
class ProviderEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    broker = new TRequestBroker(&form);
    server = new TXARAppServer(&form);
    sop = new TSObjProvider(&form);
    sop->SetAppServer(server);
    broker->AddServerObject(*sop);
    server->RequestBroker = broker;
    server->Addr = "127.0.0.1";
    server->Port = "0";
    ConnectProviderServer(*server, form, sop);
    LoadCsvTable(table, kAgentes);
    auto* p = new TXARProvider(&form);
    p->SetName("prAgentes");
    p->DataSet = &table;
    p->ResolveToDataSet = true;
    p->SetAppServer(server);
    // A query provider over SQLite, for copies made by kind 5.
    dbFile = (std::filesystem::temp_directory_path() / ("xar-sop-q-" + std::to_string(getpid()) + ".db")).string();
    std::filesystem::remove(dbFile);
    conn.Open("Driver=SQLite3;Database=" + dbFile);
    conn.Execute("create table agentes (agente varchar(3) not null, mercado varchar(1) not null, primary key (agente, mercado))");
    conn.Execute("insert into agentes values ('001', 'A'); insert into agentes values ('002', 'A'); insert into agentes values ('003', 'B')");
    query.SQL.Add("select * from agentes");
    query.Connection = &conn;
    auto* pq = new TXARProvider(&form);
    pq->SetName("prQuery");
    pq->DataSet = &query;
    pq->SetAppServer(server);
    // One with a parameter, whose copies keep it.
    queryA.SQL.Add("select * from agentes where mercado = :m");
    queryA.Parameters.ParamByName("m").Value = rtl::Variant("A");
    queryA.Connection = &conn;
    auto* pqa = new TXARProvider(&form);
    pqa->SetName("prQueryA");
    pqa->DataSet = &queryA;
    pqa->SetAppServer(server);
    sop->OnGetTokenValue = [](TSObjProvider&, rtl::TComponent*, TTokenType t, const std::string& name,
                              std::string& value) {
      if (t == ttComponentName && name == "tabla") value = "agentes";
    };
    sop->AfterCreateProvider = [this](TSObjProvider&, rtl::TComponent* p) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back("create " + p->Name());
    };
    // A client dataset as cache, to see what a no-wait apply tells it.
    ds::TClientDataSet rows;
    for (const char* f : {"agente", "mercado", "corta", "deno", "resp", "dir", "loc", "cp", "tel"})
      rows.FieldDefs.Add(f, ds::ftString, 255);
    rows.FieldDefs[0].ProviderFlags |= ds::pfInKey;
    rows.FieldDefs[1].ProviderFlags |= ds::pfInKey;
    rows.CreateDataSet();
    rows.AppendRecord({"001", "A", "Uno", "Agente, uno", "r1", "d1", "l1", "1000", "555"});
    cache.SetData(rows.Data());
    auto* pc = new TXARProvider(&form);
    pc->SetName("prCache");
    pc->DataSet = &cache;
    pc->ResolveToDataSet = true;
    pc->SetAppServer(server);
    pc->BeforeApplyUpdates = [this](ds::TCustomProvider*, rtl::Variant&) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back(cache.ResolvingFromProvider ? "resolving" : "waiting");
    };
    auto note = [this](const std::string& what) {
      std::lock_guard<std::mutex> g(lock);
      events.push_back(what);
    };
    sop->BeforeExecuteAction = [note](TSObjProvider&, TTipoMensaje k, const std::string& id, rtl::TComponent* p) {
      note("before " + std::to_string(k) + " " + id + " " + (p ? p->Name() : "nil"));
    };
    sop->AfterExecuteAction = [note](TSObjProvider&, TTipoMensaje k, const std::string& id, rtl::TComponent* p) {
      note("after " + std::to_string(k) + " " + id + " " + (p ? p->Name() : "nil"));
    };
    sop->OnExecuteError = [note](TSObjProvider&, int code, const std::string&, TTipoMensaje k, const std::string&,
                                 rtl::TComponent*) { note("error " + std::to_string(code) + " " + std::to_string(k)); };
    sop->BeforeDestroyProvider = [note](TSObjProvider&, rtl::TComponent* p) { note("destroy " + p->Name()); };
    server->Start();
  }
  void TearDown() override {
    server->Stop();
    query.Close();
    queryA.Close();
    conn.Close();
    std::filesystem::remove(dbFile);
  }
  std::string Ask(LoopbackClient& c, const std::string& line) {
    c.Send(line);
    return c.ReadLine();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    return std::exchange(events, {});
  }

  TCsvTable table;  // outlives the providers of the form
  std::string dbFile;
  db::TConnection conn;
  TXARADOQuery query{nullptr};
  TXARADOQuery queryA{nullptr};
  TXARClientDataSet cache{nullptr};
  rtl::TComponent form{nullptr};
  TRequestBroker* broker;
  TXARAppServer* server;
  TSObjProvider* sop;
  std::mutex lock;  // guards events
  std::vector<std::string> events;
};

TEST_F(ProviderEvents, FiredPerRequest) {
  LoopbackClient c(server->LocalPort());
  using V = std::vector<std::string>;
  struct Row {
    std::string request;
    V events;
  } rows[] = {
      {Line("PROVIDER", {"7", "f.cd", "prAgentes"}), V{"before 7 f.cd prAgentes", "after 7 f.cd prAgentes"}},
      {Line("PROVIDER", {"14", "f.cd", "prAgentes", "2", "0", "", "0", "2", "", kEmpty, kEmpty}), V{}},
      {Line("PROVIDER", {"14", "f.cd", "prAgentes", "2", "0", "", "-1", "2", "", kEmpty, kEmpty}),
       V{"before 14 f.cd prAgentes", "after 14 f.cd prAgentes"}},
      {Line("PROVIDER", {"7", "f.cd", "prNada"}), V{"before 7 f.cd nil", "error 20002 7"}},
      {Line("PROVIDER", {"22", "1"}), V{"after 22  nil"}},
      {Line("PROVIDER", {"4", "f.cd2", "prAgentes", "n", "2", "0", "", ""}),
       V{"before 4 f.cd2 prAgentes", "after 4 f.cd2 prAgentes"}},
  };
  for (const auto& r : rows) {
    std::string reply = Ask(c, r.request);
    EXPECT_NE(reply, "") << r.request;
    EXPECT_EQ(Take(), r.events) << r.request;
  }
  // The copy goes with its client's connection, and its event fires.
  c.Close();
  LoopbackClient d(server->LocalPort());
  const std::string gone = Reply(400, {"20002", "No existe el provider prAgentes1 del lado del servidor."});
  std::string r;
  for (int i = 0; i < 10000 && r != gone; ++i) r = Ask(d, Line("PROVIDER", {"7", "x", "prAgentes1"}));
  EXPECT_EQ(r, gone);
  V left = Take();
  EXPECT_NE(std::find(left.begin(), left.end(), "destroy prAgentes1"), left.end());
}

TEST_F(ProviderEvents, QueryCopies) {
  LoopbackClient c(server->LocalPort());
  EXPECT_EQ(Ask(c, Line("PROVIDER", {"5", "f.cd", "prQuery", "prQuery", "2", "0",
                                     "select * from [tabla] where mercado = 'A'", ""})),
            Reply(200, {"f.cd", "prQuery1"}));
  EXPECT_EQ(Take(), (std::vector<std::string>{"before 5 f.cd prQuery", "create prQuery1", "after 5 f.cd prQuery"}));
  std::string r = Ask(c, Line("PROVIDER", {"14", "f.cd", "prQuery1", "2", "0", "", "-1", "2", "", kEmpty, kEmpty}));
  ASSERT_EQ(r.substr(0, 4), "200 ") << r;
  EXPECT_EQ(TMWBuffer(r.substr(4)).GetFields(1), "2");
  // Without SQL lines the copy runs the template's text with its parameters.
  EXPECT_EQ(Ask(c, Line("PROVIDER", {"5", "f.cd2", "prQueryA", "prQueryA", "2", "0", "", ""})),
            Reply(200, {"f.cd2", "prQueryA1"}));
  r = Ask(c, Line("PROVIDER", {"14", "f.cd2", "prQueryA1", "2", "0", "", "-1", "2", "", kEmpty, kEmpty}));
  ASSERT_EQ(r.substr(0, 4), "200 ") << r;
  EXPECT_EQ(TMWBuffer(r.substr(4)).GetFields(1), "2");
  Take();
  // A template that is no query, or none at all, makes nothing: the client is told so, not answered
  // as if it had its copy.
  struct Refused {
    std::string tmpl, reply;
  } refused[] = {
      {"prAgentes", Reply(400, {"20001", "Excepci\xF3n: No se pudo crear una copia de la consulta del provider "
                                         "prAgentes. - Provider: prAgentes - Mensaje: tmCreateQuery."})},
      {"prNada", Reply(400, {"20001", "Excepci\xF3n: No se pudo crear una copia de la consulta del provider prNada. "
                                      "- Provider: prAgentes - Mensaje: tmCreateQuery."})},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Ask(c, Line("PROVIDER", {"5", "f.cd", "prAgentes", r.tmpl, "0", "0", "select 1", ""})), r.reply);
    EXPECT_EQ(Take(), (std::vector<std::string>{"before 5 f.cd prAgentes", "error 20001 5"}));
  }
  EXPECT_EQ(form.FindComponent("prAgentes1"), nullptr);
  EXPECT_EQ(Ask(c, Line("PROVIDER", {"9", "f.cd", "prQuery1"})), Reply(200, {"f.cd"}));
  EXPECT_EQ(Ask(c, Line("PROVIDER", {"7", "f.cd", "prQuery1"})),
            Reply(400, {"20002", "No existe el provider prQuery1 del lado del servidor."}));
}

TEST_F(ProviderEvents, NoWaitApplyMarksTheCache) {
  LoopbackClient c(server->LocalPort());
  c.Send(Line("PROVIDER", {"23", "f.cd", "prCache", Esc(Delta()), "-1", kEmpty, ""}));
  std::string r;
  for (int i = 0; i < 10000; ++i) {
    r = Ask(c, Line("PROVIDER", {"7", "f.cd", "prCache"}));
    if (r.substr(0, 4) != "405 ") break;
  }
  EXPECT_EQ(r, Reply(200, {"f.cd"}));
  EXPECT_EQ(Ask(c, Line("PROVIDER", {"0", "f.cd", "prCache", Esc(Delta()), "-1", kEmpty, ""})).substr(0, 4), "200 ");
  V got = Take();
  got.erase(std::remove_if(got.begin(), got.end(), [](const std::string& e) { return e.rfind("before", 0) == 0 || e.rfind("after", 0) == 0; }), got.end());
  EXPECT_EQ(got, (V{"resolving", "waiting"}));
}

}  // namespace
}  // namespace xar
