#include "pellan/InterProcessTools.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "pellan/MultimediaComun.h"
#include "pellan/tests/Pellan_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

using ui::testing::WaitUntil;
namespace fs = std::filesystem;

const std::string kSend = XAR_BINARY_DIR "/pellan/pellan-send";

// Each test gets its own runtime folder.
struct ChannelFixture : ::testing::Test {
  std::string runtime;
  TCommands commands;
  std::vector<std::string> log;
  void SetUp() override {
    ui::testing::EnsureApplication();
    char tmpl[] = "/tmp/pellan-rt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime = tmpl;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    commands.Add("Estado", [](TCommands*, const std::string&, std::string& r) { r = "Desconectado"; });
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime);
  }
  std::unique_ptr<TMessageCommandsHandler> Listen(const std::string& Service) {
    auto h = std::make_unique<TMessageCommandsHandler>(&commands, Service);
    h->OnLog = [this](const std::string& line) { log.push_back(line); };
    return h;
  }
  // Runs pellan-send with Args; its standard output and exit code.
  std::pair<std::string, int> Send(const std::vector<std::string>& Args) { return testing::RunProcess(kSend, Args); }
  // A raw connection to a listener's socket.
  int Connect(const std::string& Path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, Path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // Waits until the listener closes Fd; the bytes it sent before.
  std::string ReadToClose(int Fd) {
    std::string got;
    bool closed = false;
    EXPECT_TRUE(WaitUntil([&] {
      char b[256];
      const ssize_t n = ::recv(Fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) got.append(b, static_cast<size_t>(n));
      if (n == 0) closed = true;
      return closed;
    }));
    ::close(Fd);
    return got;
  }
};

std::string Request(uint32_t Size, const std::string& Text, uint32_t Length) {
  std::string r(12, '\0');
  PutInt32(r.data(), static_cast<int32_t>(Size));
  PutInt32(r.data() + 4, static_cast<int32_t>(::getpid()));
  PutInt32(r.data() + 8, static_cast<int32_t>(Length));
  return r + Text;
}

TEST_F(ChannelFixture, FolderIsPrivateAndNamesAreUpperCased) {
  auto h = Listen("Pellan");
  const std::string folder = runtime + "/interapp";
  EXPECT_EQ(h->SocketPath(), folder + "/PELLANInterAppMsg." + std::to_string(::getpid()));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THROW(InterAppName("a/b"), rtl::EArgumentException);
  EXPECT_THROW(InterAppName(""), rtl::EArgumentException);
  h.reset();
  EXPECT_FALSE(fs::exists(folder + "/PELLANInterAppMsg." + std::to_string(::getpid())));
  ::chmod(folder.c_str(), 0755);
  EXPECT_THROW(InterAppFolder(), rtl::EOSError);
}

// With nobody on the channel, pellan-send says so on standard error in one
// line naming the channel, and prints nothing on standard output.
TEST_F(ChannelFixture, SendWithNobodyListeningSaysSo) {
  const auto [out, status] = Send({"NADIE", "Estado"});
  EXPECT_EQ(out, "");
  EXPECT_EQ(status, 1);
  const auto [err, shellStatus] =
      testing::RunProcess("/bin/sh", {"-c", "exec \"$0\" NADIE Estado 2>&1 >/dev/null", kSend});
  EXPECT_EQ(shellStatus, 1);
  EXPECT_EQ(err, "pellan-send: sin respuesta en el canal NADIE\n");
}

TEST_F(ChannelFixture, SameThreadListenerIsServedDirectly) {
  auto h = Listen("Pellan");
  std::string reply;
  EXPECT_TRUE(SendInterAppCommand("pellan", "Estado;Estado", reply, 1024));
  EXPECT_EQ(reply, "Desconectado\r\nDesconectado\r\n");
  // Without a minimum the block is the text's length + 1: the answer is cut to the text's length.
  EXPECT_TRUE(SendInterAppCommand("pellan", "Estado;Estado", reply, 0));
  EXPECT_EQ(reply, "Desconectado\r");
  EXPECT_FALSE(SendInterAppCommand("otro", "Estado", reply, 0));
  EXPECT_EQ(reply, "");
}

