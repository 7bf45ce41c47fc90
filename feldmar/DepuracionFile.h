// Reading and rewriting depuracion.xml for the editor: every read is bounded
// and failures carry the text shown to the user.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/XMLTransform.h"
#include "platform/rtl/SysUtils.h"

namespace feldmar {

// The warning shown when the file cannot be read.
inline constexpr const char* kEstructura = "Error en la estructura de archivo de configuraci\xF3n xml.";

// Raises EDepuracion: the structure warning, and Detalle on a second line
// when it is not empty.
[[noreturn]] void FallarDepuracion(const std::string& Detalle);
// Reads an Ultimoproceso text: eight digits yyyymmdd or a date in the short
// date form; false when it is neither.
bool FechaDepuracion(const std::string& Text, double& Day);

// Files larger than this are refused.
inline constexpr std::size_t kMaxDepuracionBytes = 16u << 20;

// depuracion.xml could not be read as the purge table. The message is the
// one shown to the user (Windows-1252): the structure warning, and on a
// second line what was wrong when that is known (the size, or the entry
// whose date cannot be read).
class EDepuracion : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// Loads FileName into Entries (opened, change log empty) through Read, reading
// at most kMaxDepuracionBytes; answers the bytes read. Raises EDepuracion;
// Entries is then closed.
std::string LeerDepuracion(const std::string& FileName, ds::TXMLPHTransform& Read, ds::TClientDataSet& Entries);

}  // namespace feldmar
