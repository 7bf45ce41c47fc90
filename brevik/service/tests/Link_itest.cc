// The core and the link against the fake communications server on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "Brevik_support.h"
#include "brevik/service/BrevikConfig.h"
#include "brevik/service/dtmdlComunicaciones.h"
#include "brevik/service/dtmdlCore.h"
#include "brevik/service/fakemc/FakeMC.h"

namespace brevik {
namespace {

constexpr int kEspera = 10000;  // ms; reached only when a test fails

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    puerto_ = mc_.Start();
    ini_ = std::make_unique<TIniFile>(dir_.EscribirIni(
        "[GENERAL]\nResponseTimeOut=5\n[CONNECTION]\nIp=127.0.0.1\nPort=" + std::to_string(puerto_) + "\n"));
    core_ = std::make_unique<TdtmdlCore>(*ini_, TdtmdlCore::TOpciones{0, [this] { return reloj_.load(); }});
    link_ = std::make_unique<TdtmdlComunicaciones>(*ini_);
    core_->AfterCreateComm(link_.get());
  }
  void TearDown() override {
    link_.reset();
    core_.reset();
    mc_.Stop();
  }

  // Sends Msg for Session and waits for its answer up to EsperaMs.
  std::unique_ptr<TObjDatosRta> Pedir(const std::string& Session, TMensajeVORTEN& Msg,
                                      int EsperaMs = kEspera) {
    TEvento evt;
    if (link_->EnviarMensaje(Session, Msg, &evt) != EnvioOk) return nullptr;
    evt.WaitFor(EsperaMs);
    return core_->GetResponseOf(Msg.FechaSecuencia(), Session);
  }
  // A request the fake answers by the rule of code 0601.
  std::unique_ptr<TMensajeVORTEN> Pedido() {
    auto m = std::make_unique<TMensajeVORTEN>();
    m->Mercado = 'A';
    m->Agente = "001";
    m->Operador = "00";
    m->Registro = 601;
    m->Secuencia = SecuenciaProxMsg();
    m->ArmarMensaje();
    return m;
  }
  // N requests sent for Session that the fake leaves unanswered, each with
  // its wait event; returns once the fake has read them all.
  struct TPendiente {
    std::unique_ptr<TMensajeVORTEN> M;
    std::unique_ptr<TEvento> E = std::make_unique<TEvento>();
  };
  std::vector<TPendiente> SinRespuesta(const std::string& Session, int N) {
    TFakeMC::TRespuesta r;
    r.Responder = false;
    mc_.SetRespuesta("0601", r);
    std::vector<TPendiente> v(N);
    for (auto& p : v) {
      p.M = Pedido();
      EXPECT_EQ(link_->EnviarMensaje(Session, *p.M, p.E.get()), EnvioOk);
    }
    EXPECT_FALSE(mc_.EsperarCodigo("0601", kEspera, N).empty());
    return v;
  }
  // The fake's layout for a pending request, with its line feed.
  std::string LayoutDe(TMensajeVORTEN& m, char Rechazo, const std::string& Texto = "") {
    return TFakeMC::Layout("0601", Fecha(m), Sec(m), Rechazo, Texto) + "\n";
  }
  std::string Fecha(TMensajeVORTEN& m) { return m.FechaSecuencia().substr(0, 6); }
  std::string Sec(TMensajeVORTEN& m) { return m.FechaSecuencia().substr(6, 5); }

  std::atomic<uint64_t> reloj_{1000};  // the core's clock, moved by the tests
  test::TCapturaDebug captura_;
  test::TCarpetaTemp dir_;
  TFakeMC mc_;
  uint16_t puerto_ = 0;
  std::unique_ptr<TIniFile> ini_;
  std::unique_ptr<TdtmdlCore> core_;
  std::unique_ptr<TdtmdlComunicaciones> link_;
};

