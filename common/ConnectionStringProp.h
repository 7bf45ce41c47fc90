// Single values of an OLE DB connection string "key=value;key=value".
//
// Keys are matched with letter case, at their first occurrence; a value runs
// from the "=" after its key to the next ";" (no quoting). A key that does
// not occur gives an empty value, and a setter appends it.
#pragma once

#include <string>

namespace common {

std::string ConnStrDataSource(const std::string& connStr);
std::string ConnStrInitialCatalog(const std::string& connStr);
std::string ConnStrUserID(const std::string& connStr);
std::string ConnStrPassword(const std::string& connStr);
std::string ConnStrProvider(const std::string& connStr);

// The string trimmed, ending in ";", with the key's value replaced by
// `value` (or "key=value;" appended when the key does not occur).
std::string SetConnStrDataSource(const std::string& connStr, const std::string& value);
std::string SetConnStrInitialCatalog(const std::string& connStr, const std::string& value);
std::string SetConnStrUserID(const std::string& connStr, const std::string& value);
std::string SetConnStrPassword(const std::string& connStr, const std::string& value);

// The string as it may be logged or shown: the value of every password key
// ("Password" or "Pwd", any letter case) becomes "****".
std::string ConnStrMasked(const std::string& connStr);

}  // namespace common
