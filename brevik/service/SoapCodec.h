// SOAP 1.1 RPC/encoded envelopes of IBrevik, driven by the description
// tables: requests are decoded into an operation's parameter record and
// responses are written from it.
//
// Decoding accepts parameters and properties by local name in any order
// (qualified or not, typed with xsi:type or not), objects inline or as
// multiRef elements referenced by href="#id", SOAP-encoded arrays, and
// xsi:nil. Input is bounded (MaxSoapRequest bytes, no DTD, no external
// entity, reference depth) and refused with a Client fault past that.
// Texts are UTF-8 on the wire and Windows-1252 in the records.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "brevik/service/BrevikIntf.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

inline constexpr const char* NsSoapEnv = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* NsSoapEnc = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* NsXsd = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* NsXsi = "http://www.w3.org/2001/XMLSchema-instance";

constexpr std::size_t MaxSoapRequest = 1 << 20;

// A SOAP fault: FaultCode is "Client", "Server", "VersionMismatch" or
// "MustUnderstand"; what() is the fault string (Windows-1252).
class ESoapFault : public rtl::Exception {
 public:
  ESoapFault(std::string FaultCode, const std::string& Text)
      : rtl::Exception(Text), FFaultCode(std::move(FaultCode)) {}
  const std::string& FaultCode() const { return FFaultCode; }

 private:
  std::string FFaultCode;
};

// A decoded call: the operation and its parameter record.
struct TLlamadaSoap {
  const TOperacionSoap* Operacion = nullptr;
  std::shared_ptr<void> Parametros;
};

// Decodes a request envelope of one of the operations. Charset, the
// charset of the HTTP Content-Type ("" when none), decodes a body whose XML
// declaration names no encoding and that has no byte order mark; without
// either the body is UTF-8. Raises ESoapFault.
TLlamadaSoap DecodificarLlamada(std::string_view Xml, std::string_view Charset = {});

// The charset parameter of a Content-Type value, unquoted; "" when none.
std::string CharsetDe(std::string_view ContentType);

// The response envelope: "<op>Response" with "return" first, then every
// in-out parameter by name. Objects travel as multiRef elements.
std::string CodificarRespuesta(const TOperacionSoap& Op, const TWSResponse& Rta, void* Parametros);

// A fault envelope (SOAP-ENV:<FaultCode>).
std::string CodificarFault(const std::string& FaultCode, const std::string& Texto);

// The client side, for tests and tools: a request envelope (objects inline
// or as multiRef elements), and the decoding of a response into the result
// and the in-out parameters. A fault response raises ESoapFault.
std::string CodificarLlamada(const TOperacionSoap& Op, void* Parametros, bool MultiRef);
TWSResponse DecodificarRespuesta(std::string_view Xml, const TOperacionSoap& Op, void* Parametros);

}  // namespace brevik
