/*
 * Tests the dispatch of received messages to handlers kept per message code, and the handler list
 * under it. Each handler built by Traza appends its name and the message's code to one shared
 * string, so the trace shows which handlers ran and in what order. The tests check that handlers
 * run in the order they were added, that an unregistered code makes Execute return false, and that
 * a handler can take the message away from those after it. They also check how exceptions are
 * routed, and that a handler can remove itself during a pass.
 */
#include "brevik/service/MensajesProcesos.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/rtl/AppHooks.h"

namespace brevik {
namespace {

// Only the code is set, since the handlers here read nothing else.
TMensajeRecibido Mensaje(int Registro) {
  auto m = std::make_unique<TMensajeVORTEN>();
  m->Registro = Registro;
  return m;
}

// Handlers that write their name into a shared trace.
struct Traza {
  std::string t;
  TMetodoMensaje H(const std::string& nombre, std::function<void(TMensajeRecibido&)> extra = nullptr) {
    return TMetodoMensaje{this, nombre, [this, nombre, extra](TMensajeRecibido& m) {
                            // A handler that runs after an earlier one moved the message out sees
                            // it empty and writes "-", as "b-;" shows.
                            t += nombre + (m ? std::to_string(m->Registro) : std::string("-")) + ";";
                            if (extra) extra(m);
                          }};
  }
};

TEST(MensajesProcesos, RunsTheHandlersOfTheMessageCodeInOrder) {
  Traza tr;
  TMensajesProcesos d;
  d.Add(7020, tr.H("a"));
  d.Add({171, 271}, tr.H("b"));
  d.Add(171, tr.H("c"));
  // Keys are four digits with leading zeros, so 171 becomes "0171".
  EXPECT_EQ(TMensajesProcesos::Clave(171), "0171");
  // Three keys: 7020, 171 and 271. The second handler for 171 joins the existing list.
  EXPECT_EQ(d.Count(), 3);
  struct Caso {
    int Registro;
    bool Resultado;
    std::string Traza;
  };
  const Caso casos[] = {
      {7020, true, "a7020;"},
      {171, true, "b171;c171;"},
      {271, true, "b271;"},
      {601, false, ""},
  };
  for (const auto& c : casos) {
    tr.t.clear();
    auto m = Mensaje(c.Registro);
    EXPECT_EQ(d.Execute(m), c.Resultado) << c.Registro;
    EXPECT_EQ(tr.t, c.Traza) << c.Registro;
  }
}

TEST(MensajesProcesos, RemoveLeavesTheOtherHandlers) {
  Traza tr;
  TMensajesProcesos d;
  d.Add({171, 271}, tr.H("b"));
  d.Add(171, tr.H("c"));
  d.Remove({171, 271}, tr.H("b"));
  auto m = Mensaje(171);
  EXPECT_TRUE(d.Execute(m));
  EXPECT_EQ(tr.t, "c171;");
  auto n = Mensaje(271);
  EXPECT_TRUE(d.Execute(n));  // the list stays, empty
  EXPECT_EQ(tr.t, "c171;");
}

TEST(MensajesProcesos, AHandlerThatKeepsTheMessageTakesIt) {
  Traza tr;
  TMensajeRecibido guardado;
  TMensajesProcesos d;
  d.Add(603, tr.H("a", [&](TMensajeRecibido& m) { guardado = std::move(m); }));
  d.Add(603, tr.H("b"));
  auto m = Mensaje(603);
  d.Execute(m);
  EXPECT_EQ(tr.t, "a603;b-;");
  ASSERT_TRUE(guardado);
  EXPECT_EQ(guardado->Registro, 603);
  EXPECT_FALSE(m);
}

TEST(MensajesProcesos, AnExceptionGoesToTheApplicationHandlerAndTheNextHandlerRuns) {
  Traza tr;
  std::string capturada;
  rtl::SetApplicationExceptionHandler([&](rtl::TObject*, const std::exception& e) { capturada = e.what(); });
  TMensajesProcesos d;
  d.Add(602, tr.H("a", [](TMensajeRecibido&) { throw std::runtime_error("falla"); }));
  d.Add(602, tr.H("b"));
  auto m = Mensaje(602);
  EXPECT_NO_THROW(d.Execute(m));
  // The hook is process-wide, so it is cleared before the checks, which may fail.
  rtl::SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(tr.t, "a602;b602;");
  EXPECT_EQ(capturada, "falla");
}

TEST(MensajesProcesos, WithoutCatchingTheFirstExceptionStopsThePassAndIsRaised) {
  Traza tr;
  TMethodListProc l;
  l.FCatchExcepion = false;
  l.Add(tr.H("a", [](TMensajeRecibido&) { throw std::runtime_error("falla"); }));
  l.Add(tr.H("b"));
  auto m = Mensaje(602);
  EXPECT_THROW(l.Execute(m), std::runtime_error);
  EXPECT_EQ(tr.t, "a602;");
}

TEST(MensajesProcesos, AHandlerRemovingItselfDuringThePass) {
  Traza tr;
  TMethodListProc l;
  TMetodoMensaje a = tr.H("a");
  // A removal is matched by a newly built H with the same trace and name.
  l.Add(tr.H("x", [&](TMensajeRecibido&) { l.Remove(tr.H("x")); }));
  l.Add(a);
  auto m = Mensaje(1);
  l.Execute(m);
  EXPECT_EQ(tr.t, "x1;a1;");
  EXPECT_EQ(l.Count(), 1);
  tr.t.clear();
  l.Execute(m);
  EXPECT_EQ(tr.t, "a1;");
}

}  // namespace
}  // namespace brevik