TEST_F(ChannelFixture, TwoProcesses) {
  testing::TChildProcess listener;
  ASSERT_TRUE(listener.Start(kSend, {"--listen", "Control"}));
  ASSERT_EQ(listener.ReadLine().rfind("listening on ", 0), 0u);

  auto [out, code] = Send({"control", "Estado;Estado"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Desconectado\r\nDesconectado\r\n");

  // "Estado;" ten times with a minimum of 1: block of 71 bytes, replies cut to 70.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "Estado;";
  std::tie(out, code) = Send({"CONTROL", ten, "1"});
  std::string full;
  for (int i = 0; i < 10; ++i) full += "Desconectado\r\n";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, full.substr(0, 70));
  std::tie(out, code) = Send({"CONTROL", ten});  // default minimum 1024
  EXPECT_EQ(out, full);

  std::tie(out, code) = Send({"Nadie", "Estado"});
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(listener.ReadLine(), "Estado;Estado");
  EXPECT_EQ(listener.Terminate(), 0);
  // It removed its socket on the way out.
  std::tie(out, code) = Send({"control", "Estado"});
  EXPECT_EQ(code, 1);
}

TEST_F(ChannelFixture, SendPrintsInTheLocalesEncodingAndSendsWindows1252) {
  std::vector<std::string> received;
  commands.Add("Eco", [&](TCommands*, const std::string& Args, std::string& Reply) {
    received.push_back(Args);
    Reply = "Error en el m\xF3" "dulo: " + Args;
  });
  auto h = Listen("Control");
  struct Case {
    std::string locale, text, received, printed;
  };
  const std::vector<Case> cases = {
      {"LC_ALL=C.UTF-8", "Eco(5 \xE2\x82\xAC)", "5 \x80", "Error en el m\xC3\xB3" "dulo: 5 \xE2\x82\xAC\r\n"},
      // Bytes the locale cannot read go as they are; characters it lacks print as "?".
      {"LC_ALL=C", "Eco(5 \x80)", "5 \x80", "Error en el m?dulo: 5 ?\r\n"},
      // Each character Windows-1252 lacks goes as one "?", the rest converted.
      {"LC_ALL=C.UTF-8", "Eco(SE\xC3\x91" "AL \xE6\xBC\xA2\xE5\xAD\x97)", "SE\xD1" "AL ??",
       "Error en el m\xC3\xB3" "dulo: SE\xC3\x91" "AL ??\r\n"},
      {"LC_ALL=C.UTF-8", "Eco(A\xF0\x9F\x98\x80" "B \xE2\x82\xAC)", "A?B \x80",
       "Error en el m\xC3\xB3" "dulo: A?B \xE2\x82\xAC\r\n"},
      // A byte that is no UTF-8 goes as it is beside them.
      {"LC_ALL=C.UTF-8", "Eco(\xD1 \xE6\xBC\xA2 \xC3\x91)", "\xD1 ? \xD1",
       "Error en el m\xC3\xB3" "dulo: \xC3\x91 ? \xC3\x91\r\n"},
  };
  for (const Case& c : cases) {
    received.clear();
    testing::TChildProcess send;
    ASSERT_TRUE(send.Start(kSend, {"control", c.text}, {c.locale}));
    std::string out;
    ASSERT_TRUE(WaitUntil([&] {
      out += send.ReadAvailable();
      return out.find('\n') != std::string::npos;
    })) << c.locale << ": " << out;
    EXPECT_EQ(send.Wait(), 0) << c.locale;
    EXPECT_EQ(out, c.printed) << c.locale;
    EXPECT_EQ(received, std::vector<std::string>{c.received}) << c.locale;
  }
}

TEST_F(ChannelFixture, StaleSocketIsRemoved) {
  const std::string folder = InterAppFolder();
  const std::string stale = folder + "/VIEJOInterAppMsg.999999";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);  // bound, never listened: what a crashed listener leaves
  ASSERT_TRUE(fs::exists(stale));
  std::string reply = "x";
  EXPECT_FALSE(SendInterAppCommand("Viejo", "Estado", reply, 0));
  EXPECT_EQ(reply, "");
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(ChannelFixture, BadMessagesAreRefusedAndTheListenerGoesOn) {
  auto h = Listen("Pellan");
  h->RequestTimeoutMs = 300;
  struct Case {
    std::string what;
    std::string bytes;
    bool halfClose;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"size 0", Request(0, "", 0), false, "Block size 0 out of range; message refused"},
      {"oversized", Request(kMaxInterAppSize + 1, "Estado", 6), false, "Block size 1048577 out of range; message refused"},
      {"text longer than the block", Request(4, "Estado", 6), false,
       "Text of 6 bytes does not fit a block of 4; message refused"},
      {"truncated", Request(100, "Est", 6), true, "Truncated message; message refused"},
      {"silent sender", "", false, "No whole message within the time-out; message refused"},
  };
  for (const Case& c : cases) {
    log.clear();
    const int fd = Connect(h->SocketPath());
    if (!c.bytes.empty()) {
      ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size()));
    }
    if (c.halfClose) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadToClose(fd), "") << c.what;
    EXPECT_EQ(log, std::vector<std::string>{c.logged}) << c.what;
  }
  // A good request on a raw connection: reply length, then the reply.
  const int fd = Connect(h->SocketPath());
  const std::string req = Request(100, "Estado", 6);
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  const std::string got = ReadToClose(fd);
  ASSERT_EQ(got.size(), 4u + 14u);
  EXPECT_EQ(GetInt32(got.data()), 14);
  EXPECT_EQ(got.substr(4), "Desconectado\r\n");
}

