/*
 * Runs the link's reader and writer threads on one socket. Each has a text buffer guarded by FLock
 * and waits on FCond. Reading is shared: the reader thread or a caller waiting in Esperar becomes
 * the one reader (FLider), and the other callers queue their events. When the reader lets go, the
 * head of that queue gets a turn, so a caller can read its own answer without a hand-over between
 * threads. Writing is shared too: a caller sends at once while the writer thread sleeps. Whatever
 * it could not send goes back to the writer, which sends a partly sent line (FResto) before any
 * other.
 */
#include "brevik/service/ProcThreads.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "brevik/service/BrevikConfig.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

// The context of the thread running now. Execute sets it, and TComoHilo sets it while a caller
// reads on the thread's behalf.
thread_local const void* tContexto = nullptr;

std::string BoolTexto(bool b) {
  return b ? "True" : "False";
}

// Bounds each poll and each timed wait, so a stop request is seen within this time. Only a poll
// that waited this long logs "WaitForData BAD"; the shorter slices callers use do not.
constexpr int kEsperaDatosMs = 5000;
// Rounds a sending caller makes for lines other callers queue meanwhile.
constexpr int kRondasEnvio = 4;

}  // namespace

const void* TProcThread::ContextoDelHilo() {
  return tContexto;
}

TProcThread::TProcThread(int Socket, const void* Contexto, TOnMessage OnMessage, TOnThreadError OnThreadError)
    : FSocket(Socket),
      FContexto(Contexto),
      FOnMessage(std::move(OnMessage)),
      FOnThreadError(std::move(OnThreadError)) {}

// Stops at once and joins, so the thread no longer runs on this object once it is destroyed.
TProcThread::~TProcThread() {
  Terminate(false);
}

void TProcThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

void TProcThread::Execute() {
  // Set before anything else, so that the log lines and handlers on this thread see the context.
  tContexto = FContexto;
  FThreadId.store(static_cast<long>(::syscall(SYS_gettid)));
  if (Registrando()) Log("Se creo un nuevo hilo de ejecucion. TrheadID:" + rtl::IntToStr(FThreadId.load()));
  // An exception ends one IntExecute only; only Detener ends the loop.
  while (!Detener()) {
    try {
      IntExecute();
    } catch (const std::exception& e) {
      LogError(e);
    }
  }
  if (Registrando()) Log("Termino la ejecuci\xf3n del hilo " + rtl::IntToStr(FThreadId.load()));
}

void TProcThread::LogError(const std::exception& E) {
  if (Registrando())
    Log(
        rtl::Format("Se ha producido un error en el M\xf3"
                    "dulo %s (thread %d). Mensaje: %s",
                    "Comunicaciones", FThreadId.load(), E.what()));
}

bool TProcThread::Registrando() const {
  return FOnMessage && DepuracionActiva();
}

// Keeps the previous value so nested uses restore it in turn.
TProcThread::TComoHilo::TComoHilo(const TProcThread& Hilo) : FAnterior(tContexto) {
  tContexto = Hilo.FContexto;
}

TProcThread::TComoHilo::~TComoHilo() {
  tContexto = FAnterior;
}

void TProcThread::AddToBuffer(std::string_view Buff) {
  rtl::TMutexLock g(FLock);
  if (Registrando())
    Log("TProcThread.AddToBuffer(" + rtl::IntToStr(FThreadId.load()) + "): " + OcultarClaves(Buff));
  FBuffer.append(Buff);
  FDataInList = true;
  FCond.NotifyAll();
}

// Gives only whole lines, '\n' included. With "ab\ncd" queued it gives "ab\n" and leaves "cd". The
// next call gives false but keeps FDataInList set, since bytes are still waiting.
bool TProcThread::Extract(std::string& Buff) {
  rtl::TMutexLock g(FLock);
  Buff.clear();
  if (FBuffer.empty()) {
    FDataInList = false;
    return false;
  }
  std::size_t lf = FBuffer.find('\n');
  if (lf != std::string::npos) {
    Buff = FBuffer.substr(0, lf + 1);
    FBuffer.erase(0, lf + 1);
  }
  bool r = !Buff.empty();
  if (Registrando())
    Log("Thread " + rtl::IntToStr(FThreadId.load()) + " Extract:(" + BoolTexto(r) + ")" +
        OcultarClaves(Buff));
  return r;
}

