// The ALSA layer without sound hardware: the null device under an injected
// clock, and two engines through the relaying fake with file-backed ALSA
// devices (an .asoundrc in the test's HOME: capture from a tone file,
// playback into a file).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "pellan/MediaEngine.h"
#include "pellan/fakerelay/FakeRelay.h"
#include "pellan/tests/Pellan_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using testing::GsmDecode;
using testing::Tone16;
using ui::testing::WaitUntil;

class TManualClock : public TMediaClock {
 public:
  int64_t Now = 1000;
  int64_t NowMs() override { return Now; }
};

TEST(AlsaPlayer, NullDeviceIsPacedByTheClock) {
  ui::testing::EnsureApplication();
  TManualClock clock;
  TAlsaPlayer player("null", &clock);
  player.BufferCount = 4;
  int asks = 0, blocks = 0;
  player.OnNeedData = [&] {
    ++asks;
    while (player.FreeBuffers() > 0) {  // a greedy mixer: every free buffer gets a period
      player.Write(std::string(static_cast<size_t>(8000 / 1000 * player.PeriodMs() * 2), '\x01'));
      ++blocks;
    }
  };
  std::string error;
  ASSERT_TRUE(player.Open(PcmFormat(1, 8000, 16), error)) << error;
  const int period = player.PeriodMs();
  for (int i = 0; i < 100; ++i) {
    clock.Now += period;
    player.Pump();
    player.Pump();  // a descriptor that is always ready asks again at once
  }
  EXPECT_LE(asks, 100 + player.BufferCount);
  EXPECT_GE(asks, 90);
  EXPECT_LE(blocks, 100 + player.BufferCount);
}

TEST(AlsaPlayer, IdlePlayerPlaysSilencePeriodsNotSamples) {
  ui::testing::EnsureApplication();
  TManualClock clock;
  TAlsaPlayer player("null", &clock);
  int asks = 0;
  player.OnNeedData = [&] {
    ++asks;
    if (player.QueuedBuffers() == 0) player.PadSilence();
  };
  std::string error;
  ASSERT_TRUE(player.Open(PcmFormat(1, 8000, 8), error)) << error;
  EXPECT_EQ(player.QueuedBuffers(), 1);
  for (int i = 0; i < 50; ++i) {
    clock.Now += player.PeriodMs();
    player.Pump();
  }
  EXPECT_LE(asks, 51);
  EXPECT_GE(asks, 45);
}

TEST(AlsaRecorder, UnknownDeviceIsAnError) {
  ui::testing::EnsureApplication();
  TAlsaRecorder rec("pellan_no_such_device");
  std::string error;
  EXPECT_FALSE(rec.Open(PcmFormat(1, 8000, 16), error));
  EXPECT_EQ(error.rfind("Error: dispositivo de audio \"pellan_no_such_device\"", 0), 0u) << error;
}

// ALSA's null device whose reads after the first report every frame asked
// for but write only the first Written of them, as the file plugin does once
// its input ends.
class TShortReadRecorder : public TAlsaRecorder {
 public:
  TShortReadRecorder(TMediaClock* Clock) : TAlsaRecorder("null", Clock) {}
  static constexpr unsigned long kWritten = 100;
  std::vector<unsigned long> Reported;  // frames reported by each read

 protected:
  long ReadFrames(void* Buffer, unsigned long Frames) override {
    const bool first = Reported.empty();
    Reported.push_back(Frames);
    std::memset(Buffer, first ? 0x55 : 0x11, (first ? Frames : std::min(Frames, kWritten)) * 2);
    return static_cast<long>(Frames);
  }
};

