// libFuzzer entry: an INI file's bytes, read for the web service's sections
// and keys and for the first section and key named in the file itself; then
// a key is written and must read back as written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "platform/os/IniFiles.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A file in a folder of its own in memory (writes replace the file whole and
// flush it), removed at exit.
std::string gDir;

const std::string& FileName() {
  static const std::string name = [] {
    char dir[] = "/dev/shm/fuzz-ini-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    gDir = dir;
    std::atexit([] {
      std::remove((gDir + "/fuzz.ini").c_str());
      rmdir(gDir.c_str());
    });
    return gDir + "/fuzz.ini";
  }();
  return name;
}

// The first "[section]" of the text and the first key after it.
std::pair<std::string, std::string> FirstNames(const std::string& text) {
  std::string section = "GENERAL", key = "ResponseTimeOut";
  const auto open = text.find('[');
  if (open == std::string::npos) return {section, key};
  const auto close = text.find(']', open);
  if (close == std::string::npos) return {section, key};
  section = text.substr(open + 1, close - open - 1);
  const auto eq = text.find('=', close);
  if (eq == std::string::npos) return {section, key};
  const auto line = text.rfind('\n', eq);
  const auto start = line == std::string::npos || line < close ? close + 1 : line + 1;
  key = text.substr(start, eq - start);
  return {section, key};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::ofstream(FileName(), std::ios::binary | std::ios::trunc) << text;
  os::TIniFile ini(FileName());
  const auto [section, key] = FirstNames(text);
  const std::pair<std::string, std::string> lookups[] = {
      {section, key}, {"GENERAL", "SessionTimeOut"}, {" connection ", "port"}};
  for (const auto& [s, k] : lookups) {
    ini.ReadString(s, k, "x");
    ini.ReadInteger(s, k, -1);
    ini.ValueExists(s, k);
  }
  try {
    ini.WriteString(section, key, "valor escrito");
  } catch (const rtl::EArgumentException&) {
    return 0;  // a name a line cannot hold
  }
  if (ini.ReadString(section, key, "") != "valor escrito") {
    std::fprintf(stderr, "a key written does not read back\n");
    std::abort();
  }
  return 0;
}
