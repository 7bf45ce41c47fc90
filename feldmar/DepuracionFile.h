// Reading and rewriting depuracion.xml for the editor: every read is bounded,
// failures carry the text shown to the user, and an entry is found by the
// values the file holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/XMLTransform.h"
#include "platform/rtl/SysUtils.h"

namespace feldmar {

// The warning shown when the file cannot be read.
inline constexpr const char* kEstructura = "Error en la estructura de archivo de configuraci\xF3n xml.";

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

// Replaces FileName with Entries' records through Write, in the encoding
// Original (the bytes Entries were read from) declares. A value Entries hold
// as Original has it keeps Original's text, with the characters Windows-1252
// lacks. Raises rtl::EFCreateError.
void GrabarDepuracion(const std::string& FileName, const std::string& Original, ds::TXMLPHTransform& Write,
                      ds::TClientDataSet& Entries);

// The current record's values, field by field (nullopt for a null).
using TValores = std::vector<std::optional<std::string>>;
TValores Valores(const ds::TClientDataSet& Entries);
// Moves to the first record whose values are Buscados; false when none is.
bool Buscar(ds::TClientDataSet& Entries, const TValores& Buscados);

}  // namespace feldmar
