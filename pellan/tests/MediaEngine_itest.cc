// The engine's media over a scripted relay on loopback, with test devices:
// a tone recorder, a recording player and a test-pattern camera.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pellan/MediaEngine.h"
#include "pellan/fakerelay/FakeRelay.h"
#include "pellan/tests/Pellan_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

using testing::MakePacket;
using testing::GsmDecode;
using testing::Tone16;
using ui::testing::WaitUntil;

class TAllDevices : public TDeviceProbe {
 public:
  bool HasAudioInput() override { return true; }
  bool HasAudioOutput() override { return true; }
  bool HasCaptureDriver() override { return true; }
};

std::string Int32(int32_t V) {
  std::string s(4, '\0');
  PutInt32(s.data(), V);
  return s;
}

std::string Record(int32_t Id, const std::string& Name) {
  std::string r(kMemberRecordSize, '\0');
  TMemberRecord{0, Id, Name, "desc"}.Write(r.data());
  return r;
}

std::string Bytes(const TAudioFormatRecord& F) { return std::string(F.Bytes.begin(), F.Bytes.end()); }

TConfigurationPacket GsmConfig() {
  TConfigurationPacket c;
  c.CaptureBufferSize = 1280;  // two GSM blocks of 16-bit samples
  c.PcmFormat = PcmFormat(1, 8000, 16);
  c.CaptureBufferCount = 2;
  c.WireFormat = Gsm610Format();
  c.PlaybackBufferCount = 4;
  std::memcpy(c.CodecHandler.data(), "MJPG", 4);
  c.KeyFrameInterval = 10;
  c.FrameRate = 15;
  c.Quality = 8500;
  c.FrameHeight = 120;
  c.FrameWidth = 160;
  c.QueueLimit = 50;
  return c;
}

std::string ConfigData(const TConfigurationPacket& C) {
  std::string d(kConfigurationSize, '\0');
  C.Write(d.data());
  return d;
}

struct MediaFixture : ::testing::Test {
  TFakeRelay relay;
  TAllDevices devices;
  TToneRecorder recorder{Tone16(440, 8000, 8000)};
  TRecordingPlayer player;
  TTestPatternCapture camera;
  TMediaEngine media{recorder, player};
  std::unique_ptr<TManejadorClienteMultimedia> engine;
  std::vector<std::string> log, verbose;

  void SetUp() override {
    ui::testing::EnsureApplication();
    relay.Start(0, TFakeRelay::TMode::Script);
    engine = std::make_unique<TManejadorClienteMultimedia>(&media, &devices);
    media.SetEngine(engine.get());
    engine->Host = "127.0.0.1";
    engine->Port = relay.Port();
    engine->UserName = "LOCAL";
    engine->OnLog = [this](auto*, const std::string& t) { log.push_back(t); };
    engine->OnVerboseLog = [this](auto*, const std::string& t) { verbose.push_back(t); };
  }
  void TearDown() override {
    media.SetCapture(nullptr);
    engine.reset();
    relay.Stop();
  }
  void Send(int16_t Type, const std::string& Data, int32_t From = 0, int32_t Seq = 0) {
    relay.SendPacket(MakePacket(Type, Data, From, Seq), 0);
  }
  // Everything sent before is handled once the keep-alive is answered.
  void Sync() {
    const size_t before = Sent(ptAnswer).size();
    Send(ptKeepAlive, "");
    ASSERT_TRUE(WaitUntil([&] { return Sent(ptAnswer).size() > before; }));
  }
  void LogIn(const TConfigurationPacket& Config = GsmConfig()) {
    engine->Connect();
    ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() >= 1; }));
    std::string list(2, '\0');
    PutInt16(list.data(), 2);
    list += Record(7, "LOCAL") + Record(9, "OTRO");
    Send(ptMemberList, list);
    Send(ptConfiguration, ConfigData(Config));
    Sync();
  }
  std::vector<TMMPacket> Sent(int16_t Type) {
    std::vector<TMMPacket> out;
    for (const TMMPacket& p : relay.Frames(0))
      if (p.PacketType == Type) out.push_back(p);
    return out;
  }
  std::vector<int16_t> MediaTypes() {
    std::vector<int16_t> out;
    for (const TMMPacket& p : relay.Frames(0))
      if (p.PacketType >= ptAudioStart && p.PacketType <= ptVideoFrame) out.push_back(p.PacketType);
    return out;
  }
  bool Logged(const std::string& Start) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(Start, 0) == 0; });
  }
};

