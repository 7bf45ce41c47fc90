#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <vector>

#include "pellan/MultimediaCliente.h"
#include "pellan/fakerelay/FakeRelay.h"
#include "pellan/tests/Pellan_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

using testing::MakePacket;
using testing::ToHex;
using ui::testing::WaitUntil;

class TNoDevices : public TDeviceProbe {
 public:
  bool HasAudioInput() override { return false; }
  bool HasAudioOutput() override { return false; }
  bool HasCaptureDriver() override { return false; }
};

// Media packets as the engine hands them on.
class TRecordingMedia : public TNullMedia {
 public:
  struct Call {
    int32_t Member;
    int32_t Stamp;
    int16_t Type;
    int32_t Sequence;
    std::string Data;
  };
  std::vector<Call> Calls;
  void MemberMedia(TConnectionMember& M, const TMMPacket& P) override {
    Calls.push_back({M.MemberId, P.MemberId, P.PacketType, P.Sequence, P.Data});
  }
};

std::string Int32(int32_t V) {
  std::string s(4, '\0');
  PutInt32(s.data(), V);
  return s;
}

std::string Record(int32_t Id, const std::string& Name, uint8_t Flags = 0) {
  std::string r(kMemberRecordSize, '\0');
  TMemberRecord{Flags, Id, Name, "desc"}.Write(r.data());
  return r;
}

std::string MemberList(const std::vector<std::string>& Records) {
  std::string d(2, '\0');
  PutInt16(d.data(), static_cast<int16_t>(Records.size()));
  for (const auto& r : Records) d += r;
  return d;
}

std::string ConferenceMembers(int32_t Id, uint8_t Style, const std::vector<int32_t>& Ids) {
  std::string d = Int32(Id) + static_cast<char>(Style) + std::string(2, '\0');
  PutInt16(d.data() + 5, static_cast<int16_t>(Ids.size()));
  for (int32_t i : Ids) d += Int32(i);
  return d;
}

std::string MemberConference(int32_t Conference, int32_t Member) { return Int32(Conference) + '\x01' + Int32(Member); }

struct EngineFixture : ::testing::Test {
  TFakeRelay relay;
  TNoDevices devices;
  TRecordingMedia media;
  std::unique_ptr<TManejadorClienteMultimedia> engine;
  std::vector<std::pair<int, int>> status;  // kind, number

  void SetUp() override {
    ui::testing::EnsureApplication();
    relay.Start(0, TFakeRelay::TMode::Script);
    engine = std::make_unique<TManejadorClienteMultimedia>(&media, &devices);
    engine->Host = "127.0.0.1";
    engine->Port = relay.Port();
    engine->UserName = "LOCAL";
    engine->Description = "Sala";
    engine->OnStatus = [this](auto*, uint8_t kind, int32_t n) { status.emplace_back(kind, n); };
  }
  void TearDown() override {
    engine.reset();
    relay.Stop();
  }
  // Connected and logged in: the relay holds the login frame.
  void LogIn() {
    engine->Connect();
    ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() >= 1; }));
    ASSERT_EQ(engine->State(), stConnected);
  }
  void Send(int16_t Type, const std::string& Data, int32_t From = 0, int32_t Seq = 0) {
    relay.SendPacket(MakePacket(Type, Data, From, Seq), 0);
  }
  // Round trip: everything sent before has been handled once the keep-alive is answered.
  void Sync() {
    const size_t before = relay.Frames(0).size();
    Send(ptKeepAlive, "");
    ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() > before; }));
  }
  std::vector<int> Errors() const {
    std::vector<int> e;
    for (auto [k, n] : status)
      if (k == skError) e.push_back(n);
    return e;
  }
};

TEST_F(EngineFixture, LoginIsTheFirstFrameWithNamesCut) {
  engine->UserName = "USUARIO CON UN NOMBRE DEMASIADO LARGO";
  engine->Description = std::string(70, 'd');
  LogIn();
  const TMMPacket login = relay.Frames(0)[0];
  EXPECT_EQ(login.PacketType, ptLogin);
  EXPECT_EQ(login.DataLength, 83);
  EXPECT_EQ(login.MemberId, 0);
  EXPECT_EQ(static_cast<uint8_t>(login.Data[0]), 15);
  EXPECT_EQ(GetShortString(login.Data.data() + 1, 20), "USUARIO CON UN NOMBR");
  EXPECT_EQ(GetShortString(login.Data.data() + 22, 60), std::string(60, 'd'));
  EXPECT_EQ(status.front(), std::make_pair(int{skState}, 0));
}

