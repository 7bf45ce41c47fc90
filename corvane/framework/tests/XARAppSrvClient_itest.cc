// The client component against a scripted server on loopback: the server is
// written here from the byte formats, reads the client's request lines and
// answers what each test scripts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/XAREventLogger.h"
#include "corvane/framework/tests/Hex_support.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/framework/tests/ScriptServer.h"
#include "platform/rtl/StringList.h"

namespace xar {
namespace {

using rtl::Variant;
using test::Rec;
using testing::Hex;

// Given to the ScriptServer at construction, which holds it for every connection it accepts; the
// first file's tests show the client reading this banner line before any reply.
const std::string kBanner = "Bienvenido al servidor de datos comunes\r\n";
// Set as the client id in SetUp. Most expected request lines carry it as their second field, and
// most scripted replies echo it as their first.
const std::string kClient = "dmA.cdX";
// A data packet as the client carries it: opaque bytes, more than 21.
const std::string kPacket = "PACKET-0123456789ABCDEFG";
// Differs from kPacket in its text and length, so a check that finds kPacket2 in a result shows
// the client returned the reply's packet and not the one it sent.
const std::string kPacket2 = "RESULT-0123456789ABCDEFGH";
// Escaped variant-stream bytes inside a record: Unassigned (0D) and Null (00).
const std::string kEscUnassigned =
    "\x7F"
    "C";
// Used in replies where a Null comes back. The RowRequest row sends it as the owner field and
// expects out.owner to read back as Null.
const std::string kEscNull =
    "\x7F"
    "N";

// Each expected request line is "PROVIDER ", the record built by Rec, then CRLF. The kinds test
// compares lines byte for byte, so this framing must match what the client writes exactly.
std::string Req(std::initializer_list<std::string> fields) {
  return "PROVIDER " + Rec(fields) + "\r\n";
}
// The status comes first. In the result-code test, "200" is success and "400" carries a numeric
// code and a text as its two fields.
std::string Reply(const std::string& status, std::initializer_list<std::string> fields) {
  return status + " " + Rec(fields) + "\r\n";
}

// One scripted peer: listens on a free loopback port, runs its script on a
// thread of its own. Reads give up after ten seconds so that a missing line
// fails the test instead of hanging it.
using test::ScriptServer;

// A dataset that records the refreshes it is given.
class RecordingTarget : public TXARRefreshTarget {
 public:
  // Keeps the client so ApplyRefresh can ask, at the moment it is called, whether a SendAndWait is
  // still running. The mode defaults to taSoloCambios, the same as the other RecordingTarget in
  // the end-to-end file.
  explicit RecordingTarget(TXARAppSrvClient* client, TTipoAutoRefresh mode = taSoloCambios)
      : client_(client), mode_(mode) {}
  TTipoAutoRefresh RefreshMode() const override { return mode_; }
  bool RefreshActive() const override { return true; }
  // Records every hand-over in order and always reports success, so the client has no failure path
  // to take here.
  bool ApplyRefresh(const Variant& Data, int Mode) override {
    applied.push_back({Data, Mode});
    // Sticky: once a refresh lands during a call, the flag stays true. The tests expect it to stay
    // false, which shows that refreshes reach targets only after the call has returned.
    appliedInsideCall = appliedInsideCall || client_->InSendAndWait();
    return true;
  }
  struct Applied {
    Variant Data;
    int Mode;
  };
  std::vector<Applied> applied;
  bool appliedInsideCall = false;

 private:
  TXARAppSrvClient* client_;
  TTipoAutoRefresh mode_;
};

// Wraps raw bytes as a byte-array Variant, the form in which packets go into AS_ApplyUpdates and
// AS_RowRequest.
Variant Bytes(const std::string& s) {
  return Variant::FromBytes(s);
}
// Anything that is not a byte array gives "", so a wrong result type fails the comparison instead
// of throwing.
std::string BytesOf(const Variant& v) {
  return v.IsByteArray() ? std::string(v.Bytes().begin(), v.Bytes().end()) : "";
}

// SetUp points the client at the script server's loopback port. Each test writes that server's
// script before the first call.
class XARAppSrvClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.Server = "127.0.0.1";
    client.Port = std::to_string(server.Port());
    client.SetClientId(kClient);
    // "3210" appears as the last field of the ApplyUpdates, CreateQuery, CreateFilteredTable,
    // ChangeConnection and ApplyUpdatesNoWait requests, and inside the GetRecords request, but
    // only when client.AppServer points here.
    replyServer.Port = "3210";
  }
  // Declared before the client, so it is destroyed after the client that connects to it.
  ScriptServer server{kBanner};
  TAppServer replyServer;  // only its Port is read: the reply-port field
  TXARAppSrvClient client;
};

// ---- Request bytes and reply reading, one row per message kind ------------

struct KindCase {
  std::string name;
  std::function<Variant(TXARAppSrvClient&)> call;  // the call; its result
  std::string request;                             // the exact request line
  std::string reply;                               // the server's answer
  std::function<void(const Variant&)> check;       // what the call gave
};

// Outputs of the calls that have them, checked by the rows.
struct Outputs {
  // Starts at -1 so a call that never writes its count is caught. This object is shared by every
  // row, so each row resets the outputs it checks before calling, or an earlier row's values would
  // pass its check.
  int count = -1;
  Variant owner, params;
} out;

