// Additional information for tests: the message operations are left empty
// but for the trading block, which writes Trading as it stands.
#pragma once

#include <string>
#include <utility>

#include "brevik/messages/InfoAdicional.h"

namespace brevik {

class InfoPrueba : public TInfoAdicional {
 public:
  explicit InfoPrueba(uint8_t Tipo = teEmprestito, std::string Trading = {})
      : TInfoAdicional(Tipo), trading_(std::move(Trading)) {}
  // Writes the configured text at its own length, padded with blanks; an empty text writes nothing
  // at all.
  void LLenarMensajeTrading(TVORTENStream& Stream) override {
    if (!trading_.empty()) Stream.WriteString(trading_, static_cast<int>(trading_.size()), ' ');
  }
  void LLenarMensajeAltaOferta(TVORTENStream&) override {}
  void LLenarMensajeModificacionOferta(TVORTENStream&) override {}
  void LLenarMensajeTomaOferta(TVORTENStream&) override {}
  void LLenarMensajeConfirmacion(TVORTENStream&) override {}
  void LLenarMensajeLayoutOperacion(TVORTENStream&) override {}
  void ReconstruirMensajeAltaOferta(TVORTENStream&) override {}
  void ReconstruirMensajeConfirmacionIngreso(TVORTENStream&) override {}
  void ReconstruirMensajeLayoutOperacion(TVORTENStream&) override {}
  void SaltearAlReconstruirMensajeAltaOferta(TVORTENStream&) override {}
  void SaltearAlReconstruirLayoutOperacion(TVORTENStream&) override {}
  void SaltearAlLlenarLayoutOperacion(TVORTENStream&) override {}

 protected:
  // The title is "Titulo " followed by the current negotiation type, so tests can see which type
  // the object holds.
  std::string ObtenerTituloGenerico() override { return std::string("Titulo ") + TipoNego(); }

 private:
  // Text that LLenarMensajeTrading writes in place of the trading block; it is set only by the
  // constructor.
  std::string trading_;
};

}  // namespace brevik
