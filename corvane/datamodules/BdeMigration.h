// Copying the Paradox/dBase tables into the SQL Server database of a
// migration.
#pragma once

#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/db/DBTables.h"

namespace corvane {

// Copies every table of Tables (the Paradox module's table components, in
// component order) into the database of ConnectionString; true when every
// table was copied whole.
bool MigrateData(const std::string& ConnectionString, const std::vector<db::TTable*>& Tables,
                 const std::string& PublicaDatabaseName, TModuleHost& Host);

}  // namespace corvane
