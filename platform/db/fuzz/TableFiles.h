// Shared by the table-file fuzz targets: an input cut into the files of one
// table, a folder of their own to write them in, and tables compared value
// by value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/db/LocalTable.h"

namespace db::fuzz {

// The input as up to `count` parts, each a 32-bit little-endian length and
// that many bytes (cut short at the end of the input). An empty part stands
// for a missing file.
std::vector<std::string> SplitParts(std::string_view input, size_t count);

// The same parts joined back (to write seeds).
std::string JoinParts(const std::vector<std::string>& parts);

// An empty folder of the process's own named `name`, emptied again on every call.
std::string FreshFolder(const std::string& name);

// Writes `bytes` to `path` (nothing when empty).
void WriteFile(const std::string& path, const std::string& bytes);

// Every file of a folder with its bytes, by name.
std::vector<std::pair<std::string, std::string>> FolderFiles(const std::string& folder);

// The rows of a table as comparable texts (doubles by their bits), in
// their order or sorted.
std::vector<std::string> RowTexts(const TLocalTable& t, bool sorted);

// The first row where two lists of row texts differ, both shown; "" when none does.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b);

bool SameLayout(const TLocalLayout& a, const TLocalLayout& b);

// Prints what failed and aborts.
[[noreturn]] void Fail(const std::string& what, const std::string& detail = "");

}  // namespace db::fuzz
