// A private folder for one fuzz run, made on first use and removed at exit.
#pragma once

#include <string>

namespace ostrand::fuzz {

// The folder (ending in "/").
const std::string& Folder();
// Replaces `name` in the folder with `bytes`; its full path.
std::string WriteInput(const std::string& name, const char* bytes, std::size_t size);
// Empties the sub-folder `name` of the folder (made when missing); its path
// ending in "/".
std::string FreshSubFolder(const std::string& name);

}  // namespace ostrand::fuzz
