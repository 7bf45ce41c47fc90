#include "brevik/service/Evento.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace brevik {
namespace {

TEST(Evento, StaysSetUntilResetAndAWaitEndsAtItsLimitOtherwise) {
  TEvento e;
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.WaitFor(0));
  EXPECT_FALSE(e.WaitFor(15));
  EXPECT_EQ(e.EsperarOTurno(15), TEvento::Vencido);
  e.SetEvent();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_TRUE(e.WaitFor(-1));
  EXPECT_EQ(e.EsperarOTurno(0), TEvento::Puesto);
  e.ResetEvent();
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.WaitFor(10));
  TEvento puesto(true);
  EXPECT_TRUE(puesto.WaitFor(0));
}

TEST(Evento, OneSetWakesEveryWaiterWithoutLimit) {
  TEvento e;
  std::atomic<int> despiertos{0};
  std::vector<std::thread> hilos;
  for (int i = 0; i < 6; ++i)
    hilos.emplace_back([&] {
      if (e.WaitFor(-1)) ++despiertos;
    });
  e.SetEvent();
  for (auto& h : hilos) h.join();
  EXPECT_EQ(despiertos.load(), 6);
}

TEST(Evento, ATurnWakesItsWaiterOnceAndTheEventWinsOverIt) {
  TEvento e;
  std::thread t([&] { e.DarTurno(); });
  EXPECT_EQ(e.EsperarOTurno(30000), TEvento::Turno);
  t.join();
  // Taken: the next wait does not see it again, nor does WaitFor end for it.
  EXPECT_EQ(e.EsperarOTurno(10), TEvento::Vencido);
  e.DarTurno();
  EXPECT_FALSE(e.WaitFor(10));
  e.SetEvent();
  EXPECT_EQ(e.EsperarOTurno(0), TEvento::Puesto);
}

// A waiter frees its event as soon as it sees it set; the setter that held
// it must be done with it first (run under the sanitizers).
TEST(Evento, AHeldEventOutlivesItsSetterAcrossThreads) {
  for (int i = 0; i < 2000; ++i) {
    auto e = std::make_unique<TEvento>();
    e->Retener();
    std::thread setter([p = e.get()] { p->SetEventYSoltar(); });
    ASSERT_TRUE(e->WaitFor(30000));
    e.reset();
    setter.join();
  }
}

TEST(Evento, WaitersAndSettersInTurnsLoseNoWakeUp) {
  // Two threads hand a token back and forth through two events.
  TEvento ping, pong;
  constexpr int kRondas = 20000;
  std::thread otro([&] {
    for (int i = 0; i < kRondas; ++i) {
      ASSERT_TRUE(ping.WaitFor(30000));
      ping.ResetEvent();
      pong.SetEvent();
    }
  });
  for (int i = 0; i < kRondas; ++i) {
    ping.SetEvent();
    ASSERT_TRUE(pong.WaitFor(30000));
    pong.ResetEvent();
  }
  otro.join();
}

}  // namespace
}  // namespace brevik
