// libFuzzer entry: the bytes a monitor sends to the administration console,
// over loopback to a console listening in this process. The first byte sets
// the size of the pieces; the rest is sent once whole and once in pieces
// (separate writes, no delay), each time on a new connection that then
// half-closes and reads to the end. Both must give the same answers, the
// same control codes and the same log lines; every answer line is one the
// console has (a refusal is a clean error code), and a failed login logs the
// peer, never what was tried.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/service/ControlCodes.h"
#include "corvane/service/IndyServer.h"
#include "corvane/service/ServiceAnswers.h"
#include "platform/rtl/Cp1252.h"

namespace {

// Short, so that over-long lines are within the fuzzer's reach.
constexpr std::size_t kMaxLine = 100;

struct TSeen {
  std::vector<int> codes;
  std::vector<std::string> log;
  bool operator==(const TSeen&) const = default;
};

std::mutex seenLock;
TSeen seen;  // guarded by seenLock

// Whether the next connection may order RebuildData and CloseService.
std::atomic<bool> admin{true};

// The failed-login clock: each run starts a minute after the last, so every
// run finds no failed login of the runs before.
std::atomic<long long> minutes{0};

[[noreturn]] void Fail(const char* what, const std::string& a = "", const std::string& b = "") {
  std::fprintf(stderr, "%s:\n[%s]\n[%s]\n", what, a.c_str(), b.c_str());
  std::abort();
}

corvane::TIndyServer& Console() {
  static corvane::TIndyServer* console = [] {
    auto* c = new corvane::TIndyServer;
    c->Settings.Addr = "127.0.0.1";
    c->Settings.MaxLineLength = kMaxLine;
    c->OnPostCode = [](int code) {
      std::lock_guard<std::mutex> g(seenLock);
      seen.codes.push_back(code);
    };
    c->OnLog = [](const std::string& text, int, int) {
      std::lock_guard<std::mutex> g(seenLock);
      seen.log.push_back(text);
    };
    c->IsAdminPeer = [](const std::string&) { return admin.load(); };
    c->Clock = [] { return std::chrono::steady_clock::time_point(std::chrono::minutes(minutes.load())); };
    c->RecoveryMode = [] { return false; };
    c->SetInfoStatus({"(1.0.0.0)", "ODBC", 2106, "/opt/corvane"});
    c->SetServiceName("Corvane");
    c->SetStatus("En marcha", 0);
    c->AddLogLine("Servicio iniciado");
    c->SetRebuildLine(false);
    c->ClientConnected("10.0.0.7", "50001");
    c->StartConsole(0);
    if (!c->Listening()) Fail("the console does not listen");
    return c;
  }();
  return *console;
}

// Sends `bytes` in pieces of `piece` bytes, half-closes and reads what the
// console answers up to its close. The local port goes to `port`.
std::string Exchange(std::string_view bytes, std::size_t piece, std::string& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Console().LocalPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // libFuzzer's alarm may interrupt it; the connection goes on being made.
    if (errno != EINTR) Fail("connect", std::to_string(errno));
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
      if (errno != EINTR) Fail("poll");
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) Fail("connect", std::to_string(error));
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in me{};
  socklen_t len = sizeof me;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
  port = std::to_string(ntohs(me.sin_port));

