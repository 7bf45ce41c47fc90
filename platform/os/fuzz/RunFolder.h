// The private folder of one fuzz run: made under the system's temporary
// folder on first use, removed with all it holds when the process exits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace os::fuzz {

// The folder's path (no "/" at the end); aborts when it cannot be made.
inline const std::string& RunFolder() {
  static const std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xar-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::perror("fuzz run folder");
      std::abort();
    }
    return tmpl;
  }();
  // Registered once the folder's name is made, so it runs before the name goes.
  static const bool removed = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(RunFolder(), ec);
    });
    return true;
  }();
  (void)removed;
  return folder;
}

}  // namespace os::fuzz