TEST_F(LinkTest, SendAndAnswer) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto login = test::NuevoLogin("abc", SecuenciaProxMsg());
  auto rta = Pedir(sesion, *login);
  ASSERT_TRUE(rta);
  EXPECT_TRUE(rta->FAccepted);
  ASSERT_EQ(rta->FMessages.size(), 1u);
  auto* layout = dynamic_cast<TLayout*>(rta->Layout());
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->CodReg, 7000);
  EXPECT_EQ(layout->FechaSecuenciaOpeCli(), login->FechaSecuencia());
  // The server got the login byte for byte, as one line.
  auto lineas = mc_.Lineas();
  ASSERT_EQ(lineas.size(), 1u);
  EXPECT_EQ(lineas[0], login->Mensaje());
  EXPECT_EQ(core_->PendingCount(), 0);
  EXPECT_EQ(core_->AnswerCount(), 0);
}

TEST_F(LinkTest, SendingWithoutAConnection) {
  auto m = Pedido();
  TEvento evt;
  EXPECT_EQ(link_->EnviarMensaje("S1", *m, &evt), EnvioSinConexion);
  EXPECT_EQ(core_->PendingCount(), 0);
}

TEST_F(LinkTest, ConnectingWithNoServerListening) {
  mc_.Stop();
  EXPECT_FALSE(link_->Conectar());
  EXPECT_FALSE(link_->Conectado());
}

TEST_F(LinkTest, ItemsPlusLayout) {
  TFakeMC::TRespuesta r;
  r.Items = {{"0171", "C0001"}, {"0171", "V0002"}};
  r.Rechazo = 'N';
  r.Texto = "sin saldo";
  // Lines one write each, all in one write, each in two writes, after a delay.
  struct Caso {
    bool Juntar, Partir;
    int DemoraMs;
  };
  for (const Caso c :
       {Caso{false, false, 0}, Caso{true, false, 0}, Caso{false, true, 0}, Caso{false, false, 20}}) {
    r.Juntar = c.Juntar;
    r.Partir = c.Partir;
    r.DemoraMs = c.DemoraMs;
    mc_.SetRespuesta("0601", r);
    ASSERT_TRUE(link_->Conectar());
    std::string sesion = core_->AddSession();
    auto m = Pedido();
    auto rta = Pedir(sesion, *m);
    ASSERT_TRUE(rta);
    EXPECT_FALSE(rta->FAccepted);
    EXPECT_EQ(rta->FText, "sin saldo");
    ASSERT_EQ(rta->FMessages.size(), 3u);
    EXPECT_EQ(rta->FMessages[0]->Registro, 171);
    EXPECT_EQ(rta->FMessages[0]->FechaSecuencia(), m->FechaSecuencia());
    EXPECT_EQ(rta->FMessages[0]->Mensaje().substr(31, 5), "C0001");
    EXPECT_EQ(rta->FMessages[1]->Mensaje().substr(31, 5), "V0002");
    EXPECT_EQ(rta->FMessages[2]->Registro, 7020);
  }
}

TEST_F(LinkTest, TimeOutThenTheLateAnswerIsDropped) {
  TFakeMC::TRespuesta r;
  r.Items = {{"0171", "C0001"}};
  r.Retener = true;
  mc_.SetRespuesta("0601", r);
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto m = Pedido();
  // Nothing comes within the wait: the caller gives up.
  EXPECT_FALSE(Pedir(sesion, *m, 50));
  ASSERT_TRUE(mc_.EsperarRetenidas(1, kEspera));
  EXPECT_EQ(core_->PendingCount(), 0);
  ASSERT_EQ(mc_.LiberarRetenidas(), 1);
  ASSERT_TRUE(captura_.Esperar("DropDispatchedMsg BAD"));
  EXPECT_EQ(captura_.Contar("No se encontr\xf3 sesion para el pedido " + m->FechaSecuencia()), 1);
  EXPECT_EQ(core_->AnswerCount(), 0);
  // The session's next request gets its own answer, not the late one.
  mc_.SetRespuesta("0601", TFakeMC::TRespuesta{});
  auto n = Pedido();
  auto rta = Pedir(sesion, *n);
  ASSERT_TRUE(rta);
  ASSERT_EQ(rta->FMessages.size(), 1u);
  EXPECT_EQ(dynamic_cast<TLayout*>(rta->Layout())->FechaSecuenciaOpeCli(), n->FechaSecuencia());
}