// ---- Local audio ----

TEST_F(MediaFixture, CapturedToneGoesOutAsGsmBlocksFromSequenceOne) {
  engine->OnAudioConfigured = [this](auto*) { media.StartAudioSending(); };
  LogIn();
  ASSERT_TRUE(media.AudioSending());
  recorder.Tick(3);
  Sync();
  const auto start = Sent(ptAudioStart);
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].Data, Bytes(Gsm610Format()) + Bytes(PcmFormat(1, 8000, 16)));
  const auto blocks = Sent(ptAudioBlock);
  ASSERT_EQ(blocks.size(), 3u);
  std::string all;
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].Sequence, static_cast<int32_t>(i + 1));
    EXPECT_EQ(blocks[i].DataLength, 2 * kGsmBlockBytes);
    all += blocks[i].Data;
  }
  // libgsm decodes the sent blocks to the tone, give or take the codec's loss.
  const std::string pcm = GsmDecode(all);
  const std::string tone = Tone16(440, 8000, 1920);
  ASSERT_EQ(pcm.size(), tone.size());
  double err = 0, sig = 0;
  for (size_t i = 320; i < 1920; ++i) {  // past the codec's start-up
    const double a = GetInt16(tone.data() + 2 * i), b = GetInt16(pcm.data() + 2 * i);
    err += (a - b) * (a - b);
    sig += a * a;
  }
  EXPECT_LT(err / sig, 0.1);

  media.StopAudioSending();
  media.StartAudioSending();
  recorder.Tick();
  Sync();
  EXPECT_EQ(Sent(ptAudioBlock).back().Sequence, 1);
  EXPECT_EQ(MediaTypes(), (std::vector<int16_t>{100, 104, 104, 104, 102, 100, 104}));
}

TEST_F(MediaFixture, CaptureBufferOfPartBlocksSendsTheWholeOnesAndLogsOnce) {
  TConfigurationPacket c = GsmConfig();
  c.CaptureBufferSize = 1000;  // one block of 640 bytes and 360 left over
  engine->OnAudioConfigured = [this](auto*) { media.StartAudioSending(); };
  LogIn(c);
  recorder.Tick(2);
  Sync();
  const auto blocks = Sent(ptAudioBlock);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].DataLength, kGsmBlockBytes);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.find("360 bytes") != std::string::npos; }),
            1);
}

TEST_F(MediaFixture, BlockLongerThanA16BitCountKeepsItsLength) {
  TConfigurationPacket c = GsmConfig();
  c.CaptureBufferSize = 40000;  // 8-bit samples sent as 16-bit ones: 80000 bytes
  c.PcmFormat = PcmFormat(1, 8000, 8);
  c.WireFormat = PcmFormat(1, 8000, 16);
  TToneRecorder loud(std::string(40000, '\xC0'));
  TRecordingPlayer unused;
  TMediaEngine m(loud, unused);
  TManejadorClienteMultimedia e(&m, &devices);
  m.SetEngine(&e);
  e.Host = "127.0.0.1";
  e.Port = relay.Port();
  e.UserName = "LOCAL";
  e.OnAudioConfigured = [&](auto*) { m.StartAudioSending(); };
  e.Connect();
  ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() >= 1; }));
  Send(ptConfiguration, ConfigData(c));
  ASSERT_TRUE(WaitUntil([&] { return m.AudioSending(); }));
  loud.Tick();
  ASSERT_TRUE(WaitUntil([&] { return !Sent(ptAudioBlock).empty(); }));
  const TMMPacket block = Sent(ptAudioBlock)[0];
  EXPECT_EQ(block.DataLength, 80000);
  EXPECT_EQ(block.Data.substr(0, 4), std::string("\x00\x40\x00\x40", 4));  // 0xC0 - 128 = 64, times 256
}

TEST_F(MediaFixture, RefusedWireFormatSendsNothing) {
  TConfigurationPacket c = GsmConfig();
  c.WireFormat.Bytes[0] = 0x55;  // MPEG layer 3
  engine->OnAudioConfigured = [this](auto*) { media.StartAudioSending(); };
  LogIn(c);
  EXPECT_FALSE(media.AudioSending());
  EXPECT_TRUE(Logged("Error: ")) << ::testing::PrintToString(log);
  EXPECT_TRUE(Sent(ptAudioStart).empty());
}

