// Registry strings, the program's version information and a quoting test.
#pragma once

#include <string>

#include "platform/os/Registry.h"

namespace common {

// The string value `valueName` of the key `keyPath` under `rootKey`, or an
// empty text when it is missing. The key is created when it is missing.
std::string RegReadString(const std::string& keyPath, const std::string& valueName, os::HKEY rootKey);
// Writes the string value, creating the key when needed; nothing is written
// when the key cannot be opened. Raises os::ERegistryException when the
// value cannot be stored.
void RegWriteString(const std::string& keyPath, const std::string& valueName, const std::string& text,
                    os::HKEY rootKey);

// A text field of the program's version information (the version compiled
// into it): "FileVersion" and "ProductVersion" are major.minor.release.build,
// "InternalName" and "OriginalFileName" the program's name (ExeBaseName).
// "CompanyName", "FileDescription", "LegalCopyRight" and "ProductName" are
// matched too but the program carries no text for them; any other name, or
// a name in another letter case, is empty.
std::string GetVersionInfoValue(const std::string& name);

// True when the first and the last character are both "'" (so "'" alone is).
bool IsQuotedStr(const std::string& s);

}  // namespace common
