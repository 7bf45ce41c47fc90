// The administration console over loopback: greeting, login, the status
// replay, pushed lines, the four commands and bad input.
#include "corvane/service/IndyServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/ControlCodes.h"

namespace corvane {
namespace {

using xar::test::LoopbackClient;

// Fixture that starts a console on an ephemeral loopback port and records every posted control
// code and every log line under one mutex, so tests can wait for either through the condition
// variable.
class ConsoleTest : public testing::Test {
 protected:
  // The hooks are set before StartConsole because StartConsole already logs, and
  // LogsTheControlPort expects that line to be log_[0].
  ConsoleTest() {
    console_.OnPostCode = [this](int code) {
      std::lock_guard<std::mutex> g(m_);
      codes_.push_back(code);
      cv_.notify_all();
    };
    // Each log entry is kept as text|k|c, so tests can match the two numbers as a suffix, such as
    // "|2|31" for a warning line.
    console_.OnLog = [this](const std::string& t, int k, int c) {
      std::lock_guard<std::mutex> g(m_);
      log_.push_back(t + "|" + std::to_string(k) + "|" + std::to_string(c));
      cv_.notify_all();
    };
    // RecoveryMode and RecoveryText feed the status letter and text; StatusLetters sets recovery_
    // to see the status become X with this text.
    console_.RecoveryMode = [this] { return recovery_.load(); };
    console_.RecoveryText = [] { return std::string("Modo recuperacion"); };
    // A fake clock driven by clock_ in whole seconds, so the failed-login block can be tested by
    // advancing clock_ instead of sleeping.
    console_.Clock = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(clock_.load()));
    };
    console_.Settings.Addr = "127.0.0.1";
    // Port 0 lets the system choose a port; LocalPort() then gives the bound port to the clients.
    console_.StartConsole(0);
  }

  // A console from the loopback address From.
  std::unique_ptr<LoopbackClient> Connect(const char* From = nullptr) {
    auto c = std::make_unique<LoopbackClient>(console_.LocalPort(), 0, From);
    EXPECT_TRUE(c->Connected());
    // The greeting is consumed here so every later read starts at the first reply.
    EXPECT_EQ(c->ReadLine(), "100 Welcome to the darkportal\r\n");
    return c;
  }
  // Sends a command; answers the lines up to and including the code line.
  static std::vector<std::string> Command(LoopbackClient& c, const std::string& line) {
    // Reads until a line that looks like a reply code: at least four characters, a leading digit
    // and a space as the fourth, as in "200 OK". Pushed lines such as "L,..." are collected before
    // it.
    c.Send(line + "\r\n");
    std::vector<std::string> lines;
    for (;;) {
      std::string l = c.ReadLine();
      // An empty read stands for a closed connection; breaking here also keeps the erase below
      // from running on an empty string.
      if (l.empty()) break;
      l.erase(l.size() - 2);  // CR LF
      lines.push_back(l);
      if (l.size() >= 4 && isdigit(static_cast<unsigned char>(l[0])) && l[3] == ' ') break;
    }
    return lines;
  }
  void Login(LoopbackClient& c) {
    ASSERT_EQ(Command(c, "Login Owner graspetulkhevw"), (std::vector<std::string>{"Login correcto", "200 OK"}));
  }
  // Waits up to ten seconds for code to be among the posted codes and answers false on timeout;
  // codes posted before the call count too.
  bool AwaitCode(int code) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(10),
                        [&] { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); });
  }

  TIndyServer console_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> codes_;
  std::vector<std::string> log_;
  std::atomic<bool> recovery_{false};
  std::atomic<long long> clock_{1000};  // seconds of the failed-login clock
};

TEST_F(ConsoleTest, LogsTheControlPort) {
  std::lock_guard<std::mutex> g(m_);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_[0], "Puerto control asignado 0|0|29");
  EXPECT_TRUE(console_.Listening());
}