TEST_F(EngineFixture, KeepAliveIsAnsweredWithTheOwnId) {
  LogIn();
  Send(ptMemberList, MemberList({Record(7, "LOCAL"), Record(8, "OTRO")}));
  Sync();
  EXPECT_EQ(engine->OwnId(), 7);
  const std::string all = relay.Received(0);
  EXPECT_EQ(ToHex(all.substr(all.size() - 24)),
            "4D 4D 50 48 07 00 00 00 00 00 00 00 01 00 05 00 00 00 0D 0C 00 01 00 00");
}

TEST_F(EngineFixture, RefusedLoginClosesTheConnection) {
  LogIn();
  Send(ptAnswer, BuildAnswerPacket(ptLogin, 0, 1).Data);
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == stDisconnected; }));
  EXPECT_EQ(engine->GetStateText(), "Desconectado");
  EXPECT_FALSE(engine->IsConnected());
  EXPECT_NE(std::find(status.begin(), status.end(), std::make_pair(int{skAnswer}, 1)), status.end());
  EXPECT_EQ(RefusalText(1), "Miembro ya existente");
}

TEST_F(EngineFixture, UnknownConferenceAndMember) {
  LogIn();
  Send(ptMemberList, MemberList({Record(7, "LOCAL"), Record(8, "OTRO")}));
  Send(ptMemberLeft, MemberConference(99, 8));   // conference unknown
  Send(ptMemberLeft, MemberConference(99, 55));  // member unknown
  Send(ptMemberJoined, MemberConference(99, 56));
  Send(ptMemberGone, Int32(57));
  Send(ptAudioBlock, "abc", 58, 1);
  Sync();
  EXPECT_EQ(Errors(), (std::vector<int>{errUnknownConference, errUnknownMember, errUnknownMember, errUnknownMember,
                                         errUnknownMember}));
  EXPECT_EQ(engine->ConferenceCount(), 0);
}

TEST_F(EngineFixture, ConfigurationSetsTheQueueLimit) {
  LogIn();
  std::string config(kConfigurationSize, '\0');
  config[277] = 5;
  status.clear();
  Send(ptConfiguration, config);
  Sync();
  EXPECT_EQ(engine->Transmitter().QueueLimit, 5);
  EXPECT_EQ(engine->Configuration().QueueLimit, 5);
  EXPECT_EQ(engine->State(), stConnected);
  // 3 then 2, and no second login.
  EXPECT_EQ(status, (std::vector<std::pair<int, int>>{{skState, 0}, {skState, 0}}));
  EXPECT_EQ(relay.Frames(0)[1].PacketType, ptAnswer);
}

TEST_F(EngineFixture, MemberListWithoutTheLocalUser) {
  LogIn();
  Send(ptMemberList, MemberList({Record(7, "LOCAL")}));
  Sync();
  ASSERT_EQ(engine->OwnId(), 7);
  status.clear();
  Send(ptMemberList, MemberList({Record(8, "OTRO")}));
  Send(ptMemberList, MemberList({Record(9, "MAS")}));
  Sync();
  EXPECT_EQ(engine->OwnId(), 0);
  EXPECT_EQ(status, (std::vector<std::pair<int, int>>{{skOwnId, 0}}));  // once
  EXPECT_EQ(engine->MemberCount(), 3);
}

