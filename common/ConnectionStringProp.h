// Single values of an OLE DB connection string "key=value;key=value".
//
// Keys are matched with letter case, at their first occurrence outside a
// quoted value; a value runs from the "=" after its key to the next ";". A
// value quoted the OLE DB way ("..." or '...', the quote doubled inside) is
// read without its quotes, and setters quote a value that holds ";" or a
// quote. A key that does not occur gives an empty value, and a setter
// appends it.
#pragma once

#include <string>

namespace common {

// The value as an OLE DB connection string carries it: unchanged, or quoted
// with " (or ' when it holds a " but no '; " doubled when it holds both) when
// it holds ";" or a quote.
std::string OleDbQuoteValue(const std::string& value);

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
