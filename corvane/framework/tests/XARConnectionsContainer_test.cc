/*
 * Exercises TXARConnectionsContainer, which keeps client registrations sorted by provider.
 * QueueRefresh fans each refresh out to the registrations of the provider's group, except the
 * originating socket. ProcessQueue then sends those refreshes through the SendDatagram hook. The
 * fixture replaces the sending, error, notification, freeing, parameter-unpacking and logging
 * hooks with recorders, and gives out one shared socket per port, so registrations on the same
 * port share a connection. The tests cover datagrams chosen by mode, parameter filters, pending
 * on-demand data, failed sends that drop a whole connection, and unregistering while messages are
 * still queued.
 */
#include "corvane/framework/XARConnectionsContainer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;

// ["RefreshRecords", "cod", [[1, [5], [[0, "x"]]]]] and its payload bytes, counted by hand.
Variant OneInsert(int cod) {
  return VarArrayOf({"RefreshRecords", "cod",
                     VarArrayOf({VarArrayOf({1, VarArrayOf({cod}), VarArrayOf({VarArrayOf({0, "x"})})})})});
}
// The key is appended as a single char, so this expected payload only holds for cod values that
// fit in one byte, such as the 5 and 6 used here.
std::string OneInsertPayload(int cod) {
  // FE, tag, names, 1 record: kind 1, 1 key, the key, 1 change: index 0, "x".
  return std::string(
             "\xFE"
             "\x06\x0E"
             "RefreshRecords"
             "\x06\x03"
             "cod"
             "\x02\x01"
             "\x02\x01"
             "\x02\x01"
             "\x02") +
         static_cast<char>(cod) + "\x02\x01" + "\x02" + '\0' +
         "\x06\x01"
         "x";
}

// One datagram as SendDatagram received it: peer port, datagram type and payload; the defaulted ==
// lets whole vectors be compared.
struct Sent {
  std::string Peer, Type, Data;
  bool operator==(const Sent&) const = default;
};

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Throws for ports listed in failing before recording, so a failed send leaves no entry in
    // sent.
    c.SendDatagram = [this](TClientWSocket& s, const std::string& type, const std::string& data) {
      if (failing.count(s.PeerPort())) throw rtl::ESocketError("SendDatagramToClient: connection closed");
      sent.push_back({s.PeerPort(), type, data});
    };
    c.SendError = [this](const TSendInfo& i, int code, const std::string& text) {
      errors.push_back(i.Port + "/" + std::to_string(code) + "/" + text);
    };
    c.BeforeSend = [this](const TSendInfo& i) {
      notified.push_back("before " + std::to_string(i.Kind) + " " + i.ClientId);
    };
    c.FreeProvider = [this](const std::string& name) { freed.push_back(name); };
    c.UnpackParams = [](const Variant& v) {
      // Test packing: [[name, value], ...]
      TRefreshParams out;
      // Walks the array's own bounds rather than assuming it starts at zero.
      for (int i = v.LowBound(1); i <= v.HighBound(1); ++i) out.push_back({v[i][0].AsString(), v[i][1]});
      return out;
    };
    c.Log = [this](const std::string& text, int) { logged.push_back(text); };
  }
  // Caches sockets by port: every call with the same port returns the same shared socket, which is
  // what makes several registrations belong to one connection.
  TClientWSocketPtr Client(const std::string& port) {
    auto& s = sockets[port];
    if (!s) s = std::make_shared<TClientWSocket>(nullptr, "10.0.0.1", port);
    return s;
  }
  // Passes an empty group, which Register replaces with the provider name, along with fixed values
  // for the arguments the tests do not vary.
  TConnection* Reg(const std::string& port, const std::string& id, const std::string& provider,
                   TTipoAutoRefresh mode, bool onExecute = false, const std::string& group = "") {
    return c.Register(id, provider, onExecute, mode, group, false, "", Client(port), "");
  }

  TXARConnectionsContainer c;
  std::map<std::string, TClientWSocketPtr> sockets;
  std::set<std::string> failing;
  std::vector<Sent> sent;
  std::vector<std::string> errors, notified, freed, logged;
};

