// The layouts the data service carries for its local tables: the 128
// Paradox tables of the main database and the 11 dBase tables of PUBLICA,
// in order, with their levels. Numerad.DB, conford.DB and OPGARVIN.DBF are
// carried in full; the others with their type and level only, so they are
// checked and reported but never rebuilt. A layout file (format in
// docs/formats/table-layouts.md) loaded with LoadTableLayoutFile replaces
// them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/datamodules/CrtTbls.h"

namespace corvane {

struct TCarriedTable {
  std::string Name;
  TTableLayout Layout;
};

struct TCarriedLayouts {
  std::vector<TCarriedTable> Vorten;   // database VORTEN
  std::vector<TCarriedTable> Publica;  // database PUBLICA
};

// Parses a layout file's text; raises rtl::EConvertError "<source>, line
// <n>: <fault>" for a text that breaks the format.
TCarriedLayouts ParseTableLayouts(std::string_view text, const std::string& source);

// The layouts in use: the compiled-in ones until a file replaced them.
TCarriedLayouts CarriedTableLayouts();

// Loads a layout file and puts it in place of the layouts in use. A file
// that cannot be read or breaks the format is logged and refused (answer
// false), the layouts in use stay. Thread-safe.
bool LoadTableLayoutFile(const std::string& fileName, const std::function<void(const std::string&)>& log);

// Fills the component's Definitions with the layouts in use of "VORTEN" or
// "PUBLICA" (names compared without case); raises for another name.
void LoadCarriedDefinitions(TDatabaseDef& def, const std::string& database);

}  // namespace corvane
