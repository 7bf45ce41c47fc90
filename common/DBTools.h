// Database alias folders.
#pragma once

#include <string>

namespace common {

// The folder of a database alias, as the alias table holds it; "" for an
// unknown alias. Alias names ignore letter case. Thread-safe.
std::string GetAliasPath(const std::string& alias);

// Sets the folder of an alias ("\" becomes "/"); an empty folder removes
// the alias. The service fills the table from its configuration.
void SetAliasPath(const std::string& alias, const std::string& folder);
void ClearAliasPaths();

}  // namespace common
