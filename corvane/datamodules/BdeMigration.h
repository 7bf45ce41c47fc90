// Moving the Paradox/dBase tables of an installation into the SQL Server
// database named by accesoDatos/migrateto: every table's rows are copied into
// its twin vorten_owner.<table> (which the ADO module's rebuild made) through
// the ODBC layer.
//
// Columns are matched by name. A null going into a column that takes no null
// becomes "" (text) or 0 (the column type's zero); floating-point values are
// clamped to +-999999999999999 with a warning. A table without a twin is
// skipped; a field or a row that cannot be copied makes the migration fail,
// so that the configuration is not switched and the next start tries again.
//
// Threads: the caller's (the module's) thread; the connection is its own.
#pragma once

#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/db/DBTables.h"
#include "platform/db/Odbc.h"
#include "platform/xml/XMLDoc.h"

namespace corvane {

// The largest magnitude a floating-point value keeps in the target.
inline constexpr double kMigrateMaxValue = 999999999999999.0;

// accesoDatos/migrateto as written; "no" when it is absent.
std::string ReadMigrateTo(xml::IXMLNode AccesoDatos);

// Whether a migrateto value names a target: "key=value" pairs separated by
// ";" that the ODBC layer can turn into a connection ("no", "si" and other
// words are no target).
bool IsMigrationTarget(const std::string& MigrateTo);

// A migrateto value as it may be logged or kept: every password value
// ("Password", "Pwd", any letter case; quoted the OLE DB way, or braced in
// an ODBC string naming a Driver or DSN) becomes "****".
std::string MaskMigrateTo(const std::string& MigrateTo);

// Copies Source's rows into vorten_owner.<Name> on Target, opening Source
// and closing it at the end. Answers false when a field or a row could not
// be copied, or the copy failed as a whole; each failure is logged to Host
// (kind 1, mask 28).
bool CopyToAdoTbl(db::TConnection& Target, db::TTable& Source, const std::string& Name, TModuleHost& Host);

// Copies every table of Tables (in their order) into the database of
// ConnectionString (OLE DB as migrateto holds it): titulos.dbf, cierre and
// resumen are left out; "pizarras" of the database named
// PublicaDatabaseName goes to "pizarraspub"; a table whose twin cannot be
// emptied is skipped with "Truncate failed (<name>) <message>".
// Answers true when every table with a twin was copied whole, and for a
// ConnectionString that is no target (logged; nothing is copied). Raises
// db::EOdbcError, its text masked, when the target cannot be reached.
bool MigrateData(const std::string& ConnectionString, const std::vector<db::TTable*>& Tables,
                 const std::string& PublicaDatabaseName, TModuleHost& Host);

}  // namespace corvane
