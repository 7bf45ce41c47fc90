// The web module's SOAP calls: a call that waits on the communications
// server is deferred with its decoded call, and the run after it answers
// that call without decoding the body again.
#include "brevik/service/wbmdlSistemaInternoVorten.h"

#include <gtest/gtest.h>

#include <string>

#include "brevik/service/SoapCodec.h"

namespace brevik {
namespace {

// Records the OrdenEliminar it gets; every other operation answers code 0.
class TServicioAnotador : public IBrevik {
 public:
  // Fields hold the arguments of the last OrdenEliminar; Eliminar counts calls so a test can prove
  // the deferred run called exactly once.
  std::string Sesion, OrdenTipo;
  long double OrdenNro = 0;
  int Eliminar = 0;

  TWSResponse OrdenEliminar(const std::string& S, const std::string& T, long double N) override {
    ++Eliminar;
    Sesion = S;
    OrdenTipo = T;
    OrdenNro = N;
    // The "eliminada" text is what the tests look for in the response envelope.
    return {0, "eliminada"};
  }
  // The other overrides answer a default TWSResponse; only StillAlive gives text a test checks.
  TWSResponse Login(const std::string&) override { return {}; }
  TWSResponse Logout(const std::string&) override { return {}; }
  TWSResponse StillAlive(const std::string&) override { return {0, "vivo"}; }
  TWSResponse OrdenConsultarOrdenes(const std::string&, const std::string&, const std::string&, char, char,
                                    TArrayOfIdOrden&) override {
    return {};
  }
  TWSResponse OrdenNueva(const std::string&, const TDatosOrdenNueva*, std::unique_ptr<TIdOrden>&) override {
    return {};
  }
  TWSResponse OrdenModificar(const std::string&, const TDatosOrdenModificacion*) override { return {}; }
  TWSResponse OrdenActualizarConsumidos(const std::string&, const std::string&, long double, long double,
                                        long double) override {
    return {};
  }
  TWSResponse OrdenAsignar(const std::string&, const std::string&, long double, const std::string&) override {
    return {};
  }
  TWSResponse OrdenConsultarDatos(const std::string&, const std::string&, long double,
                                  std::unique_ptr<TDatosConsultaOrden>&) override {
    return {};
  }
  TWSResponse OrdenConsultarConsumidos(const std::string&, const std::string&, long double,
                                       std::unique_ptr<TDatosConsumidosOrden>&) override {
    return {};
  }
  TWSResponse OrdenConsultarMovimientos(const std::string&, const std::string&, long double,
                                        TDatosMovimientosOrden&) override {
    return {};
  }
  TWSResponse OrdenNovedades(const std::string&, TDatosNovedadesOrdenes&) override { return {}; }
  TWSResponse OrdenUsarNovedades(const std::string&, int32_t) override { return {}; }
  TWSResponse ControlarAplicarLimites(const std::string&, const TDatosCtrlLimites*,
                                      std::unique_ptr<TDatosCtrlLimitesOut>&) override {
    return {};
  }
  TWSResponse ValorizarOperacion(const std::string&, const TDatosValorizacionIn*,
                                 std::unique_ptr<TDatosValorizacionOut>&,
                                 std::unique_ptr<TDatosValorizacionOut>&) override {
    return {};
  }
  TWSResponse ControlarAplicarLimitesOperacion(const std::string&, const TDatosValorizacionIn*,
                                               const TDatosCtrlLimites*,
                                               std::unique_ptr<TDatosCtrlLimitesOut>&) override {
    return {};
  }
  TWSResponse TradingNuevo(const std::string&, const TDatosAltaTrading*, std::string&) override { return {}; }
  TWSResponse TradingConsultarEstado(const std::string&, const std::string&,
                                     std::unique_ptr<TDatosEstadoTrading>&) override {
    return {};
  }
};

// The module over one recording service object, shared by every call.
struct TModuloPrueba {
  // Modulo is declared after Servicio, so it is destroyed first and no forwarder outlives the
  // object it forwards to.
  TServicioAnotador Servicio;
  // Counts factory calls; zero after a first run proves that deferring makes no service object.
  int Creados = 0;
  TwbmdlSistemaInternoVorten Modulo{[this](std::chrono::steady_clock::time_point) {
    ++Creados;
    // The module owns what the factory gives: a forwarder to Servicio.
    class TReenvio : public TServicioAnotador {
     public:
      explicit TReenvio(TServicioAnotador& S) : FS(S) {}
      TWSResponse OrdenEliminar(const std::string& S, const std::string& T, long double N) override {
        return FS.OrdenEliminar(S, T, N);
      }
      TWSResponse StillAlive(const std::string& S) override { return FS.StillAlive(S); }

     private:
      TServicioAnotador& FS;
    };
    return std::unique_ptr<IBrevik>(std::make_unique<TReenvio>(Servicio));
  }};
};

std::string Llamada(const char* Operacion, const char* Sesion) {
  // Builds a request envelope through the codec: finds the operation, creates its parameter block,
  // writes fields through the parameter descriptors and encodes the result.
  const TOperacionSoap* op = BuscarOperacion(Operacion);
  auto par = op->CrearParametros();
  *static_cast<std::string*>(op->Parametros->Buscar("Sesion")->Campo(par.get())) = Sesion;
  if (std::string(Operacion) == "OrdenEliminar") {
    *static_cast<std::string*>(op->Parametros->Buscar("OrdenTipo")->Campo(par.get())) = "C";
    *static_cast<long double*>(op->Parametros->Buscar("OrdenNro")->Campo(par.get())) = 1234;
  }
  return CodificarLlamada(*op, par.get(), false);
}

TEST(wbmdlSistemaInternoVorten, ADeferredCallIsAnsweredFromTheCallItsFirstRunDecoded) {
  TModuloPrueba m;
  const std::string cuerpo = Llamada("OrdenEliminar", "S1");
  // First run with Diferida false: OrdenEliminar needs the server, so the module defers and
  // returns the decoded call without asking the factory for a service.
  TRespuestaWeb primera = m.Modulo.LlamadaSoap(cuerpo, {}, std::chrono::steady_clock::now(), false);
  ASSERT_TRUE(primera.Diferir);
  ASSERT_TRUE(primera.Llamada);
  EXPECT_EQ(m.Creados, 0);

  // The body is not read again: what is there now does not matter.
  TRespuestaWeb segunda =
      m.Modulo.LlamadaSoap("no es XML", {}, std::chrono::steady_clock::now(), true, primera.Llamada.get());
  EXPECT_FALSE(segunda.Diferir);
  EXPECT_EQ(segunda.Estado, 200);
  EXPECT_NE(segunda.Contenido.find("OrdenEliminarResponse"), std::string::npos);
  EXPECT_NE(segunda.Contenido.find("eliminada"), std::string::npos);
  EXPECT_EQ(m.Servicio.Eliminar, 1);
  EXPECT_EQ(m.Servicio.Sesion, "S1");
  EXPECT_EQ(m.Servicio.OrdenTipo, "C");
  EXPECT_EQ(m.Servicio.OrdenNro, 1234);
}

TEST(wbmdlSistemaInternoVorten, WithoutAKeptCallTheDeferredRunDecodesTheBody) {
  struct TCaso {
    std::string Cuerpo;
    int Estado;
    const char* Contiene;
  };
  const TCaso casos[] = {
      {Llamada("OrdenEliminar", "S2"), 200, "OrdenEliminarResponse"},
      {"no es XML", 500, "faultcode"},
  };
  for (const TCaso& c : casos) {
    TModuloPrueba m;
    // An empty TLlamadaSoap has no Operacion, so LlamadaSoap falls back to decoding the body: a
    // valid envelope gets 200, and text that is not XML gets a fault with status 500.
    TLlamadaSoap vacia;
    TRespuestaWeb r = m.Modulo.LlamadaSoap(c.Cuerpo, {}, std::chrono::steady_clock::now(), true, &vacia);
    EXPECT_EQ(r.Estado, c.Estado) << c.Cuerpo;
    EXPECT_NE(r.Contenido.find(c.Contiene), std::string::npos) << r.Contenido;
  }
}

TEST(wbmdlSistemaInternoVorten, ACallThatNeedsNoServerIsAnsweredOnItsFirstRun) {
  TModuloPrueba m;
  // StillAlive is one of the operations that need no server, so it runs on the first, non-deferred
  // run and hands back no kept call.
  TRespuestaWeb r = m.Modulo.LlamadaSoap(Llamada("StillAlive", "S1"), {}, std::chrono::steady_clock::now(), false);
  EXPECT_FALSE(r.Diferir);
  EXPECT_FALSE(r.Llamada);
  EXPECT_EQ(r.Estado, 200);
  EXPECT_NE(r.Contenido.find("vivo"), std::string::npos);
}

}  // namespace
}  // namespace brevik
