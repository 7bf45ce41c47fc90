// libFuzzer entry: a connection string as read from a setting: its values
// read and replaced, masked for the log, and turned into an ODBC string.
// A password set is the password read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/ConnectionStringProp.h"
#include "platform/db/Odbc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  common::ConnStrDataSource(s);
  common::ConnStrInitialCatalog(s);
  common::ConnStrUserID(s);
  common::ConnStrProvider(s);
  common::ConnStrMasked(s);
  common::SetConnStrDataSource(s, "host,1433");
  common::SetConnStrInitialCatalog(s, "base");
  common::SetConnStrUserID(s, "usuario");
  const std::string password = "cl4ve secreta";
  if (common::ConnStrPassword(common::SetConnStrPassword(s, password)) != password) {
    std::fprintf(stderr, "a password set does not read back\n");
    std::abort();
  }
  db::MaskConnectionString(s);
  db::ConnStrAttribute(s, "PWD");
  try {
    const std::string odbc = db::OleDbToOdbc(s);
    db::MaskConnectionString(odbc);
    db::ConnStrAttribute(odbc, "SERVER");
  } catch (const db::EOdbcError&) {
  }
  return 0;
}
