/*
 * Builds the WSDL 1.1 document and the HTML listing page of IBrevik by plain string concatenation
 * from the description tables. GenerarWSDL walks ClasesIBrevik, ArreglosIBrevik and
 * OperacionesIBrevik in turn to write the schema types, a request and a response message per
 * operation, the port type, the RPC/encoded binding and the service with its endpoint. Parts and
 * TipoXml turn one table property into a part or element, so a property's SOAP kind alone decides
 * its XSD type. Only the endpoint address and the base URL pass through Esc; names from the tables
 * are written as they are.
 */
#include "brevik/service/WSDLPublish.h"

#include "brevik/service/BrevikIntf.h"
#include "brevik/service/SoapCodec.h"

namespace brevik {

namespace {

// Escapes the characters that would end a double-quoted attribute or open markup; apostrophes pass
// unchanged because every attribute here is written in double quotes.
std::string Esc(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Objeto and Referencia both map to the class's complex type, so whether a member may be nil is
// not expressed in the schema; Arreglo maps to the array type's name, not to the element class.
std::string TipoXml(const TPropiedadSoap& p) {
  switch (p.Tipo) {
    case TTipoSoap::Texto:
    case TTipoSoap::Caracter:
      return "xs:string";
    case TTipoSoap::Entero:
      return "xs:int";
    case TTipoSoap::Flotante:
      return "xs:double";
    case TTipoSoap::Objeto:
    case TTipoSoap::Referencia:
      return std::string("ns1:") + p.Clase()->Nombre;
    case TTipoSoap::Arreglo:
      return std::string("ns1:") + p.NombreArreglo;
  }
  // Reached only for a value outside the enumeration.
  return "xs:string";
}

// The request lists every parameter in table order; the response starts with return and then only
// the Salida parameters, the order CodificarRespuesta writes. For parameters A (in) and B (Salida)
// of operation X: XRequest has A, B and XResponse has return, B.
void Parts(std::string& o, const TOperacionSoap& op, bool Respuesta) {
  o += "<message name=\"" + std::string(op.Nombre) + (Respuesta ? "Response" : "Request") + "\">";
  if (Respuesta) o += "<part name=\"return\" type=\"ns1:TWSResponse\"/>";
  for (const auto& p : op.Parametros->Propiedades)
    if (!Respuesta || p.Salida)
      o += "<part name=\"" + std::string(p.Nombre) + "\" type=\"" + TipoXml(p) + "\"/>";
  o += "</message>";
}

}  // namespace

std::string GenerarWSDL(const std::string& Direccion) {
  const std::string tns = NamespaceWSDL;
  std::string o = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  o += "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\""
       " name=\"IBrevikservice\" targetNamespace=\"" +
       tns + "\" xmlns:tns=\"" + tns +
       "\""
       " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
       " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\""
       " xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\""
       " xmlns:ns1=\"" +
       std::string(NamespaceTiposBrevik) + "\">";
  o += "<types><xs:schema targetNamespace=\"" + std::string(NamespaceTiposBrevik) + "\" xmlns=\"" +
       NamespaceTiposBrevik + "\">";
  // One complexType per class, its elements in declaration order as a sequence.
  for (const TClaseSoap* c : ClasesIBrevik()) {
    o += "<xs:complexType name=\"" + std::string(c->Nombre) + "\"><xs:sequence>";
    for (const auto& p : c->Propiedades)
      o += "<xs:element name=\"" + std::string(p.Nombre) + "\" type=\"" + TipoXml(p) + "\"/>";
    o += "</xs:sequence></xs:complexType>";
  }
  // Each array type becomes a restriction of soapenc:Array whose wsdl:arrayType is the element
  // class followed by [].
  for (const auto& a : ArreglosIBrevik()) {
    o += "<xs:complexType name=\"" + std::string(a.Nombre) +
         "\"><xs:complexContent><xs:restriction base=\"soapenc:Array\"><xs:sequence/>"
         "<xs:attribute ref=\"soapenc:arrayType\" wsdl:arrayType=\"ns1:" +
         a.Elemento->Nombre + "[]\"/></xs:restriction></xs:complexContent></xs:complexType>";
  }
  o += "</xs:schema></types>";
  for (const auto& op : OperacionesIBrevik()) {
    Parts(o, op, false);
    Parts(o, op, true);
  }
  o += "<portType name=\"" + std::string(NombreIBrevik) + "\">";
  for (const auto& op : OperacionesIBrevik()) {
    // parameterOrder names every parameter, space separated; the attribute is left out for an
    // operation without parameters.
    std::string orden;
    for (const auto& p : op.Parametros->Propiedades)
      orden += (orden.empty() ? "" : " ") + std::string(p.Nombre);
    o += "<operation name=\"" + std::string(op.Nombre) + "\"";
    if (!orden.empty()) o += " parameterOrder=\"" + orden + "\"";
    o += "><input message=\"tns:" + std::string(op.Nombre) + "Request\"/><output message=\"tns:" + op.Nombre +
         "Response\"/></operation>";
  }
  o += "</portType>";
  o += "<binding name=\"IBrevikbinding\" type=\"tns:IBrevik\">"
       "<soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>";
  // The same encoded body element serves both input and output of every operation.
  const std::string body = std::string("<soap:body use=\"encoded\" encodingStyle=\"") + NsSoapEnc +
                           "\" namespace=\"" + NamespaceIBrevik + "\"/>";
  for (const auto& op : OperacionesIBrevik()) {
    // The soapAction is NamespaceIBrevik, a hash sign and the operation name.
    o += "<operation name=\"" + std::string(op.Nombre) + "\"><soap:operation soapAction=\"" +
         NamespaceIBrevik + "#" + op.Nombre + "\" style=\"rpc\"/><input>" + body + "</input><output>" + body +
         "</output></operation>";
  }
  o += "</binding>";
  o += "<service name=\"IBrevikservice\"><port name=\"IBrevikPort\" binding=\"tns:IBrevikbinding\">"
       "<soap:address location=\"" +
       Esc(Direccion) + "\"/></port></service>";
  o += "</definitions>";
  return o;
}

std::string PaginaListado(const std::string& BaseUrl) {
  std::string b = Esc(BaseUrl);
  std::string o = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Brevik</title></head><body>";
  o += "<h1>Interfaces publicadas</h1><table "
       "border=\"1\"><tr><th>Interfaz</th><th>Operaciones</th><th>WSDL</th></tr>";
  o += "<tr><td>" + std::string(NombreIBrevik) + "<br>" + GuidIBrevik + "</td><td><ul>";
  for (const auto& op : OperacionesIBrevik()) o += "<li>" + std::string(op.Nombre) + "</li>";
  // The WSDL link is the escaped base followed by /wsdl/ and the interface name, so a base ending
  // in a slash yields a double slash.
  o += "</ul></td><td><a href=\"" + b + "/wsdl/" + NombreIBrevik + "\">" + b + "/wsdl/" + NombreIBrevik +
       "</a></td></tr></table></body></html>";
  return o;
}

}  // namespace brevik
