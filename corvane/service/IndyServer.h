// The administration console: a TCP line server for an outside monitor. A
// monitor logs in, asks for the status replay, and then receives the
// service's log lines, status changes and client connections as they happen;
// it can order a rebuild or the service's stop.
//
// Framing: "100 Welcome to the darkportal" greets a connection; each command
// is one line "<command> <param> <param>..." (blanks separate, the command's
// letter case is ignored); its response lines are followed by one code line
// "<code> <text>". Lines go out in UTF-8, ending in CR LF.
//
// Failed logins: after kMaxLoginFailures failed logins from one address within
// kLoginWindow, every login from that address is refused, unchecked, until the
// window of the oldest of them has passed; other addresses are served as
// before. Nothing waits: the refusal is the answer.
//
// Threads. Commands run on the line server's I/O thread; they reach the
// service only through OnPostCode (codes 1 and 14) and by reading the kept
// state. The kept state and the connection list are guarded by lock_, so the
// service thread's pushes and a console's replay never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/service/ServiceLog.h"
#include "platform/net/LineServer.h"
#include "platform/rtl/Mutex.h"

namespace corvane {

// What the console shows of the service (filled at start-up, kept until the
// service is destroyed).
struct TInfoStatus {
  std::string Version = "N/A";     // "(" + file version + ")"
  std::string TipoAcceso = "N/A";  // accesoDatos tipo as configured
  int Port = 0;                    // application-server port
  std::string Path = "N/A";        // the application path
};

// Reply codes and texts of the console.
inline constexpr int kConsoleOk = 200;
inline constexpr const char* kConsoleOkText = "OK";
inline constexpr int kConsoleError = 500;
inline constexpr const char* kConsoleErrorText = "Unknown Internal Error";
inline constexpr int kConsoleGreeting = 100;
inline constexpr const char* kConsoleGreetingText = "Welcome to the darkportal";
inline constexpr int kConsoleUnknown = 400;
inline constexpr const char* kConsoleUnknownText = "Comando Desconocido, se ignora y se loguea";
inline constexpr const char* kConsoleTooLongText = "L\xEDnea demasiado larga, se ignora";
inline constexpr const char* kTextNoLogueado = "L, No se ha logueado al servidor acceso incorrecto";
inline constexpr const char* kTextLoginBloqueado =
    "Login rechazado: demasiados intentos incorrectos, reintente en un minuto";
inline constexpr std::size_t kMaxLoginFailures = 5;
inline constexpr std::chrono::seconds kLoginWindow{60};

struct TConsoleSettings {
  std::string Addr = "0.0.0.0";  // listening address
  std::string User = "Owner";
  std::string Password = "graspetulkhevw";  // compared in constant time, never logged
  std::size_t MaxLineLength = 4096;         // a longer command line is refused
};

class TIndyServer : public IConsoleLog {
 public:
  TIndyServer();
  ~TIndyServer() override;  // Stop()
  TIndyServer(const TIndyServer&) = delete;
  TIndyServer& operator=(const TIndyServer&) = delete;

  // ---- Wiring, before StartConsole.
  TConsoleSettings Settings;
  // Hands a control code to the service thread. Any thread.
  std::function<void(int Code)> OnPostCode;
  // Log lines of the console itself (text, kind, channels), a console closed
  // for output it did not read among them. Called on the I/O thread too.
  std::function<void(const std::string& Text, int Kind, int Channels)> OnLog;
  // True when the peer at Addr may order RebuildData and CloseService; every
  // peer when unset. Called on the I/O thread.
  std::function<bool(const std::string& Addr)> IsAdminPeer;
  // The clock of the failed-login window; the steady clock when unset.
  std::function<std::chrono::steady_clock::time_point()> Clock;
  // The service's recovery mode and its text (kind 0 statuses show them).
  std::function<bool()> RecoveryMode;
  std::function<std::string()> RecoveryText;

  // ---- Kept for the replay. Any thread.
  void SetInfoStatus(const TInfoStatus& Info);
  void SetServiceName(const std::string& Name);

  // Logs "Puerto control asignado <port>" (kind 0, channels 29) and listens.
  // A failure adds and pushes "Exception on IndyServer.Start <message>".
  void StartConsole(int Port);
  // Stops listening and closes every console. Any thread but the I/O thread's
  // own callbacks may call it; CloseService leaves it to the service thread.
  void Stop();
  bool Listening() const;
  std::uint16_t LocalPort() const;

  // ---- Pushes (the service thread).
  void AddLogLine(const std::string& Line) override;
  // Letters by kind: 0 "N" (recovery mode: "X" with the recovery text), 1
  // "R", 2 "G", 3 "E", 5 "X", 6 "O", 7 "D", -1 the previous one, other "U".
  void SetStatus(const std::string& Text, int Kind);
  void SetRebuildLine(bool Flag);
  void ClearLog();
  void PushRecoveryState(bool Flag);
  void ClientConnected(const std::string& Addr, const std::string& Port);
  void ClientDisconnected(const std::string& Addr, const std::string& Port);
  int ConnectionCount() const;

  // The kept status letter and text, and log lines (for tests and reports).
  std::string StatusLetter() const;
  std::string StatusText() const;
  std::vector<std::string> LogLines() const;

 private:
  struct TMyContext;
  void OnConnect(const net::TConnectionPtr& c);
  void OnLine(const net::TConnectionPtr& c, std::string_view line);
  void OnOverflow(const net::TConnectionPtr& c);
  void OnClosed(const net::TConnectionPtr& c);
  // Response lines, then the code line, to one connection.
  static void Reply(const net::TConnectionPtr& c, const std::vector<std::string>& Lines, int Code,
                    const std::string& Text);
  // REQUIRES: lock_ held.
  void PushLocked(const std::string& Line) REQUIRES(lock_);
  void KeepLogLineLocked(const std::string& Line) REQUIRES(lock_);
  std::vector<std::string> ReplayLocked() const REQUIRES(lock_);
  bool CheckLogin(const std::string& User, const std::string& Password) const;
  using TTime = std::chrono::steady_clock::time_point;
  // I/O thread. Whether Addr's logins are refused now (its failures within
  // the window reached the bound); forgets failures older than the window.
  bool LoginBlocked(const std::string& Addr, TTime Now);
  // I/O thread. Counts a failed login of Addr; true when it reached the bound.
  bool LoginFailed(const std::string& Addr, TTime Now);

  std::unique_ptr<net::TLineServer> server_;
  mutable rtl::TMutex lock_;  // also held for the writes of pushed lines
  std::vector<net::TConnectionPtr> consoles_ GUARDED_BY(lock_);  // in connection order
  std::string letter_ GUARDED_BY(lock_) = "U";
  std::string text_ GUARDED_BY(lock_);
  std::string hLine_ GUARDED_BY(lock_);
  std::vector<std::string> logLines_ GUARDED_BY(lock_);
  std::vector<std::string> connections_ GUARDED_BY(lock_);  // "IP:port" of application-server clients
  TInfoStatus info_ GUARDED_BY(lock_);
  std::string serviceName_ GUARDED_BY(lock_);
  // The times of each address's last failed logins, at most kMaxLoginFailures
  // (I/O thread only).
  std::map<std::string, std::deque<TTime>> loginFailures_;
};

// Equal texts, compared in a time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view A, std::string_view B);

}  // namespace corvane