TEST_F(EngineFixture, ConferenceMembersPacket) {
  LogIn();
  Send(ptMemberList, MemberList({Record(7, "LOCAL"), Record(1, "A"), Record(2, "B")}));
  Send(ptConferenceMembers, ConferenceMembers(6, 3, {}));  // unknown and empty: nothing
  Send(ptConferenceMembers, ConferenceMembers(5, 3, {1, 2}));
  Sync();
  EXPECT_EQ(engine->FindConference(6), nullptr);
  TConnection* c = engine->FindConference(5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Style, 3);
  EXPECT_EQ(c->MemberCount(), 2);
  std::vector<std::string> left;
  c->OnMemberLeft = [&](TConnection*, TConnectionMember* m) { left.push_back(m->Name); };
  Send(ptConferenceMembers, ConferenceMembers(5, 3, {}));
  Sync();
  EXPECT_EQ(left, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(engine->FindConference(5), nullptr);
}

TEST_F(EngineFixture, MalformedPacketsAreReportedAndChangeNothing) {
  LogIn();
  Send(ptMemberList, MemberList({Record(7, "LOCAL"), Record(1, "A")}));
  Send(ptMemberJoined, MemberConference(5, 1));
  Sync();
  status.clear();
  std::string shortList = MemberList({Record(2, "B"), Record(3, "C")});
  shortList.resize(shortList.size() - 1);
  std::string longList = MemberList({Record(2, "B")}) + "x";
  std::string tenTooMany = ConferenceMembers(5, 1, {1});
  PutInt16(tenTooMany.data() + 5, 2);
  const std::vector<std::pair<int16_t, std::string>> bad = {
      {ptMemberList, shortList},
      {ptMemberList, longList},
      {ptMemberList, "\x01"},
      {ptMember, Record(2, "B").substr(1)},
      {ptMemberGone, "\x01\x00\x00"},
      {ptMemberJoined, MemberConference(5, 1) + "z"},
      {ptMemberLeft, MemberConference(5, 1).substr(1)},
      {ptConferenceMembers, tenTooMany},
      {ptConferenceMembers, "\x05\x00\x00"},
      {ptAnswer, "\x02\x00\x00\x01"},
      {ptConfiguration, std::string(277, '\x05')},
      {ptAudioStart, std::string(257, 'a')},
      {ptVideoStart, std::string(45, 'v')},
      {ptVideoFrame, ""},
      {ptAudioStop, "x"},
  };
  for (const auto& [type, data] : bad) Send(type, data, 1);
  Sync();
  EXPECT_EQ(Errors(), std::vector<int>(bad.size(), errDamagedFrame));
  EXPECT_EQ(engine->MemberCount(), 2);
  ASSERT_NE(engine->FindConference(5), nullptr);
  EXPECT_EQ(engine->FindConference(5)->MemberCount(), 1);
  EXPECT_EQ(engine->State(), stConnected);
  EXPECT_EQ(engine->Transmitter().QueueLimit, 2);
  EXPECT_TRUE(media.Calls.empty());
}

TEST_F(EngineFixture, ConnectWhileConnectingAndDisconnectWhileDisconnecting) {
  engine->Connect();
  ASSERT_EQ(engine->State(), stConnecting);
  status.clear();
  engine->SetConnected(true);
  EXPECT_EQ(engine->State(), stConnecting);
  EXPECT_TRUE(status.empty());
  ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() >= 1; }));
  relay.SetIgnoreClientClose(true);
  engine->DisconnectTimeoutMs = 60000;
  engine->SetConnected(false);
  ASSERT_EQ(engine->State(), stDisconnecting);
  status.clear();
  engine->SetConnected(false);
  EXPECT_EQ(engine->State(), stDisconnecting);
  EXPECT_TRUE(status.empty());
  EXPECT_EQ(relay.ClientCount(), 1);
  relay.Close(0);
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == stDisconnected; }));
}

TEST_F(EngineFixture, DisconnectAndWait) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  engine->DisconnectAndWait(60000);  // state 0 already: at once
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(engine->State(), stDisconnected);

  LogIn();
  relay.SetIgnoreClientClose(true);
  engine->DisconnectTimeoutMs = 60000;
  start = Clock::now();
  engine->DisconnectAndWait(300);  // the relay never closes
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(engine->State(), stDisconnecting);
  relay.Close(0);
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == stDisconnected; }));
}