// The rows run in this order over one connection. The script reads one line per row and answers
// with the row's reply, or stays silent when the reply is empty. The request lines are checked
// only after every row has run.
std::vector<KindCase> KindCases() {
  // The same bytes as kPushedPayload. The RefreshOnDemand row expects them to come back as
  // ["RefreshRecords", "id", [[2, [7], empty]]].
  const std::string payload = std::string("\xFE\x06\x0E") + "RefreshRecords" + "\x06\x02" + "id" +
                              "\x02\x01\x02\x02\x02\x01\x02\x07\x02\x7F"
                              "N";
  return {
      {"ApplyUpdates",
       [](TXARAppSrvClient& c) {
         // The owner goes out as a field of the request, and the reply's third field replaces it.
         // The check expects it to become "x".
         out.owner = 5;
         // -1 appears literally as "-1" in the request line, between the packet and the owner.
         return c.AS_ApplyUpdates("prX", Bytes(kPacket), -1, out.count, out.owner);
       },
       Req({"0", kClient, "prX", kPacket, "-1", "\x02\x05", "3210"}),
       Reply("200", {kClient, "3", "\x06\x01x", kPacket2}),
       [](const Variant& r) {
         EXPECT_EQ(BytesOf(r), kPacket2);
         EXPECT_EQ(out.count, 3);
         EXPECT_EQ(out.owner, Variant("x"));
       }},
      {"GetRecords",
       [](TXARAppSrvClient& c) {
         int recs = -1;
         out.params = Variant();
         // With params unassigned and owner Null, the request shows the two written differently:
         // kEscUnassigned and then kEscNull, at its end.
         out.owner = Variant::Null();
         // 10, 3 and "select 1" appear as the seventh, eighth and ninth fields of the expected
         // line. The reply's count 7 and its two values replace recs, params and owner.
         Variant r = c.AS_GetRecords("prX", 10, recs, 3, "select 1", out.params, out.owner);
         out.count = recs;
         return r;
       },
       Req({"14", kClient, "prX", "2", "1", "3210", "10", "3", "select 1", kEscUnassigned, kEscNull}),
       Reply("200", {kClient, "7", "\x02\x0B", "\x02\x09", kPacket2}),
       [](const Variant& r) {
         EXPECT_EQ(BytesOf(r), kPacket2);
         EXPECT_EQ(out.count, 7);
         EXPECT_EQ(out.params, Variant(11));
         EXPECT_EQ(out.owner, Variant(9));
       }},
      {"DataRequest", [](TXARAppSrvClient& c) { return c.AS_DataRequest("prX", Variant("abc")); },
       Req({"8", kClient, "prX",
            "\x06\x03"
            "abc"}),
       Reply("200", {kClient, "\x02\x2A"}), [](const Variant& r) { EXPECT_EQ(r, Variant(42)); }},
      {"GetProviderNames", [](TXARAppSrvClient& c) { return c.AS_GetProviderNames(); }, Req({"13"}),
       Reply("200", {"",
                     "prA\x7F"
                     "C\x7F"
                     "LprB\x7F"
                     "C\x7F"
                     "L"}),
       [](const Variant& r) { EXPECT_EQ(r, Variant("prA\r\nprB\r\n")); }},
      {"GetParams",
       [](TXARAppSrvClient& c) {
         out.owner = 5;
         // Calls through the ds::IAppServer interface, so the row also checks that the override is
         // reached that way.
         ds::IAppServer& server = c;  // as a client dataset calls it
         return server.AS_GetParams("prX", out.owner);
       },
       Req({"12", kClient, "prX", "\x02\x05"}), Reply("200", {kClient, "\x02\x06", "\x06\x01p"}),
       [](const Variant& r) {
         EXPECT_EQ(r, Variant("p"));
         EXPECT_EQ(out.owner, Variant(6));
       }},
      {"RowRequest",
       [](TXARAppSrvClient& c) {
         // An unassigned owner goes out as kEscUnassigned. The reply's kEscNull comes back as
         // Null, as the check expects.
         out.owner = Variant();
         return c.AS_RowRequest("prX", Bytes(kPacket), 4, out.owner);
       },
       Req({"19", kClient, "prX", kPacket, "4", kEscUnassigned}), Reply("200", {kClient, kEscNull, kPacket2}),
       [](const Variant& r) {
         EXPECT_EQ(BytesOf(r), kPacket2);
         EXPECT_TRUE(out.owner.IsNull());
       }},
      {"Execute",
       [](TXARAppSrvClient& c) {
         out.params = 5;
         out.owner = Variant();
         // AS_Execute gives no result, so the row returns an empty Variant. The check then looks
         // only at params and owner, both written back from the reply.
         c.AS_Execute("prX", "delete x", out.params, out.owner);
         return Variant();
       },
       Req({"10", kClient, "prX", "delete x", "\x02\x05", kEscUnassigned}),
       Reply("200", {kClient, "\x02\x08", "\x02\x01"}),
       [](const Variant&) {
         EXPECT_EQ(out.params, Variant(8));
         EXPECT_EQ(out.owner, Variant(1));
       }},
      {"FindKey",
       [](TXARAppSrvClient& c) { return c.FindKeyRequest(kClient, "prX", tefGetRecord, "id;b", Variant(7)); },
       Req({"11", kClient, "prX", "1", "id;b", "\x02\x07"}), Reply("200", {kClient, "\x08"}),
       [](const Variant& r) { EXPECT_EQ(r, Variant(false)); }},
      {"CreateQuery",
       [](TXARAppSrvClient& c) { return c.CreateQuery(kClient, "prX", "prY", "select *\r\nfrom t"); },
       Req({"5", kClient, "prX", "prY", "2", "1",
            "select *\x7F"
            "C\x7F"
            "Lfrom t",
            "3210"}),
       Reply("200", {kClient, "prX_1"}), [](const Variant& r) { EXPECT_EQ(r, Variant("prX_1")); }},
      {"CreateFilteredTable",
       [](TXARAppSrvClient& c) { return c.CreateFilteredTable(kClient, "prX", "prX", "a=1"); },
       Req({"4", kClient, "prX", "prX", "2", "1", "a=1", "3210"}), Reply("200", {kClient, "prX_2"}),
       [](const Variant& r) { EXPECT_EQ(r, Variant("prX_2")); }},
      {"ChangeConnection", [](TXARAppSrvClient& c) { return c.ChangeConnection(kClient, "prX"); },
       Req({"6", kClient, "prX", "2", "1", "3210"}), Reply("200", {kClient}),
       [](const Variant& r) { EXPECT_TRUE(r.IsNull()); }},
      {"DestroyDataSet", [](TXARAppSrvClient& c) { return c.DestroyDataSet(kClient, "prX"); },
       Req({"9", kClient, "prX"}), Reply("200", {kClient}),
       [](const Variant& r) {
         // Success on these calls returns the status as the string "0" with an empty text. The
         // result-code test shows failures taking the same two-element shape, with the code and
         // its message.
         EXPECT_EQ(r, rtl::VarArrayOf({"0", ""}));
       }},
      {"BeginTransaction", [](TXARAppSrvClient& c) { return c.BeginTransaction(kClient, "prX", 1, 5000); },
       Req({"1", kClient, "prX", "1", "5000"}), Reply("200", {kClient}),
       [](const Variant& r) {
         EXPECT_EQ(r, rtl::VarArrayOf({"0", ""}));
       }},
      {"CommitTransaction", [](TXARAppSrvClient& c) { return c.CommitTransaction(kClient, "prX"); },
       Req({"3", kClient, "prX"}), Reply("200", {kClient}),
       [](const Variant& r) {
         EXPECT_EQ(r, rtl::VarArrayOf({"0", ""}));
       }},
      {"RefreshServer", [](TXARAppSrvClient& c) { return c.RefreshServer(kClient, "prX"); },
       Req({"18", kClient, "prX"}), Reply("200", {kClient}),
       [](const Variant& r) {
         EXPECT_EQ(r, rtl::VarArrayOf({"0", ""}));
       }},
      {"RefreshOnDemand", [](TXARAppSrvClient& c) { return c.RefreshOnDemand(kClient, "prX"); },
       Req({"16", kClient, "prX"}), Reply("200", {kClient, payload}),
       [](const Variant& r) {
         // Mode 2 with key [7] and no field values, decoded from the pushed payload.
         Variant record = rtl::VarArrayOf({2, rtl::VarArrayOf({7}), Variant()});
         EXPECT_EQ(r, rtl::VarArrayOf({"RefreshRecords", "id", rtl::VarArrayOf({record})}));
       }},
      {"ApplyUpdatesNoWait",
       [](TXARAppSrvClient& c) {
         // The script sends nothing for this row. The call returns without waiting, and the check
         // shows that it sets count to 0 and clears the owner.
         out.owner = Variant("before");
         out.count = -1;
         return c.ApplyUpdatesNoWait(kClient, "prX", Bytes(kPacket), 0, out.count, out.owner);
       },
       Req({"23", kClient, "prX", kPacket, "0",
            "\x06\x06"
            "before",
            "3210"}),
       "",
       [](const Variant& r) {
         EXPECT_TRUE(r.IsNull());
         EXPECT_EQ(out.count, 0);
         EXPECT_TRUE(out.owner.IsEmpty());
       }},
  };
}

