// libFuzzer entry: an INI file's bytes, read for sections and keys of the web
// service's settings and for names taken from the file itself. The file lives
// in memory (memfd) and is reached by its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "brevik/service/IniFiles.h"

namespace {

int File() {
  static const int fd = [] {
    int f = memfd_create("fuzz-ini", 0);
    if (f < 0) std::abort();
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = File();
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const brevik::TIniFile ini("/proc/self/fd/" + std::to_string(fd));
  // The first section and key named in the file, as names to look up.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string section = "GENERAL", key = "ResponseTimeOut";
  if (auto open = text.find('['); open != std::string::npos) {
    auto close = text.find(']', open);
    if (close != std::string::npos) section = text.substr(open + 1, close - open - 1);
    auto eq = text.find('=', close == std::string::npos ? open : close);
    auto start = text.rfind('\n', eq);
    if (eq != std::string::npos) key = text.substr(start == std::string::npos ? 0 : start + 1,
                                                    eq - (start == std::string::npos ? 0 : start + 1));
  }
  const std::pair<std::string, std::string> lookups[] = {
      {section, key}, {"GENERAL", "SessionTimeOut"}, {" connection ", "port"}};
  for (const auto& [s, k] : lookups) {
    ini.ReadString(s, k, "x");
    ini.ReadInteger(s, k, -1);
    ini.ValueExists(s, k);
  }
  return 0;
}
