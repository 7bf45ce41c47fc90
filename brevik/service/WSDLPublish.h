// The WSDL of IBrevik and the listing page, written from the description
// tables: operations, parameters and class properties appear in the
// interface's order.
#pragma once

#include <string>

namespace brevik {

// Placeholder target namespace of the WSDL document.
inline constexpr const char* NamespaceWSDL = "http://tempuri.org/";

// The WSDL 1.1 document (UTF-8) with the SOAP endpoint Direccion (an
// absolute URL, written as given after escaping).
std::string GenerarWSDL(const std::string& Direccion);

// The HTML page (UTF-8) that lists the published interface, its operations
// and the link to its WSDL under BaseUrl (e.g. "http://127.0.0.1:8080").
std::string PaginaListado(const std::string& BaseUrl);

}  // namespace brevik
