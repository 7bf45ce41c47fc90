/*
 * Implements the base of additional information. Each setter stores a changed value, runs its
 * Cambio… hook and then Cambio, which fires OnChange unless a change bracket is open (FContCambios
 * above 0). Setting the species derives the negotiation type, which then refreshes the generic
 * title, so one SetEspecie can fire OnChange twice. The manager pointer is looked up lazily and
 * kept, and item-arrival registration with it follows the flag and is undone in the destructor.
 * Asignar and PonerDatos copy through the setters, so hooks and notifications run for each changed
 * field.
 */
#include "brevik/messages/InfoAdicional.h"

#include "common/VORTENComun.h"

namespace brevik {

namespace {

// Kept reference to the manager; looked up on first use.
IManejoInfosAdicionales* FManejadorInfosAdicionales = nullptr;

}  // namespace

IManejoInfosAdicionales* ManejadorInfosAdicionales() {
  if (!FManejadorInfosAdicionales) {
    // A failed lookup leaves the pointer null, so the search is repeated on every later call until
    // one succeeds.
    if (common::TModuloImplementador* m = common::BuscarImplementacion(IID_IManejoInfosAdicionales))
      FManejadorInfosAdicionales =
          static_cast<IManejoInfosAdicionales*>(m->Implementacion(IID_IManejoInfosAdicionales));
  }
  return FManejadorInfosAdicionales;
}

void SetManejadorInfosAdicionales(IManejoInfosAdicionales* Manejador) {
  FManejadorInfosAdicionales = Manejador;
}

TInfoAdicional::TInfoAdicional(uint8_t Tipo) : FTipo(Tipo) {}

TInfoAdicional::~TInfoAdicional() {
  // Unregisters this object from the manager when the flag was on; when it is already off nothing
  // is called.
  SetLLegadaAsincItemsHabilitada(false);
}

void TInfoAdicional::LLenarMensajeTradingVacio(TVORTENStream& Stream) {
  Stream.WriteString(" ", 0, ' ');
  // A default-constructed date, written with the long year, fills the middle of the block.
  Stream.WriteDate(true, rtl::TDateTime());
  Stream.WriteString(" ", 0, ' ');
  Stream.WriteInteger(3, 0);
  Stream.WriteString(" ", 0, ' ');
}

void TInfoAdicional::Cambio() {
  // While FContCambios is above 0 the change is only recorded in FHuboCambios; outside a bracket
  // the flag is reset before OnChange fires.
  if (FContCambios > 0) {
    FHuboCambios = true;
    return;
  }
  FHuboCambios = false;
  if (OnChange) OnChange(this);
}

void TInfoAdicional::SetTipo(uint8_t Value) {
  // Equal values return early, so neither the hook nor OnChange runs when nothing changes.
  if (Value == FTipo) return;
  FTipo = Value;
  CambioTipo();
  Cambio();
}

void TInfoAdicional::SetTipoNego(char Value) {
  if (Value == FTipoNego) return;
  FTipoNego = Value;
  CambioTipoNego();
  Cambio();
}

void TInfoAdicional::SetEspecie(const std::string& Value) {
  // Compared through common::EspeciesSonIguales rather than ==, so a text it treats as the same
  // species leaves the stored text and the derived type untouched.
  if (common::EspeciesSonIguales(Value, FEspecie)) return;
  FEspecie = Value;
  CambioEspecie();
  Cambio();
}

void TInfoAdicional::SetCantidad(long double Value) {
  if (Value == FCantidad) return;
  FCantidad = Value;
  CambioCantidad();
  Cambio();
}

void TInfoAdicional::SetEstado(TEstadoInfoAdicional Value) {
  if (Value == FEstado) return;
  FEstado = Value;
  CambioEstado();
  Cambio();
}

void TInfoAdicional::SetLLegadaAsincItemsHabilitada(bool Value) {
  if (Value == FLLegadaAsincItemsHabilitada) return;
  FLLegadaAsincItemsHabilitada = Value;
  // Without a manager in the program there is nothing to register with.
  IManejoInfosAdicionales* m = ManejadorInfosAdicionales();
  // The flag is stored before this check, so without a manager it still takes the new value and
  // nothing is registered.
  if (!m) return;
  if (Value)
    m->RegistrarLLegadaItems(this);
  else
    m->DesregistrarLLegadaItems(this);
}

void TInfoAdicional::CambioEspecie() {
  // Each new species re-derives the negotiation type; when that type differs, SetTipoNego also
  // refreshes the generic title and fires OnChange.
  SetTipoNego(common::ObtenerTipoNego(FEspecie));
}

void TInfoAdicional::CambioTipoNego() {
  FTituloGenerico = ObtenerTituloGenerico();
}

void TInfoAdicional::Invertir() {
  if (TipoOperacion == 1)
    TipoOperacion = 2;
  else if (TipoOperacion == 2)
    TipoOperacion = 1;
}

void TInfoAdicional::Asignar(TInfoAdicional* Source) {
  if (!Source) return;
  SetTipo(Source->Tipo());
  SetEspecie(Source->Especie());
  SetCantidad(Source->Cantidad());
  SetTipoNego(Source->TipoNego());
  // Copied directly after SetTipoNego so the source's title wins, whether SetTipoNego recomputed
  // it or returned early on an equal type.
  FTituloGenerico = Source->FTituloGenerico;
  SetEstado(Source->Estado());
  RegistroPadre = Source->RegistroPadre;
  TipoSecPadre = Source->TipoSecPadre;
  SecuenciaPadre = Source->SecuenciaPadre;
  SetLLegadaAsincItemsHabilitada(Source->LLegadaAsincItemsHabilitada());
}

void TInfoAdicional::AsignarCambios(TInfoAdicional* Source) {
  // The qualified call runs the base Asignar even when a descendant overrides Asignar.
  TInfoAdicional::Asignar(Source);
}

void TInfoAdicional::ObtenerDatos(TDatosInfoAdicional& Datos) {
  Datos.Tipo = Tipo();
  Datos.Especie = Especie();
  Datos.Cantidad = Cantidad();
  Datos.RegistroPadre = RegistroPadre;
  Datos.SecuenciaPadre = SecuenciaPadre;
  Datos.TipoOperacion = TipoOperacion;
  Datos.TotalOParcial = TotalOParcial;
  // In the base this is CantItems, which returns 0.
  Datos.CantItems = CantItemsAEnviar();
  Datos.ItemsModificablesEnOferta = false;
}

void TInfoAdicional::PonerDatos(const TDatosInfoAdicional& Datos) {
  SetTipo(Datos.Tipo);
  SetEspecie(Datos.Especie);
  SetCantidad(Datos.Cantidad);
  RegistroPadre = Datos.RegistroPadre;
  SecuenciaPadre = Datos.SecuenciaPadre;
  TipoOperacion = Datos.TipoOperacion;
  TotalOParcial = Datos.TotalOParcial;
  // The received count goes to CantItemsInformada, apart from the virtual CantItems; the
  // negotiation type is not taken from Datos but derived by SetEspecie.
  CantItemsInformada = Datos.CantItems;
}

}  // namespace brevik