TEST_F(ContainerTest, NeverIsNotRegisteredAndGroupDefaultsToProvider) {
  // A taNunca registration is refused and Register returns nullptr.
  EXPECT_EQ(Reg("1", "dm.cd", "prX", taNunca), nullptr);
  TConnection* r = Reg("1", "dm.cd", "prX", taSiempre);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Group, "prX");
  EXPECT_EQ(r->Address, "10.0.0.1");
  EXPECT_EQ(r->Port, "1");
  {
    // FindConnection runs inside a TLock scope, here matching by socket and client id with an
    // empty address and port.
    TXARConnectionsContainer::TLock g(c);
    EXPECT_EQ(c.FindConnection("", "", Client("1").get(), "dm.cd"), r);
  }
  // Matches by address and port without a socket; port 2 of the same address has no registration.
  EXPECT_TRUE(c.IsRegistered("10.0.0.1", "1", nullptr, "dm.cd"));
  EXPECT_FALSE(c.IsRegistered("10.0.0.1", "2", nullptr, "dm.cd"));
}

TEST_F(ContainerTest, RegistrationsAreSortedByProviderInAnyCase) {
  Reg("1", "a", "prB", taSiempre);
  Reg("1", "b", "PRa", taSiempre);
  Reg("1", "c", "prc", taSiempre);
  Reg("1", "d", "pra", taSiempre);
  TXARConnectionsContainer::TLock g(c);
  std::vector<std::string> order;
  for (int i = 0; i < c.Count(); ++i) order.push_back(c.Registration(i)->ClientId);
  // Sorted by provider name ignoring case: PRa and pra come before prB and prc, and PRa,
  // registered first, stays ahead of pra.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
  int index;
  EXPECT_EQ(c.FindByProvider("pra", index)->ClientId, "d");  // letter case counts
  EXPECT_EQ(index, 1);
}

// A row gives the mode of both registrations, whether the refresh came from a command, their
// onExecute flag, whether data is attached, the datagrams expected at port 2, and how many entries
// port 2 keeps pending.
struct FanOutCase {
  const char* name;
  TTipoAutoRefresh mode;
  bool fromExecute, onExecute, withData;
  std::vector<Sent> expected;
  int pending;
};

TEST_F(ContainerTest, FanOutByModeExcludesTheOriginator) {
  // Datagram types for a tmRefresh and a tmRefreshRecords sent to client dm.cd of prX.
  const std::string k15 = "tmRefresh_0110_dm_0220_cd_0110_prX";
  const std::string k17 = "tmRefreshRecords_0110_dm_0220_cd_0110_prX";
  const std::vector<FanOutCase> rows = {
      {"always", taSiempre, false, false, true, {{"2", k15, ""}}, 0},
      {"only changes", taSoloCambios, false, false, true, {{"2", k17, OneInsertPayload(5)}}, 0},
      {"only changes, reload notice", taSoloCambios, false, false, false, {{"2", k15, ""}}, 0},
      {"on demand", taSoloCambiosOnDemand, false, false, true, {}, 1},
      {"command, no flag", taSoloCambios, true, false, true, {}, 0},
      {"command, flag", taSoloCambios, true, true, true, {{"2", k15, ""}}, 0},
  };
  for (const auto& r : rows) {
    // A new container for each row with only SendDatagram copied, so the other hooks stay unset
    // and earlier rows leave nothing behind.
    TXARConnectionsContainer fresh;
    fresh.SendDatagram = c.SendDatagram;
    sent.clear();
    // Originator (port 1) and another client (port 2), same client id.
    fresh.Register("dm.cd", "prX", r.onExecute, r.mode, "", false, "", Client("1"), "");
    TConnection* other = fresh.Register("dm.cd", "prX", r.onExecute, r.mode, "", false, "", Client("2"), "");
    fresh.QueueRefresh("prX", "dm.cd", "10.0.0.1", "1", r.withData ? OneInsert(5) : Variant(), r.fromExecute);
    fresh.ProcessQueue();
    EXPECT_EQ(sent, r.expected) << r.name;
    EXPECT_EQ(static_cast<int>(other->Pending.size()), r.pending) << r.name;
    // Every row leaves the queue empty, whether the message went out, was kept pending or reached
    // nobody.
    EXPECT_EQ(fresh.QueueCount(), 0) << r.name;
  }
}

