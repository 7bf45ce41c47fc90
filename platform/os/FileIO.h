// Whole-file reads and replacements. File names are Windows-1252 texts and
// are converted to the UTF-8 names of the file system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// The file's bytes. Raises rtl::EFOpenError when it cannot be opened,
// rtl::EReadError when reading fails or the file holds more than `maxBytes`.
std::string ReadFileBytes(const std::string& fileName, size_t maxBytes);

// Writes `bytes` to a temporary file beside `fileName` and renames it over
// the file, so that readers see the old or the new file whole and a failure
// leaves the old file as it was. An existing file keeps its permissions; a
// new one gets `newMode` (less the umask). Raises rtl::EFCreateError.
void ReplaceFileBytes(const std::string& fileName, std::string_view bytes, unsigned newMode = 0644);

}  // namespace os