TEST_F(LinkTest, ItemsOfATimedOutRequestAreReleased) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto p = SinRespuesta(sesion, 1);
  TMensajeVORTEN& m = *p[0].M;
  mc_.Enviar(TFakeMC::Mensaje("0171", Fecha(m), Sec(m), "C0001") + "\n");
  ASSERT_TRUE(captura_.Esperar("AddResponseMsgItem " + m.FechaSecuencia()));
  EXPECT_EQ(core_->AnswerCount(), 1);
  EXPECT_FALSE(core_->GetResponseOf(m.FechaSecuencia(), sesion));
  EXPECT_EQ(core_->AnswerCount(), 0);
}

TEST_F(LinkTest, ServerCloseEndsTheSessionsAndTheNextConnectOpensAgain) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  ASSERT_TRUE(mc_.EsperarConexiones(1, kEspera));
  mc_.Cerrar();
  // Reader and writer end after the link closed.
  ASSERT_TRUE(captura_.Esperar("Termino la ejecuci\xf3n del hilo", 2));
  EXPECT_EQ(captura_.Contar("TProcThreadRead.Read=0!!!"), 1);
  EXPECT_FALSE(link_->Conectado());
  EXPECT_FALSE(core_->SessionExists(sesion));
  auto m = Pedido();
  TEvento evt;
  EXPECT_EQ(link_->EnviarMensaje(sesion, *m, &evt), EnvioSinConexion);
  // Reconnection on the next connect.
  ASSERT_TRUE(link_->Conectar());
  EXPECT_TRUE(mc_.EsperarConexiones(2, kEspera));
  std::string nueva = core_->AddSession();
  auto n = Pedido();
  EXPECT_TRUE(Pedir(nueva, *n));
}

TEST_F(LinkTest, CloseAfterTheServerReadsALine) {
  mc_.CerrarTrasLineas(1);
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto m = Pedido();
  TEvento evt;
  ASSERT_EQ(link_->EnviarMensaje(sesion, *m, &evt), EnvioOk);
  // Writing on after the server closed: the writes fail, and never with a
  // signal that would end the process.
  std::vector<std::unique_ptr<TMensajeVORTEN>> mas;
  std::vector<std::unique_ptr<TEvento>> eventos;
  for (int i = 0; i < 200 && link_->Conectado(); ++i) {
    mas.push_back(Pedido());
    eventos.push_back(std::make_unique<TEvento>());
    link_->EnviarMensaje(sesion, *mas.back(), eventos.back().get());
  }
  ASSERT_TRUE(captura_.Esperar("Termino la ejecuci\xf3n del hilo", 2));
  EXPECT_EQ(core_->SessionCount(), 0);
  EXPECT_FALSE(evt.IsSet());
  EXPECT_FALSE(core_->GetResponseOf(m->FechaSecuencia(), sesion));
  for (auto& p : mas) core_->GetResponseOf(p->FechaSecuencia(), sesion);
  EXPECT_EQ(core_->PendingCount(), 0);
  EXPECT_EQ(core_->AnswerCount(), 0);
}

TEST_F(LinkTest, LastSessionDroppedClosesTheLink) {
  ASSERT_TRUE(link_->Conectar());
  std::string a = core_->AddSession(), b = core_->AddSession();
  EXPECT_TRUE(core_->DropAndCheckSessions(a));
  EXPECT_TRUE(link_->Conectado());
  EXPECT_TRUE(core_->DropAndCheckSessions(b));
  EXPECT_FALSE(link_->Conectado());
  EXPECT_TRUE(mc_.EsperarSinConexiones(kEspera));
}