TEST_F(ContainerTest, EveryRegistrationOfTheGroupIsReachedWhateverItsPlace) {
  // Readers of the original and of a copy that sorts before it.
  Reg("2", "dm.a", "prX", taSiempre);
  // Registered for prAcopy but in group prX: it sorts before prX yet still receives prX's refresh,
  // while prY's registration does not.
  Reg("3", "dm.b", "prAcopy", taSiempre, false, "prX");
  Reg("4", "dm.c", "prY", taSiempre);
  // Port 1 has no registration here, so both group members receive.
  c.QueueRefresh("prX", "dm.z", "10.0.0.1", "1", Variant(), false);
  c.ProcessQueue();
  ASSERT_EQ(sent.size(), 2u);
  std::set<std::string> peers{sent[0].Peer, sent[1].Peer};
  EXPECT_EQ(peers, (std::set<std::string>{"2", "3"}));
}

TEST_F(ContainerTest, NothingQueuedWithoutRecipients) {
  Reg("1", "dm.cd", "prX", taSiempre);
  c.QueueRefresh("prX", "dm.cd", "10.0.0.1", "1", Variant(), false);  // only the originator
  // No registration for prNone, so nothing is queued for it either.
  c.QueueRefresh("prNone", "dm.cd", "10.0.0.1", "1", Variant(), false);
  EXPECT_EQ(c.QueueCount(), 0);
}

TEST_F(ContainerTest, ParameterFilterKeepsMatchingRecords) {
  struct Row {
    int param;
    std::vector<Sent> expected;
  };
  const std::string k17 = "tmRefreshRecords_0110_dm_0220_cd_0110_prX";
  // The COD parameter matches key field cod whatever the letter case: 5 keeps the record with key
  // 5, while 6 filters it out and nothing is sent.
  const std::vector<Row> rows = {{5, {{"2", k17, OneInsertPayload(5)}}}, {6, {}}};
  for (const auto& r : rows) {
    TXARConnectionsContainer fresh;
    fresh.SendDatagram = c.SendDatagram;
    fresh.UnpackParams = c.UnpackParams;
    sent.clear();
    TConnection* R = fresh.Register("dm.cd", "prX", false, taSoloCambios, "", false, "", Client("2"), "");
    // Parameters go through UnpackParams as [[name, value]] pairs before HasParams turns true.
    fresh.SetParams(*R, VarArrayOf({VarArrayOf({"COD", r.param})}));
    ASSERT_TRUE(R->HasParams());
    fresh.QueueRefresh("prX", "other", "10.0.0.1", "1", OneInsert(5), false);
    fresh.ProcessQueue();
    EXPECT_EQ(sent, r.expected) << r.param;
  }
}