// Every command before login, a lowercase spelling included, gets the same refusal and "200 OK",
// and none posts a code.
TEST_F(ConsoleTest, CommandsBeforeLoginAreRefused) {
  auto c = Connect();
  for (const char* cmd : {"GetStatus", "RebuildData", "CloseService", "getstatus"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(Command(*c, cmd),
              (std::vector<std::string>{"L, No se ha logueado al servidor acceso incorrecto", "200 OK"}));
  }
  std::lock_guard<std::mutex> g(m_);
  EXPECT_TRUE(codes_.empty());
}

// The argument count is checked first: fewer or more than two words after Login answer "Error de
// login". Two words with a wrong user or password, whether a character is missing or extra or the
// case differs, answer "Login incorrecto".
TEST_F(ConsoleTest, LoginNeedsExactlyTwoParametersAndTheRightPassword) {
  struct Row {
    const char* line;
    const char* answer;
  };
  const Row rows[] = {
      {"Login", "Error de login"},
      {"Login Owner", "Error de login"},
      {"Login Owner graspetulkhevw extra", "Error de login"},
      {"Login Owner graspetulkhev", "Login incorrecto"},
      {"Login owner graspetulkhevw", "Login incorrecto"},
      {"Login Owner graspetulkhevwx", "Login incorrecto"},
      {"Login Owner GRASPETULKHEVW", "Login incorrecto"},
  };
  auto c = Connect();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(Command(*c, r.line), (std::vector<std::string>{r.answer, "200 OK"}));
  }
  // Still not logged in.
  EXPECT_EQ(Command(*c, "GetStatus")[0], kTextNoLogueado);
  Login(*c);
  EXPECT_NE(Command(*c, "GetStatus")[0], kTextNoLogueado);
}

TEST_F(ConsoleTest, FailedLoginIsLoggedWithThePeerNeverThePassword) {
  auto c = Connect();
  EXPECT_EQ(Command(*c, "Login Owner adivinanza")[0], "Login incorrecto");
  Login(*c);
  std::lock_guard<std::mutex> g(m_);
  std::vector<std::string> failed;
  for (const std::string& l : log_) {
    EXPECT_EQ(l.find("adivinanza"), std::string::npos) << l;
    EXPECT_EQ(l.find("graspetulkhevw"), std::string::npos) << l;
    // Matched as a prefix because the client's port, which follows the address, changes from run
    // to run.
    if (l.rfind("Login incorrecto en la consola desde 127.0.0.1:", 0) == 0) failed.push_back(l);
  }
  ASSERT_EQ(failed.size(), 1u);  // the right login leaves no line
  EXPECT_EQ(failed[0].substr(failed[0].size() - 5), "|2|31");
}

// Five failed logins from one address within a minute: that address is
// refused, the right password too, until the minute has passed; another
// address logs in meanwhile.
TEST_F(ConsoleTest, FailedLoginsRefuseTheirAddressForAMinuteOnly) {
  // The first five wrong passwords answer "Login incorrecto". From the sixth on, the answer is the
  // blocked text, and those tries are not logged as failures. The log ends with five failed lines
  // and one blocking line.
  auto guesser = Connect();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Command(*guesser, "Login Owner adivinanza" + std::to_string(i)),
              (std::vector<std::string>{i < 5 ? "Login incorrecto" : kTextLoginBloqueado, "200 OK"}));
  }
  // A new connection from the same address is still refused, even with the right password, so the
  // block belongs to the address and not to the connection.
  auto again = Connect();
  EXPECT_EQ(Command(*again, "Login Owner graspetulkhevw")[0], kTextLoginBloqueado);
  EXPECT_EQ(Command(*again, "GetStatus")[0], kTextNoLogueado);

  auto other = Connect("127.0.0.2");
  Login(*other);
  EXPECT_NE(Command(*other, "GetStatus")[0], kTextNoLogueado);

  // At 59 seconds the block still holds, and at 60 it lifts: the bound is a full minute on the
  // console's Clock.
  clock_ += 59;
  EXPECT_EQ(Command(*again, "Login Owner graspetulkhevw")[0], kTextLoginBloqueado);
  clock_ += 1;
  Login(*again);
  EXPECT_NE(Command(*again, "GetStatus")[0], kTextNoLogueado);

  std::lock_guard<std::mutex> g(m_);
  int failed = 0, blocked = 0;
  for (const std::string& l : log_) {
    if (l.rfind("Login incorrecto en la consola desde 127.0.0.1:", 0) == 0) ++failed;
    if (l ==
        "Demasiados logins incorrectos en la consola desde 127.0.0.1: se rechazan durante un minuto|2|31")
      ++blocked;
  }
  EXPECT_EQ(failed, 5);
  EXPECT_EQ(blocked, 1);
}

