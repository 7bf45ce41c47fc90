// A manual-reset event: stays set until reset, wakes every waiter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brevik {

class TEvento {
 public:
  explicit TEvento(bool Inicial = false) : FSet(Inicial) {}
  // Waits for a setter that holds the event (Retener).
  ~TEvento() {
    while (FRetenido.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  }
  TEvento(const TEvento&) = delete;
  TEvento& operator=(const TEvento&) = delete;

  void SetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    FSet = true;
    FCond.notify_all();
  }
  // Keeps the event alive for a later SetEventYSoltar, which wakes the
  // waiters without holding the event's lock (nor any lock of the caller's)
  // while they wake. Retener is called while the event is known to exist.
  void Retener() { FRetenido.fetch_add(1, std::memory_order_relaxed); }
  void SetEventYSoltar() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FSet = true;
    }
    FCond.notify_all();
    FRetenido.fetch_sub(1, std::memory_order_release);
  }
  void ResetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    FSet = false;
  }
  // True when the event was set within Ms milliseconds (Ms < 0: no limit).
  bool WaitFor(long long Ms) {
    std::unique_lock<std::mutex> g(FLock);
    if (Ms < 0) {
      FCond.wait(g, [this] { return FSet; });
      return true;
    }
    return FCond.wait_for(g, std::chrono::milliseconds(Ms), [this] { return FSet; });
  }
  // The turn to read the link, given to one waiter of EsperarOTurno without
  // setting the event.
  void DarTurno() {
    std::lock_guard<std::mutex> g(FLock);
    FTurno = true;
    FCond.notify_all();
  }
  enum TFinEspera { Vencido, Puesto, Turno };
  // Waits up to Ms milliseconds for the event or for a turn (taken here).
  TFinEspera EsperarOTurno(long long Ms) {
    std::unique_lock<std::mutex> g(FLock);
    FCond.wait_for(g, std::chrono::milliseconds(Ms), [this] { return FSet || FTurno; });
    if (FSet) return Puesto;
    if (!FTurno) return Vencido;
    FTurno = false;
    return Turno;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(FLock);
    return FSet;
  }

 private:
  std::mutex FLock;  // guards FSet
  std::condition_variable FCond;
  bool FSet;
  bool FTurno = false;
  std::atomic<int> FRetenido{0};
};

}  // namespace brevik
