// The pellan program end to end, offscreen: started with a "Conectar" command
// against pellan-fake-relay, driven and watched through pellan-send, and two
// instances meeting in one conference and hearing each other through
// file-backed ALSA devices. Every process runs with a HOME and a runtime
// folder of the test's own and is stopped by its process id.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pellan/MultimediaCliente.h"
#include "pellan/tests/Pellan_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using testing::RunProcess;
using testing::TChildProcess;
using testing::Tone16;
using ui::testing::WaitUntil;

const std::string kPellan = XAR_BINARY_DIR "/pellan/pellan";
const std::string kSend = XAR_BINARY_DIR "/pellan/pellan-send";
const std::string kRelay = XAR_BINARY_DIR "/pellan/pellan-fake-relay";

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads lines until one equals Line (true) or the output stays silent for TimeoutMs.
bool ReadUntil(TChildProcess& P, const std::string& Line, std::vector<std::string>* Seen = nullptr,
               int TimeoutMs = 30000) {
  for (;;) {
    const std::string l = P.ReadLine(TimeoutMs);
    if (l.empty()) return false;
    if (Seen) Seen->push_back(l);
    if (l == Line) return true;
  }
}

struct ProgramFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/pellan-prog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // The environment of one instance: its own HOME and runtime folder.
  std::vector<std::string> Instance(const std::string& Name) {
    const fs::path home = dir / Name, run = dir / (Name + "-run");
    fs::create_directories(home);
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    return {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(), "QT_QPA_PLATFORM=offscreen"};
  }
  uint16_t StartRelay(TChildProcess& Relay, const std::vector<std::string>& Args) {
    std::vector<std::string> args = {"--port", "0"};
    args.insert(args.end(), Args.begin(), Args.end());
    EXPECT_TRUE(Relay.Start(kRelay, args));
    const std::string first = Relay.ReadLine();
    const std::string prefix = "pellan-fake-relay listening on 127.0.0.1:";
    EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
    return static_cast<uint16_t>(std::stoi(first.substr(prefix.size())));
  }
  void Listen(TChildProcess& Control, const std::vector<std::string>& Env) {
    ASSERT_TRUE(Control.Start(kSend, {"--listen", "CTRL"}, Env));
    ASSERT_EQ(Control.ReadLine().rfind("listening on ", 0), 0u);
  }
  static std::string Conectar(const std::string& User, uint16_t Port) {
    return "Conectar(CTRL," + User + ",Sala 1,127.0.0.1," + std::to_string(Port) + ",3000)";
  }
  static std::pair<std::string, int> Send(const std::vector<std::string>& Env, const std::string& Text) {
    return RunProcess(kSend, {"PELLAN", Text}, Env);
  }
};

TEST_F(ProgramFixture, ConnectsAnswersOpensAConferenceAndQuits) {
  ui::testing::EnsureApplication();
  TChildProcess relay, control, pellan;
  const uint16_t port = StartRelay(relay, {});
  const auto env = Instance("ana");
  Listen(control, env);
  ASSERT_TRUE(pellan.Start(kPellan, {Conectar("ana", port)}, env));
  EXPECT_TRUE(ReadUntil(relay, "client 0: login \"ANA\" \"SALA 1\""));
  EXPECT_EQ(Send(env, "Estado"), std::make_pair(std::string("Conectado\r\n"), 0));

  // A second member, this process's own engine, meets it in conference 5.
  TManejadorClienteMultimedia other;
  other.Host = "127.0.0.1";
  other.Port = port;
  other.UserName = "BETO";
  other.Connect();
  ASSERT_TRUE(WaitUntil([&] { return other.State() == stConnected && other.OwnId() != 0; }));
  EXPECT_EQ(Send(env, "AgregarConexion(5,A)"), std::make_pair(std::string(), 0));
  other.JoinConference(5, csAudio);
  EXPECT_TRUE(ReadUntil(control, "ConexionAgregada(5)"));
  ASSERT_TRUE(WaitUntil([&] { return other.FindConference(5) && other.FindConference(5)->MemberCount() == 2; }));

  EXPECT_EQ(Send(env, "Salir"), std::make_pair(std::string(), 0));
  EXPECT_EQ(pellan.Wait(), 0);
  EXPECT_TRUE(ReadUntil(control, "Desconectado"));
  EXPECT_TRUE(WaitUntil([&] { return other.FindConference(5) && other.FindConference(5)->MemberCount() == 1; }));
  EXPECT_EQ(control.Terminate(), 0);
  relay.Terminate();
}