// Only admin peers may rebuild or stop the service; the others are told and
// the refusal is logged naming them. The status stays served to everyone.
TEST_F(ConsoleTest, RebuildAndCloseServeOnlyAdminPeers) {
  std::vector<std::string> asked;
  // IsAdminPeer is asked once for each refused command and gets the peer address without its port;
  // answering false refuses both commands.
  console_.IsAdminPeer = [&](const std::string& addr) {
    std::lock_guard<std::mutex> g(m_);
    asked.push_back(addr);
    return false;
  };
  auto c = Connect();
  Login(*c);
  struct Row {
    const char* line;
    const char* name;
  };
  // Commands match regardless of case, so "closeservice" is refused under the name CloseService.
  for (const Row& r : {Row{"RebuildData", "RebuildData"}, Row{"closeservice", "CloseService"}}) {
    SCOPED_TRACE(r.line);
    const std::vector<std::string> answer = Command(*c, r.line);
    ASSERT_EQ(answer.size(), 2u);
    const std::string text = std::string(r.name) + " rechazado: la consola 127.0.0.1:";
    // The answer starts with "L,", so the monitor shows it like a log line; the same text without
    // the prefix goes to the log.
    EXPECT_EQ(answer[0].rfind("L," + text, 0), 0u) << answer[0];
    EXPECT_NE(answer[0].find(" no figura en aplicacion/clientesAdministradores"), std::string::npos);
    EXPECT_EQ(answer[1], "200 OK");
    std::lock_guard<std::mutex> g(m_);
    EXPECT_NE(std::find_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; }),
              log_.end());
  }
  EXPECT_NE(Command(*c, "GetStatus")[0], kTextNoLogueado);
  std::lock_guard<std::mutex> g(m_);
  EXPECT_TRUE(codes_.empty());
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST_F(ConsoleTest, AdminPeersAreServed) {
  // For an admin peer, RebuildData answers just "200 OK" and posts SC_RECONSTRUIR through
  // OnPostCode.
  console_.IsAdminPeer = [](const std::string& addr) { return addr == "127.0.0.1"; };
  auto c = Connect();
  Login(*c);
  EXPECT_EQ(Command(*c, "RebuildData"), (std::vector<std::string>{"200 OK"}));
  EXPECT_TRUE(AwaitCode(SC_RECONSTRUIR));
}

// A console built outside the fixture takes its user and password from Settings, and the fixture's
// pair no longer logs in.
TEST_F(ConsoleTest, PasswordIsASetting) {
  TIndyServer other;
  other.Settings.Addr = "127.0.0.1";
  other.Settings.User = "Monitor";
  other.Settings.Password = "otra-clave";
  other.StartConsole(0);
  LoopbackClient c(other.LocalPort());
  ASSERT_EQ(c.ReadLine(), "100 Welcome to the darkportal\r\n");
  EXPECT_EQ(Command(c, "Login Owner graspetulkhevw")[0], "Login incorrecto");
  EXPECT_EQ(Command(c, "Login Monitor otra-clave")[0], "Login correcto");
}

TEST_F(ConsoleTest, StatusReplayInOrder) {
  TInfoStatus info;
  info.Version = "(1.0.0.42)";
  info.Path = "/srv/corvane/";
  info.Port = 2106;
  info.TipoAcceso = "ADO";
  console_.SetInfoStatus(info);
  console_.SetServiceName("srvComun0");
  console_.SetStatus("Corvane XAR0", 0);
  console_.AddLogLine("primera");
  console_.AddLogLine("segunda");
  console_.ClientConnected("127.0.0.1", "40000");
  recovery_ = true;

  auto c = Connect();
  Login(*c);
  const std::vector<std::string> expected = {
      "S,V=Version (1.0.0.42)",
      "S,U=/srv/corvane/",
      "S,P=2106",
      "S,C=ADO",
      "S,S=srvComun0",
      "I,N=Corvane XAR0",
      "",  // no H line yet
      "S,X",
      "L,primera",
      "L,segunda",
      "L,Conectado 127.0.0.1:40000",
      "C,C=127.0.0.1:40000",
      "G,E=-1",
      "200 OK",
  };
  EXPECT_EQ(Command(*c, "GetStatus"), expected);

  // SetRebuildLine pushes "H,S" at once to logged-in consoles and fills the replay's seventh line,
  // which was empty before.
  console_.SetRebuildLine(true);
  EXPECT_EQ(c->ReadLine(), "H,S\r\n");
  EXPECT_EQ(Command(*c, "GetStatus")[6], "H,S");
}

