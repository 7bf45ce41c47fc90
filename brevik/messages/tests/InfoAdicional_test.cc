/*
 * Tests of the additional-information base class, run through InfoPrueba, which leaves the message
 * operations empty. The tests cover the empty trading block, change notifications from SetEspecie,
 * the operation-type swap, and the copy paths PonerDatos/ObtenerDatos and Asignar. They also cover
 * registration with the items manager published under IID_IManejoInfosAdicionales. The fixture
 * publishes a counting manager and clears the selected one, so each test finds it through the
 * published implementation.
 */
#include "brevik/messages/InfoAdicional.h"
#include "brevik/messages/tests/InfoPrueba.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevik {
namespace {

TEST(InfoAdicional, EmptyTradingBlock) {
  // The empty block is 14 characters: a blank, eight zeros, a blank, three zeros and a blank.
  TVORTENStream s;
  TInfoAdicional::LLenarMensajeTradingVacio(s);
  EXPECT_EQ(s.Datos(), " 00000000 000 ");
}

TEST(InfoAdicional, SpeciesChangesFireOnChange) {
  struct Caso {
    std::string especie;
    int disparos;
    char tipoNego;
  };
  // Applied in order to one object.
  const std::vector<Caso> casos = {
      {"AL30", 2, 'A'},  // negotiation type, then species
      {"AL30", 0, 'A'},  // unchanged
      {"AX1", 1, 'A'},   // same negotiation type
      {"GD30", 2, 'G'}, {"", 2, ' '},
  };
  InfoPrueba info;
  int disparos = 0;
  info.OnChange = [&disparos](TInfoAdicional*) { ++disparos; };
  for (const Caso& c : casos) {
    // The counter is reset before each case so that only the firings of the current SetEspecie are
    // counted.
    disparos = 0;
    info.SetEspecie(c.especie);
    EXPECT_EQ(disparos, c.disparos) << c.especie;
    EXPECT_EQ(info.TipoNego(), c.tipoNego) << c.especie;
    EXPECT_EQ(info.Especie(), c.especie);
  }
  // The last case left the negotiation type blank, so InfoPrueba's title is "Titulo " followed by
  // that blank.
  EXPECT_EQ(info.TituloGenerico(), "Titulo  ");
}

TEST(InfoAdicional, Invertir) {
  // Invertir swaps 1 and 2 and leaves any other operation type, zero included, as it was.
  const std::vector<std::pair<int32_t, int32_t>> casos = {{1, 2}, {2, 1}, {3, 3}, {0, 0}};
  for (auto [antes, despues] : casos) {
    InfoPrueba info;
    info.TipoOperacion = antes;
    info.Invertir();
    EXPECT_EQ(info.TipoOperacion, despues) << antes;
  }
}

TEST(InfoAdicional, DatosRoundTrip) {
  InfoPrueba a;
  TDatosInfoAdicional d;
  d.Tipo = teLastre;
  d.Especie = "AL30";
  d.Cantidad = 1500.25L;
  d.RegistroPadre = 101;
  d.SecuenciaPadre = "24031500042";
  d.TipoOperacion = 2;
  d.TotalOParcial = 'T';
  d.CantItems = 7;
  a.PonerDatos(d);
  // PonerDatos keeps CantItems as the informed count, while ObtenerDatos below reports zero items
  // to send.
  EXPECT_EQ(a.CantItemsInformada, 7);
  // PonerDatos goes through the species path, so the negotiation type is 'A' from "AL30".
  EXPECT_EQ(a.TipoNego(), 'A');

  TDatosInfoAdicional r;
  a.ObtenerDatos(r);
  EXPECT_EQ(r.Tipo, teLastre);
  EXPECT_EQ(r.Especie, "AL30");
  EXPECT_EQ(r.Cantidad, 1500.25L);
  EXPECT_EQ(r.RegistroPadre, 101);
  EXPECT_EQ(r.SecuenciaPadre, "24031500042");
  EXPECT_EQ(r.TipoOperacion, 2);
  EXPECT_EQ(r.TotalOParcial, 'T');
  EXPECT_EQ(r.CantItems, 0);  // items to send, none in the base

  InfoPrueba b(teVacio);
  // Asignar copies the fields of the source, including SecuenciaPadre, and the title is then
  // computed from the copied species.
  b.Asignar(&a);
  EXPECT_EQ(b.Tipo(), teLastre);
  EXPECT_EQ(b.Especie(), "AL30");
  EXPECT_EQ(b.Cantidad(), 1500.25L);
  EXPECT_EQ(b.TituloGenerico(), "Titulo A");
  EXPECT_EQ(b.SecuenciaPadre, "24031500042");
  // A null source leaves the target unchanged.
  b.Asignar(nullptr);
  EXPECT_EQ(b.Especie(), "AL30");
}

// A manager published under the interface identifier, counting calls.
class Manejador : public common::TModuloImplementador, public IManejoInfosAdicionales {
 public:
  // Answers only the manager interface identifier; any other identifier gets null.
  void* Implementacion(const std::string& IID) override {
    return IID == IID_IManejoInfosAdicionales ? static_cast<IManejoInfosAdicionales*>(this) : nullptr;
  }
  void RegistrarLLegadaItems(TInfoAdicional*) override { ++registros; }
  void DesregistrarLLegadaItems(TInfoAdicional*) override { ++bajas; }
  int registros = 0;
  int bajas = 0;
};

class ConManejador : public ::testing::Test {
 protected:
  // Clearing the selected manager after publishing makes the code under test look up the published
  // implementation.
  void SetUp() override {
    common::PublicarImplementacion(IID_IManejoInfosAdicionales, &manejador);
    SetManejadorInfosAdicionales(nullptr);
  }
  // Unpublishing and clearing again keeps the counting manager, which dies with the fixture, out
  // of later tests.
  void TearDown() override {
    common::PublicarImplementacion(IID_IManejoInfosAdicionales, nullptr);
    SetManejadorInfosAdicionales(nullptr);
  }
  Manejador manejador;
};

TEST_F(ConManejador, ItemArrivalRegistersAndDestroyUnregisters) {
  { InfoPrueba nunca; }
  EXPECT_EQ(manejador.registros, 0);
  EXPECT_EQ(manejador.bajas, 0);
  {
    InfoPrueba info;
    info.SetLLegadaAsincItemsHabilitada(true);
    // The second enabling call finds the flag already set and does not register again.
    info.SetLLegadaAsincItemsHabilitada(true);
    EXPECT_EQ(manejador.registros, 1);
    EXPECT_EQ(manejador.bajas, 0);
  }
  // Destroying an object that registered unregisters it once.
  EXPECT_EQ(manejador.bajas, 1);
  EXPECT_EQ(ManejadorInfosAdicionales(), static_cast<IManejoInfosAdicionales*>(&manejador));
}

TEST(InfoAdicional, WithoutManagerNothingToRegisterWith) {
  SetManejadorInfosAdicionales(nullptr);
  ASSERT_EQ(ManejadorInfosAdicionales(), nullptr);
  InfoPrueba info;
  info.SetLLegadaAsincItemsHabilitada(true);
  // With no manager the flag is still set, although there was nothing to register with.
  EXPECT_TRUE(info.LLegadaAsincItemsHabilitada());
}

}  // namespace
}  // namespace brevik
