// The reader and writer threads of the link to the communications server.
// Each keeps a text buffer behind its own lock; lines end in a line feed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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

  // The Contexto of the link thread running the caller; nullptr on any
  // other thread.
  static const void* ContextoDelHilo();

 protected:
  // One pass of work; Execute repeats it until the thread is asked to stop.
  virtual void IntExecute() = 0;
  void Log(const std::string& s) {
    if (FOnMessage) FOnMessage(s);
  }
  void ReportError(int Kind) {
    if (FOnThreadError) FOnThreadError(Kind);
  }
  bool Detener() const { return FTerminated.load() || FInternalHalt.load(); }

  const int FSocket;
  std::mutex FLock;  // guards FBuffer and FDataInList
  std::condition_variable FCond;
  std::string FBuffer;
  bool FDataInList = false;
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
class TProcThreadRead : public TProcThread {
 public:
  using TProcThread::TProcThread;
  // Stops the thread before the members its passes use go.
  ~TProcThreadRead() override { Terminate(false); }
  // Called on the reader thread after each read.
  std::function<void(TProcThreadRead* Sender)> FOnDataInBuffer;

  void AddToReceived(std::string_view Buff);
  bool Extract(std::string& Buff) override;
  std::string LastError();

 protected:
  void IntExecute() override;

 private:
  std::mutex FLockLastError;  // guards FLastError
  std::string FLastError;
  bool FSaltando = false;  // dropping the rest of an over-long line (under FLock)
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
  bool FSuspendido = false;  // asleep until AddToSend (under FLock)
  // A line Enviar began, for the writer to finish, and how much of it went
  // out (under FLock).
  std::string FResto;
  std::size_t FRestoEnviados = 0;
  bool FEnviando = false;  // a caller of Enviar is writing (under FLock)
};

}  // namespace brevik
