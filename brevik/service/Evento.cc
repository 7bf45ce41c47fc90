#include "brevik/service/Evento.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>

namespace brevik {

namespace {

int* Palabra(std::atomic<int>& A) {
  static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
  return reinterpret_cast<int*>(&A);
}

}  // namespace

void TEvento::Poner(int Bit, bool Soltar) {
  int* palabra = Palabra(FEstado);
  int v = FEstado.load(std::memory_order_relaxed);
  // The bit and the end of the sleepers' mark in one step: a waiter that
  // marked itself before sleeps with the old value and is woken below, or
  // finds the value changed and does not sleep.
  while (!FEstado.compare_exchange_weak(v, (v | Bit) & ~kDormidos, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
  }
  if (Soltar) FRetenido.fetch_sub(1, std::memory_order_release);
  // The event may be gone by now when it was let go: a wake-up names the
  // word's address only and never reads it, and every sleeper on a futex
  // looks at its own word again after waking.
  if (v & kDormidos) ::syscall(SYS_futex, palabra, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

int TEvento::Esperar(int Bits, long long Ms) {
  using reloj = std::chrono::steady_clock;
  const auto fin = reloj::now() + std::chrono::milliseconds(Ms < 0 ? 0 : Ms);
  // Before sleeping the waiter yields its core a few times: on busy cores
  // the setter often comes meanwhile, and a waiter that never slept needs
  // no wake-up, the dearest step of a hand-over.
  int vueltas = kVueltas;
  for (;;) {
    int v = FEstado.load(std::memory_order_acquire);
    if (v & Bits) return v;
    timespec plazo{};
    if (Ms >= 0) {
      const auto resto = std::chrono::duration_cast<std::chrono::nanoseconds>(fin - reloj::now()).count();
      if (resto <= 0) return v;
      plazo.tv_sec = static_cast<time_t>(resto / 1000000000);
      plazo.tv_nsec = static_cast<long>(resto % 1000000000);
    }
    if (vueltas > 0) {
      --vueltas;
      sched_yield();
      continue;
    }
    if (!(v & kDormidos)) {
      if (!FEstado.compare_exchange_weak(v, v | kDormidos, std::memory_order_acq_rel, std::memory_order_acquire))
        continue;
      v |= kDormidos;
    }
    // Returns at once when the word no longer holds v; a wake-up, a signal
    // or the end of the wait: the loop looks again.
    ::syscall(SYS_futex, Palabra(FEstado), FUTEX_WAIT_PRIVATE, v, Ms >= 0 ? &plazo : nullptr, nullptr, 0);
  }
}

}  // namespace brevik
