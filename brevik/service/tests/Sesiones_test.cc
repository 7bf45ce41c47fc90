#include "brevik/service/Sesiones.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "Brevik_support.h"

namespace brevik {
namespace {

// A clock the test moves by hand.
struct Reloj {
  std::atomic<uint64_t> ms{1000};
  TReloj F() {
    return [this] { return ms.load(); };
  }
};

class SesionesTest : public ::testing::Test {
 protected:
  Reloj reloj;
  TTemporizador timer{0};
  TSessions s{timer, reloj.F()};
};

TEST_F(SesionesTest, IdsAreRandomDecimalTextAndUnique) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    std::string id = s.New();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_EQ(s.Count(), 200);
}

TEST_F(SesionesTest, TheLimitIsCheckedWithTheAdd) {
  struct Caso {
    int Limite;
    int Previas;
    bool Crea;
  };
  const Caso casos[] = {{1, 0, true},  {1, 1, false}, {2, 1, true},
                        {3, 3, false}, {0, 5, true},  {-1, 5, true}};
  for (const auto& c : casos) {
    s.ClearAll();
    for (int i = 0; i < c.Previas; ++i) s.New();
    std::string id = s.New(c.Limite);
    EXPECT_EQ(!id.empty(), c.Crea) << c.Limite << "/" << c.Previas;
    EXPECT_EQ(s.Count(), c.Previas + (c.Crea ? 1 : 0));
  }
}

TEST_F(SesionesTest, ConcurrentAddsNeverPassTheLimit) {
  constexpr int kHilos = 16;
  std::atomic<int> creadas{0};
  std::vector<std::thread> hilos;
  for (int i = 0; i < kHilos; ++i)
    hilos.emplace_back([&] {
      if (!s.New(3).empty()) ++creadas;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(creadas.load(), 3);
  EXPECT_EQ(s.Count(), 3);
}

TEST_F(SesionesTest, ASessionDiesAfterItsTimeOutInTicksAndACallRestartsTheCount) {
  s.SetSessionTimeOut(3);
  EXPECT_EQ(timer.Count(), 2);  // ClearOldNovedadesOrdenes and KillOldSessions
  std::string quieta = s.New();
  std::string activa = s.New();
  // Tick by tick: which sessions exist after it; "activa" makes a call right
  // after tick 2. "quieta" is gone at the third tick.
  struct Paso {
    bool Llamada;
    bool Quieta, Activa;
  };
  const Paso pasos[] = {{false, true, true},
                        {true, true, true},
                        {false, false, true},
                        {false, false, true},
                        {false, false, false}};
  int tick = 0;
  for (const auto& p : pasos) {
    ++tick;
    timer.DoOnTimer();
    EXPECT_EQ(s.Exist(quieta), p.Quieta) << "tick " << tick;
    EXPECT_EQ(s.Exist(activa), p.Activa) << "tick " << tick;
    if (p.Llamada) s.ResetTimeOutOf(activa);
  }
}

TEST_F(SesionesTest, SessionTimeOutZeroNeverExpiresAndRemovesTheTickProcedure) {
  s.SetSessionTimeOut(2);
  s.SetSessionTimeOut(0);
  EXPECT_EQ(timer.Count(), 1);
  std::string id = s.New();
  for (int i = 0; i < 10; ++i) timer.DoOnTimer();
  EXPECT_TRUE(s.Exist(id));
}

TEST_F(SesionesTest, NotificationsOfOneOrderCollectTheirLetters) {
  std::string id = s.New();
  std::string otra = s.New();
  ASSERT_TRUE(s.SetNovedadesOrdenInterval(id, 60000));
  s.AddNovedadOrden('C', 'A', 1234);
  reloj.ms += 10;
  s.AddNovedadOrden('C', 'M', 1234);
  s.AddNovedadOrden('V', 'E', 77);
  reloj.ms += 10;
  s.AddNovedadOrden('C', 'M', 1234);
  auto l = s.GetNovedadesOrdenOf(id);
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].FOrdenTipo, 'C');
  EXPECT_EQ((*l)[0].FOrdenNro, 1234);
  EXPECT_EQ((*l)[0].FEventos, "AM");
  EXPECT_EQ((*l)[0].FUltimaNotificacion, 1020u);  // the repeated "M" refreshed the time
  EXPECT_EQ((*l)[1].FOrdenTipo, 'V');
  EXPECT_EQ((*l)[1].FEventos, "E");
  // Handed over: the session's list is empty now.
  auto vacia = s.GetNovedadesOrdenOf(id);
  ASSERT_TRUE(vacia.has_value());
  EXPECT_TRUE(vacia->empty());
  // A session that does not collect them has no list at all.
  EXPECT_FALSE(s.GetNovedadesOrdenOf(otra).has_value());
  EXPECT_FALSE(s.GetNovedadesOrdenOf("no-existe").has_value());
  EXPECT_FALSE(s.SetNovedadesOrdenInterval("no-existe", 10));
}

TEST_F(SesionesTest, IntervalZeroStoresNothingAndSwitchingOnEmptiesTheList) {
  std::string id = s.New();
  s.AddNovedadOrden('C', 'A', 1);
  ASSERT_TRUE(s.SetNovedadesOrdenInterval(id, 1000));
  EXPECT_TRUE(s.GetNovedadesOrdenOf(id)->empty());
  s.AddNovedadOrden('C', 'A', 2);
  ASSERT_TRUE(s.SetNovedadesOrdenInterval(id, 2000));  // on again: emptied
  EXPECT_TRUE(s.GetNovedadesOrdenOf(id)->empty());
  s.AddNovedadOrden('C', 'A', 3);
  ASSERT_TRUE(s.SetNovedadesOrdenInterval(id, 0));
  EXPECT_FALSE(s.GetNovedadesOrdenOf(id).has_value());
}

TEST_F(SesionesTest, OldNotificationsExpireOnTheTick) {
  // Interval 500 ms: an item lives while its last event is at most 500 ms old.
  struct Caso {
    uint64_t Edad;
    bool Queda;
  };
  const Caso casos[] = {{0, true}, {499, true}, {500, true}, {501, false}, {60000, false}};
  for (const auto& c : casos) {
    test::TCapturaDebug captura;
    s.ClearAll();
    std::string id = s.New();
    s.SetNovedadesOrdenInterval(id, 500);
    reloj.ms = 1000;
    s.AddNovedadOrden('C', 'A', 1);
    reloj.ms = 1000 + c.Edad;
    timer.DoOnTimer();
    auto l = s.GetNovedadesOrdenOf(id);
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->size(), c.Queda ? 1u : 0u) << c.Edad;
    EXPECT_EQ(captura.Contar("Elimina novedad antigua C1 Sesion:..." + id.substr(id.size() - 4) + " Eventos:A"), c.Queda ? 0 : 1);
  }
}

TEST_F(SesionesTest, ClearAllAndDelete) {
  std::string a = s.New(), b = s.New();
  EXPECT_TRUE(s.Delete(a));
  EXPECT_FALSE(s.Delete(a));
  EXPECT_TRUE(s.Exist(b));
  s.ClearAll();
  EXPECT_EQ(s.Count(), 0);
}

}  // namespace
}  // namespace brevik
