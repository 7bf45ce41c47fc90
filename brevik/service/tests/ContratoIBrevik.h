// The contract of IBrevik as published: classes with their properties in
// order, and operations with their parameters in order ("*": in-out).
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace brevik::test {

// Also used for operations, with Propiedades then holding the parameters.
struct TContratoClase {
  std::string Nombre;
  std::string Propiedades;  // separated by blanks
};

// A function-local static, built once on first call and shared by every caller.
inline const std::vector<TContratoClase>& ClasesEsperadas() {
  static const std::vector<TContratoClase> c{
      {"TWSResponse", "Code RespMessage"},
      {"TIdOrden", "Tipo Numero"},
      {"TDatosOrdenNueva",
       "Comitente CantidadOrden EstadoOrden Observaciones CompraVenta Especie PlazoVuelta FechaOrden "
       "HoraOrden CodigoRueda CantidadMinima TipoLote Enteliq TipoLiq TipoOpOrigen PermisoCambio OrdenTipo "
       "OperadorVORTEN GrupoEconomico DuenioCAP ValorCAP PrecioMinimo PrecioMaximo DiasValidez"},
      {"TDatosOrdenModificacion",
       "OrdenTipo OrdenNro Cantidad GrupoEconomico DuenioCAP ValorCAP PrecioMinimo PrecioMaximo"},
      {"TDatosConsultaOrden",
       "Destinatario OrdenTipo NroOrden Rueda Especie Tipo Divulgacion Vigencia EnteLiquidador "
       "TipoLiquidacion Cantidad CantidadMin TipoOpOrigen ClaseOferta Cliente TipoOpDestino ClienteDestino "
       "PlazoVuelta EstadoOrden Texto PrecioXCta GrupoEconomico ValorCAP DuenioCAP PrecioMinimo PrecioMaximo "
       "DiasValidez ConsumidoAcumulado EjecutadoAcumulado"},
      {"TDatosConsumidosOrden", "OrdenTipo NroOrden ConsumidoAcumulado EjecutadoAcumulado"},
      {"TDatosMovimientoOrden",
       "SecuenciaOrden OrdenTipo OrdenNro Estado Accion OpVorten Cantidad ConsumidoAcumulado "
       "EjecutadoAcumulado Motivo DatoAdicional PrecioMinimo PrecioMaximo DiasValidez"},
      {"TDatosNovedadesOrden", "OrdenTipo OrdenNro Eventos"},
      {"TDatosCtrlLimites", "Destinatario Valor Accion Destino BidOffer"},
      {"TDatosCtrlLimitesOut",
       "Valor ConsumidoOfertas ConsumidoOperaciones DefinidoOfertas DefinidoOperaciones"},
      {"TDatosTNE",
       "FechaEmision FechaVencimiento PeriodicidadPago ModalidadPago PeriodicidadReinversion "
       "ModalidadReinversion TasaFacial Premio CodigoDeEmisor"},
      {"TDatosValorizacionIn",
       "Rueda Especie Cantidad PrecioOTasa EnteLiq Fecha PlazoVuelta VigenciaTasa IndCorreccion FechaFija "
       "BaseAnual2 TipoDias2 DatosTNE CantGarantia ValorIndice DiasAyer Opciones"},
      {"TDatosValorizacionOut",
       "Residual FechaLiq FechaVto Interes Plazo PlazoCalculado Dias PlazoVuelta FechaLiqPlazoVuelta Precio "
       "Tasa Total TotalDolares TotalEmision PU DiasAlVtoTitulo TasaFacialTitulo HuboFlujosIntermedios "
       "TasaNeta"},
      {"TDatosAltaTrading",
       "Especie PlazoVuelta Destinatario Cantidad Precio TipoOpOr TipoOpDe EnteLiq TipoLiq Rueda "
       "ComitenteOrigen ComitenteContra IdAdicionalContra IdAdicional2Contra VigenciaTasa IndCorreccion "
       "PrecioIdaSelic Interes Total TotalDolar PlazoCobertura PorcAfecSettle PorcAfecPrice OrdenTipo "
       "OrdenNro Texto TipoTrading DatosTNE CuentaCliente NomContraInt NomCustodioInt FechaConcertacion "
       "HoraConcertacion ValorIndice EspecieGarantia CantidadGarantia PrecioGarantia TasaEquiGarantia "
       "PorcentajeGarantia ValorizacionGarantia ValorizacionFutura ValorizacionDolarFutura CodDemora "
       "MotDemora CompraVenta"},
      {"TDatosEstadoTrading", "Id Estado SecHost CodRtaHost MsgRtaHost"},
  };
  return c;
}

// A "*" marks a parameter that is also a part of the operation's response message.
inline const std::vector<TContratoClase>& OperacionesEsperadas() {
  static const std::vector<TContratoClase> o{
      {"Login", "Clave"},
      {"Logout", "Sesion"},
      {"StillAlive", "Sesion"},
      {"OrdenConsultarOrdenes", "Sesion Rueda Especie TipoOperacion TipoOrden Ordenes*"},
      {"OrdenNueva", "Sesion Orden IdOrden*"},
      {"OrdenEliminar", "Sesion OrdenTipo OrdenNro"},
      {"OrdenModificar", "Sesion Orden"},
      {"OrdenActualizarConsumidos", "Sesion OrdenTipo OrdenNro CantAsignada CantEjecutada"},
      {"OrdenAsignar", "Sesion OrdenTipo OrdenNro Operador"},
      {"OrdenConsultarDatos", "Sesion OrdenTipo OrdenNro Orden*"},
      {"OrdenConsultarConsumidos", "Sesion OrdenTipo OrdenNro Consumidos*"},
      {"OrdenConsultarMovimientos", "Sesion OrdenTipo OrdenNro Movimientos*"},
      {"OrdenNovedades", "Sesion Novedades*"},
      {"OrdenUsarNovedades", "Sesion Vigencia"},
      {"ControlarAplicarLimites", "Sesion DatosCtrl RtaCtrl*"},
      {"ValorizarOperacion", "Sesion DatosValorizacion ValorizacionContado* ValorizacionFuturo*"},
      {"ControlarAplicarLimitesOperacion", "Sesion DatosValorizacion DatosCtrl RtaCtrl*"},
      {"TradingNuevo", "Sesion DatosTrading Id*"},
      {"TradingConsultarEstado", "Sesion Id DatosEstado*"},
  };
  return o;
}

namespace detalle {
// xmlGetProp returns an allocated copy or null when the attribute is absent; the copy is freed,
// and absence gives "".
inline std::string Attr(xmlNode* n, const char* a) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(a));
  std::string s = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}