TEST_F(ContainerTest, FilterRefreshDataTable) {
  TXARRefreshMessage m;
  // Three records over key fields a;b, with keys [1, x], [1, y] and [2, x].
  Variant two = VarArrayOf({"RefreshRecords", "a;b",
                            VarArrayOf({VarArrayOf({0, VarArrayOf({1, "x"}), Variant()}),
                                        VarArrayOf({2, VarArrayOf({1, "y"}), Variant()}),
                                        VarArrayOf({0, VarArrayOf({2, "x"}), Variant()})})});
  struct Row {
    const char* name;
    Variant data;
    TRefreshParams params;
    int kept;  // -1: Unassigned
  };
  // kept counts the surviving records. a=1 keeps [1,x] and [1,y], and adding b=x leaves only
  // [1,x]. Text "2" matches the number 2. Parameters that name no key field filter nothing. No
  // match, untagged data or a missing payload gives Unassigned.
  const std::vector<Row> rows = {
      {"one parameter compares key 0 only", two, {{"a", 1}}, 2},
      {"both keys", two, {{"a", 1}, {"b", "x"}}, 1},
      {"name in any case", two, {{"B", "y"}, {"A", 1}}, 1},
      {"text against number", two, {{"a", "2"}, {"b", "x"}}, 1},
      {"unnamed parameters", two, {{"c", 9}, {"d", 9}}, 3},
      {"nothing left", two, {{"a", 7}, {"b", "x"}}, -1},
      {"not tagged", VarArrayOf({1, 2, 3}), {{"a", 1}}, -1},
      {"reload notice", Variant(), {{"a", 1}}, -1},
  };
  for (const auto& r : rows) {
    m.Data = r.data;
    // Static, and reads only m.Data, so one message object serves every row.
    Variant f = TXARConnectionsContainer::FilterRefreshData(m, r.params);
    if (r.kept < 0) {
      EXPECT_TRUE(f.IsEmpty()) << r.name;
      continue;
    }
    ASSERT_TRUE(f.IsArray()) << r.name;
    // The tag and key names are copied unchanged; only the record list shrinks.
    EXPECT_EQ(f[0], Variant("RefreshRecords")) << r.name;
    EXPECT_EQ(f[1], Variant("a;b")) << r.name;
    EXPECT_EQ(static_cast<int>(f[2].ElementCount()), r.kept) << r.name;
  }
}

TEST_F(ContainerTest, OnDemandPendingMergesInOrder) {
  TConnection* R = Reg("2", "dm.cd", "prX", taSoloCambiosOnDemand);
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", OneInsert(5), false);
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", OneInsert(6), false);
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", Variant(), false);  // a reload notice goes out as kind 15
  c.ProcessQueue();
  // Only the reload notice goes out; the two record sets stay on the registration.
  EXPECT_EQ(sent, (std::vector<Sent>{{"2", "tmRefresh_0110_dm_0220_cd_0110_prX", ""}}));
  // Pending is read and merged under the container lock.
  TXARConnectionsContainer::TLock g(c);
  ASSERT_EQ(R->Pending.size(), 2u);
  // Joins the pending record lists into one message in arrival order, key 5 before key 6.
  auto merged = R->MergePending();
  ASSERT_TRUE(merged);
  const Variant& recs = merged->Data[2];
  ASSERT_EQ(recs.ElementCount(), 2u);
  EXPECT_EQ(recs[0][1][0], Variant(5));
  EXPECT_EQ(recs[1][1][0], Variant(6));
  R->ClearPending();
  EXPECT_FALSE(R->HasPending());
  // BeforeSend ran for each queued message, including those kept pending: kind 16 for the records
  // and 15 for the notice.
  EXPECT_EQ(notified, (std::vector<std::string>{"before 16 dm.cd", "before 16 dm.cd", "before 15 dm.cd"}));
}