// Run with the blocking wait and with the polling one.
class XARAppSrvClientKindsTest : public XARAppSrvClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(XARAppSrvClientKindsTest, EveryKindSendsItsRecordAndReadsItsReply) {
  // Both settings follow the test's parameter, so the polling wait and the blocking wait must
  // produce identical request bytes and results.
  client.PeekOnProcessMessages = GetParam();
  client.WaitForPeekOnProcessMessages = GetParam() ? 1 : 0;
  auto cases = KindCases();
  // Without an AppServer, a GetRecords with auto-refresh on raises before sending (see
  // GetRecordsWithRefreshAndNoAppServerRaisesBeforeSending). These three settings are also
  // reflected in the fields of the expected lines.
  client.AppServer = &replyServer;
  client.SetAutoRefresh(taSoloCambios);
  client.SetRefreshOnExecute(true);
  // One Accept for all rows: every call must reuse the same connection. An empty read, meaning a
  // close or a ten-second time-out, ends the script.
  server.Run([&cases](ScriptServer& s) {
    if (!s.Accept()) return;
    for (const auto& c : cases) {
      if (s.ReadLine().empty()) return;
      if (!c.reply.empty()) s.Send(c.reply);
    }
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Variant r;
    // A throwing call is reported and skipped, so later rows still run and show their own
    // failures.
    try {
      r = cases[i].call(client);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(client.Status(), 0) << client.ErrorText();
    cases[i].check(r);
  }
  // Join first, so that every line the server read has been recorded before Lines is taken.
  server.Join();
  auto lines = server.Lines();
  // Equal counts show that each call wrote exactly one line and nothing extra.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Hex makes a mismatch in control bytes readable in the failure message.
    EXPECT_EQ(Hex(lines[i]), Hex(cases[i].request)) << cases[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, XARAppSrvClientKindsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Polling" : "Blocking"; });

// Empty provider and client drop their bracketed parts but keep the separating spaces:
// tmGetProviderNames with all fields empty ends in three spaces. The command is appended in
// brackets only when it is non-empty.
TEST_F(XARAppSrvClientTest, DescribeRequestNamesKindProviderClientAndCommand) {
  struct Row {
    TTipoMensaje kind;
    std::string provider, extra, client, text;
  };
  std::vector<Row> rows = {
      {tmExecute, "prX", "delete x", "dm.cd",
       "Tipo: [tmExecute] Provider: [prX] Cliente: [dm.cd] [delete x]"},
      {tmGetProviderNames, "", "", "", "Tipo: [tmGetProviderNames]   "},
      {tmGetRecords, "prX", "", "cd", "Tipo: [tmGetRecords] Provider: [prX] Cliente: [cd] "},
  };
  for (const auto& r : rows) {
    client.DescribeRequest(r.kind, r.provider, r.extra, r.client);
    EXPECT_EQ(client.RequestText(), r.text);
  }
}

// ---- Result codes -------------------------------------------------------------

struct AnswerCase {
  std::string reply;  // empty: the server closes the connection instead
  int status;
  std::string text;
};

// Per the rows: a 400 with a numeric code gives that code and its text. A non-numeric code, a code
// of 0, a 401 or a 405 gives 22001 with the first field as the text. A closed connection gives
// 21004 with an empty text.
TEST_F(XARAppSrvClientTest, ServerAnswersGiveTheirResultCodesAndTexts) {
  const std::string e20001 = "Excepci\xF3n: boom - Provider: prX - Mensaje: tmDestroyDataSet.";
  const std::string e20002 = "No existe el provider prX del lado del servidor.";
  const std::string e20003 = "Excepci\xF3n (x) al ejecutar el mensaje GetProviders.";
  std::vector<AnswerCase> cases = {
      {Reply("200", {kClient}), 0, ""},
      {Reply("400", {"20001", e20001}), 20001, e20001},
      {Reply("400", {"20002", e20002}), 20002, e20002},
      {Reply("400", {"20003", e20003}), 20003, e20003},
      {Reply("400", {"31000", "otro"}), 31000, "otro"},
      {Reply("400", {"abc"}), 22001, "abc"},
      {Reply("401", {"PROVIDER", "Unknown request"}), 22001, "PROVIDER"},
      {Reply("405", {"Server object is busy"}), 22001, "Server object is busy"},
      // A failure whose code reads 0 is still a failure.
      {Reply("400", {"0", "x"}), 22001, "0"},
      {"", 21004, ""},
  };
  // Each case gets a fresh Accept, and the server closes afterward, so every call must connect
  // anew.
  server.Run([&cases](ScriptServer& s) {
    for (const auto& c : cases) {
      if (!s.Accept()) return;
      if (s.ReadLine().empty()) return;
      if (!c.reply.empty()) s.Send(c.reply);
      // Each case on a connection of its own; the client reconnects.
      s.CloseClient();
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Variant r = client.DestroyDataSet(kClient, "prX");
    EXPECT_EQ(client.Status(), c.status);
    EXPECT_EQ(client.ErrorText(), c.text);
    // The result mirrors Status and ErrorText: the code as a string, then the text.
    EXPECT_EQ(r, rtl::VarArrayOf({Variant(std::to_string(c.status)), Variant(c.text)}));
    // The client sees the close before its next call.
    while (client.Connected()) client.Context().run_one_for(std::chrono::seconds(10));
  }
  server.Join();
}

TEST_F(XARAppSrvClientTest, RefusedConnectionGives21003) {
  // Binds port 0 to get a free port number, then closes the socket, so a connect to that port is
  // refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);  // nothing listens there now
  client.Port = std::to_string(ntohs(a.sin_port));
  int connectedCode = -1;
  // The hook is called with a non-zero code when the connect fails.
  client.OnSessionConnected = [&](TXARAppSrvClient&, int code) { connectedCode = code; };
  Variant r = client.CommitTransaction(kClient, "prX");
  EXPECT_EQ(client.Status(), 21003);
  EXPECT_EQ(client.ErrorText(), "No se pudo establecer una conexi\xF3n con el servidor.");
  EXPECT_EQ(r, rtl::VarArrayOf({"21003", "No se pudo establecer una conexi\xF3n con el servidor."}));
  EXPECT_NE(connectedCode, 0);
}

// Overrides NameLookup to fail with code 2 and no addresses. Done is posted, so it runs from the
// context's event loop and not inside NameLookup itself.
class FailingLookupClient : public TXARAppSrvClient {
 protected:
  void NameLookup(const std::string&, const std::string&,
                  std::function<void(int, std::vector<std::string>)> Done) override {
    asio::post(Context(), [Done] { Done(2, {}); });
  }
};

TEST_F(XARAppSrvClientTest, FailedNameLookupGives21005) {
  FailingLookupClient c;
  // The name is never resolved, because the lookup always fails. The call ends with 21005.
  c.Server = "servidor-datos";
  Variant r = c.RefreshServer(kClient, "prX");
  EXPECT_EQ(c.Status(), 21005);
  EXPECT_EQ(c.ErrorText(), "No se pudo resolver el DNS.");
  EXPECT_EQ(r, rtl::VarArrayOf({"21005", "No se pudo resolver el DNS."}));
}

// Both apply calls return the lookup failure's code and text, not an apply-specific message.
TEST_F(XARAppSrvClientTest, ApplyWithoutConnectionReportsItsFailureCode) {
  FailingLookupClient c;
  int errors = -1;
  Variant owner;
  Variant r = c.AS_ApplyUpdates("prX", Bytes(kPacket), -1, errors, owner);
  EXPECT_EQ(r, rtl::VarArrayOf({"21005", "No se pudo resolver el DNS."}));
  r = c.ApplyUpdatesNoWait(kClient, "prX", Bytes(kPacket), -1, errors, owner);
  EXPECT_EQ(r, rtl::VarArrayOf({"21005", "No se pudo resolver el DNS."}));
  EXPECT_EQ(errors, -1);  // no fake "no errors" answer
}

// A failed AS_Execute throws EXARAppSrvClientError carrying the server's code and text, and params
// keeps its value of 5.
TEST_F(XARAppSrvClientTest, FailedExecuteRaisesWithItsCode) {
  const std::string text = "No existe el provider prQ del lado del servidor.";
  server.Run([&](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.Send(Reply("400", {"20002", text}));
  });
  Variant params = 5, owner;
  try {
    client.AS_Execute("prQ", "delete x", params, owner);
    ADD_FAILURE() << "no exception";
  } catch (const EXARAppSrvClientError& e) {
    EXPECT_EQ(e.Code, 20002);
    EXPECT_EQ(std::string(e.what()), text);
  }
  EXPECT_EQ(params, Variant(5));
  server.Join();
}

// Auto-refresh is on but no AppServer is set, so AS_GetRecords raises before writing anything. The
// script's reply is for the CommitTransaction that follows.
TEST_F(XARAppSrvClientTest, GetRecordsWithRefreshAndNoAppServerRaisesBeforeSending) {
  client.SetAutoRefresh(taSoloCambios);
  server.Run([](ScriptServer& s) {
    if (!s.Accept()) return;
    if (s.ReadLine().empty()) return;
    s.Send(Reply("200", {kClient}));
  });
  int recs = 0;
  Variant params, owner;
  try {
    client.AS_GetRecords("prX", -1, recs, 0, "", params, owner);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "No se asign\xF3 un AppServer.");
  }
  // The failed call leaves the client not Busy, so the next call goes through.
  EXPECT_FALSE(client.Busy());
  // The next call is the first line the server reads.
  client.CommitTransaction(kClient, "prX");
  server.Join();
  ASSERT_EQ(server.Lines().size(), 1u);
  EXPECT_EQ(Hex(server.Lines()[0]), Hex(Req({"3", kClient, "prX"})));
}

// ---- Time-out and a late reply -------------------------------------------------

TEST_F(XARAppSrvClientTest, LateReplyOfATimedOutRequestIsNotTakenAsTheNextAnswer) {
  std::promise<void> timedOut;
  // The server holds back the first request's answer until the client has timed out, so that
  // answer arrives late.
  auto timedOutFuture = timedOut.get_future();
  server.Run([&](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    timedOutFuture.wait();
    s.Send(Reply("200", {kClient, "prLATE"}));  // the answer of the first request, too late
    if (s.ReadLine().empty()) return;
    s.Send(Reply("200", {kClient, "prOK"}));
  });
  // One second, which is also the figure in the time-out text.
  client.TimeOut = 1;
  int timeOutCalls = 0;
  TTimeOutRecord record;
  client.OnTimeOut = [&](TXARAppSrvClient&, const TTimeOutRecord& r) {
    ++timeOutCalls;
    record = r;
  };
  Variant r = client.CreateQuery(kClient, "prX", "prX", "select 1");
  EXPECT_EQ(client.Status(), 21002);
  EXPECT_EQ(client.ErrorText(), "Se ha producido un time out. (1 seg.)");
  EXPECT_EQ(r, rtl::VarArrayOf({"21002", "Se ha producido un time out. (1 seg.)"}));
  EXPECT_EQ(timeOutCalls, 1);
  // Same format as DescribeRequest. Provider and client fill their brackets, and the empty command
  // leaves a trailing space.
  EXPECT_EQ(record.RequestText, "Tipo: [tmCreateQuery] Provider: [prX] Cliente: [dmA.cdX] ");
  EXPECT_GE(record.End, record.Start);
  // With no AppServer and no auto-refresh, the record has "0", "0" where the kinds test has "2",
  // "1", and an empty last field in place of "3210".
  EXPECT_EQ(record.RequestSize,
            static_cast<int>(Rec({"5", kClient, "prX", "prX", "0", "0", "select 1", ""}).size()));
  // At least 1000, matching the one-second time-out.
  EXPECT_GE(client.SendAndWaitLog().MaxWait, 1000);
  timedOut.set_value();

  // Getting prOK rather than prLATE shows that the late answer to the timed-out request was
  // discarded, not read as this call's reply.
  client.TimeOut = 20;
  r = client.CreateQuery(kClient, "prX", "prX", "select 2");
  EXPECT_EQ(client.Status(), 0);
  EXPECT_EQ(r, Variant("prOK"));
  server.Join();
}

TEST_F(XARAppSrvClientTest, OverlongAnswerClosesTheConnectionWith21004) {
  // The reply's 200-character field pushes the line past this limit, so the client closes the
  // connection. Status is 21004 with an empty text.
  client.MaxLineLength = 100;
  server.Run([](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.Send(Reply("200", {kClient, std::string(200, 'x')}));
    // The script Accepts again because the second call must reconnect after the close.
    if (!s.Accept() || s.ReadLine().empty()) return;  // the next call connects again
    s.Send(Reply("200", {kClient, "prOK"}));
  });
  Variant r = client.CreateQuery(kClient, "prX", "prX", "select 1");
  EXPECT_EQ(client.Status(), 21004);
  EXPECT_EQ(r, rtl::VarArrayOf({"21004", ""}));
  EXPECT_FALSE(client.Connected());
  r = client.CreateQuery(kClient, "prX", "prX", "select 1");
  EXPECT_EQ(r, Variant("prOK"));
  server.Join();
}

TEST_F(XARAppSrvClientTest, ConnectionClosedWithTimeOutDisabledGives21004) {
  server.Run([](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.CloseClient();
  });
  // With the time-out off, only the server's close ends the wait. OnSessionClosed is expected
  // exactly once.
  client.TimeOutEnabled = false;
  int closed = 0;
  client.OnSessionClosed = [&](TXARAppSrvClient&) { ++closed; };
  client.DestroyDataSet(kClient, "prX");
  EXPECT_EQ(client.Status(), 21004);
  EXPECT_EQ(closed, 1);
  server.Join();
}

// ---- Datagrams during a call, nested calls --------------------------------------

std::string Datagram(const std::string& type, const std::string& escapedData) {
  // The datagram line framing: "^", the type, a space, ESC (0x7F), the escaped data, then CRLF,
  // the same shape as k15 and k17 in the first file.
  return "^" + type + " \x7F" + escapedData + "\r\n";
}

// A delete of key 7 in provider prX's records, as pushed: FE, tag, names, 1
// record [2, [7], none].
const std::string kPushedPayload = std::string("\xFE\x06\x0E") + "RefreshRecords" + "\x06\x02" + "id" +
                                   "\x02\x01\x02\x02\x02\x01\x02\x07\x02\x7F"
                                   "N";

TEST_F(XARAppSrvClientTest, DatagramsDuringACallAreHandedOverAfterItReturns) {
  // Two targets in different modes. The records datagram goes to cdY, and the plain notices go to
  // cdZ.
  RecordingTarget changes(&client, taSoloCambios), notices(&client, taSiempre);
  client.AppServer = &replyServer;
  client.RegisterDataSet("dmB.cdY", &changes);
  client.RegisterDataSet("dmB.cdZ", &notices);
  std::vector<std::pair<std::string, std::string>> others;
  int repliesSeenInHandler = -1;
  // Only datagrams that are not refreshes reach this handler. Here that is ERRORSERVICIO, and the
  // handler runs while the call is still waiting.
  client.OnDatagramAvailable = [&](TXARAppSrvClient& c, const std::string& type, const std::string& data) {
    others.emplace_back(type, data);
    repliesSeenInHandler = c.InSendAndWait() ? 1 : 0;
  };
  server.Run([](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.Send(Datagram("tmRefreshRecords_0110_dmB_0220_cdY_0110_prX", kPushedPayload));
    s.Send(Datagram("tmRefresh_0110_dmB_0220_cdZ_0110_prX", ""));
    // A repeated notice to the same dataset is queued once. notices gets a single hand-over.
    s.Send(Datagram("tmRefresh_0110_dmB_0220_cdZ_0110_prX", ""));    // one notice is enough
    // A notice for a dataset that is not registered is dropped. It reaches no target and not the
    // handler.
    s.Send(Datagram("tmRefresh_0110_dmB_0220_nadie_0110_prX", ""));  // no such dataset
    // The on-demand datagram queues nothing: the queue holds only the cdY records and the cdZ
    // notice.
    s.Send(Datagram("tmRefreshOnDemand_0110_dmB_0220_cdY_0110_prX", ""));
    s.Send(Datagram("ERRORSERVICIO",
                    "fallo\x7F"
                    "C"));
    s.Send(Reply("200", {kClient}));
  });
  client.CommitTransaction(kClient, "prX");
  EXPECT_EQ(client.Status(), 0);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].first, "ERRORSERVICIO");
  // ESC "C" in the datagram data arrives as a carriage return.
  EXPECT_EQ(others[0].second, "fallo\r");
  EXPECT_EQ(repliesSeenInHandler, 1);
  // Nothing was applied inside the call; the refreshes wait for the owner's loop.
  EXPECT_TRUE(changes.applied.empty());
  // Two entries wait in the queue until the owner's loop runs.
  EXPECT_EQ(client.ClientQueue().Count(), 2);
  // poll runs the queued hand-overs outside any call.
  client.Context().poll();
  ASSERT_EQ(changes.applied.size(), 1u);
  // Mode 2 for the taSoloCambios target receiving records. The notice to the taSiempre target
  // comes with mode 1 and empty data.
  EXPECT_EQ(changes.applied[0].Mode, 2);
  Variant record = rtl::VarArrayOf({2, rtl::VarArrayOf({7}), Variant()});
  EXPECT_EQ(changes.applied[0].Data, rtl::VarArrayOf({"RefreshRecords", "id", rtl::VarArrayOf({record})}));
  ASSERT_EQ(notices.applied.size(), 1u);
  EXPECT_EQ(notices.applied[0].Mode, 1);
  EXPECT_TRUE(notices.applied[0].Data.IsEmpty());
  EXPECT_FALSE(changes.appliedInsideCall);
  EXPECT_FALSE(notices.appliedInsideCall);
  EXPECT_EQ(client.ClientQueue().Count(), 0);
  server.Join();
  client.UnregisterDataSet(&changes);
  client.UnregisterDataSet(&notices);
}

// Here no poll is needed: AS_GetRecords hands the queued refresh over itself once the call ends.
TEST_F(XARAppSrvClientTest, GetRecordsHandsOverRefreshesWhenItEnds) {
  RecordingTarget changes(&client, taSoloCambios);
  client.AppServer = &replyServer;
  client.RegisterDataSet("dmB.cdY", &changes);
  server.Run([](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.Send(Datagram("tmRefreshRecords_0110_dmB_0220_cdY_0110_prX", kPushedPayload));
    s.Send(Reply("200", {kClient, "0", kEscUnassigned, kEscUnassigned, ""}));
  });
  int recs = -1;
  Variant params, owner;
  client.AS_GetRecords("prX", -1, recs, 0, "", params, owner);
  EXPECT_EQ(client.Status(), 0);
  ASSERT_EQ(changes.applied.size(), 1u);
  EXPECT_FALSE(changes.appliedInsideCall);
  server.Join();
  client.UnregisterDataSet(&changes);
}

TEST_F(XARAppSrvClientTest, DatagramWhileIdleIsHandedOverByTheOwnersLoop) {
  RecordingTarget notices(&client, taSiempre);
  client.AppServer = &replyServer;
  client.RegisterDataSet("DMB.CDZ", &notices);  // names compare without letter case
  std::promise<void> connected;
  auto connectedFuture = connected.get_future();
  server.Run([&](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.Send(Reply("200", {kClient}));
    // Waits until the call has returned, so the datagram arrives while the client is idle.
    connectedFuture.wait();
    s.Send(Datagram("tmRefresh_0110_dmB_0220_cdZ_0110_prX", ""));
  });
  client.CommitTransaction(kClient, "prX");
  connected.set_value();
  // Runs the client's events until the notice has been handed over. The loop stops early if the
  // connection closes.
  while (notices.applied.empty() && client.Connected())
    client.Context().run_one_for(std::chrono::seconds(10));
  ASSERT_EQ(notices.applied.size(), 1u);
  EXPECT_EQ(notices.applied[0].Mode, 1);
  server.Join();
  client.UnregisterDataSet(&notices);
}

// Every call made from inside a running call is refused and sends nothing. Most return 21001 with
// an empty text; both apply calls return 21006 with their message; AS_Execute throws with code
// 21001.
TEST_F(XARAppSrvClientTest, NestedCallsAreRefusedWithoutSending) {
  struct Nested {
    std::string name;
    std::function<Variant(TXARAppSrvClient&)> call;
    Variant expected;
  };
  const Variant refused = rtl::VarArrayOf({"21001", ""});
  const Variant applyRefused = rtl::VarArrayOf(
      {"21006", "No se pudo realizar la actualizaci\xF3n de datos. Por favor vuelva a reintentar."});
  std::vector<Nested> nested = {
      {"DestroyDataSet", [](TXARAppSrvClient& c) { return c.DestroyDataSet(kClient, "prX"); }, refused},
      {"GetRecords",
       [](TXARAppSrvClient& c) {
         int recs = 0;
         Variant p, o;
         return c.AS_GetRecords("prX", -1, recs, 0, "", p, o);
       },
       refused},
      {"RowRequest",
       [](TXARAppSrvClient& c) {
         Variant o;
         return c.AS_RowRequest("prX", Variant(), 0, o);
       },
       refused},
      {"ApplyUpdates",
       [](TXARAppSrvClient& c) {
         int errors = 0;
         Variant o;
         return c.AS_ApplyUpdates("prX", Variant(), -1, errors, o);
       },
       applyRefused},
      {"ApplyUpdatesNoWait",
       [](TXARAppSrvClient& c) {
         int errors = 0;
         Variant o;
         return c.ApplyUpdatesNoWait(kClient, "prX", Variant(), -1, errors, o);
       },
       applyRefused},
      {"Execute",
       [](TXARAppSrvClient& c) {
         Variant p, o;
         try {
           c.AS_Execute("prX", "delete x", p, o);
         } catch (const EXARAppSrvClientError& e) {
           return Variant(e.Code);
         }
         return Variant();
       },
       Variant(21001)},
      {"SendAndWait", [](TXARAppSrvClient& c) { return Variant(c.SendAndWait()); }, Variant(21001)},
      {"SendNoWait", [](TXARAppSrvClient& c) { return Variant(c.SendNoWait()); }, Variant(21001)},
  };
  std::vector<Variant> results;
  client.OnDatagramAvailable = [&](TXARAppSrvClient& c, const std::string&, const std::string&) {
    for (const auto& n : nested) results.push_back(n.call(c));
  };
  server.Run([](ScriptServer& s) {
    if (!s.Accept() || s.ReadLine().empty()) return;
    s.Send(Datagram("AVISO", "x"));
    s.Send(Reply("200", {kClient, "prOUTER"}));
    if (s.ReadLine().empty()) return;
    s.Send(Reply("200", {kClient}));
  });
  Variant r = client.CreateQuery(kClient, "prX", "prX", "select 1");
  EXPECT_EQ(client.Status(), 0);
  EXPECT_EQ(r, Variant("prOUTER"));
  ASSERT_EQ(results.size(), nested.size());
  // Results are checked in the same order as the nested calls were made.
  for (std::size_t i = 0; i < nested.size(); ++i) EXPECT_EQ(results[i], nested[i].expected) << nested[i].name;
  // The server's next line is the next call's: nothing was sent in between.
  client.CommitTransaction(kClient, "prX");
  server.Join();
  auto lines = server.Lines();
  // Two lines in total, the outer CreateQuery and then CommitTransaction, so none of the nested
  // calls wrote anything.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Hex(lines[1]), Hex(Req({"3", kClient, "prX"})));
}

TEST_F(XARAppSrvClientTest, WaitIdleInsideACallLogsWhenTheAnswerHasNotCome) {
  std::vector<std::string> logged;
  // The sink captures a local vector by reference and is removed before the test ends.
  TXARLogFactory::Logger().SetSink([&](const std::string& text, int) { logged.push_back(text); });
  struct Row {
    int seconds;
    bool expected;
  };
  // 0 s: the answer has not been read yet; 10 s: the nested wait reads it.
  std::vector<Row> rows = {{0, false}, {10, true}};
  std::vector<bool> results;
  client.OnDatagramAvailable = [&](TXARAppSrvClient& c, const std::string&, const std::string&) {
    // The handler's run count picks the row: the first call waits 0 s, the second 10 s.
    results.push_back(c.WaitIdle(rows[results.size()].seconds, "prueba"));
  };
  server.Run([&rows](ScriptServer& s) {
    if (!s.Accept()) return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (s.ReadLine().empty()) return;
      // Datagram and reply arrive in one send. The 0 s wait gives up before the reply is read,
      // while the 10 s wait reads it.
      s.Send(Datagram("AVISO", "x") + Reply("200", {kClient}));
    }
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    client.CommitTransaction(kClient, "prX");
    EXPECT_EQ(client.Status(), 0);
  }
  server.Join();
  // Clears the process-wide logger's sink, which still refers to this test's local vector.
  TXARLogFactory::Logger().SetSink(nullptr);
  ASSERT_EQ(results.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(results[i], rows[i].expected) << rows[i].seconds;
  // Only the wait that gave up logs. The line names the seconds and the text passed to WaitIdle,
  // with a trailing space.
  EXPECT_EQ(logged, (std::vector<std::string>{"Se tard\xF3 m\xE1s de 0 segundos en prueba "}));
  // Outside any call there is nothing to wait for, so WaitIdle returns true even with 0 s.
  EXPECT_TRUE(client.WaitIdle(0, "prueba"));
}

TEST_F(XARAppSrvClientTest, ProviderNamesAreGivenLineByLine) {
  server.Run([](ScriptServer& s) {
    if (!s.Accept()) return;
    if (s.ReadLine().empty()) return;
    s.Send(Reply("200", {"",
                         "prA\x7F"
                         "C\x7F"
                         "LprB\x7F"
                         "C\x7F"
                         "L"}));
    if (s.ReadLine().empty()) return;
    s.Send(Reply("400", {"20003", "Excepci\xF3n (x) al ejecutar el mensaje GetProviders."}));
  });
  std::vector<std::string> names;
  // The callback runs once per name in the CRLF-separated list, without the line ends.
  client.GetProviderNames([&](const std::string& n) { names.push_back(n); });
  EXPECT_EQ(names, (std::vector<std::string>{"prA", "prB"}));
  rtl::TStringList list;
  list.Add("kept");
  client.FillProviderNames(list);  // the call fails: the list stays as it was
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Get(0), "kept");
  server.Join();
}

}  // namespace
}  // namespace xar
