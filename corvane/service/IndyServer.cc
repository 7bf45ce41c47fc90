#include "corvane/service/IndyServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "corvane/service/ControlCodes.h"
#include "corvane/service/ServiceAnswers.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

struct TIndyServer::TMyContext {
  std::atomic<bool> logueado{false};
};

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> SplitBlanks(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string Wire(const std::string& Line) { return rtl::Cp1252ToUtf8(Line) + "\r\n"; }

std::string BoolText(bool b) { return b ? "-1" : "0"; }

}  // namespace

bool ConstantTimeEquals(std::string_view A, std::string_view B) {
  const std::size_t n = std::max(A.size(), B.size());
  unsigned diff = A.size() == B.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char a = i < A.size() ? static_cast<unsigned char>(A[i]) : 0;
    const unsigned char b = i < B.size() ? static_cast<unsigned char>(B[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

TIndyServer::TIndyServer() = default;

TIndyServer::~TIndyServer() { Stop(); }

void TIndyServer::SetInfoStatus(const TInfoStatus& Info) {
  rtl::TMutexLock g(lock_);
  info_ = Info;
}

void TIndyServer::SetServiceName(const std::string& Name) {
  rtl::TMutexLock g(lock_);
  serviceName_ = Name;
}

void TIndyServer::StartConsole(int Port) {
  if (OnLog) OnLog("Puerto control asignado " + std::to_string(Port), kTipoDebug, 29);
  try {
    if (Port < 0 || Port > 65535) throw rtl::Exception("Puerto fuera de rango " + std::to_string(Port));
    Stop();
    auto server = std::make_unique<net::TLineServer>();
    server->OnClientConnected = [this](const net::TConnectionPtr& c) { OnConnect(c); };
    server->OnLine = [this](const net::TConnectionPtr& c, std::string_view l) { OnLine(c, l); };
    server->OnLineOverflow = [this](const net::TConnectionPtr& c) { OnOverflow(c); };
    server->OnClientClosed = [this](const net::TConnectionPtr& c) { OnClosed(c); };
    // a console closed for not reading what it was sent
    server->OnOutputCut = [this](const net::TConnectionPtr&, const std::string& Text) {
      if (OnLog) OnLog(Text, kTipoAdvertencia, 31);
    };
    net::TLineServerSettings s;
    s.Addr = Settings.Addr;
    s.Port = static_cast<std::uint16_t>(Port);
    s.MaxLineLength = Settings.MaxLineLength;
    s.MaxOutputBytes = 16u << 20;
    s.MaxInputBytes = 16u << 20;
    server->Start(s);
    server_ = std::move(server);
  } catch (const std::exception& e) {
    AddLogLine(std::string("Exception on IndyServer.Start ") + e.what());
  }
}

void TIndyServer::Stop() {
  if (server_) server_->Stop();
  rtl::TMutexLock g(lock_);
  consoles_.clear();
}

bool TIndyServer::Listening() const { return server_ && server_->Listening(); }

std::uint16_t TIndyServer::LocalPort() const { return server_ ? server_->LocalPort() : 0; }

void TIndyServer::PushLocked(const std::string& Line) {
  const std::string bytes = Wire(Line);
  for (const net::TConnectionPtr& c : consoles_) {
    auto* ctx = static_cast<TMyContext*>(c->UserData.get());
    if (!ctx || !ctx->logueado.load()) continue;
    // A connection that cannot take the line is closed by Send and leaves.
    c->Send(bytes);
  }
}

void TIndyServer::KeepLogLineLocked(const std::string& Line) { logLines_.push_back(Line); }

void TIndyServer::AddLogLine(const std::string& Line) {
  rtl::TMutexLock g(lock_);
  KeepLogLineLocked(Line);
  PushLocked("L," + Line);
}

void TIndyServer::SetStatus(const std::string& Text, int Kind) {
  std::string text = Text;
  std::string letter;
  switch (Kind) {
    case 0:
      if (RecoveryMode && RecoveryMode()) {
        letter = "X";
        if (RecoveryText) text = RecoveryText();
      } else {
        letter = "N";
      }
      break;
    case 1: letter = "R"; break;
    case 2: letter = "G"; break;
    case 3: letter = "E"; break;
    case 5: letter = "X"; break;
    case 6: letter = "O"; break;
    case 7: letter = "D"; break;
    case -1: break;
    default: letter = "U"; break;
  }
  rtl::TMutexLock g(lock_);
  if (!letter.empty()) letter_ = letter;
  text_ = text;
  PushLocked("I," + letter_ + "=" + text_);
}

void TIndyServer::SetRebuildLine(bool Flag) {
  rtl::TMutexLock g(lock_);
  hLine_ = Flag ? "H,S" : "H,N";
  PushLocked(hLine_);
}

void TIndyServer::ClearLog() {
  rtl::TMutexLock g(lock_);
  logLines_.clear();
  PushLocked("S,X");
}

void TIndyServer::PushRecoveryState(bool Flag) {
  rtl::TMutexLock g(lock_);
  PushLocked("G,E=" + BoolText(Flag));
}

void TIndyServer::ClientConnected(const std::string& Addr, const std::string& Port) {
  const std::string peer = Addr + ":" + Port;
  rtl::TMutexLock g(lock_);
  KeepLogLineLocked("Conectado " + peer);
  PushLocked("L,Conectado " + peer);
  connections_.push_back(peer);
  PushLocked("C,C=" + peer);
}

void TIndyServer::ClientDisconnected(const std::string& Addr, const std::string& Port) {
  const std::string peer = Addr + ":" + Port;
  rtl::TMutexLock g(lock_);
  KeepLogLineLocked("Disconnecting " + peer);
  PushLocked("L,Disconnecting " + peer);
  auto it = std::find(connections_.begin(), connections_.end(), peer);
  if (it != connections_.end()) connections_.erase(it);
  PushLocked("C,D=" + peer);
}

int TIndyServer::ConnectionCount() const {
  rtl::TMutexLock g(lock_);
  return static_cast<int>(connections_.size());
}

std::string TIndyServer::StatusLetter() const {
  rtl::TMutexLock g(lock_);
  return letter_;
}

std::string TIndyServer::StatusText() const {
  rtl::TMutexLock g(lock_);
  return text_;
}

std::vector<std::string> TIndyServer::LogLines() const {
  rtl::TMutexLock g(lock_);
  return logLines_;
}

std::vector<std::string> TIndyServer::ReplayLocked() const {
  std::vector<std::string> lines;
  lines.push_back("S,V=Version " + info_.Version);
  lines.push_back("S,U=" + info_.Path);
  lines.push_back("S,P=" + std::to_string(info_.Port));
  lines.push_back("S,C=" + info_.TipoAcceso);
  lines.push_back("S,S=" + serviceName_);
  lines.push_back("I," + letter_ + "=" + text_);
  lines.push_back(hLine_);
  lines.push_back("S,X");
  for (const std::string& l : logLines_) lines.push_back("L," + l);
  for (const std::string& c : connections_) lines.push_back("C,C=" + c);
  lines.push_back("G,E=" + BoolText(RecoveryMode && RecoveryMode()));
  return lines;
}

bool TIndyServer::CheckLogin(const std::string& User, const std::string& Password) const {
  // Both compared whole, so the time says nothing about which one differed.
  const bool user = ConstantTimeEquals(User, Settings.User);
  const bool pass = ConstantTimeEquals(Password, Settings.Password);
  return user & pass;
}

bool TIndyServer::LoginBlocked(const std::string& Addr, TTime Now) {
  auto it = loginFailures_.find(Addr);
  if (it == loginFailures_.end()) return false;
  std::deque<TTime>& times = it->second;
  while (!times.empty() && Now - times.front() >= kLoginWindow) times.pop_front();
  if (times.empty()) {
    loginFailures_.erase(it);
    return false;
  }
  return times.size() >= kMaxLoginFailures;
}

bool TIndyServer::LoginFailed(const std::string& Addr, TTime Now) {
  // Addresses whose failures all left the window are forgotten, so the map
  // holds only the addresses that failed within the last window.
  for (auto it = loginFailures_.begin(); it != loginFailures_.end();)
    it = !it->second.empty() && Now - it->second.back() >= kLoginWindow ? loginFailures_.erase(it)
                                                                        : std::next(it);
  std::deque<TTime>& times = loginFailures_[Addr];
  times.push_back(Now);
  if (times.size() > kMaxLoginFailures) times.pop_front();
  return times.size() == kMaxLoginFailures;
}

void TIndyServer::Reply(const net::TConnectionPtr& c, const std::vector<std::string>& Lines, int Code,
                        const std::string& Text) {
  std::string bytes;
  for (const std::string& l : Lines) bytes += Wire(l);
  bytes += Wire(std::to_string(Code) + " " + Text);
  c->Send(bytes);
}

void TIndyServer::OnConnect(const net::TConnectionPtr& c) {
  c->UserData = std::make_shared<TMyContext>();
  rtl::TMutexLock g(lock_);
  consoles_.push_back(c);
  c->Send(Wire(std::to_string(kConsoleGreeting) + " " + kConsoleGreetingText));
}

void TIndyServer::OnClosed(const net::TConnectionPtr& c) {
  rtl::TMutexLock g(lock_);
  auto it = std::find(consoles_.begin(), consoles_.end(), c);
  if (it != consoles_.end()) consoles_.erase(it);
}

void TIndyServer::OnOverflow(const net::TConnectionPtr& c) { Reply(c, {}, kConsoleError, kConsoleTooLongText); }

void TIndyServer::OnLine(const net::TConnectionPtr& c, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto* ctx = static_cast<TMyContext*>(c->UserData.get());
  if (!ctx) return;
  try {
    const std::vector<std::string> words = SplitBlanks(rtl::Utf8ToCp1252(line));
    if (words.empty()) return;
    const std::string cmd = Upper(words[0]);
    const bool logueado = ctx->logueado.load();
    if (cmd == "LOGIN") {
      std::string answer;
      const TTime now = Clock ? Clock() : std::chrono::steady_clock::now();
      if (words.size() != 3) {
        answer = "Error de login";
      } else if (LoginBlocked(c->PeerAddr(), now)) {
        answer = kTextLoginBloqueado;
      } else if (CheckLogin(words[1], words[2])) {
        loginFailures_.erase(c->PeerAddr());
        ctx->logueado.store(true);
        answer = "Login correcto";
      } else {
        answer = "Login incorrecto";
        // Who tried, never what was tried.
        if (OnLog)
          OnLog(rtl::Format("Login incorrecto en la consola desde %s:%s", c->PeerAddr(), c->PeerPort()),
                kTipoAdvertencia, 31);
        if (LoginFailed(c->PeerAddr(), now) && OnLog)
          OnLog(rtl::Format(
                    "Demasiados logins incorrectos en la consola desde %s: se rechazan durante un minuto",
                    c->PeerAddr()),
                kTipoAdvertencia, 31);
      }
      Reply(c, {answer}, kConsoleOk, kConsoleOkText);
    } else if (cmd == "GETSTATUS" || cmd == "REBUILDDATA" || cmd == "CLOSESERVICE") {
      if (!logueado) {
        Reply(c, {kTextNoLogueado}, kConsoleOk, kConsoleOkText);
      } else if (cmd == "GETSTATUS") {
        // Replay and pushes take the same lock: nothing pushed meanwhile is
        // lost or doubled.
        rtl::TMutexLock g(lock_);
        Reply(c, ReplayLocked(), kConsoleOk, kConsoleOkText);
      } else if (IsAdminPeer && !IsAdminPeer(c->PeerAddr())) {
        const std::string text =
            rtl::Format("%s rechazado: la consola %s:%s no figura en aplicacion/%s",
                        cmd == "REBUILDDATA" ? "RebuildData" : "CloseService", c->PeerAddr(), c->PeerPort(),
                        kClaveAdministradores);
        if (OnLog) OnLog(text, kTipoAdvertencia, 31);
        Reply(c, {"L," + text}, kConsoleOk, kConsoleOkText);
      } else if (cmd == "REBUILDDATA") {
        if (OnPostCode) OnPostCode(SC_RECONSTRUIR);
        Reply(c, {}, kConsoleOk, kConsoleOkText);
      } else {
        Reply(c, {"L,Servicio cerr\xE1ndose"}, kConsoleOk, kConsoleOkText);
        // The service thread stops the console with the rest of the service.
        if (OnPostCode) OnPostCode(SC_DETENER);
      }
    } else {
      Reply(c, {}, kConsoleUnknown, kConsoleUnknownText);
    }
  } catch (const std::exception&) {
    Reply(c, {}, kConsoleError, kConsoleErrorText);
  }
}

}  // namespace corvane