TEST_F(ContainerTest, FailedSendDropsTheConnectionAndGoesOn) {
  Reg("2", "dm.a", "prX", taSiempre);
  Reg("2", "dm.b", "prX", taSiempre);
  Reg("2", "dm.c", "prY", taSiempre);
  Reg("3", "dm.a", "prX", taSiempre);
  // Every send to port 2 throws, dropping that connection together with its dm.a, dm.b and dm.c
  // registrations.
  failing.insert("2");
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", Variant(), false);
  c.QueueRefresh("prY", "o", "10.0.0.1", "1", Variant(), false);
  // prX is queued for ports 2 and 3, and prY for port 2 alone.
  EXPECT_EQ(c.QueueCount(), 2);
  c.ProcessQueue();
  // One error for port 2; its other recipient and its queued message went with it.
  EXPECT_EQ(errors, (std::vector<std::string>{"2/0/SendDatagramToClient: connection closed"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "3");
  // Only port 3's registration survives.
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.QueueCount(), 0);
}

TEST_F(ContainerTest, NeverRegistrationDropsItsConnection) {
  Reg("2", "dm.a", "prX", taSiempre);
  TConnection* b = Reg("2", "dm.b", "prY", taSiempre);
  Reg("3", "dm.a", "prX", taSiempre);
  {
    TXARConnectionsContainer::TLock g(c);
    b->AutoRefresh = taNunca;  // as a change of connection to "never" leaves it
  }
  // On this refresh the taNunca registration takes port 2's other registration with it; port 3
  // still receives.
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", Variant(), false);
  c.ProcessQueue();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "3");
  EXPECT_EQ(c.Count(), 1);
}

TEST_F(ContainerTest, UnregisterSocketPurgesQueueAndFreesOwnedCopies) {
  // Registered for prX1 in group prX, with the sixth argument true; prX1 is later passed to
  // FreeProvider when its socket is unregistered.
  c.Register("dm.a", "prX1", false, taSiempre, "prX", true, "", Client("2"), "");
  Reg("3", "dm.a", "prX", taSiempre);
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", Variant(), false);
  c.QueueRefresh("prX1", "o", "10.0.0.1", "1", Variant(), false);
  EXPECT_EQ(c.QueueCount(), 2);
  c.UnregisterSocket(Client("3").get());
  EXPECT_EQ(c.QueueCount(), 2);  // both still reach port 2
  c.UnregisterSocket(Client("2").get());
  // Port 2 was the last recipient of both messages, so both leave the queue.
  EXPECT_EQ(c.QueueCount(), 0);
  EXPECT_EQ(freed, (std::vector<std::string>{"prX1"}));
  EXPECT_EQ(c.Count(), 0);
}

TEST_F(ContainerTest, UnregisterProviderRemovesEveryRegistrationOfTheName) {
  Reg("2", "dm.a", "prX", taSiempre);
  Reg("3", "dm.a", "prX", taSiempre);
  Reg("3", "dm.b", "prY", taSiempre);
  // True when something was removed; the second call finds nothing.
  EXPECT_TRUE(c.UnregisterProvider("prX"));
  EXPECT_FALSE(c.UnregisterProvider("prX"));
  EXPECT_EQ(c.Count(), 1);
}

TEST_F(ContainerTest, HandlerThatDropsTheRecipientIsSafe) {
  Reg("2", "dm.a", "prX", taSiempre);
  Reg("3", "dm.b", "prX", taSoloCambiosOnDemand);
  Reg("4", "dm.c", "prX", taSiempre);
  // Unregisters ports 2 and 3 from inside BeforeSend while ProcessQueue is walking the recipients;
  // their deliveries are skipped and port 4 still receives.
  c.BeforeSend = [this](const TSendInfo& i) {
    if (i.Port != "4") c.UnregisterSocket(Client(i.Port).get());
  };
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", OneInsert(5), false);
  c.ProcessQueue();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "4");
  EXPECT_EQ(c.Count(), 1);
}

TEST_F(ContainerTest, TwoRefreshesArriveInQueueOrder) {
  Reg("2", "dm.cd", "prX", taSoloCambios);
  // Both are queued from the same originator; taSoloCambios sends each record set separately, in
  // the order queued.
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", OneInsert(5), false);
  c.QueueRefresh("prX", "o", "10.0.0.1", "1", OneInsert(6), false);
  c.ProcessQueue();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Data, OneInsertPayload(5));
  EXPECT_EQ(sent[1].Data, OneInsertPayload(6));
}

}  // namespace
}  // namespace xar