TEST_F(MediaFixture, NewcomerGetsTheFormatsAgain) {
  engine->OnAudioConfigured = [this](auto*) { media.StartAudioSending(); };
  LogIn();
  Send(ptMemberJoined, Int32(5) + '\x01' + Int32(7));
  Send(ptMemberJoined, Int32(5) + '\x01' + Int32(9));
  Sync();
  EXPECT_EQ(MediaTypes(), (std::vector<int16_t>{100, 102, 100}));
}

// ---- Remote audio ----

struct RemoteAudio : MediaFixture {
  std::string gsm;  // blocks of the other member's tone
  void SetUp() override {
    MediaFixture::SetUp();
    LogIn();
    TAudioConverter enc;
    enc.InputFormat = PcmFormat(1, 8000, 16);
    enc.OutputFormat = Gsm610Format();
    std::string e;
    ASSERT_TRUE(enc.Open(e));
    enc.Convert(Tone16(300, 8000, 3200), gsm);
  }
  void Block(int I, int32_t Seq) { Send(ptAudioBlock, gsm.substr(static_cast<size_t>(I) * 65, 65), 9, Seq); }
};

TEST_F(RemoteAudio, BlocksAreDecodedMixedAndPlayed) {
  Send(ptAudioStart, Bytes(Gsm610Format()) + Bytes(PcmFormat(1, 8000, 16)), 9);
  Sync();
  ASSERT_EQ(media.PlayingCount(), 1);
  ASSERT_EQ(player.Opens, 1);
  EXPECT_EQ(player.BufferCount, 4);
  EXPECT_EQ(player.Silences, 1);  // nobody spoke yet: one period of silence, not one sample
  const size_t silence = player.Played.size();
  EXPECT_GE(silence, 320u);
  for (int i = 0; i < 3; ++i) Block(i, i + 1);
  Sync();
  EXPECT_EQ(media.Chunks(*engine->FindMember(9)).size(), 3u);
  player.Tick();  // the silence is played: data is asked for
  const std::string expected = GsmDecode(gsm.substr(0, 3 * 65));
  EXPECT_EQ(player.Played.substr(silence), expected);
  EXPECT_TRUE(verbose.empty());
}

TEST_F(RemoteAudio, SequenceGapAndWrongLengthAreLogged) {
  Send(ptAudioStart, Bytes(Gsm610Format()) + Bytes(PcmFormat(1, 8000, 16)), 9);
  Block(0, 1);
  Block(1, 2);
  Block(2, 4);
  Send(ptAudioBlock, gsm.substr(0, 130), 9, 5);
  Sync();
  EXPECT_EQ(verbose, std::vector<std::string>{"Error en sec audio miembro #9. Esperada=3 vino=4"});
  EXPECT_EQ(std::count(log.begin(), log.end(), "Error en audio play miembro #9. Longitud diferente"), 1);
  EXPECT_EQ(media.Chunks(*engine->FindMember(9)).size(), 3u);
}

TEST_F(RemoteAudio, RefusedAndInsaneFormatsAreNotPlayed) {
  struct Case {
    const char* Name;
    TAudioFormatRecord Compressed;
  };
  TAudioFormatRecord mp3 = Gsm610Format();
  mp3.Bytes[0] = 0x55;
  TAudioFormatRecord huge = Gsm610Format();
  PutInt16(huge.Bytes.data() + 16, 500);  // extra bytes beyond the record
  for (const Case& c : {Case{"tag 0x55", mp3}, Case{"extra size", huge}}) {
    log.clear();
    Send(ptAudioStart, Bytes(c.Compressed) + Bytes(PcmFormat(1, 8000, 16)), 9);
    Block(0, 1);
    Sync();
    EXPECT_TRUE(Logged("Error: ")) << c.Name;
    EXPECT_EQ(media.PlayingCount(), 0) << c.Name;
    EXPECT_EQ(player.Opens, 0) << c.Name;
  }
}

TEST_F(RemoteAudio, MutedMemberChunksAreDroppedAndStopClosesThePlayer) {
  Send(ptAudioStart, Bytes(Gsm610Format()) + Bytes(PcmFormat(1, 8000, 16)), 9);
  Sync();
  TConnectionMember* m = engine->FindMember(9);
  m->SetMute(true);
  Block(0, 1);
  Sync();
  EXPECT_TRUE(media.Chunks(*m).empty());
  Send(ptAudioStop, "", 9);
  Sync();
  EXPECT_FALSE(player.IsOpen());
  EXPECT_EQ(media.PlayingCount(), 0);
  EXPECT_FALSE(m->AudioStarted);
}