// Compares the local name only, so prefixed elements such as "xs:complexType" match too; text and
// comment nodes never match.
inline bool Es(xmlNode* n, const char* nombre) {
  return n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == nombre;
}
}  // namespace detalle

// What a WSDL document publishes: the classes (complex types that are not
// arrays) with their elements in order, and the operations of the port type
// in order with their parameterOrder ("*" on the parts of the response
// message other than "return"). Empty lists when Xml does not parse.
struct TWSDLLeido {
  std::vector<TContratoClase> Clases;
  std::vector<TContratoClase> Operaciones;
  std::string Direccion;  // soap:address location
};

// Two passes over the root's children: the first collects types and response-message parts, the
// second reads port types and the service, so parts are known whatever order the elements come in.
inline TWSDLLeido LeerWSDL(const std::string& Xml) {
  using namespace detalle;
  TWSDLLeido r;
  // XML_PARSE_NONET stops libxml2 from fetching anything over the network while parsing.
  xmlDoc* doc = xmlReadMemory(Xml.data(), static_cast<int>(Xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return r;
  std::map<std::string, std::set<std::string>> salidas;  // response message -> parts
  xmlNode* def = xmlDocGetRootElement(doc);
  for (xmlNode* c = def->children; c; c = c->next) {
    if (Es(c, "types")) {
      // complexType is looked for two levels under types, that is, inside each schema child.
      for (xmlNode* s = c->children; s; s = s->next)
        for (xmlNode* t = s->children; t; t = t->next) {
          if (!Es(t, "complexType")) continue;
          for (xmlNode* q = t->children; q; q = q->next) {
            // Only a complexType with a sequence becomes a class, so array types are left out.
            if (!Es(q, "sequence")) continue;
            TContratoClase k{Attr(t, "name"), ""};
            for (xmlNode* e = q->children; e; e = e->next)
              if (Es(e, "element")) k.Propiedades += (k.Propiedades.empty() ? "" : " ") + Attr(e, "name");
            r.Clases.push_back(k);
          }
        }
    } else if (Es(c, "message")) {
      // Parts are keyed by message name; "return" is excluded so it never gets a "*".
      for (xmlNode* p = c->children; p; p = p->next)
        if (Es(p, "part") && Attr(p, "name") != "return") salidas[Attr(c, "name")].insert(Attr(p, "name"));
    }
  }
  for (xmlNode* c = def->children; c; c = c->next) {
    if (Es(c, "portType")) {
      for (xmlNode* o = c->children; o; o = o->next) {
        if (!Es(o, "operation")) continue;
        std::string out;
        for (xmlNode* io = o->children; io; io = io->next)
          if (Es(io, "output")) {
            out = Attr(io, "message");
            // Drops a namespace prefix: "tns:LoginResponse" gives "LoginResponse"; with no colon,
            // find gives npos and npos + 1 wraps to 0, keeping the whole name.
            out = out.substr(out.find(':') + 1);
          }
        std::string orden = Attr(o, "parameterOrder"), ps;
        std::size_t i = 0;
        // Splits on single blanks; two blanks in a row would yield an empty name.
        while (i < orden.size()) {
          std::size_t j = orden.find(' ', i);
          if (j == std::string::npos) j = orden.size();
          std::string n = orden.substr(i, j - i);
          // For "Sesion Orden IdOrden" with IdOrden a part of the output message this builds
          // "Sesion Orden IdOrden*".
          ps += (ps.empty() ? "" : " ") + n + (salidas[out].count(n) ? "*" : "");
          i = j + 1;
        }
        r.Operaciones.push_back({Attr(o, "name"), ps});
      }
    } else if (Es(c, "service")) {
      for (xmlNode* p = c->children; p; p = p->next)
        for (xmlNode* a = p->children; a; a = a->next)
          if (Es(a, "address")) r.Direccion = Attr(a, "location");
    }
  }
  xmlFreeDoc(doc);
  return r;
}

// Lets EXPECT_EQ compare whole vectors of TContratoClase.
inline bool operator==(const TContratoClase& a, const TContratoClase& b) {
  return a.Nombre == b.Nombre && a.Propiedades == b.Propiedades;
}

}  // namespace brevik::test