TEST(AlsaRecorder, FramesTheDeviceDidNotWriteAreSilence) {
  ui::testing::EnsureApplication();
  TManualClock clock;
  TShortReadRecorder rec(&clock);
  rec.BufferSize = 1280;
  std::string sent;
  rec.OnBufferFull = [&](const char* Data, int Size) { sent.append(Data, static_cast<size_t>(Size)); };
  std::string error;
  ASSERT_TRUE(rec.Open(PcmFormat(1, 8000, 16), error)) << error;
  clock.Now += 1000;
  rec.Pump();
  ASSERT_GE(rec.Reported.size(), 2u);
  std::string expected(rec.Reported[0] * 2, '\x55');
  for (size_t i = 1; i < rec.Reported.size(); ++i)
    expected += std::string(TShortReadRecorder::kWritten * 2, '\x11') +
                std::string((rec.Reported[i] - TShortReadRecorder::kWritten) * 2, '\0');
  ASSERT_GE(sent.size(), 2 * 1280u);
  ASSERT_LE(sent.size(), expected.size());
  const auto diff = std::mismatch(sent.begin(), sent.end(), expected.begin());
  EXPECT_EQ(diff.first, sent.end()) << "byte " << (diff.first - sent.begin()) << " of " << sent.size() << " is "
                                    << int(static_cast<unsigned char>(*diff.first));
}

class TAllDevices : public TDeviceProbe {
 public:
  bool HasAudioInput() override { return true; }
  bool HasAudioOutput() override { return true; }
  bool HasCaptureDriver() override { return false; }
};

// Points ALSA at the .asoundrc of Home for its lifetime. ALSA reads its
// configuration once per process and keeps it: the kept one is dropped on
// the way in and out, so the next device opened reads the files again.
class TAlsaHome {
 public:
  explicit TAlsaHome(const fs::path& Home) {
    if (const char* h = std::getenv("HOME")) FOld = h;
    ::setenv("HOME", Home.c_str(), 1);
    snd_config_update_free_global();
  }
  ~TAlsaHome() {
    if (FOld) ::setenv("HOME", FOld->c_str(), 1);
    else ::unsetenv("HOME");
    snd_config_update_free_global();
  }

 private:
  std::optional<std::string> FOld;
};

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TPeer {
  TAlsaRecorder Recorder;
  TAlsaPlayer Player;
  TMediaEngine Media{Recorder, Player};
  TAllDevices Devices;
  TManejadorClienteMultimedia Engine{&Media, &Devices};
  std::vector<std::string> Log;
  TPeer(const std::string& Device, const std::string& User, uint16_t Port) : Recorder(Device), Player(Device) {
    Media.SetEngine(&Engine);
    Engine.Host = "127.0.0.1";
    Engine.Port = Port;
    Engine.UserName = User;
    Engine.OnAudioConfigured = [this](auto*) { Media.StartAudioSending(); };
    Engine.OnLog = [this](auto*, const std::string& t) { Log.push_back(t); };
  }
};

