// The expected schema of the platform database, carried in the program (or
// replaced by a schema description file), as plain data. The deployment
// engine fills its collections from it; the database modules take table
// names, columns and key columns from it.
#pragma once

#include <string>
#include <vector>

namespace deploy {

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
};

struct TCarriedIndex {
  std::string Nombre;
  bool Unico = false;
  std::vector<std::string> Columnas;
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
  std::vector<std::string> ScriptCreacion;
  std::vector<std::string> ScriptCreacionKeys;
  std::vector<std::string> ScriptCreacionIndexes;

  // Whether every column of the table is known.
  bool Complete() const { return static_cast<int>(Columnas.size()) == ColumnCount; }
};

struct TCarriedScriptItem {            // views, the function
  std::string Nombre;
  std::string Propietario;
  std::vector<std::string> ScriptCreacion;
  std::vector<std::string> ScriptSQL;
};

struct TCarriedUser {
  std::string Nombre;
  std::string Login;
  std::vector<std::string> ScriptCreacion;
};

struct TCarriedSchema {
  std::vector<TCarriedTable> Tablas;
  std::vector<TCarriedScriptItem> Views;
  std::vector<TCarriedScriptItem> Funciones;
  std::vector<TCarriedUser> Usuarios;

  // nullptr when no table has that name (compared without case).
  const TCarriedTable* FindTable(const std::string& name) const;
};

// The schema in use: the compiled-in one, or the description file loaded
// last by LoadSchemaDescription.
const TCarriedSchema& CarriedSchema();

}  // namespace deploy
