// The purge table the service carries: written as depuracion.xml to a home
// that has none.
#pragma once

#include <string>

namespace corvane {

// The default document: root Depuracion with 51 Datos rows.
std::string DefaultPurgeDocument();
// Writes DefaultPurgeDocument() to FileName when no file is there; answers
// whether it wrote. Raises rtl::EFCreateError when it cannot be written.
bool SaveDefaultPurgeFile(const std::string& FileName);

}  // namespace corvane