// ---- Local video ----

struct LocalVideo : MediaFixture {
  void SetUp() override {
    MediaFixture::SetUp();
    media.SetCapture(&camera);
    engine->OnVideoConfigured = [this](auto*) { media.OpenCamera(); };
  }
};

TEST_F(LocalVideo, PatternFramesArriveNumberedFromOne) {
  LogIn();
  ASSERT_TRUE(media.VideoSending());
  EXPECT_FALSE(media.StartVideoSending());  // twice: one packet 101
  camera.Tick(3);
  Sync();
  const auto start = Sent(ptVideoStart);
  ASSERT_EQ(start.size(), 1u);
  const TBitmapInfoHeader h = TBitmapInfoHeader::Read(start[0].Data.data());
  EXPECT_EQ(h.Width, 160);
  EXPECT_EQ(h.Height, 120);
  EXPECT_EQ(h.Compression, kFourCCMjpg);
  EXPECT_EQ(GetInt32(start[0].Data.data() + 40), 15);
  const auto frames = Sent(ptVideoFrame);
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].Sequence, static_cast<int32_t>(i + 1));
    EXPECT_EQ(frames[i].Data[0], '\x01');
    EXPECT_EQ(frames[i].Data.substr(1, 2), "\xFF\xD8");  // a JPEG
  }

  EXPECT_TRUE(media.StopVideoSending());
  // Reopening the codec fires OnVideoConfigured, whose camera handler starts sending.
  media.StartVideoSending();
  EXPECT_TRUE(media.VideoSending());
  camera.Tick();
  Sync();
  EXPECT_EQ(MediaTypes(), (std::vector<int16_t>{101, 105, 105, 105, 103, 101, 105}));
  EXPECT_EQ(Sent(ptVideoFrame).back().Sequence, 1);
}

TEST_F(LocalVideo, CameraOrderIsTheChosenIndexThenZeroToSeven) {
  camera.Available = {};
  engine->CameraIndex = 3;
  LogIn();
  EXPECT_EQ(camera.Tried, (std::vector<int>{3, 0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(log, (std::vector<std::string>{"No pudo inicializarse la c\xE1mara de video #3",
                                           "No pudo inicializarse ninguna c\xE1mara de video"}));
  EXPECT_TRUE(Sent(ptVideoStart).empty());
}

TEST_F(MediaFixture, RealV4l2LayerWithoutCamerasTriesEveryIndex) {
  for (int i = 0; i < 8; ++i)
    if (::access(("/dev/video" + std::to_string(i)).c_str(), F_OK) == 0) GTEST_SKIP() << "this machine has a camera";
  TV4l2Capture v4l2;
  media.SetCapture(&v4l2);
  engine->OnVideoConfigured = [this](auto*) { media.OpenCamera(); };
  engine->CameraIndex = 3;
  LogIn();
  EXPECT_EQ(log, (std::vector<std::string>{"No pudo inicializarse la c\xE1mara de video #3",
                                           "No pudo inicializarse ninguna c\xE1mara de video"}));
  EXPECT_FALSE(v4l2.DriverOpen());
  EXPECT_TRUE(MediaTypes().empty());
}

TEST_F(LocalVideo, RefusedSizeIsLoggedWithTheFormat) {
  camera.MaxWidth = 100;
  LogIn();
  EXPECT_EQ(log, std::vector<std::string>{"Formato de captura rechazado (160x120 RGB 24)"});
  EXPECT_FALSE(media.VideoSending());
}

TEST_F(LocalVideo, RefusedCompressorSendsNothing) {
  TConfigurationPacket c = GsmConfig();
  std::memcpy(c.CodecHandler.data(), "cvid", 4);
  LogIn(c);
  EXPECT_EQ(log, std::vector<std::string>{"Error: compresor de video no soportado, fccHandler=\"cvid\""});
  EXPECT_FALSE(media.StartVideoSending());
  EXPECT_TRUE(MediaTypes().empty());
}

TEST_F(LocalVideo, NewcomerGetsTheVideoFormatAgain) {
  LogIn();
  Send(ptMemberJoined, Int32(5) + '\x03' + Int32(9));
  Sync();
  EXPECT_EQ(MediaTypes(), (std::vector<int16_t>{101, 103, 101}));
}

}  // namespace
}  // namespace pellan
