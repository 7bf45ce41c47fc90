// The reader and writer threads of the link to the communications server.
// Each keeps a text buffer behind its own lock; lines end in a line feed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "brevik/service/Evento.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

// Error kinds reported by a thread: a socket error, or the server closed the
// connection (a read gave 0 bytes).
constexpr int ErrorSocket = 0;
constexpr int ErrorCierreServidor = 1;

// Longest line the reader takes, line feed included: the longest message.
constexpr std::size_t MaxLineaRecibida = 8192;
// Bytes read from the socket at a time.
constexpr std::size_t TamLectura = 500;

class TProcThread {
 public:
  using TOnMessage = std::function<void(const std::string&)>;
  using TOnThreadError = std::function<void(int Kind)>;

  // Socket: a connected socket, not owned. Contexto: what ContextoDelHilo
  // gives on this thread.
  TProcThread(int Socket, const void* Contexto, TOnMessage OnMessage, TOnThreadError OnThreadError);
  virtual ~TProcThread();  // Terminate(false)
  TProcThread(const TProcThread&) = delete;
  TProcThread& operator=(const TProcThread&) = delete;

  // Starts the thread (after construction, so that its passes are the
  // descendant's).
  void Start();
  void AddToBuffer(std::string_view Buff);
  // The next complete line (line feed included) taken out of the buffer;
  // false when there is none.
  virtual bool Extract(std::string& Buff);
  // Asks the thread to stop: with WaitToFinish it first ends the work it
  // holds, otherwise it stops at its next check. Does not wait.
  void PedirFin(bool WaitToFinish);
  // PedirFin, then waits for the thread unless called on the thread itself.
  void Terminate(bool WaitToFinish);
  bool Terminated() const { return FTerminated.load(); }
  long ThreadId() const { return FThreadId.load(); }

  // The Contexto of the link thread running the caller (or of the thread
  // whose pass the caller runs); nullptr on any other thread.
  static const void* ContextoDelHilo();

 protected:
  // The caller runs passes of this thread while it lives: ContextoDelHilo
  // gives this thread's.
  class TComoHilo {
   public:
    explicit TComoHilo(const TProcThread& Hilo);
    ~TComoHilo();
    TComoHilo(const TComoHilo&) = delete;
    TComoHilo& operator=(const TComoHilo&) = delete;

   private:
    const void* FAnterior;
  };

  // One pass of work; Execute repeats it until the thread is asked to stop.
  virtual void IntExecute() = 0;
  // Whether a debug line built now goes anywhere (DepuracionActiva): the
  // lines that take work to build are built only then.
  bool Registrando() const;
  void Log(std::string_view s) {
    if (Registrando()) FOnMessage(std::string(s));
  }
  void ReportError(int Kind) {
    if (FOnThreadError) FOnThreadError(Kind);
  }
  // The debug line of a pass that raised E.
  void LogError(const std::exception& E);
  bool Detener() const { return FTerminated.load() || FInternalHalt.load(); }

  const int FSocket;
  rtl::TMutex FLock;
  rtl::TCondVar FCond;
  std::string FBuffer GUARDED_BY(FLock);
  bool FDataInList GUARDED_BY(FLock) = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FInternalHalt{false};

 private:
  void Execute();
  const void* FContexto;
  TOnMessage FOnMessage;
  TOnThreadError FOnThreadError;
  std::atomic<long> FThreadId{0};
  std::thread FThread;
};

// Reads what the server sends, at most TamLectura bytes at a time, waiting
// up to 5000 ms for data in each pass. Every byte is kept (a NUL becomes a
// blank). A line longer than MaxLineaRecibida is dropped up to its line
// feed; the lines around it are kept.
//
// A caller waiting for its answer reads in the thread's place (Esperar):
// one reader at a time, the thread or a caller, leads and runs the passes,
// so the answer that wakes a leading caller needs no other thread; the
// other callers wait for their events, and when the leader stops (its own
// answer has come) the first of them takes the lead. The thread keeps off
// the socket while a caller leads and for kRelevoMs after a caller stopped,
// and reads again after that, so that lines nobody waits for (order
// notifications, a closing server) are still read. Lines reach
// FOnDataInBuffer in the order they arrived, one at a time.
class TProcThreadRead : public TProcThread {
 public:
  using TProcThread::TProcThread;
  // Stops the thread before the members its passes use go.
  ~TProcThreadRead() override { Terminate(false); }
  // Called after each read, on the thread or the caller that read.
  std::function<void(TProcThreadRead* Sender)> FOnDataInBuffer;

