#include "pellan/MultimediaCliente.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

class TNoDevices : public TDeviceProbe {
 public:
  bool HasAudioInput() override { return false; }
  bool HasAudioOutput() override { return false; }
  bool HasCaptureDriver() override { return false; }
};

struct ModelFixture : ::testing::Test {
  TNoDevices devices;
  std::unique_ptr<TManejadorClienteMultimedia> engine;
  std::vector<std::string> events;
  void SetUp() override {
    ui::testing::EnsureApplication();
    engine = std::make_unique<TManejadorClienteMultimedia>(nullptr, &devices);
    engine->UserName = "ANA";
    engine->OnMemberJoinedConnection = [this](auto*, TConnectionMember* m, TConnection* c) {
      events.push_back("joined " + m->Name + " " + std::to_string(c->Id()));
    };
    engine->OnMemberLeftConnection = [this](auto*, TConnectionMember* m, TConnection* c) {
      events.push_back("left " + m->Name + " " + std::to_string(c->Id()));
    };
    engine->OnConnectionRemoved = [this](auto*, TConnection* c) { events.push_back("ended " + std::to_string(c->Id())); };
  }
  TConnectionMember* Member(int32_t Id, const std::string& Name, uint8_t Flags = 0) {
    auto m = std::make_unique<TConnectionMember>();
    m->MemberId = Id;
    m->Name = Name;
    m->Flags = Flags;
    TConnectionMember* raw = m.get();
    m.release()->SetEngine(engine.get());  // the engine owns it
    return raw;
  }
  TConnection* Conference(int32_t Id, std::vector<TConnectionMember*> Members) {
    TConnection* c = engine->NewConference();
    c->SetId(Id);
    for (auto* m : Members) c->AddMember(m);
    events.clear();
    return c;
  }
};

TEST_F(ModelFixture, VolumeAndNoiseLevel) {
  TConnectionMember* m = Member(1, "B");
  int volumeChanges = 0, levelChanges = 0;
  m->OnVolumeChange.Add(common::MakeMethod(this, "v", [&](rtl::TObject*) { ++volumeChanges; }));
  m->OnNoiseLevelChange.Add(common::MakeMethod(this, "n", [&](rtl::TObject*) { ++levelChanges; }));
  m->SetVolume(150);
  EXPECT_EQ(m->Volume(), 100);
  EXPECT_EQ(volumeChanges, 0);  // 100 already
  m->SetVolume(40);
  m->SetVolume(40);
  EXPECT_EQ(volumeChanges, 1);
  struct Row {
    int level, t8, t16;
  };
  for (const Row& r : {Row{100, 256, 65536}, Row{50, 128, 32768}, Row{1, 2, 655}, Row{250, 256, 65536}}) {
    m->SetNoiseLevel(r.level);
    EXPECT_EQ(m->NoiseThreshold8(), r.t8) << r.level;
    EXPECT_EQ(m->NoiseThreshold16(), r.t16) << r.level;
  }
  EXPECT_EQ(levelChanges, 4);  // 250 is cut to 100
  m->SetNoiseLevel(100);
  EXPECT_EQ(levelChanges, 4);
}

TEST_F(ModelFixture, SameMemberAddedTwiceJoinsOnce) {
  TConnectionMember* b = Member(2, "B");
  TConnection* c = Conference(5, {});
  int joined = 0;
  c->OnMemberJoined = [&](TConnection*, TConnectionMember*) { ++joined; };
  EXPECT_EQ(c->AddMember(b), 0);
  EXPECT_EQ(c->AddMember(b), 0);
  EXPECT_EQ(joined, 1);
  EXPECT_EQ(events, std::vector<std::string>{"joined B 5"});
  EXPECT_EQ(b->ConferenceCount(), 1);
}