TEST_F(EngineFixture, DisconnectClosesAnywayAfterItsTimeOut) {
  LogIn();
  relay.SetIgnoreClientClose(true);
  engine->DisconnectTimeoutMs = 200;
  engine->SetConnected(false);
  ASSERT_TRUE(WaitUntil([&] { return engine->State() == stDisconnected; }));
  EXPECT_TRUE(relay.WaitClosed(0, 0) || relay.ClientCount() == 1);
}

// A relay sending 10,000 packets of every type, whole or cut short, in any order.
TEST_F(EngineFixture, RandomizedPacketsFromTheRelay) {
  LogIn();
  std::mt19937 rng(20261213);
  const int16_t types[] = {1, 3, 4, 5, 8, 9, 10, 12, 100, 101, 102, 103, 104, 105, 106, 77};
  int keepAlives = 0;
  std::string burst;
  for (int i = 0; i < 10000; ++i) {
    const int16_t type = types[rng() % std::size(types)];
    const int32_t id = static_cast<int32_t>(rng() % 8);
    std::string d;
    switch (type) {
      case ptAnswer: d = BuildAnswerPacket(static_cast<int16_t>(3 + rng() % 10), 1, static_cast<uint16_t>(rng())).Data; break;
      case ptMember: d = Record(id, rng() % 4 ? "M" + std::to_string(id) : "LOCAL", static_cast<uint8_t>(rng())); break;
      case ptMemberGone: d = Int32(id); break;
      case ptMemberList: {
        std::vector<std::string> r;
        for (unsigned n = rng() % 4; n > 0; --n) r.push_back(Record(static_cast<int32_t>(rng() % 8), "M"));
        d = MemberList(r);
        break;
      }
      case ptMemberJoined:
      case ptMemberLeft: d = Int32(static_cast<int32_t>(rng() % 4)) + static_cast<char>(rng() % 4) + Int32(id); break;
      case ptConferenceMembers: {
        std::vector<int32_t> ids;
        for (unsigned n = rng() % 5; n > 0; --n) ids.push_back(static_cast<int32_t>(rng() % 8));
        d = ConferenceMembers(static_cast<int32_t>(rng() % 4), 1, ids);
        break;
      }
      case ptConfiguration: d = std::string(kConfigurationSize, static_cast<char>(rng())); break;
      case ptAudioStart: d = std::string(kAudioStartSize, 'a'); break;
      case ptVideoStart: d = std::string(kVideoStartSize, 'v'); break;
      case ptAudioBlock:
      case ptVideoFrame:
      case 77: d.assign(rng() % 300, 'm'); break;
      default: break;
    }
    const bool cut = !d.empty() && rng() % 3 == 0;
    if (cut) d.resize(rng() % d.size());
    if (type == ptKeepAlive) ++keepAlives;
    burst += BuildFrame(MakePacket(type, d, id, static_cast<int32_t>(rng())));
    if (burst.size() > 16384) {
      relay.SendRaw(burst, 0);
      burst.clear();
    }
  }
  relay.SendRaw(burst, 0);
  const size_t answers = 1 + static_cast<size_t>(keepAlives);  // the login, then one answer each
  ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() >= answers; }, 60000));
  EXPECT_EQ(engine->State(), stConnected);
}

