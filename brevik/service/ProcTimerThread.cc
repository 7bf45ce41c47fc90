/*
 * A thread that, while resumed, waits FInterval milliseconds and then runs FProcess, counting each
 * round; suspension parks it before the next interval. TTemporizador holds the list of tick
 * procedures behind a recursive lock and drives it with such a thread, which it resumes when a
 * procedure is added and suspends once the list is empty.
 */
#include "brevik/service/ProcTimerThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "brevik/service/BrevikConfig.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

uint64_t RelojSistema() {
  return rtl::GetTickCount64();
}

TProcTimerThread::TProcTimerThread(int Interval, std::function<void()> Process, bool CreateAndRun,
                                   TOnMessage OnMessage)
    : FInterval(Interval),
      FProcess(std::move(Process)),
      FOnMessage(std::move(OnMessage)),
      FSuspended(!CreateAndRun) {
  // Started last, so Execute sees every field already set.
  FThread = std::thread([this] { Execute(); });
}

TProcTimerThread::~TProcTimerThread() {
  Terminate(true);
}

void TProcTimerThread::Resume() {
  rtl::TMutexLock g(FLock);
  FSuspended = false;
  FCond.NotifyAll();
}

void TProcTimerThread::Suspend() {
  rtl::TMutexLock g(FLock);
  FSuspended = true;
}

bool TProcTimerThread::Suspended() {
  rtl::TMutexLock g(FLock);
  return FSuspended;
}

uint64_t TProcTimerThread::Rounds() {
  rtl::TMutexLock g(FLock);
  return FRounds;
}

void TProcTimerThread::Terminate(bool WaitToFinish) {
  // A thread already joined is not joined twice; a repeated Terminate returns here.
  if (!FThread.joinable()) return;
  Log("TProcThread.Terminate 1");
  {
    rtl::TMutexLock g(FLock);
    FTerminated = true;
    if (!WaitToFinish) FInternalHalt = true;
    Log("TProcThread.Terminate 2");
    FCond.NotifyAll();
  }
  Log("TProcThread.Terminate 3");
  FThread.join();
  Log("TProcThread.Terminate 4");
  Log("TProcThread.Terminate 5");
}

void TProcTimerThread::Execute() {
  const long tid = static_cast<long>(::syscall(SYS_gettid));
  Log("Se creo un nuevo hilo de ejecucion. TrheadID:" + rtl::IntToStr(tid));
  rtl::TMutexLock g(FLock);
  for (;;) {
    // Parks here while suspended; only termination or Resume releases it.
    FCond.Wait(FLock, [this]() REQUIRES(FLock) { return FTerminated || !FSuspended; });
    if (FTerminated) break;
    // A wake-up for termination, suspension or resumption ends the wait early.
    bool woken = FCond.WaitFor(FLock, std::chrono::milliseconds(FInterval),
                               [this]() REQUIRES(FLock) { return FTerminated || FSuspended; });
    // True means the predicate held before the interval ran out: termination, or a Suspend that
    // sends it back to the wait above.
    if (woken) {
      if (FTerminated) break;
      continue;
    }
    // FProcess runs without FLock, so a procedure that calls Suspend or Resume (OnTimerRemove
    // does) does not block on this thread's own lock.
    g.Unlock();
    FProcess();
    g.Lock();
    ++FRounds;
    FCond.NotifyAll();
    if (FInternalHalt) break;
  }
  g.Unlock();
  Log("Termino la ejecuci\xf3n del hilo " + rtl::IntToStr(tid));
}

// An Interval of 0 or less creates no thread.
TTemporizador::TTemporizador(int Interval) {
  if (Interval > 0)
    FTimer = std::make_unique<TProcTimerThread>(
        Interval, [this] { DoOnTimer(); }, false, [](const std::string& s) { Debug(s); });
}

TTemporizador::~TTemporizador() {
  if (FTimer) FTimer->Terminate(false);
}

void TTemporizador::DoOnTimer() {
  rtl::TRecursiveMutexLock g(FLockTimer);
  FTimerList.Execute();
}

void TTemporizador::OnTimerAdd(const common::TMethod& Proc) {
  {
    rtl::TRecursiveMutexLock g(FLockTimer);
    FTimerList.Add(Proc);
  }
  // The thread starts suspended (CreateAndRun is false), so the first procedure added starts the
  // rounds.
  if (FTimer && FTimer->Suspended()) FTimer->Resume();
}

void TTemporizador::OnTimerRemove(const common::TMethod& Proc) {
  bool vacia;
  {
    rtl::TRecursiveMutexLock g(FLockTimer);
    FTimerList.Remove(Proc);
    // Measured under FLockTimer, but Suspend is called after it is released.
    vacia = FTimerList.Count() == 0;
  }
  if (vacia && FTimer) FTimer->Suspend();
}

int TTemporizador::Count() {
  rtl::TRecursiveMutexLock g(FLockTimer);
  return FTimerList.Count();
}

}  // namespace brevik