TEST_F(LinkTest, ALineSplitOverTwoReadsIsPassedOnWhenItsLineFeedArrives) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto p = SinRespuesta(sesion, 1);
  const std::string layout = LayoutDe(*p[0].M, 'S');
  const std::string parte1 = layout.substr(0, 20), parte2 = layout.substr(20);
  mc_.Enviar(parte1);
  ASSERT_TRUE(captura_.Esperar("TProcThreadRead.IntExecute " + parte1));
  EXPECT_EQ(captura_.Contar("ProcessMessage"), 0);
  EXPECT_FALSE(p[0].E->IsSet());
  mc_.Enviar(parte2);
  ASSERT_TRUE(p[0].E->WaitFor(kEspera));
  EXPECT_TRUE(core_->GetResponseOf(p[0].M->FechaSecuencia(), sesion));
  EXPECT_EQ(captura_.Contar("ProcessMessage"), 1);
}

TEST_F(LinkTest, TwoLinesInOneReadGiveTwoCallsInOrder) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto p = SinRespuesta(sesion, 2);
  mc_.Enviar(LayoutDe(*p[1].M, 'S') + LayoutDe(*p[0].M, 'C'));
  ASSERT_TRUE(p[0].E->WaitFor(kEspera));
  ASSERT_TRUE(p[1].E->WaitFor(kEspera));
  // The line of each answer follows the caller's wake-up.
  ASSERT_TRUE(captura_.Esperar(" Session=", 2));
  std::vector<std::string> orden;
  for (const auto& l : captura_.Lineas())
    if (l.find("FinishResponseMsg ") != std::string::npos && l.find(" Session=") != std::string::npos)
      orden.push_back(l.substr(l.find("FinishResponseMsg ") + 18, 11));
  EXPECT_EQ(orden, (std::vector<std::string>{p[1].M->FechaSecuencia(), p[0].M->FechaSecuencia()}));
}

TEST_F(LinkTest, ANulByteLosesNothing) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto p = SinRespuesta(sesion, 2);
  // One write: a layout whose text holds a NUL, then a second complete layout.
  mc_.Enviar(LayoutDe(*p[0].M, 'N', std::string("ab\0cd", 5)) + LayoutDe(*p[1].M, 'S'));
  ASSERT_TRUE(p[0].E->WaitFor(kEspera));
  ASSERT_TRUE(p[1].E->WaitFor(kEspera));
  auto ra = core_->GetResponseOf(p[0].M->FechaSecuencia(), sesion);
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->FText, "ab cd");
  EXPECT_TRUE(core_->GetResponseOf(p[1].M->FechaSecuencia(), sesion));
}

TEST_F(LinkTest, AnOverlongLineIsDroppedAndTheNextLinesAreKept) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto p = SinRespuesta(sesion, 1);
  mc_.Enviar(std::string(20000, 'x') + "\n" + LayoutDe(*p[0].M, 'S'));
  ASSERT_TRUE(p[0].E->WaitFor(kEspera));
  EXPECT_TRUE(core_->GetResponseOf(p[0].M->FechaSecuencia(), sesion));
  EXPECT_EQ(captura_.Contar("se descarta hasta el proximo fin de linea"), 1);
  EXPECT_EQ(captura_.Contar("ProcessMessage"), 1);
}

TEST_F(LinkTest, MalformedAndUnregisteredLinesAreLoggedAndSkipped) {
  ASSERT_TRUE(link_->Conectar());
  ASSERT_TRUE(mc_.EsperarConexiones(1, kEspera));
  mc_.Enviar("basura\n" + TFakeMC::Mensaje("0999", "240315", "00001", "X") + "\n");
  ASSERT_TRUE(captura_.Esperar("NO HAY MENSAJE REGISTRADO", 2));
  EXPECT_TRUE(link_->Conectado());
}

