// Additional information attached to an offer or a trade (securities of a
// loan, an exchange or a ballast). Only the base class and the empty block of
// a trading registration are used here; the concrete kinds and the manager
// live in other programs of the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "brevik/messages/VORTENMensajes.h"

namespace brevik {

enum TTipoInfoAdicional : uint8_t { teVacio, teEmprestito, teIntercambio, teLastre };

enum TEstadoInfoAdicional : uint8_t {
  eeCreado = 0,
  eeConDatos = 1,
  eeIngresoNuevaOferta = 2,
  eeIngresoNuevoTrading = 3,
  eeModificaOferta = 4,
  eeBajaOferta = 5,
  eeAConfirmar = 6,
  eeAConfirmar3ro = 7,
  eeConfirmando = 8,
  eeConfirmando3ro = 9,
  eeATomar = 10,
  eeTomando = 11,
  eeConfirmandoIngreso = 12,
  eeConcertado = 13
};

enum TTipoSecuencia : uint8_t { tsHost = 0, tsCliente = 1 };

// The data of an additional information, for exchanging it.
struct TDatosInfoAdicional {
  uint8_t Tipo = teVacio;
  std::string Especie;
  long double Cantidad = 0;
  int32_t RegistroPadre = 0;
  std::string SecuenciaPadre;
  int32_t TipoOperacion = 0;
  char TotalOParcial = ' ';
  rtl::TDateTime FechaMinima;
  rtl::TDateTime FechaMaxima;
  rtl::TDateTime FechaFija;
  long double ValorPremio = 0;
  long double ValorEcualizacion = 0;
  long double FactorEcualizacion = 0;
  char EntregarORecibirGenerica = ' ';
  int32_t CantItems = 0;
  char TipoLiquidacion = ' ';
  bool ItemsModificablesEnOferta = false;
};

class TInfoAdicional;

// The component that manages additional information (outside this system).
class IManejoInfosAdicionales {
 public:
  virtual ~IManejoInfosAdicionales() = default;
  virtual void RegistrarLLegadaItems(TInfoAdicional* Info) = 0;
  virtual void DesregistrarLLegadaItems(TInfoAdicional* Info) = 0;
};

// Interface identifier of IManejoInfosAdicionales.
inline constexpr const char* IID_IManejoInfosAdicionales = "{9FEFB3D1-E279-4599-9116-7175A5A82E41}";

// The manager: the module that common::BuscarImplementacion finds for
// IID_IManejoInfosAdicionales (its Implementacion must give an
// IManejoInfosAdicionales*), looked up on first use and kept; nullptr when
// there is none. Not locked: used from one thread.
IManejoInfosAdicionales* ManejadorInfosAdicionales();
// Sets the kept reference (nullptr: look it up again on next use).
void SetManejadorInfosAdicionales(IManejoInfosAdicionales* Manejador);

// Base of the kinds of additional information. Not thread-safe.
class TInfoAdicional {
 public:
  explicit TInfoAdicional(uint8_t Tipo);
  virtual ~TInfoAdicional();
  TInfoAdicional(const TInfoAdicional&) = delete;
  TInfoAdicional& operator=(const TInfoAdicional&) = delete;

  // The empty block of a trading registration: " 00000000 000 ".
  static void LLenarMensajeTradingVacio(TVORTENStream& Stream);

  uint8_t Tipo() const { return FTipo; }
  void SetTipo(uint8_t Value);
  char TipoNego() const { return FTipoNego; }
  void SetTipoNego(char Value);
  std::string Especie() { return GetEspecie(); }
  void SetEspecie(const std::string& Value);
  long double Cantidad() { return GetCantidad(); }
  void SetCantidad(long double Value);
  TEstadoInfoAdicional Estado() const { return FEstado; }
  void SetEstado(TEstadoInfoAdicional Value);
  const std::string& TituloGenerico() const { return FTituloGenerico; }
  bool LLegadaAsincItemsHabilitada() const { return FLLegadaAsincItemsHabilitada; }
  // Registers with the manager when switched on, unregisters when switched off.
  void SetLLegadaAsincItemsHabilitada(bool Value);

  // Swaps TipoOperacion 1 and 2; other values stay.
  virtual void Invertir();
  // Copy type, species, quantity, negotiation type, generic title, state,
  // parent record data and item arrival from Source (nothing for nullptr).
  virtual void Asignar(TInfoAdicional* Source);
  virtual void AsignarCambios(TInfoAdicional* Source);
  virtual void ObtenerDatos(TDatosInfoAdicional& Datos);
  virtual void PonerDatos(const TDatosInfoAdicional& Datos);

  virtual rtl::TDateTime FechaFijaParaValorizar() { return rtl::TDateTime(); }
  virtual int CantItems() { return 0; }
  virtual int CantItemsAEnviar() { return CantItems(); }
  virtual void ObtenerDatosMensajesItems(int& A, int& B) {
    A = 0;
    B = 0;
  }

  // Blocks of each message kind, written or read by the concrete kinds.
  virtual void LLenarMensajeTrading(TVORTENStream& Stream) = 0;
  virtual void LLenarMensajeAltaOferta(TVORTENStream& Stream) = 0;
  virtual void LLenarMensajeModificacionOferta(TVORTENStream& Stream) = 0;
  virtual void LLenarMensajeTomaOferta(TVORTENStream& Stream) = 0;
  virtual void LLenarMensajeConfirmacion(TVORTENStream& Stream) = 0;
  virtual void LLenarMensajeLayoutOperacion(TVORTENStream& Stream) = 0;
  virtual void ReconstruirMensajeAltaOferta(TVORTENStream& Stream) = 0;
  virtual void ReconstruirMensajeConfirmacionIngreso(TVORTENStream& Stream) = 0;
  virtual void ReconstruirMensajeLayoutOperacion(TVORTENStream& Stream) = 0;
  virtual void SaltearAlReconstruirMensajeAltaOferta(TVORTENStream& Stream) = 0;
  virtual void SaltearAlReconstruirLayoutOperacion(TVORTENStream& Stream) = 0;
  virtual void SaltearAlLlenarLayoutOperacion(TVORTENStream& Stream) = 0;

  virtual void LeerItemsDeTabla() {}
  virtual void EscribirItemsEnTabla() {}
  virtual void BorrarItemsDeTabla() {}

  std::string Rueda;
  int32_t RegistroPadre = 0;
  TTipoSecuencia TipoSecPadre = tsHost;
  std::string SecuenciaPadre;
  int32_t TipoOperacion = 0;  // 1 and 2 are the two sides
  char TotalOParcial = ' ';
  int32_t CantItemsInformada = 0;
  std::function<void(TInfoAdicional* Sender)> OnChange;

 protected:
  virtual std::string ObtenerTituloGenerico() { return {}; }
  virtual long double GetCantidad() { return FCantidad; }
  virtual std::string GetEspecie() { return FEspecie; }
  virtual void CambioEspecie();
  virtual void CambioTipo() {}
  virtual void CambioTipoNego();
  virtual void CambioEstado() {}
  virtual void CambioCantidad() {}
  virtual void ManejarLLegadaItem() {}
  // Fires OnChange, or only notes the change inside a change bracket.
  void Cambio();

  int32_t FContCambios = 0;
  bool FHuboCambios = false;

 private:
  char FTipoNego = ' ';
  TEstadoInfoAdicional FEstado = eeCreado;
  uint8_t FTipo;
  long double FCantidad = 0;
  std::string FTituloGenerico;
  bool FLLegadaAsincItemsHabilitada = false;
  std::string FEspecie;
};

}  // namespace brevik