// Runs under FLock so a waiter on FCond cannot miss the wake-up between its test and its wait.
void TProcThread::PedirFin(bool WaitToFinish) {
  rtl::TMutexLock g(FLock);
  FTerminated.store(true);
  if (!WaitToFinish) FInternalHalt.store(true);
  FCond.NotifyAll();
}

void TProcThread::Terminate(bool WaitToFinish) {
  PedirFin(WaitToFinish);
  // A thread joining itself would throw, so a stop from its own thread only asks for the end.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// ---- Reader ---------------------------------------------------------------------

void TProcThreadRead::AddToReceived(std::string_view Buff) {
  {
    // As AddToBuffer, without waking: nobody waits for the reader's buffer.
    rtl::TMutexLock g(FLock);
    if (Registrando())
      Log("TProcThread.AddToBuffer(" + rtl::IntToStr(ThreadId()) + "): " + OcultarClaves(Buff));
    FBuffer.append(Buff);
    FDataInList = true;
  }
  if (FOnDataInBuffer) FOnDataInBuffer(this);
}

void TProcThreadRead::LineaDescartada() {
  std::string error = "Linea recibida de mas de " + rtl::IntToStr(static_cast<int64_t>(MaxLineaRecibida)) +
                      " bytes: se descarta hasta el proximo fin de linea";
  Log(error);
  rtl::TMutexLock e(FLockLastError);
  FLastError = error;
}

bool TProcThreadRead::Extract(std::string& Buff) {
  for (;;) {
    {
      rtl::TMutexLock g(FLock);
      // Skipping the tail of an overlong line: everything up to and including the next '\n' goes,
      // or all of the buffer when no newline has come yet.
      if (FSaltando) {
        std::size_t lf = FBuffer.find('\n');
        if (lf == std::string::npos) {
          FBuffer.clear();
        } else {
          FBuffer.erase(0, lf + 1);
          FSaltando = false;
        }
      }
    }
    if (TProcThread::Extract(Buff)) {
      // A whole line that arrived in one read is held to the same bound as
      // one that arrived piece by piece.
      if (Buff.size() <= MaxLineaRecibida) return true;
      Buff.clear();
      LineaDescartada();
      continue;
    }
    rtl::TMutexLock g(FLock);
    // No whole line yet, but the buffer is already MaxLineaRecibida long. The buffer is dropped
    // and skipping starts: a following "xyz\nOK\n" loses "xyz\n" and gives "OK\n".
    if (FBuffer.size() >= MaxLineaRecibida) {
      LineaDescartada();
      FBuffer.clear();
      FSaltando = true;
    }
    return false;
  }
}

std::string TProcThreadRead::LastError() {
  rtl::TMutexLock g(FLockLastError);
  return FLastError;
}

void TProcThreadRead::IntExecute() {
  {
    rtl::TMutexLock g(FLock);
    const auto ahora = std::chrono::steady_clock::now();
    const auto libre = FUltimoLider + std::chrono::milliseconds(kRelevoMs);
    // The thread reads only when nobody leads and kRelevoMs have passed since a caller last read.
    if (FLider || ahora < libre) {
      // Callers read: the thread looks again a little later.
      FCond.WaitUntil(FLock, FLider ? ahora + std::chrono::milliseconds(kRelevoMs) : libre,
                      [this] { return Detener(); });
      return;
    }
    FLider = true;
    FEsperaron = false;
  }
  // FLider is released on both paths; a leader left set would keep every caller queued.
  try {
    Pasada(kEsperaDatosMs);
  } catch (...) {
    SoltarLectura(true);
    throw;
  }
  SoltarLectura(true);
}

// DelHilo false (a caller) always starts the relay pause. The thread starts it only when a caller
// queued during its pass.
void TProcThreadRead::SoltarLectura(bool DelHilo) {
  rtl::TMutexLock g(FLock);
  FLider = false;
  // Callers read from now on when one waited meanwhile (its answer may
  // have come already); the thread keeps off a while.
  if (!DelHilo || FEsperaron) FUltimoLider = std::chrono::steady_clock::now();
  PasarTurno();
}

// A caller that gave up, unless a turn took it out already.
void TProcThreadRead::Quitar(TEvento& Evt) {
  // Called with FLock held.
  auto it = std::find(FSeguidores.begin(), FSeguidores.end(), &Evt);
  if (it != FSeguidores.end()) FSeguidores.erase(it);
}

// Called with FLock held. The turn goes to the oldest queued caller.
void TProcThreadRead::PasarTurno() {
  // One turn at a time: a second one, given before the first was taken,
  // would only wake a caller to queue again.
  if (FLider || FTurnoPara || FSeguidores.empty()) return;
  FTurnoPara = FSeguidores.front();
  FSeguidores.pop_front();
  FTurnoPara->DarTurno();
}

void TProcThreadRead::Pasada(int EsperaMs) {
  pollfd p{FSocket, POLLIN, 0};
  const int r = ::poll(&p, 1, EsperaMs);
  if (r == 0) {
    if (EsperaMs >= kEsperaDatosMs) {
      Log("TProcThreadRead.IntExecute.Read Entro");
      Log("WaitForData BAD");
      Log("TProcThreadRead.IntExecute.Read Salio");
    }
    return;
  }
  // Keeps the thread and a leading caller from reading at the same time.
  rtl::TMutexLock pasada(FLockPasada);
  if (r < 0 || Detener()) {
    Log("TProcThreadRead.IntExecute.Read Entro");
    Log("TProcThreadRead.IntExecute.Read Salio");
    return;
  }
  char buf[TamLectura];
  ssize_t n;
  // The socket may have been drained after poll, so this read must not block.
  do n = ::recv(FSocket, buf, sizeof buf, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  // Another reader took what had come.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  Log("TProcThreadRead.IntExecute.Read Entro");
  Log("WaitForData Ok");
  if (n > 0) {
    std::string text(buf, static_cast<std::size_t>(n));
    // NUL bytes become blanks before the text enters the buffer.
    for (char& c : text)
      if (c == '\0') c = ' ';
    if (Registrando()) Log("TProcThreadRead.IntExecute " + OcultarClaves(text));
    AddToReceived(text);
  } else if (n == 0) {
    Log("TProcThreadRead.Read=0!!!");
    // An error is reported only when no stop had been asked for before.
    bool pedido = Detener();
    PedirFin(false);
    if (!pedido) ReportError(ErrorCierreServidor);
  } else {
    {
      rtl::TMutexLock g(FLockLastError);
      FLastError = std::strerror(errno);
    }
    Log("TProcThreadRead Socket Error!!!");
    bool pedido = Detener();
    PedirFin(false);
    if (!pedido) ReportError(ErrorSocket);
  }
  Log("TProcThreadRead.IntExecute.Read Salio");
}

// True when Evt was set before Ms ran out. A free reader slot makes the caller the leader;
// otherwise the caller queues once and sleeps until its event is set or it is given a turn. With
// Ms < 0, resto always gives kEsperaDatosMs, so the caller reads in slices of that length without
// end.
bool TProcThreadRead::Esperar(TEvento& Evt, long long Ms) {
  using reloj = std::chrono::steady_clock;
  const bool sinLimite = Ms < 0;
  const auto fin = reloj::now() + std::chrono::milliseconds(sinLimite ? 0 : Ms);
  auto resto = [&]() -> long long {
    if (sinLimite) return kEsperaDatosMs;
    return std::max<long long>(
        0, std::chrono::ceil<std::chrono::milliseconds>(fin - reloj::now()).count());
  };
  bool enFila = false;
  for (;;) {
    if (Evt.IsSet()) break;
    const long long r = resto();
    if (r <= 0) break;
    bool lidera = false;
    {
      rtl::TMutexLock g(FLock);
      if (!FLider && !Detener()) {
        FLider = lidera = true;
        if (enFila) Quitar(Evt);
        enFila = false;
        // Taking the lead uses up a turn that was meant for this caller.
        if (FTurnoPara == &Evt) FTurnoPara = nullptr;
      } else if (!enFila) {
        FSeguidores.push_back(&Evt);
        enFila = true;
        FEsperaron = true;
        if (FTurnoPara == &Evt) FTurnoPara = nullptr;
      }
    }
    if (lidera) {
      {
        // Handlers called during this read see the thread's context.
        TComoHilo como(*this);
        for (long long espera; !Evt.IsSet() && !Detener() && (espera = resto()) > 0;) {
          try {
            Pasada(static_cast<int>(std::min<long long>(espera, kEsperaDatosMs)));
          } catch (const std::exception& e) {
            LogError(e);
          }
        }
      }
      // Always starts the relay pause, which keeps the thread off while callers read.
      SoltarLectura(false);
      continue;
    }
    // A turn is given only with the caller taken out of the queue.
    if (Evt.EsperarOTurno(r) == TEvento::Turno) enFila = false;
  }
  // The caller leaves the queue whether it was set or timed out, and an untaken turn passes to the
  // next caller.
  rtl::TMutexLock g(FLock);
  if (enFila) Quitar(Evt);
  // A turn given to this caller and not taken goes on.
  if (FTurnoPara == &Evt) FTurnoPara = nullptr;
  PasarTurno();
  return Evt.IsSet();
}

// ---- Writer ---------------------------------------------------------------------

void TProcThreadWrite::AddToSend(std::string_view Buff) {
  // AddToBuffer wakes the writer; the log line only marks the resume.
  AddToBuffer(Buff);
  rtl::TMutexLock g(FLock);
  if (FSuspendido) Log("TProcThreadWrite.Resume");
}

void TProcThreadWrite::Enviar(std::string_view Buff, std::string_view Visible) {
  const bool registrando = Registrando();
  const std::string id = registrando ? rtl::IntToStr(ThreadId()) : std::string();
  std::string lote;
  {
    rtl::TMutexLock g(FLock);
    if (registrando) Log("TProcThread.AddToBuffer(" + id + "): " + std::string(Visible));
    FBuffer.append(Buff);
    // The writer is awake, already woken, or stopping: it takes the line.
    if (!FSuspendido || FDataInList || Detener()) {
      // The writer is at work, woken or stopping: it takes the line in turn.
      FDataInList = true;
      FCond.NotifyAll();
      return;
    }
    // Another caller is sending: it takes the line with its next round.
    if (FEnviando) return;
    FEnviando = true;
    lote.swap(FBuffer);
  }
  // This caller sends what is queued, in rounds, while the writer sleeps.
  for (int ronda = 1;; ++ronda) {
    ssize_t n;
    // Never blocks the caller on a full socket, and MSG_NOSIGNAL keeps a closed peer from raising
    // SIGPIPE.
    do n = ::send(FSocket, lote.data(), lote.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    const bool error = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    std::size_t enviados = n > 0 ? static_cast<std::size_t>(n) : 0;
    // The writer's lines for each line that went out, whole or in part.
    std::size_t desde = 0;
    std::string resto;
    std::size_t restoEnviados = 0;
    while (!error && desde < lote.size()) {
      const std::size_t lf = lote.find('\n', desde);
      const std::size_t fin = lf == std::string::npos ? lote.size() : lf + 1;
      // Lines after the first that got nothing stay in lote and go back to FBuffer. The first line
      // is always handled, so even an empty send leaves it in resto.
      if (desde >= enviados && desde > 0) break;
      // The bytes of this line that went out. Take lote "ab\ncd\n" and 4 bytes sent: the first
      // line gives 3 (whole); the second gives min(6,4)-3 = 1, so resto is "cd\n" with 1 byte
      // already sent.
      const std::size_t parte = std::min(fin, std::max(enviados, desde)) - desde;
      if (registrando) {
        const std::string visible = OcultarClaves(std::string_view(lote).substr(desde, fin - desde));
        Log("Thread " + id + " Extract:(True)" + visible);
        Log("Se han enviado " + rtl::IntToStr(static_cast<int64_t>(parte)) + " Bytes del mensaje " + visible);
        if (parte > 0 && parte < fin - desde) Log("Debe Reenviar " + visible.substr(parte));
      }
      if (parte < fin - desde) {
        resto = lote.substr(desde, fin - desde);
        restoEnviados = parte;
        desde = fin;
        break;
      }
      desde = fin;
    }
    rtl::TMutexLock g(FLock);
    // On an error the whole batch goes back.
    if (error) desde = 0;  // the writer meets the error again and reports it
    // Inserted at the front, so unsent lines stay ahead of lines queued meanwhile.
    FBuffer.insert(0, lote, desde, std::string::npos);
    if (!resto.empty()) {
      FResto = std::move(resto);
      FRestoEnviados = restoEnviados;
    }
    if (FBuffer.empty() && FResto.empty()) {
      FEnviando = false;
      return;
    }
    // Any leftover, error, partial line or stop, or the last round, passes the work to the writer
    // thread.
    if (error || !FResto.empty() || desde < lote.size() || ronda == kRondasEnvio || Detener()) {
      // What is left goes to the writer.
      FEnviando = false;
      FDataInList = true;
      FCond.NotifyAll();
      Log("TProcThreadWrite.Resume");
      return;
    }
    lote.clear();
    // The next round sends what other callers queued meanwhile.
    lote.swap(FBuffer);
  }
}

void TProcThreadWrite::IntExecute() {
  {
    rtl::TMutexLock g(FLock);
    // A caller that is still sending holds the thread off, so both never write at once.
    FCond.WaitFor(FLock, std::chrono::milliseconds(kEsperaDatosMs),
                  [this]() REQUIRES(FLock) { return (FDataInList && !FEnviando) || Detener(); });
  }
  while (!Detener()) {
    // FResto comes first: it is a line partly on the wire, and any other line first would mix the
    // bytes of two lines.
    if (FPendiente.empty()) {
      rtl::TMutexLock g(FLock);
      if (!FResto.empty()) {
        FPendiente.swap(FResto);
        FEnviados = FRestoEnviados;
        FResto.clear();
      }
    }
    if (FPendiente.empty()) {
      std::string l;
      if (Extract(l)) {
        FPendiente = std::move(l);
        FEnviados = 0;
      }
    }
    if (!FPendiente.empty()) {
      const bool registrando = Registrando();
      const std::string visible = registrando ? OcultarClaves(FPendiente) : std::string();
      ssize_t n;
      // A blocking send.
      do n = ::send(FSocket, FPendiente.data() + FEnviados, FPendiente.size() - FEnviados, MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR && !Detener());
      const int err = n < 0 ? errno : 0;
      // Any error other than a full socket ends the link.
      if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
        Log("TProcThreadWrite Socket Error!!!!");
        FPendiente.clear();
        FEnviados = 0;
        bool pedido = Detener();
        PedirFin(false);
        if (!pedido) ReportError(ErrorSocket);
        return;
      }
      const std::size_t enviados = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (registrando)
        Log("Se han enviado " + rtl::IntToStr(static_cast<int64_t>(enviados)) + " Bytes del mensaje " +
            visible.substr(FEnviados));
      FEnviados += enviados;
      if (FEnviados < FPendiente.size()) {
        if (registrando && enviados > 0) Log("Debe Reenviar " + visible.substr(FEnviados));
      } else {
        FPendiente.clear();
        FEnviados = 0;
      }
    }
    if (FPendiente.empty()) {
      rtl::TMutexLock g(FLock);
      // The writer suspends only with nothing queued. FSuspendido then lets Enviar send directly.
      if (FBuffer.empty() && FResto.empty()) {
        FDataInList = false;
        Log("TProcThreadWrite.Suspend");
        FSuspendido = true;
        FCond.Wait(FLock, [this]() REQUIRES(FLock) { return (FDataInList && !FEnviando) || Detener(); });
        FSuspendido = false;
      }
    }
  }
}

}  // namespace brevik