TEST_F(LinkTest, NoPasswordReachesTheDebugOutput) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  auto login = test::NuevoLogin("Zq9secreta", SecuenciaProxMsg());
  ASSERT_TRUE(Pedir(sesion, *login));
  // The server gets it in clear (the peer's protocol) ...
  ASSERT_EQ(mc_.Lineas().size(), 1u);
  EXPECT_NE(mc_.Lineas()[0].find("Zq9secreta"), std::string::npos);
  // ... and no debug line holds it, the link's lines with the whole text
  // included. The link closes first, so that every line has been written.
  EXPECT_TRUE(core_->DropAndCheckSessions(sesion));
  EXPECT_GT(captura_.Contar("EnviarMensaje: "), 0);
  EXPECT_GT(captura_.Contar("Se han enviado "), 0);
  EXPECT_GT(captura_.Contar("TProcThread.AddToBuffer("), 0);
  for (const auto& l : captura_.Lineas()) EXPECT_EQ(l.find("Zq9secreta"), std::string::npos) << l;
}

TEST_F(LinkTest, ManyRequestsKeepTheirOrderByteForByte) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  std::vector<std::unique_ptr<TMensajeVORTEN>> pedidos;
  std::vector<std::unique_ptr<TEvento>> eventos;
  for (int i = 0; i < 200; ++i) {
    pedidos.push_back(Pedido());
    eventos.push_back(std::make_unique<TEvento>());
    ASSERT_EQ(link_->EnviarMensaje(sesion, *pedidos.back(), eventos.back().get()), EnvioOk);
  }
  for (auto& e : eventos) ASSERT_TRUE(e->WaitFor(kEspera));
  auto lineas = mc_.Lineas();
  ASSERT_EQ(lineas.size(), pedidos.size());
  for (std::size_t i = 0; i < pedidos.size(); ++i) EXPECT_EQ(lineas[i], pedidos[i]->Mensaje());
  for (auto& p : pedidos) EXPECT_TRUE(core_->GetResponseOf(p->FechaSecuencia(), sesion));
  EXPECT_EQ(core_->AnswerCount(), 0);
}

// Callers on many threads at once write their lines themselves while the
// writer sleeps, and take each other's lines along: every line reaches the
// server whole, each thread's lines in its order, every caller gets its
// answer, and each line has its own "Se han enviado" debug line, whole.
TEST_F(LinkTest, ConcurrentSendersLoseNoLineAndKeepEachThreadsOrder) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  constexpr int kHilos = 8, kPorHilo = 100;
  std::vector<std::vector<std::string>> enviadas(kHilos);
  std::atomic<int> sinRespuesta{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        auto m = Pedido();
        enviadas[h].push_back(m->Mensaje());
        if (!Pedir(sesion, *m)) ++sinRespuesta;
      }
    });
  for (auto& t : hilos) t.join();
  EXPECT_EQ(sinRespuesta.load(), 0);
  auto lineas = mc_.Lineas();
  ASSERT_EQ(lineas.size(), static_cast<std::size_t>(kHilos * kPorHilo));
  std::map<std::string, std::size_t> posicion;
  for (std::size_t i = 0; i < lineas.size(); ++i) posicion[lineas[i]] = i;
  for (const auto& propias : enviadas)
    for (std::size_t i = 0; i < propias.size(); ++i) {
      ASSERT_EQ(posicion.count(propias[i]), 1u) << propias[i];
      if (i > 0) {
        EXPECT_LT(posicion[propias[i - 1]], posicion[propias[i]]);
      }
    }
  // The writer's lines for what it finished may come after the answers.
  EXPECT_TRUE(captura_.Esperar("Se han enviado ", kHilos * kPorHilo));
  for (const auto& propias : enviadas)
    for (const auto& l : propias) {
      const std::string esperada =
          "Se han enviado " + std::to_string(l.size() + 1) + " Bytes del mensaje " + l + "\n";
      EXPECT_EQ(captura_.Contar(esperada), 1) << l;
    }
}

