// The expected schema of the platform database, carried in the program (or
// replaced by a schema description file), as plain data. The deployment
// engine fills its collections from it; the database modules take table
// names, columns and key columns from it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/deploy/BatchSplitter.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace deploy {

// A schema description that breaks its format; the message names the line.
class ESchemaDescription : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

struct TCarriedColumn {
  std::string Nombre;
  std::string TipoBase;      // as spelled in the script: "varchar", "VARCHAR", "int", ...
  int Longitud = 0;
  int Precision = 0;
  int Escala = 0;
  bool PermiteNulos = true;
  bool Identity = false;
  std::string Collate;       // empty for non-character columns
  std::string ValorDefecto;  // as the catalog shows it: "('*')", "0", ...
  bool Assumed = false;      // the type was chosen here: no definition of the column's type is known
};

struct TCarriedIndex {
  std::string Nombre;
  bool Unico = false;
  std::vector<std::string> Columnas;
  bool EnScriptCreacion = false;  // created by ScriptCreacion rather than ScriptCreacionIndexes
};

struct TCarriedGrant {
  std::string Usuario;   // "vorten_writer", "public", ...
  std::string Permisos;  // "REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE"
};

struct TCarriedTable {
  std::string Nombre;
  std::string Propietario = "vorten_owner";
  int ColumnCount = 0;                  // the table's full column count
  std::vector<TCarriedColumn> Columnas; // the columns known (all of them when ColumnCount matches)
  std::vector<std::string> KeyColumns;  // of "pk_" + Nombre; empty when the table has no key or none is known
  bool HasKey = true;                   // false only for a table without primary key
  std::vector<TCarriedIndex> Indices;
  bool TextImage = false;               // ") ON [PRIMARY] TEXTIMAGE_ON [PRIMARY]"
  bool KeyInferred = false;             // key columns taken from the served table's record key fields
  bool KeyLists = true;                 // ScriptCreacionKeys/ScriptCreacionIndexes hold at least an empty line
  std::vector<TCarriedGrant> Grants;
  std::vector<std::string> ScriptCreacion;
  std::vector<std::string> ScriptCreacionKeys;
  std::vector<std::string> ScriptCreacionIndexes;

  // Whether every column of the table is known.
  bool Complete() const { return static_cast<int>(Columnas.size()) == ColumnCount; }
  // nullptr when the table has no column of that name (compared without case).
  const TCarriedColumn* FindColumn(const std::string& name) const;
};

struct TCarriedScriptItem {            // views, the function
  std::string Nombre;
  std::string Propietario;
  std::vector<std::string> ScriptCreacion;
  std::vector<std::string> ScriptSQL;
};

// Stands in a user's ScriptCreacion for the login's password clause, filled
// at run time from the login's password setting (FillLoginPassword).
inline constexpr const char* kPasswordPlaceholder = "{{password}}";

struct TCarriedUser {
  std::string Nombre;
  std::string Login;
  std::vector<std::string> ScriptCreacion;  // holds kPasswordPlaceholder once
  bool PasswordHashed = true;  // the login is created with a hash of its password, else with the password itself
  std::string Rol;             // a database role the user joins ("db_owner"), or empty
};

// Lines as a script holds them: each followed by CR LF, with where each
// starts in Text, and Text's batches cut once.
struct TJoinedLines {
  std::string Text;
  std::vector<size_t> Starts;
  TPreCutBatches Cut;
};
TJoinedLines JoinLines(const std::vector<std::string>& lines);

// A table's three scripts joined.
struct TJoinedTableScripts {
  TJoinedLines Creacion, Keys, Indexes;
};
using TJoinedSchemaScripts = std::vector<TJoinedTableScripts>;  // in the order of the tables

// Where a schema object keeps its joined scripts once made. A copied or
// assigned schema starts without: it makes its own.
class TJoinedScriptsSlot {
 public:
  TJoinedScriptsSlot() = default;
  TJoinedScriptsSlot(const TJoinedScriptsSlot&) {}
  TJoinedScriptsSlot& operator=(const TJoinedScriptsSlot&);

 private:
  friend struct TCarriedSchema;
  rtl::TMutex lock_;
  std::shared_ptr<const TJoinedSchemaScripts> scripts_ GUARDED_BY(lock_);
};

struct TCarriedSchema {
  std::vector<TCarriedTable> Tablas;
  std::vector<TCarriedScriptItem> Views;
  std::vector<TCarriedScriptItem> Funciones;
  std::vector<TCarriedUser> Usuarios;

  std::string Origen;            // "compiled-in" or the description file's name
  std::string BaseDatos = "vorten";  // the database the users' scripts name

  // nullptr when no table has that name (compared without case).
  const TCarriedTable* FindTable(const std::string& name) const;
  // The columns of all tables, as declared by their counts.
  int DeclaredColumns() const;
  // The columns whose definitions are carried.
  int KnownColumns() const;
  // The tables' scripts joined, made at the first call and shared by every
  // deployment loaded from this object after it (thread safe). REQUIRES: no
  // table's scripts change after the first call.
  std::shared_ptr<const TJoinedSchemaScripts> JoinedScripts() const;

  mutable TJoinedScriptsSlot JoinedSlot;  // for JoinedScripts only
};

// The schema in use: the compiled-in one, or the description file loaded
// last by LoadSchemaDescription.
const TCarriedSchema& CarriedSchema();

// The compiled-in schema, whatever was loaded since.
const TCarriedSchema& CompiledInSchema();

// The tables of the access-pack module's older collection: those of `schema`
// without the four added later (CotizReglas, LogOfertasYOpers,
// OperacionesGarantiasVinculadas, RuedasCuentasLiquidacion).
std::vector<const TCarriedTable*> AccessPackTables(const TCarriedSchema& schema);

// Reads a schema description (docs/formats/schema-description.md); scripts
// are built from the declarations. Raises ESchemaDescription naming the line
// of the first fault.
TCarriedSchema ParseSchemaDescription(const std::string& text, const std::string& origin);

// The description text of a schema; parsing it gives the same schema.
std::string WriteSchemaDescription(const TCarriedSchema& schema);

// How the schema differs from the platform database's counts and tallies
// (tables, columns, types, nullability, collations, keys, indexes, views,
// users, functions); one text per difference, none when it matches.
std::vector<std::string> CheckSchema(const TCarriedSchema& schema);

// Loads a description file and makes it the schema in use. Every difference
// CheckSchema finds is passed to `log`; a file that cannot be read or parsed
// is refused (false, the error passed to `log`) and the schema in use stays.
bool LoadSchemaDescription(const std::string& fileName, const std::function<void(const std::string&)>& log);

// Back to the compiled-in schema.
void UseCompiledInSchema();

// The user's script line with the placeholder replaced by the password
// clause ("N''secret''" or "0x0200... hashed").
std::string FillLoginPassword(const std::string& line, const std::string& clause);

}  // namespace deploy