TEST_F(ConsoleTest, PushesReachOnlyLoggedInConsoles) {
  // Only `in` logs in, and `out` never does, so pushes must reach `in` alone and in the order they
  // were made.
  auto in = Connect();
  auto out = Connect();
  Login(*in);
  console_.AddLogLine("texto \xE1");
  console_.SetStatus("Guardando datos.", 2);
  // Kind -1 keeps the current letter, so this status is still pushed as I,G.
  console_.SetStatus("Realizando chequeos de datos.", -1);
  console_.SetRebuildLine(false);
  console_.ClearLog();
  console_.PushRecoveryState(false);
  console_.ClientConnected("10.1.1.1", "5");
  console_.ClientDisconnected("10.1.1.1", "5");
  const char* expected[] = {
      "L,texto \xC3\xA1\r\n",  // UTF-8
      "I,G=Guardando datos.\r\n",
      "I,G=Realizando chequeos de datos.\r\n",
      "H,N\r\n",
      "S,X\r\n",
      "G,E=0\r\n",
      "L,Conectado 10.1.1.1:5\r\n",
      "C,C=10.1.1.1:5\r\n",
      "L,Disconnecting 10.1.1.1:5\r\n",
      "C,D=10.1.1.1:5\r\n",
  };
  for (const char* e : expected) EXPECT_EQ(in->ReadLine(), e);
  // A connect followed by a disconnect of the same peer leaves the count at zero.
  EXPECT_EQ(console_.ConnectionCount(), 0);
  // The other console got nothing: its next line is its own reply.
  EXPECT_EQ(Command(*out, "Nada"), (std::vector<std::string>{"400 Comando Desconocido, se ignora y se loguea"}));
  // ClearLog emptied the kept lines before the connection lines came.
  EXPECT_EQ(console_.LogLines(),
            (std::vector<std::string>{"Conectado 10.1.1.1:5", "Disconnecting 10.1.1.1:5"}));
}

TEST_F(ConsoleTest, StatusLetters) {
  struct Row {
    int kind;
    bool recovery;
    const char* letter;
    const char* text;
  };
  // A kind of -1 keeps the letter of the row before it (D after 7, U after 4). Recovery mode
  // overrides the kind, giving X with the recovery text.
  const Row rows[] = {
      {3, false, "E", "t"}, {0, false, "N", "t"}, {1, false, "R", "t"}, {2, false, "G", "t"},
      {5, false, "X", "t"}, {6, false, "O", "t"}, {7, false, "D", "t"}, {-1, false, "D", "t"},
      {4, false, "U", "t"}, {-1, false, "U", "t"}, {0, true, "X", "Modo recuperacion"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    recovery_ = r.recovery;
    console_.SetStatus("t", r.kind);
    EXPECT_EQ(console_.StatusLetter(), r.letter);
    EXPECT_EQ(console_.StatusText(), r.text);
  }
}

TEST_F(ConsoleTest, RebuildAndCloseArePostedToTheServiceThread) {
  auto c = Connect();
  Login(*c);
  EXPECT_EQ(Command(*c, "RebuildData"), (std::vector<std::string>{"200 OK"}));
  // Codes are posted asynchronously through OnPostCode, so the test waits for them instead of
  // checking codes_ at once.
  EXPECT_TRUE(AwaitCode(14));
  EXPECT_EQ(Command(*c, "CloseService"), (std::vector<std::string>{"L,Servicio cerr\xC3\xA1ndose", "200 OK"}));
  EXPECT_TRUE(AwaitCode(1));
  // The console itself is stopped by the service thread, not by the command.
  EXPECT_TRUE(console_.Listening());
}

// A console that stops reading is closed past the output bound; one
// warning line names it.
TEST_F(ConsoleTest, AConsoleThatDoesNotReadIsCutWithOneLineNamingIt) {
  LoopbackClient c(console_.LocalPort(), 4096, "127.0.0.3");
  ASSERT_TRUE(c.Connected());
  ASSERT_EQ(c.ReadLine(), "100 Welcome to the darkportal\r\n");
  Login(c);
  auto cutLines = [this] {
    int n = 0;
    for (const std::string& l : log_) n += l.find("127.0.0.3:") != std::string::npos;
    return n;
  };
  const std::string line(4096, 'x');
  for (int i = 0; i < 16384; ++i) {  // 64 MiB, four times the bound
    console_.AddLogLine(line);
    // The log is checked under the lock every 256 lines, so the flood stops soon after the cut
    // instead of writing all 16384 lines.
    if (i % 256 == 0) {
      std::lock_guard<std::mutex> g(m_);
      if (cutLines() > 0) break;
    }
  }
  std::unique_lock<std::mutex> g(m_);
  // The cut may be logged by another thread after the loop ends, so the test waits up to ten
  // seconds on the condition variable.
  ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(10), [&] { return cutLines() > 0; }));
  EXPECT_EQ(cutLines(), 1);
  const auto cut = std::find_if(log_.begin(), log_.end(),
                                [](const std::string& l) { return l.find("127.0.0.3:") != std::string::npos; });
  EXPECT_EQ(cut->substr(cut->size() - 5), "|2|31") << *cut;  // a warning
}