  void AddToReceived(std::string_view Buff);
  bool Extract(std::string& Buff) override;
  std::string LastError();
  // Waits up to Ms milliseconds (Ms < 0: no limit) for Evt, leading the
  // reading meanwhile when no other caller does; true when Evt was set.
  bool Esperar(TEvento& Evt, long long Ms);

  static constexpr int kRelevoMs = 20;

 protected:
  void IntExecute() override;

 private:
  // One pass: waits up to EsperaMs for data and reads it. The debug lines
  // of a pass that found nothing to read (another reader took the data,
  // or a caller's wait shorter than the thread's ended) are not written.
  void Pasada(int EsperaMs);
  // The lead is let go (by the thread: DelHilo) and given to the first
  // caller waiting for it.
  void SoltarLectura(bool DelHilo);
  void PasarTurno() REQUIRES(FLock);
  void Quitar(TEvento& Evt) REQUIRES(FLock);

  // Taken last: under FLock (LineaDescartada) and under FLockPasada.
  rtl::TMutex FLockLastError ACQUIRED_AFTER(FLock);
  std::string FLastError GUARDED_BY(FLockLastError);
  bool FSaltando GUARDED_BY(FLock) = false;  // dropping the rest of an over-long line
  // Logs and keeps as the last error that an over-long line was dropped.
  void LineaDescartada();
  // Held while a pass reads and hands on what it read: taken first.
  rtl::TMutex FLockPasada ACQUIRED_BEFORE(FLock, FLockLastError);
  // A reader leads, the callers waiting for a turn, and when the thread
  // was last to keep off.
  bool FLider GUARDED_BY(FLock) = false;
  std::deque<TEvento*> FSeguidores GUARDED_BY(FLock);
  // The caller given the turn, out of FSeguidores, until it leads, queues
  // again or leaves.
  TEvento* FTurnoPara GUARDED_BY(FLock) = nullptr;
  bool FEsperaron GUARDED_BY(FLock) = false;  // a caller waited during the thread's pass
  std::chrono::steady_clock::time_point FUltimoLider GUARDED_BY(FLock) = {};
};

// Writes queued lines in order; a partial write sends the rest next.
// Writes never raise SIGPIPE.
class TProcThreadWrite : public TProcThread {
 public:
  using TProcThread::TProcThread;
  ~TProcThreadWrite() override { Terminate(false); }
  // Queues Buff and wakes the writer.
  void AddToSend(std::string_view Buff);
  // Queues the whole line Buff as AddToSend does, but while the writer
  // sleeps the callers write the queue themselves, without waiting for the
  // socket: the first to come sends what is queued, in a few rounds, the
  // lines that others queue meanwhile included, in the order queued. The
  // debug lines are those of the writer's pass for each line, without its
  // waking and sleeping. What the socket does not take at once, and the
  // lines of a failed write (the writer then meets the error and reports
  // it), go to the writer. Visible: Buff as the debug lines show it
  // (OcultarClaves). Any thread.
  void Enviar(std::string_view Buff, std::string_view Visible);

 protected:
  void IntExecute() override;

 private:
  // Owned by the writer thread: the line being written and how much of it
  // went out.
  std::string FPendiente;
  std::size_t FEnviados = 0;
  bool FSuspendido GUARDED_BY(FLock) = false;  // asleep until AddToSend
  // A line Enviar began, for the writer to finish, and how much of it went
  // out.
  std::string FResto GUARDED_BY(FLock);
  std::size_t FRestoEnviados GUARDED_BY(FLock) = 0;
  bool FEnviando GUARDED_BY(FLock) = false;  // a caller of Enviar is writing
};

}  // namespace brevik