// Two engines meet on the relaying fake.
TEST(EngineRelay, TwoEnginesMeetAndMediaIsRelayed) {
  ui::testing::EnsureApplication();
  TFakeRelay relay;
  relay.Start(0, TFakeRelay::TMode::Relay);
  TNoDevices devices;
  TRecordingMedia mediaA, mediaB;
  TManejadorClienteMultimedia a(&mediaA, &devices), b(&mediaB, &devices);
  std::vector<std::string> seenA, seenB;
  a.OnMemberJoinedConnection = [&](auto*, TConnectionMember* m, TConnection* c) {
    seenA.push_back(m->Name + "@" + std::to_string(c->Id()));
  };
  b.OnMemberJoinedConnection = [&](auto*, TConnectionMember* m, TConnection* c) {
    seenB.push_back(m->Name + "@" + std::to_string(c->Id()));
  };
  a.Host = b.Host = "127.0.0.1";
  a.Port = b.Port = relay.Port();
  a.UserName = "ANA";
  b.UserName = "BETO";
  a.Connect();
  b.Connect();
  ASSERT_TRUE(WaitUntil([&] { return a.OwnId() != 0 && b.OwnId() != 0 && a.MemberCount() == 2 && b.MemberCount() == 2; }));
  EXPECT_TRUE(a.JoinConference(1, csAudio | csVideo));
  ASSERT_TRUE(WaitUntil([&] { return a.FindConference(1) != nullptr; }));
  EXPECT_TRUE(b.JoinConference(1, csAudio | csVideo));
  ASSERT_TRUE(WaitUntil([&] {
    return std::find(seenA.begin(), seenA.end(), "BETO@1") != seenA.end() &&
           std::find(seenB.begin(), seenB.end(), "ANA@1") != seenB.end();
  }));
  EXPECT_FALSE(a.JoinConference(1, csAudio));  // already in it

  EXPECT_EQ(a.SendPacket(MakePacket(ptAudioBlock, "audio-bytes", 0, 1)), srSent);
  ASSERT_TRUE(WaitUntil([&] { return !mediaB.Calls.empty(); }));
  EXPECT_EQ(mediaB.Calls[0].Type, ptAudioBlock);
  EXPECT_EQ(mediaB.Calls[0].Stamp, a.OwnId());
  EXPECT_EQ(mediaB.Calls[0].Member, a.OwnId());
  EXPECT_EQ(mediaB.Calls[0].Sequence, 1);
  EXPECT_EQ(mediaB.Calls[0].Data, "audio-bytes");
  EXPECT_TRUE(mediaA.Calls.empty());

  EXPECT_TRUE(b.LeaveConference(1));
  ASSERT_TRUE(WaitUntil([&] { return b.FindConference(1) == nullptr && a.FindConference(1)->MemberCount() == 1; }));
  a.DisconnectAndWait(10000);
  b.DisconnectAndWait(10000);
  EXPECT_EQ(a.State(), stDisconnected);
  EXPECT_EQ(b.State(), stDisconnected);
}

// The program: it names its port on the first line, relays, and plays scripts.
TEST(FakeRelayProgram, RelaysAndPlaysAScript) {
  ui::testing::EnsureApplication();
  const std::string program = XAR_BINARY_DIR "/pellan/pellan-fake-relay";
  const std::string script = ::testing::TempDir() + "/pellan-relay-script.txt";
  std::ofstream(script) << "# keep-alive, then close\nwait 1\nframe 12 0 0 -\nwait 2\nclose\n";
  for (const bool scripted : {false, true}) {
    testing::TChildProcess relay;
    std::vector<std::string> args{"--port", "0"};
    if (scripted) args.insert(args.end(), {"--script", script});
    ASSERT_TRUE(relay.Start(program, args));
    const std::string first = relay.ReadLine();
    const std::string prefix = "pellan-fake-relay listening on 127.0.0.1:";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    TNoDevices devices;
    TManejadorClienteMultimedia engine(nullptr, &devices);
    engine.Host = "127.0.0.1";
    engine.Port = std::stoi(first.substr(prefix.size()));
    engine.UserName = "ANA";
    engine.Connect();
    if (scripted) {
      // Answered the keep-alive; then the relay closed.
      std::string out;
      ASSERT_TRUE(WaitUntil([&] {
        out += relay.ReadAvailable();
        return out.find("client 0: frame type 1 ") != std::string::npos;
      }));
      ASSERT_TRUE(WaitUntil([&] { return engine.State() == stDisconnected; }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return engine.OwnId() != 0; }));
      EXPECT_EQ(engine.GetStateText(), "Conectado");
      EXPECT_EQ(engine.MemberCount(), 1);
      std::string out;
      ASSERT_TRUE(WaitUntil([&] {
        out += relay.ReadAvailable();
        return out.find("client 0: frame type 2 id 0 sequence 0, 83 bytes") != std::string::npos;
      }));
      engine.DisconnectAndWait(10000);
      EXPECT_EQ(engine.State(), stDisconnected);
    }
    EXPECT_EQ(relay.Terminate(), 0);
  }
}

}  // namespace
}  // namespace pellan