TEST_F(ChannelFixture, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  auto h = Listen("Pellan");
  // Let uid 65534 reach the socket, so that only the listener's own check stands.
  ::chmod(runtime.c_str(), 0711);
  ::chmod((runtime + "/interapp").c_str(), 0711);
  ::chmod(h->SocketPath().c_str(), 0777);
  const std::string path = h->SocketPath();
  const std::string req = Request(100, "Estado", 6);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
    [[maybe_unused]] ssize_t w = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char b[64];
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    ::_exit(n > 0 ? 1 : 0);
  }
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: could not drop to 65534, 4: could not connect";
  EXPECT_EQ(log, std::vector<std::string>{"Refused a peer of user 65534"});
  // A folder others may enter is not used; back to private, the listener serves on.
  std::string reply;
  EXPECT_FALSE(SendInterAppCommand("Pellan", "Estado", reply, 0));
  ::chmod((runtime + "/interapp").c_str(), 0700);
  EXPECT_TRUE(SendInterAppCommand("Pellan", "Estado", reply, 0));
}

TEST_F(ChannelFixture, NotificationsLeaveInOrderWithoutBlocking) {
  std::vector<std::string> received;
  commands.Add("ConexionAgregada", [](TCommands*, const std::string&, std::string&) {});
  commands.Add("ConexionQuitada", [](TCommands*, const std::string&, std::string&) {});
  commands.Add("Desconectado", [](TCommands*, const std::string&, std::string&) {});
  auto h = Listen("Control");
  h->OnReceived = [&](const std::string& t) { received.push_back(t); };
  TInterAppNotifier notifier;
  notifier.Post("Control", "ConexionAgregada(1)");
  notifier.Post("Control", "ConexionQuitada(1)");
  notifier.Post("Control", "Desconectado");
  // Posting returned at once; the listener (this thread) answers from the event loop.
  ASSERT_TRUE(WaitUntil([&] { return received.size() == 3; }));
  EXPECT_EQ(received, (std::vector<std::string>{"ConexionAgregada(1)", "ConexionQuitada(1)", "Desconectado"}));
  EXPECT_TRUE(notifier.Drain(30000));
}

}  // namespace
}  // namespace pellan