TEST_F(ConsoleTest, LineTooLongIsRefusedAndTheConsoleGoesOn) {
  auto c = Connect();
  c->Send(std::string(console_.Settings.MaxLineLength + 100, 'x') + "\r\n");
  EXPECT_EQ(c->ReadLine(), std::string("500 ") + "L\xC3\xADnea demasiado larga, se ignora\r\n");
  Login(*c);
}

// The fixture's console already holds this port, so StartConsole fails without throwing: it keeps
// one log line and leaves the console not listening.
TEST_F(ConsoleTest, PortInUseIsLoggedAsALine) {
  TIndyServer other;
  other.Settings.Addr = "127.0.0.1";
  other.StartConsole(console_.LocalPort());
  EXPECT_FALSE(other.Listening());
  const auto lines = other.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Exception on IndyServer.Start ", 0), 0u) << lines[0];
}

// A monitor that sends its last command and half-closes while the console is
// busy with another one's command is answered and then closed.
TEST(ConsoleEndTest, LastCommandAndEndWhileBusyAreAnsweredAndClosed) {
  // release holds the console inside OnPostCode, so it is busy when the second connection sends
  // its last command and half-closes.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> posted;
  TIndyServer console;
  console.Settings.Addr = "127.0.0.1";
  // posted tells the test that the console reached the handler; released.wait blocks there until
  // the test has sent and shut down.
  console.OnPostCode = [&posted, released](int) {
    posted.set_value();
    released.wait();
  };
  console.StartConsole(0);
  LoopbackClient busy(console.LocalPort());
  ASSERT_EQ(busy.ReadLine(), "100 Welcome to the darkportal\r\n");

  // A raw socket lets the test half-close with shutdown(SHUT_WR); the ten-second receive timeout
  // bounds each recv.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(console.LocalPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  // The greeting says the console reads this connection.
  std::string got;
  char buf[4096];
  // Reads until the first CR LF, the greeting; any extra bytes stay in got and take part in the
  // final comparison.
  while (got.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }

  // Both lines go in one send; the login lets RebuildData reach OnPostCode, which then blocks.
  busy.Send("Login Owner graspetulkhevw\r\nRebuildData\r\n");
  posted.get_future().wait();
  // On loopback the line and the end are in the console's socket when these return.
  const std::string last = "Nada\r\n";
  ASSERT_EQ(::send(fd, last.data(), last.size(), MSG_NOSIGNAL), static_cast<ssize_t>(last.size()));
  ::shutdown(fd, SHUT_WR);
  // Released only after the shutdown, so the console finds the command and the end of input
  // together, and it must still answer "Nada" with 400 before closing.
  release.set_value();

  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
  // A recv of 0 is an orderly close; -1 would mean the receive timeout expired first.
  EXPECT_EQ(n, 0) << "the console did not close the connection";
  EXPECT_EQ(got, "100 Welcome to the darkportal\r\n400 Comando Desconocido, se ignora y se loguea\r\n");
  ::close(fd);
}

TEST(ConstantTimeEqualsTest, Table) {
  struct Row {
    const char *a, *b;
    bool equal;
  };
  // Covers equal and unequal contents, a longer string on either side and empty strings; any
  // length difference must answer false.
  const Row rows[] = {{"", "", true}, {"abc", "abc", true}, {"abc", "abd", false},
                      {"abc", "ab", false}, {"ab", "abc", false}, {"", "a", false}};
  for (const Row& r : rows) EXPECT_EQ(ConstantTimeEquals(r.a, r.b), r.equal) << r.a << "/" << r.b;
}

}  // namespace
}  // namespace corvane