// A request with a body of its own length.
class TPedidoLargo : public TMensajeVORTEN {
 public:
  explicit TPedidoLargo(std::string Cuerpo) : FCuerpo(std::move(Cuerpo)) {}

 protected:
  void LLenarMensaje() override {
    TMensajeVORTEN::LLenarMensaje();
    StreamMensaje().WriteString(FCuerpo, static_cast<int>(FCuerpo.size()), ' ');
  }

 private:
  std::string FCuerpo;
};

// The link to a fake server with a small receive buffer, connected.
class LinkEscrituraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mc.TamRecepcion = 4096;
    uint16_t puerto = mc.Start();
    ini = std::make_unique<TIniFile>(dir.EscribirIni("[CONNECTION]\nPort=" + std::to_string(puerto) + "\n"));
    link_ = std::make_unique<TdtmdlComunicaciones>(*ini);
    ASSERT_TRUE(link_->Conectar());
    ASSERT_TRUE(mc.EsperarConexiones(1, kEspera));
  }
  void TearDown() override { link_.reset(); }

  test::TCapturaDebug captura;
  TFakeMC mc;
  test::TCarpetaTemp dir;
  std::unique_ptr<TIniFile> ini;
  std::unique_ptr<TdtmdlComunicaciones> link_;
};

TEST_F(LinkEscrituraTest, AWriteTheServerDoesNotTakeWholeIsCompletedBeforeTheNextLine) {
  TdtmdlComunicaciones& link = *link_;
  mc.PausarLectura(true);
  // More than the system lets a socket hold on both sides: the writer must
  // wait and write the rest of a line later.
  constexpr int kLineas = 700;
  std::vector<std::unique_ptr<TPedidoLargo>> pedidos;
  for (int i = 0; i < kLineas; ++i) {
    auto p = std::make_unique<TPedidoLargo>(std::string(7900, static_cast<char>('a' + i % 26)));
    p->Registro = 9999;
    p->Secuencia = SecuenciaProxMsg();
    p->ArmarMensaje();
    TEvento e;
    ASSERT_EQ(link.EnviarMensaje("S1", *p, &e), EnvioOk);
    pedidos.push_back(std::move(p));
  }
  // The writer could not write everything at once.
  ASSERT_TRUE(captura.EsperarAlguno({"Se han enviado 0 Bytes", "Debe Reenviar "}));
  mc.PausarLectura(false);
  ASSERT_FALSE(mc.EsperarCodigo("9999", 60000, kLineas).empty());
  auto lineas = mc.Lineas();
  ASSERT_EQ(lineas.size(), pedidos.size());
  for (int i = 0; i < kLineas; ++i) EXPECT_EQ(lineas[i], pedidos[i]->Mensaje()) << i;
}

// Several callers at once while the server does not read: writes the socket
// takes only in part are finished before any other line, by whoever goes on.
TEST_F(LinkEscrituraTest, ConcurrentCallersWithAServerThatStopsReadingLoseNoByte) {
  TdtmdlComunicaciones& link = *link_;
  constexpr int kHilos = 4, kPorHilo = 150;
  std::vector<std::vector<std::string>> enviadas(kHilos);
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        // The server pauses while the callers are in full flow.
        if (h == 0 && i == kPorHilo / 3) mc.PausarLectura(true);
        auto p = std::make_unique<TPedidoLargo>(std::string(3000 + 30 * i, static_cast<char>('a' + h)));
        p->Registro = 9999;
        p->Secuencia = SecuenciaProxMsg();
        p->ArmarMensaje();
        TEvento e;
        EXPECT_EQ(link.EnviarMensaje("S1", *p, &e), EnvioOk);
        enviadas[h].push_back(p->Mensaje());
      }
    });
  for (auto& t : hilos) t.join();
  mc.PausarLectura(false);
  ASSERT_FALSE(mc.EsperarCodigo("9999", 60000, kHilos * kPorHilo).empty());
  auto lineas = mc.Lineas();
  ASSERT_EQ(lineas.size(), static_cast<std::size_t>(kHilos * kPorHilo));
  std::vector<std::size_t> siguiente(kHilos, 0);
  for (const auto& l : lineas) {
    int h = -1;
    for (int k = 0; k < kHilos && h < 0; ++k)
      if (siguiente[k] < enviadas[k].size() && l == enviadas[k][siguiente[k]]) h = k;
    ASSERT_GE(h, 0) << "a line out of order or not whole: " << l.substr(0, 60);
    ++siguiente[h];
  }
}

