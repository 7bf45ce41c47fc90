#include "brevik/service/ProcTimerThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Brevik_support.h"
#include "common/SysTools.h"

namespace brevik {
namespace {

// Counts the rounds of a timer and lets the test wait for a number of them.
struct Contador {
  std::mutex m;
  std::condition_variable c;
  int n = 0;
  void Tick() {
    std::lock_guard<std::mutex> g(m);
    ++n;
    c.notify_all();
  }
  bool Esperar(int k) {
    std::unique_lock<std::mutex> g(m);
    return c.wait_for(g, std::chrono::seconds(10), [&] { return n >= k; });
  }
  int Valor() {
    std::lock_guard<std::mutex> g(m);
    return n;
  }
};

TEST(ProcTimerThread, RunsTheProcedureOnlyWhileResumedAndStopsOnTerminate) {
  test::TCapturaDebug captura;
  Contador c;
  TProcTimerThread t(
      1, [&] { c.Tick(); }, false, [](const std::string& s) { common::DebugMsg(s); });
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(c.Valor(), 0);
  t.Resume();
  ASSERT_TRUE(c.Esperar(3));
  t.Terminate(true);
  const int fin = c.Valor();
  EXPECT_EQ(static_cast<int>(t.Rounds()), fin);
  EXPECT_EQ(captura.Contar("Se creo un nuevo hilo de ejecucion. TrheadID:"), 1);
  EXPECT_EQ(captura.Contar("Termino la ejecuci\xf3n del hilo "), 1);
  for (const char* l : {"TProcThread.Terminate 1", "TProcThread.Terminate 5"})
    EXPECT_EQ(captura.Contar(l), 1) << l;
}

TEST(ProcTimerThread, TerminateOfASuspendedThreadReturns) {
  Contador c;
  TProcTimerThread t(
      1000000, [&] { c.Tick(); }, false);
  t.Terminate(false);
  EXPECT_EQ(c.Valor(), 0);
}

TEST(Temporizador, AddingTheFirstProcedureStartsTheThreadAndRemovingTheLastSuspendsIt) {
  Contador c;
  TTemporizador timer(1);
  Contador otro;
  common::TMethod p = common::MakeMethod(&c, "tick", [&](rtl::TObject*) { c.Tick(); });
  common::TMethod q = common::MakeMethod(&otro, "tick", [&](rtl::TObject*) { otro.Tick(); });
  timer.OnTimerAdd(p);
  ASSERT_TRUE(c.Esperar(2));
  timer.OnTimerAdd(q);
  ASSERT_TRUE(otro.Esperar(2));
  timer.OnTimerRemove(p);
  const int n = c.Valor();
  ASSERT_TRUE(otro.Esperar(otro.Valor() + 2));
  EXPECT_EQ(c.Valor(), n);  // removed under the timer's lock: no round after
  timer.OnTimerRemove(q);
  EXPECT_EQ(timer.Count(), 0);
}

TEST(Temporizador, WithoutAThreadTheOwnerTicks) {
  Contador c;
  TTemporizador timer(0);
  timer.OnTimerAdd(common::MakeMethod(&c, "tick", [&](rtl::TObject*) { c.Tick(); }));
  timer.DoOnTimer();
  timer.DoOnTimer();
  EXPECT_EQ(c.Valor(), 2);
}

}  // namespace
}  // namespace brevik
