// The link to the communications server: one TCP connection, opened on
// demand, with a writer thread for queued requests and a reader thread that
// splits what arrives into lines (one platform message per line, ended by a
// line feed); callers waiting for an answer read in the reader's place. No
// keep-alive and no reconnection of its own: a lost connection ends every
// session and the next Conectar opens a new one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "brevik/messages/VORTENMensajes.h"
#include "brevik/service/Evento.h"
#include "platform/os/IniFiles.h"
#include "common/ExtraClasses.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

using os::TIniFile;

// Results of EnviarMensaje: sent, refused (the key is already pending), not
// connected. They are result codes of GetErrMsg.
constexpr int EnvioOk = 0;
constexpr int EnvioRechazado = 1;
constexpr int EnvioSinConexion = 2;

// The next message sequence: 1 first, then 2, ... up to 99999, after which
// it starts again at 1, so that the 5-digit header field always holds the
// whole value. Safe from any thread; concurrent callers never get the same
// value (short of 99999 calls in between).
int SecuenciaProxMsg();

// Thread safety: every public member may be called from any thread.
// Conectar, CloseConnection and the registering of EnviarMensaje are
// serialised by one lock; the writing of EnviarMensaje is not.
class TdtmdlComunicaciones : public rtl::TObject {
 public:
  // Reads Ip and Port of section CONNECTION, and ResponseTimeOut of section
  // GENERAL as the bound of a connect; resets the message sequence.
  explicit TdtmdlComunicaciones(const TIniFile& Ini);
  // Stops the threads and closes the socket.
  ~TdtmdlComunicaciones() override;

  // Hooks, set before the first Conectar. OnProcessMessage gets each
  // complete line (line feed included) in order, one at a time, on the
  // reader thread or on a caller of EsperarRespuesta reading in its place.
  // OnSendMessage is told of each request before a byte of it is sent and
  // gives an index, or -1 when the key is already pending.
  std::function<void(const std::string& Line)> OnProcessMessage;
  std::function<int(const std::string& Key, const std::string& Session, TEvento* Evt)> OnSendMessage;
  // Every session ends whenever the connection closes.
  std::function<void()> OnClearAllSessions;

  // Opens the connection when it is not open; true when it is open.
  bool Conectar();
  bool Conectado();
  // Registers the message's key (OnSendMessage), then queues its text and a
  // line feed: EnvioOk; EnvioSinConexion when not connected; EnvioRechazado
  // when the key is already pending (nothing is sent).
  int EnviarMensaje(const std::string& Session, TMensajeVORTEN& Msg, TEvento* Evt);
  // Waits up to Ms milliseconds (Ms < 0: no limit) for Evt, the event of a
  // request sent with EnviarMensaje, reading the connection meanwhile when
  // no other caller does (TProcThreadRead::Esperar); true when it was set.
  bool EsperarRespuesta(TEvento& Evt, long long Ms);
  // Ends every session (OnClearAllSessions) and closes the connection. On a
  // thread of the link itself the threads are stopped but joined, and the
  // socket closed, by the next Conectar or the destructor.
  void CloseConnection();
  // A thread of the link reports an error: the connection closes.
  void OnThreadError(int Kind);

  const std::string& ServerIp() const { return FServerIp; }
  int ServerPort() const { return FServerPort; }

 private:
  struct TConexion;
  void CloseConnectionLocked() REQUIRES(FLockConexion);
  void CerrarDesdeHilo(TConexion* Con);
  void DataToRead(class TProcThreadRead* Sender);

  std::string FServerIp;
  int FServerPort;
  int FConnectTimeOut;       // milliseconds
  rtl::TMutex FLockConexion;  // serialises connecting, closing and registering too
  // A sender keeps the connection it writes to while it writes, outside the
  // lock; closing shuts its socket down at once.
  std::shared_ptr<TConexion> FConexion GUARDED_BY(FLockConexion);
};

// The process's link, created by CheckAndCreateConnection; nullptr before.
TdtmdlComunicaciones* dtmdlComunicaciones();
// Creates the process's link on first use (from GetIni, then the creation
// hooks), then Conectar. True when connected.
bool CheckAndCreateConnection();
// Frees the process's link (stops its threads, closes its socket).
void LiberarComunicaciones();
// The unit's lock: the process's link and its creation hooks. Declared here
// so that locks taken around it can state their order (ACQUIRED_BEFORE).
extern rtl::TMutex gLockUnidad;
// Procedures run with the process's link when it is created (Sender is the
// link), under the unit's lock. With EjecutarSiExiste a link that exists
// already is passed to the hook at once.
void AddCreacionComunicacionesHook(const common::TMethod& Hook, bool EjecutarSiExiste = false);
void RemoveCreacionComunicacionesHook(const common::TMethod& Hook);

}  // namespace brevik
