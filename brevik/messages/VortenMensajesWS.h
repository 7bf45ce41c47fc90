// The order-registration messages as the communications server sends them
// (notifications 0601, 0602, 0603, 0604 and 0606): each carries the
// server's order key, and a new order its number.
#pragma once

#include "brevik/messages/VORTENMensajesSistemaInterno.h"

namespace brevik {

// A message class of the internal system marked as coming from the server.
template <class T, class Base>
class TDesdeHost : public TCopiaSI<T, Base> {
 public:
  TDesdeHost() { this->AppOrigen = aoHost; }
};

class TMensRegistracionOrdenAltaSIFromHost
    : public TDesdeHost<TMensRegistracionOrdenAltaSIFromHost, TMensRegistracionOrdenAltaSI> {};
class TMensRegistracionOrdenBajaSIFromHost
    : public TDesdeHost<TMensRegistracionOrdenBajaSIFromHost, TMensRegistracionOrdenBajaSI> {};
class TMensRegistracionOrdenModificacionSIFromHost
    : public TDesdeHost<TMensRegistracionOrdenModificacionSIFromHost, TMensRegistracionOrdenModificacionSI> {
};
class TMensRegistracionOrdenActualizacionEstadoSIFromHost
    : public TDesdeHost<TMensRegistracionOrdenActualizacionEstadoSIFromHost,
                        TMensRegistracionOrdenActualizacionEstadoSI> {};
class TMensRegistracionOrdenAsignacionOperadorSIFromHost
    : public TDesdeHost<TMensRegistracionOrdenAsignacionOperadorSIFromHost,
                        TMensRegistracionOrdenAsignacionOperadorSI> {};

}  // namespace brevik