// Callers on many threads wait through the link and read it in the reader
// thread's place, one at a time, some answers delayed so that the lead
// passes from caller to caller: each gets its own answer, every line is
// handed to the core exactly once, with the reader's debug lines, and a
// notification that comes when nobody waits is read all the same.
TEST_F(LinkTest, CallersReadingInTheReadersPlaceEachGetTheirOwnAnswer) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  TFakeMC::TRespuesta lenta;
  lenta.DemoraMs = 30;
  lenta.Items = {{"0171", "C0001"}};
  mc_.SetRespuesta("0171", lenta);  // the requests of code 171: an item, then the layout, late
  constexpr int kHilos = 8, kPorHilo = 40;
  std::atomic<int> malas{0};
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h)
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kPorHilo; ++i) {
        auto m = Pedido();
        if ((h + i) % 5 == 0) {
          m->Registro = 171;
          m->ArmarMensaje();
        }
        TEvento evt;
        if (link_->EnviarMensaje(sesion, *m, &evt) != EnvioOk || !link_->EsperarRespuesta(evt, kEspera)) {
          ++malas;
          continue;
        }
        auto rta = core_->GetResponseOf(m->FechaSecuencia(), sesion);
        auto* layout = rta ? dynamic_cast<TLayout*>(rta->Layout()) : nullptr;
        if (!layout || layout->FechaSecuenciaOpeCli() != m->FechaSecuencia() ||
            rta->FMessages.size() != (m->Registro == 171 ? 2u : 1u))
          ++malas;
      }
    });
  for (auto& t : hilos) t.join();
  EXPECT_EQ(malas.load(), 0);
  EXPECT_EQ(core_->PendingCount(), 0);
  EXPECT_EQ(core_->AnswerCount(), 0);
  const int lineas = kHilos * kPorHilo + kHilos * kPorHilo / 5;  // layouts and items
  EXPECT_EQ(captura_.Contar("OnDataToRead.Extract "), lineas);
  EXPECT_EQ(captura_.Contar("[Brevik] ProcessMessage "), lineas);
  EXPECT_GE(captura_.Contar("WaitForData Ok"), 1);

  // Nobody waits now: the reader thread reads what comes.
  ASSERT_TRUE(core_->SetNovedadesOrdenInterval(sesion, 1000));
  mc_.Enviar(TFakeMC::Mensaje("0602", "240315", "00001", "24031510203000007C0000000000001") + "\n");
  EXPECT_TRUE(captura_.Esperar("Agrega novedad C1 Evento: B"));
}

