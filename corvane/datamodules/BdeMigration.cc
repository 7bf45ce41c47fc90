#include "corvane/datamodules/BdeMigration.h"

namespace corvane {

bool MigrateData(const std::string&, const std::vector<db::TTable*>&, const std::string&, TModuleHost& Host) {
  Host.LogEvent("La migraci\xF3n de datos a SQL Server no est\xE1 disponible.", kLogError, kMask28);
  return false;
}

}  // namespace corvane