TEST_F(ModelFixture, WhenAConferenceEnds) {
  struct Row {
    std::string what;
    uint8_t localFlags;
    bool localLeaves;
    bool ends;
  };
  const Row rows[] = {
      {"local member leaves", 0, true, true},
      {"local member with 0x20 leaves", mfKeepsConferences, true, false},
      {"another member leaves, one left", 0, false, false},
  };
  int32_t id = 10;
  for (const Row& r : rows) {
    TConnectionMember* ana = Member(id + 100, "ANA", r.localFlags);
    TConnectionMember* b = Member(id + 200, "B");
    TConnection* c = Conference(id, {ana, b});
    const bool ended = c->RemoveMember(r.localLeaves ? ana : b);
    EXPECT_EQ(ended, r.ends) << r.what;
    EXPECT_EQ(c->Ended(), r.ends) << r.what;
    EXPECT_EQ(engine->FindConference(id) != nullptr, !r.ends) << r.what;
    if (r.ends) {
      EXPECT_EQ(c->MemberCount(), 0) << r.what;
      EXPECT_EQ(events.back(), "ended " + std::to_string(id)) << r.what;
    }
    engine->FreeMember(ana);
    engine->FreeMember(b);
    ++id;
  }
  // Another member leaving the last: the conference ends when empty.
  TConnectionMember* b = Member(2, "B");
  TConnection* c = Conference(30, {b});
  EXPECT_TRUE(c->RemoveMember(b));
  EXPECT_EQ(engine->FindConference(30), nullptr);
}

TEST_F(ModelFixture, FreedMemberLeavesItsConferences) {
  TConnectionMember* ana = Member(1, "ANA");
  TConnectionMember* b = Member(2, "B");
  TConnectionMember* x = Member(3, "X");
  TConnection* c1 = Conference(1, {ana, b});
  TConnection* c2 = Conference(2, {b});
  Conference(3, {x, b});
  engine->FreeMember(b);
  EXPECT_EQ(engine->FindMember(2), nullptr);
  EXPECT_EQ(c1->MemberCount(), 1);  // ana stays: b was not the local member
  EXPECT_TRUE(c2->Ended());
  EXPECT_EQ(events, (std::vector<std::string>{"left B 3", "left B 2", "ended 2", "left B 1"}));
}

TEST_F(ModelFixture, LookUpsAndUnregistering) {
  TConnectionMember* big = Member(70000, "BIG");
  TConnection* c = Conference(4, {Member(1, "A"), big});
  EXPECT_EQ(c->IndexOfMember(70000), 1);
  EXPECT_EQ(engine->IndexOfMember(70000), 0);
  EXPECT_EQ(c->IndexOfMember(70000 & 0xFFFF), -1);
  std::unique_ptr<TConnectionMember> owned = engine->UnregisterMember(big);
  ASSERT_EQ(owned.get(), big);
  EXPECT_EQ(owned->MemberId, 0);
  EXPECT_EQ(owned->Engine(), nullptr);
  EXPECT_FALSE(owned->IsLocal());
  EXPECT_EQ(engine->FindMember(70000), nullptr);
  while (owned->ConferenceCount() > 0) owned->Conferences(0)->RemoveMember(owned.get());
}

TEST_F(ModelFixture, IsLocalComparesTheNameExactly) {
  EXPECT_TRUE(Member(1, "ANA")->IsLocal());
  EXPECT_FALSE(Member(2, "Ana")->IsLocal());
}

TEST(EngineTexts, StateText) {
  const std::pair<int, const char*> rows[] = {
      {0, "Desconectado"},       {1, "Conectandose ..."}, {2, "Conectado"}, {3, "Configurando ..."},
      {4, "Desconectandose ..."}, {5, "?"},               {128, "Desconectado"}, {130, "Conectado"},
  };
  for (const auto& [state, text] : rows) EXPECT_EQ(StateText(state), text) << state;
}

TEST(Devices, ProbesReadTheDeviceFolder) {
  const std::filesystem::path dev = std::filesystem::path(::testing::TempDir()) / "pellan-dev";
  std::filesystem::remove_all(dev);
  TSystemDevices none(dev.string());
  EXPECT_FALSE(none.HasAudioInput());
  EXPECT_FALSE(none.HasAudioOutput());
  EXPECT_FALSE(none.HasCaptureDriver());
  std::filesystem::create_directories(dev / "snd");
  ::close(::open((dev / "snd" / "pcmC0D0c").c_str(), O_CREAT | O_WRONLY, 0600));
  ::close(::open((dev / "video0").c_str(), O_CREAT | O_WRONLY, 0600));  // not a V4L2 device
  TSystemDevices some(dev.string());
  EXPECT_TRUE(some.HasAudioInput());
  EXPECT_FALSE(some.HasAudioOutput());
  EXPECT_FALSE(some.HasCaptureDriver());
  std::filesystem::remove_all(dev);
}

}  // namespace
}  // namespace pellan
