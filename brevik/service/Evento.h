// A manual-reset event: stays set until reset, wakes every waiter.
//
// The state is one word that waiters sleep on with a futex: setting the
// event wakes the sleepers with one system call, and a waiter that wakes
// takes no lock (a condition variable's mutex would make its release one
// more system call on every wake-up).
#pragma once

#include <atomic>
#include <thread>

namespace brevik {

class TEvento {
 public:
  explicit TEvento(bool Inicial = false) : FEstado(Inicial ? kPuesto : 0) {}
  // Waits for a setter that holds the event (Retener).
  ~TEvento() {
    while (FRetenido.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  }
  TEvento(const TEvento&) = delete;
  TEvento& operator=(const TEvento&) = delete;

  void SetEvent() { Poner(kPuesto); }
  // Keeps the event alive for a later SetEventYSoltar, which wakes the
  // waiters without holding any lock of the caller's while they wake.
  // Retener is called while the event is known to exist.
  void Retener() { FRetenido.fetch_add(1, std::memory_order_relaxed); }
  void SetEventYSoltar() { Poner(kPuesto, /*Soltar=*/true); }
  void ResetEvent() { FEstado.fetch_and(~kPuesto, std::memory_order_acq_rel); }
  // True when the event was set within Ms milliseconds (Ms < 0: no limit).
  bool WaitFor(long long Ms) { return Esperar(kPuesto, Ms) & kPuesto; }
  // The turn to read the link, given to one waiter of EsperarOTurno without
  // setting the event.
  void DarTurno() { Poner(kTurno); }
  enum TFinEspera { Vencido, Puesto, Turno };
  // Waits up to Ms milliseconds for the event or for a turn (taken here).
  TFinEspera EsperarOTurno(long long Ms) {
    const int e = Esperar(kPuesto | kTurno, Ms);
    if (e & kPuesto) return Puesto;
    if (!(e & kTurno)) return Vencido;
    // Only this caller waits for a turn on its event.
    FEstado.fetch_and(~kTurno, std::memory_order_acq_rel);
    return Turno;
  }
  bool IsSet() const { return FEstado.load(std::memory_order_acquire) & kPuesto; }

 private:
  static constexpr int kPuesto = 1;     // the event is set
  static constexpr int kTurno = 2;      // a turn was given and not taken
  static constexpr int kDormidos = 4;   // a waiter sleeps or is about to
  static constexpr int kVueltas = 4;    // yields before a waiter sleeps

  // Adds Bit and wakes the sleepers, if any; with Soltar the hold of
  // Retener ends before the wake-up, so that a waiter that sees the bit
  // does not wait for the setter's system call to free the event.
  void Poner(int Bit, bool Soltar = false);
  // Waits up to Ms milliseconds (Ms < 0: no limit) for one of Bits; gives
  // the state seen last.
  int Esperar(int Bits, long long Ms);

  std::atomic<int> FEstado;
  std::atomic<int> FRetenido{0};
};

}  // namespace brevik