TEST(AlsaMedia, TwoEnginesHearEachOthersToneThroughFiles) {
  ui::testing::EnsureApplication();
  std::string tmpl = (fs::temp_directory_path() / "pellan-alsa-XXXXXX").string();
  const fs::path home = ::mkdtemp(tmpl.data());
  const std::string toneA = Tone16(440, 8000, 80000), toneB = Tone16(1000, 8000, 80000);
  std::ofstream((home / "a.raw").string(), std::ios::binary) << toneA;
  std::ofstream((home / "b.raw").string(), std::ios::binary) << toneB;
  auto files = [&](const std::string& Name, const std::string& In, const std::string& Out) {
    return "pcm." + Name + " {\n type asym\n capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
           (home / In).string() + "\" format \"raw\" }\n playback.pcm { type file slave.pcm \"null\" file \"" +
           (home / Out).string() + "\" format \"raw\" }\n}\n";
  };
  std::ofstream((home / ".asoundrc").string()) << files("!default", "a.raw", "played-a.raw")
                                                   << files("peer", "b.raw", "played-b.raw");
  TAlsaHome alsaHome(home);

  TFakeRelay relay;
  TConfigurationPacket c;
  c.CaptureBufferSize = 1280;
  c.PcmFormat = PcmFormat(1, 8000, 16);
  c.CaptureBufferCount = 2;
  c.WireFormat = Gsm610Format();
  c.PlaybackBufferCount = 4;
  c.FrameRate = 15;
  c.QueueLimit = 20;
  relay.SetConfiguration(c);
  const uint16_t port = relay.Start();
  {
    TPeer a("default", "ANA", port), b("peer", "BETO", port);
    a.Engine.Connect();
    ASSERT_TRUE(WaitUntil([&] { return relay.MemberIdOf(0) != 0; }));
    b.Engine.Connect();
    ASSERT_TRUE(WaitUntil([&] { return relay.MemberIdOf(1) != 0 && a.Media.AudioSending() && b.Media.AudioSending(); }));
    a.Engine.JoinConference(5, csAudio);
    ASSERT_TRUE(WaitUntil([&] { return a.Engine.FindConference(5) != nullptr; }));
    b.Engine.JoinConference(5, csAudio);
    // Both play the other's audio for a while (16000 bytes: a second).
    ASSERT_TRUE(WaitUntil([&] {
      return fs::exists(home / "played-a.raw") && fs::file_size(home / "played-a.raw") > 24000 &&
             fs::exists(home / "played-b.raw") && fs::file_size(home / "played-b.raw") > 24000;
    }, 20000));
    EXPECT_EQ(a.Log, std::vector<std::string>{});
    EXPECT_EQ(b.Log, std::vector<std::string>{});
  }
  for (auto [client, played] : {std::pair{1, "played-a.raw"}, std::pair{0, "played-b.raw"}}) {
    // The other's blocks, decoded by libgsm from the one where the listener's
    // decoder started, are in the played file (silence may come between them).
    std::vector<std::string> sent;
    for (const TMMPacket& p : relay.Frames(client))
      if (p.PacketType == ptAudioBlock) sent.push_back(p.Data);
    const std::string file = ReadFile((home / played).string());
    int best = 0;
    for (size_t k = 0; k + 6 <= sent.size() && best < 4; ++k) {
      std::string run;
      for (size_t j = k; j < k + 6; ++j) run += sent[j];
      const std::string pcm = GsmDecode(run);
      int found = 0;
      for (size_t j = 0; j < 6; ++j) found += file.find(pcm.substr(j * 1280, 1280)) != std::string::npos;
      best = std::max(best, found);
    }
    EXPECT_GE(best, 4) << played << " of " << file.size() << " bytes, " << sent.size() << " blocks sent";
  }
  relay.Stop();
  fs::remove_all(home);
}

// A relay that sets up no audio (its configuration all zero) is no error:
// the client sends no audio and logs nothing about it.
TEST(AlsaMedia, RelayWithoutAudioIsNoError) {
  ui::testing::EnsureApplication();
  std::string tmpl = (fs::temp_directory_path() / "pellan-alsa-XXXXXX").string();
  const fs::path home = ::mkdtemp(tmpl.data());
  std::ofstream((home / ".asoundrc").string()) << "pcm.!default { type null }\n";
  TAlsaHome alsaHome(home);
  TFakeRelay relay;
  const uint16_t port = relay.Start();
  {
    TPeer a("default", "ANA", port);
    a.Engine.Connect();
    ASSERT_TRUE(WaitUntil([&] { return relay.MemberIdOf(0) != 0; }));
    a.Engine.JoinConference(5, csAudio);
    // The configuration came before the conference's answer.
    ASSERT_TRUE(WaitUntil([&] { return a.Engine.FindConference(5) != nullptr; }));
    EXPECT_FALSE(a.Media.AudioSending());
    EXPECT_EQ(a.Log, std::vector<std::string>{});
  }
  relay.Stop();
  fs::remove_all(home);
}

}  // namespace
}  // namespace pellan
