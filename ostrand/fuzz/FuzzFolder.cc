/*
 * Keeps one private folder per fuzzing process, made on first use under the system's temporary
 * folder and removed by an atexit handler. WriteInput and FreshSubFolder place each input and each
 * extraction folder inside it.
 */
#include "ostrand/fuzz/FuzzFolder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ostrand/FileTools.h"

namespace ostrand::fuzz {

namespace fs = std::filesystem;

const std::string& Folder() {
  static const std::string folder = [] {
    std::string f = MakePrivateFolder(GetTempFolder(), "ostrand-fuzz.");
    // Every caller needs the folder, so failing to make it aborts the process.
    if (f.empty()) {
      std::perror("ostrand fuzz folder");
      std::abort();
    }
    return f;
  }();
  // Registered once the folder's name is made, so it runs before the name goes.
  static const bool removed = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Folder(), ec);
    });
    return true;
  }();
  (void)removed;
  return folder;
}

std::string WriteInput(const std::string& name, const char* bytes, std::size_t size) {
  const std::string path = Folder() + name;
  // trunc replaces the previous input of the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes, static_cast<std::streamsize>(size));
  return path;
}

std::string FreshSubFolder(const std::string& name) {
  const fs::path p = fs::path(Folder()) / name;
  std::error_code ec;
  // Removing and re-creating the folder gives each call an empty one, so one extraction never sees
  // another's files; errors are ignored.
  fs::remove_all(p, ec);
  fs::create_directory(p, ec);
  return p.string() + "/";
}

}  // namespace ostrand::fuzz
