// Feldmar's settings: DIR/feldmar.ini, section [Sesion].
#pragma once

#include <array>
#include <string>

namespace feldmar {

// Password1 to Password4, the passwords of protected Paradox tables, in
// Windows-1252. The file is read as UTF-8 when its bytes are valid UTF-8,
// else as Windows-1252; a missing file or key gives an empty password.
std::array<std::string, 4> LeerClaves(const std::string& Folder);

}  // namespace feldmar