TEST_F(ProgramFixture, RefusedLoginIsLoggedAndNotified) {
  std::ofstream(dir / "refuse.script") << "wait 1\n# the login refused: too many members\nframe 1 0 0 0200000200\n";
  TChildProcess relay, control, pellan;
  const uint16_t port = StartRelay(relay, {"--script", (dir / "refuse.script").string()});
  const auto env = Instance("ana");
  Listen(control, env);
  ASSERT_TRUE(pellan.Start(kPellan, {Conectar("ana", port)}, env));
  std::vector<std::string> log;
  EXPECT_TRUE(ReadUntil(pellan, "Respuesta negativa: Demasiados miembros", &log));
  EXPECT_TRUE(ReadUntil(control, "Desconectado"));
  EXPECT_EQ(Send(env, "Estado"), std::make_pair(std::string("Desconectado\r\n"), 0));
  EXPECT_EQ(Send(env, "Salir"), std::make_pair(std::string(), 0));
  EXPECT_EQ(pellan.Wait(), 0);
  control.Terminate();
  relay.Terminate();
}

// A run of Tone's capture buffers (1280 bytes each, from the start of the
// file) appears byte for byte in Played: PCM crosses the relay unchanged and
// one member's mix is its own samples.
int BuffersHeard(const std::string& Tone, const std::string& Played) {
  int found = 0;
  for (size_t at = 0; at + 1280 <= Tone.size() && at < 40 * 1280; at += 1280)
    found += Played.find(Tone.substr(at, 1280)) != std::string::npos;
  return found;
}

TEST_F(ProgramFixture, TwoInstancesHearEachOther) {
  ui::testing::EnsureApplication();
  TChildProcess relay, controlA, controlB, a, b;
  const uint16_t port = StartRelay(relay, {"--audio", "pcm"});
  const auto envA = Instance("ana"), envB = Instance("beto");
  const std::string toneA = Tone16(440, 8000, 80000), toneB = Tone16(1000, 8000, 80000);
  for (auto [name, tone] : {std::pair{"ana", &toneA}, std::pair{"beto", &toneB}}) {
    const fs::path home = dir / name;
    std::ofstream((home / "tone.raw").string(), std::ios::binary) << *tone;
    std::ofstream((home / ".asoundrc").string())
        << "pcm.!default {\n type asym\n capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \""
        << (home / "tone.raw").string() << "\" format \"raw\" }\n playback.pcm { type file slave.pcm \"null\" file \""
        << (home / "played.raw").string() << "\" format \"raw\" }\n}\n";
  }
  Listen(controlA, envA);
  Listen(controlB, envB);
  ASSERT_TRUE(a.Start(kPellan, {Conectar("ana", port)}, envA));
  ASSERT_TRUE(b.Start(kPellan, {Conectar("beto", port)}, envB));
  ASSERT_TRUE(WaitUntil([&] { return Send(envA, "Estado").first == "Conectado\r\n"; }));
  ASSERT_TRUE(WaitUntil([&] { return Send(envB, "Estado").first == "Conectado\r\n"; }));
  EXPECT_EQ(Send(envA, "AgregarConexion(5,A)").second, 0);
  EXPECT_EQ(Send(envB, "AgregarConexion(5,A)").second, 0);
  // Each opens its conference window.
  EXPECT_TRUE(ReadUntil(controlA, "ConexionAgregada(5)"));
  EXPECT_TRUE(ReadUntil(controlB, "ConexionAgregada(5)"));
  // The tone the first captures is in the second's playback file, and the other way round.
  const fs::path playedA = dir / "ana" / "played.raw", playedB = dir / "beto" / "played.raw";
  // (The relay's output is read meanwhile, so that its pipe never fills.)
  EXPECT_TRUE(WaitUntil([&] { return relay.ReadAvailable(), BuffersHeard(toneA, ReadFile(playedB)) >= 4; }, 30000))
      << fs::file_size(playedB) << " bytes played";
  EXPECT_TRUE(WaitUntil([&] { return relay.ReadAvailable(), BuffersHeard(toneB, ReadFile(playedA)) >= 4; }, 30000))
      << fs::file_size(playedA) << " bytes played";
  // Neither hears itself.
  EXPECT_EQ(BuffersHeard(toneA, ReadFile(playedA)), 0);
  // One ends by its command, the other by SIGTERM: both close the same way.
  EXPECT_EQ(Send(envA, "Salir").second, 0);
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Terminate(), 0);
  EXPECT_TRUE(ReadUntil(controlB, "Desconectado"));
  controlA.Terminate();
  controlB.Terminate();
  relay.Terminate();
}

}  // namespace
}  // namespace pellan
