// The one-second timer of the request core: a thread that runs a procedure
// after every interval, and the list of procedures that the core runs on
// each tick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "common/ExtraClasses.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

class TSessions;

// Milliseconds of a monotonic clock; the core's clock, replaced in tests.
using TReloj = std::function<uint64_t()>;
// The process's monotonic clock.
uint64_t RelojSistema();

// Runs FProcess after each FInterval milliseconds while it is resumed. The
// thread starts suspended; Resume starts the rounds, Suspend pauses them
// after the round under way.
class TProcTimerThread {
 public:
  using TOnMessage = std::function<void(const std::string&)>;
  // Starts the thread at once when CreateAndRun; else it waits for Resume.
  TProcTimerThread(int Interval, std::function<void()> Process, bool CreateAndRun,
                   TOnMessage OnMessage = nullptr);
  ~TProcTimerThread();  // Terminate(true)
  TProcTimerThread(const TProcTimerThread&) = delete;
  TProcTimerThread& operator=(const TProcTimerThread&) = delete;

  void Resume();
  void Suspend();
  bool Suspended();
  // Stops the thread and waits for it. With WaitToFinish the round under way
  // ends first; otherwise the thread stops at its next check. Any thread but
  // the timer's own.
  void Terminate(bool WaitToFinish);
  uint64_t Rounds();

 private:
  void Execute();
  void Log(const std::string& s) {
    if (FOnMessage) FOnMessage(s);
  }

  const int FInterval;
  std::function<void()> FProcess;
  TOnMessage FOnMessage;
  rtl::TMutex FLock;
  rtl::TCondVar FCond;
  bool FSuspended GUARDED_BY(FLock) = true;
  bool FTerminated GUARDED_BY(FLock) = false;
  bool FInternalHalt GUARDED_BY(FLock) = false;
  uint64_t FRounds GUARDED_BY(FLock) = 0;
  std::thread FThread;
};

// The procedures run on each tick, behind FLockTimer, and the thread that
// ticks them. Lock order: FLockTimer before any lock a procedure takes; such
// a lock is declared ACQUIRED_AFTER(TTemporizador::FLockTimer).
class TTemporizador {
 public:
  // Interval 0: no thread; the owner calls DoOnTimer itself (tests).
  explicit TTemporizador(int Interval);
  ~TTemporizador();

  // Runs every procedure in turn under FLockTimer.
  void DoOnTimer();
  // Adds the procedure, then starts the thread when it is suspended.
  void OnTimerAdd(const common::TMethod& Proc);
  // Removes the procedure; suspends the thread when none is left.
  void OnTimerRemove(const common::TMethod& Proc);
  int Count();

 private:
  friend class TSessions;  // names FLockTimer in its lock order
  rtl::TRecursiveMutex FLockTimer;  // a procedure may add or remove procedures
  common::TMethodList FTimerList GUARDED_BY(FLockTimer);
  std::unique_ptr<TProcTimerThread> FTimer;
};

}  // namespace brevik