TEST_F(LinkTest, NotificationsAndTheirExpiry) {
  ASSERT_TRUE(link_->Conectar());
  std::string sesion = core_->AddSession();
  ASSERT_TRUE(core_->SetNovedadesOrdenInterval(sesion, 1000));
  ASSERT_TRUE(mc_.EsperarConexiones(1, kEspera));
  // Baja (0602) of order C 1 at 5000 ms, asignación (0606) of order V 2 at 5600 ms.
  const std::string clave = "24031510203000007";
  reloj_ = 5000;
  mc_.Enviar(TFakeMC::Mensaje("0602", "240315", "00001", clave + "C0000000000001") + "\n");
  ASSERT_TRUE(captura_.Esperar("Agrega novedad C1 Evento: B"));
  // The line is written under the session table's lock, before the item is
  // dated: taking the lock waits for the rest.
  core_->SessionCount();
  reloj_ = 5600;
  mc_.Enviar(TFakeMC::Mensaje("0606", "240315", "00002", clave + "V0000000000002XY") + "\n");
  ASSERT_TRUE(captura_.Esperar("Agrega novedad V2 Evento: O"));
  core_->SessionCount();
  reloj_ = 6000;
  core_->DoOnTimer();
  EXPECT_EQ(captura_.Contar("Elimina novedad antigua"), 0);
  reloj_ = 6001;
  core_->DoOnTimer();
  EXPECT_EQ(captura_.Contar("Elimina novedad antigua C1 Sesion:..." + sesion.substr(sesion.size() - 4) + " Eventos:B"), 1);
  auto n = core_->GetNovedadesOrdenOf(sesion);
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(n->size(), 1u);
  EXPECT_EQ((*n)[0].FOrdenTipo, 'V');
  EXPECT_EQ((*n)[0].FOrdenNro, 2);
  EXPECT_EQ((*n)[0].FEventos, "O");
}

TEST_F(LinkTest, SessionTimeOutByTheTickDoesNotCloseTheLink) {
  ASSERT_TRUE(link_->Conectar());
  core_->Sessions().SetSessionTimeOut(2);
  std::string sesion = core_->AddSession();
  core_->DoOnTimer();
  EXPECT_TRUE(core_->SessionExists(sesion));
  core_->DoOnTimer();
  EXPECT_FALSE(core_->SessionExists(sesion));
  EXPECT_TRUE(link_->Conectado());
}

// The process-wide core and link, as the web service's logins use them.
TEST(ProcesoTest, ConcurrentLoginsRespectTheLimitAndOpenOneConnection) {
  test::TCapturaDebug captura;
  TFakeMC mc;
  uint16_t puerto = mc.Start();
  test::TCarpetaTemp dir;
  dir.EscribirIni("[GENERAL]\nMaxActiveSessions=2\n[CONNECTION]\nPort=" + std::to_string(puerto) + "\n");
  SetCarpetaIni(dir.Ruta());
  const int limite = GetIni().ReadInteger(SeccionGeneral, ClaveMaxActiveSessions, DefMaxActiveSessions);
  constexpr int kHilos = 8;
  std::atomic<int> aceptados{0}, rechazados{0};
  std::vector<std::thread> hilos;
  for (int i = 0; i < kHilos; ++i)
    hilos.emplace_back([&] {
      TdtmdlCore& core = CheckAndCreateCore();
      ASSERT_TRUE(CheckAndCreateConnection());
      std::string sesion = core.AddSession(limite);
      if (sesion.empty()) {
        ++rechazados;
        return;
      }
      auto login = test::NuevoLogin("x", SecuenciaProxMsg());
      TEvento evt;
      ASSERT_EQ(dtmdlComunicaciones()->EnviarMensaje(sesion, *login, &evt), EnvioOk);
      ASSERT_TRUE(evt.WaitFor(kEspera));
      if (core.GetResponseOf(login->FechaSecuencia(), sesion)) ++aceptados;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(aceptados.load(), 2);
  EXPECT_EQ(rechazados.load(), kHilos - 2);
  EXPECT_EQ(mc.Conexiones(), 1);
  EXPECT_EQ(dtmdlCore()->SessionCount(), 2);
  EXPECT_EQ(captura.Contar("Se crea el modulo principal"), 1);
  EXPECT_EQ(captura.Contar("Se crea el modulo de Comunicaciones"), 1);
  LiberarCore();
  EXPECT_EQ(dtmdlCore(), nullptr);
  EXPECT_EQ(dtmdlComunicaciones(), nullptr);
  SetCarpetaIni("");
  mc.Stop();
}

}  // namespace
}  // namespace brevik