  std::string answer;
  std::size_t sent = 0;
  bool halfClosed = false;
  for (;;) {
    if (sent == bytes.size() && !halfClosed) {
      ::shutdown(fd, SHUT_WR);
      halfClosed = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, bytes.data() + sent, std::min(piece, bytes.size() - sent), MSG_NOSIGNAL);
      if (n < 0 && errno != EINTR && errno != EAGAIN) Fail("the console stopped reading", answer);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("recv", std::to_string(errno), answer);
      if (n == 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!halfClosed) Fail("the console closed before the input ended", answer);
  ::close(fd);
  return answer;
}

// `text` with "127.0.0.1:<port>" of this connection made "127.0.0.1:*".
std::string Unport(std::string text, const std::string& port) {
  const std::string peer = "127.0.0.1:" + port;
  for (std::size_t at; (at = text.find(peer)) != std::string::npos;) text.replace(at, peer.size(), "127.0.0.1:*");
  return text;
}

std::vector<std::string> Replay() {
  return {"S,V=Version (1.0.0.0)", "S,U=/opt/corvane", "S,P=2106", "S,C=ODBC", "S,S=Corvane", "I,N=En marcha",
          "H,N", "S,X", "L,Servicio iniciado", "L,Conectado 10.0.0.7:50001", "C,C=10.0.0.7:50001", "G,E=0"};
}

std::string Refused(const char* command) {
  return std::string(command) + " rechazado: la consola 127.0.0.1:* no figura en aplicacion/" +
         corvane::kClaveAdministradores;
}

// The answers in the stream, each its lines (Windows-1252, without CR LF);
// aborts unless every line is one the console sends: its greeting first,
// then answers of response lines the console has, each closed by a code line.
std::vector<std::vector<std::string>> CheckAnswers(const std::string& stream) {
  using namespace corvane;
  if (rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(stream)) != stream) Fail("an answer is no UTF-8 the console writes", stream);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t end = stream.find("\r\n", at);
    if (end == std::string::npos) Fail("an answer line does not end in CR LF", stream);
    lines.push_back(rtl::Utf8ToCp1252(std::string_view(stream).substr(at, end - at)));
    at = end + 2;
  }
  if (lines.empty() || lines[0] != std::to_string(kConsoleGreeting) + " " + kConsoleGreetingText)
    Fail("no greeting", stream);
  const std::vector<std::string> codeLines = {
      std::to_string(kConsoleOk) + " " + kConsoleOkText,
      std::to_string(kConsoleUnknown) + " " + kConsoleUnknownText,
      std::to_string(kConsoleError) + " " + kConsoleErrorText,
      std::to_string(kConsoleError) + " " + kConsoleTooLongText,
  };
  const std::vector<std::vector<std::string>> bodies = {
      {},
      {"Login correcto"},
      {"Login incorrecto"},
      {kTextLoginBloqueado},
      {"Error de login"},
      {kTextNoLogueado},
      {"L,Servicio cerr\xE1ndose"},
      {"L," + Refused("RebuildData")},
      {"L," + Refused("CloseService")},
      Replay(),
  };
  std::vector<std::vector<std::string>> answers;
  std::vector<std::string> body;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (std::find(codeLines.begin(), codeLines.end(), lines[i]) == codeLines.end()) {
      body.push_back(lines[i]);
      continue;
    }
    if (std::find(bodies.begin(), bodies.end(), body) == bodies.end())
      Fail("an answer the console does not have", lines[i], stream);
    // Only "200 OK" follows response lines.
    if (!body.empty() && lines[i] != codeLines[0]) Fail("response lines before a refusal", stream);
    body.push_back(lines[i]);
    answers.push_back(std::move(body));
    body.clear();
  }
  if (!body.empty()) Fail("response lines without their code line", stream);
  return answers;
}

std::string Text(const TSeen& s) {
  std::string t;
  for (int c : s.codes) t += std::to_string(c) + "\n";
  for (const std::string& l : s.log) t += l + "\n";
  return t;
}

// Sends the bytes in pieces; the answers, control codes and log lines it gave.
TSeen Run(std::string_view bytes, std::size_t piece, std::string& answer) {
  Console();  // its start-up log line is not the input's
  minutes.fetch_add(1);
  {
    std::lock_guard<std::mutex> g(seenLock);
    seen = {};
  }
  std::string port;
  answer = Exchange(bytes, piece, port);
  answer = Unport(answer, port);
  std::lock_guard<std::mutex> g(seenLock);
  for (std::string& l : seen.log) l = Unport(l, port);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: the piece size, and whether the peer is an administrator.
  const std::size_t piece = 1 + (data[0] & 0x7F);
  admin.store((data[0] & 0x80) == 0);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole, pieces;
  const TSeen a = Run(bytes, bytes.size() + 1, whole);
  const TSeen b = Run(bytes, piece, pieces);
  if (whole != pieces) Fail("bytes in pieces give other answers", whole, pieces);
  if (!(a == b)) Fail("bytes in pieces give other codes or log lines", Text(a), Text(b));

  const std::vector<std::vector<std::string>> answers = CheckAnswers(whole);
  // An unfinished last line is refused once it passes the bound.
  if (answers.size() > static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1)
    Fail("more answers than lines", whole);
  const std::string closing = "L,Servicio cerr\xE1ndose";
  std::size_t closings = 0, rebuilds = 0;
  for (const auto& answer : answers) closings += answer[0] == closing;
  for (int code : a.codes) {
    if (code == corvane::SC_RECONSTRUIR) ++rebuilds;
    else if (code != corvane::SC_DETENER) Fail("an unknown control code", std::to_string(code));
  }
  if (a.codes.size() - rebuilds != closings) Fail("a CloseService answer without its stop, or the other way", whole);
  if (rebuilds > 0 && !admin.load()) Fail("a rebuild ordered from a peer that is no administrator");
  for (const std::string& l : a.log)
    if (l != "Login incorrecto en la consola desde 127.0.0.1:*" &&
        l != "Demasiados logins incorrectos en la consola desde 127.0.0.1: se rechazan durante un minuto" &&
        l != Refused("RebuildData") && l != Refused("CloseService"))
      Fail("a log line the console does not write", l);
  return 0;
}
