/*
 * Reads the service's two cipher keys from a key file and installs them process-wide through
 * common::SetConfigCipherKey and common::SetDataSetFieldKey. LoadKeyFile checks the opened file's
 * type, owner and permission bits, then parses Name=Value lines. It throws rtl::Exception before
 * either setter runs when a check fails or a key is missing or empty.
 */
#include "corvane/service/ServiceKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/DataSetTools.h"
#include "common/XMLConfigTools.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

void LoadKeyFile(const std::string& File) {
  // Opened once and checked on the descriptor, so the checked file is the read one.
  const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw rtl::Exception("No se puede leer el archivo de claves " + File + ": " + std::strerror(errno));
  struct stat st {};
  std::string text;
  const bool statOk = ::fstat(fd, &st) == 0;
  // The content is read only when the file is regular, owned by the effective user and has no
  // group or other permission bits. The checks that throw come after close, so the descriptor is
  // never left open.
  if (statOk && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
    char buf[4096];
    // Reads in 4096-byte chunks until read returns zero or less.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!statOk || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    throw rtl::Exception("El archivo de claves " + File + " no pertenece al usuario del servicio");
  if ((st.st_mode & 077) != 0)
    throw rtl::Exception("El archivo de claves " + File + " no debe poder leerlo el grupo ni otros usuarios");
  struct TKey {
    const char* Name;
    bool Found = false;
    std::string Value;
  } keys[] = {{"ConfigCipherKey", false, {}}, {"DataSetFieldKey", false, {}}};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = rtl::Trim(line);
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits the line, so a value may itself contain '='. A line without '=' is
    // skipped.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = rtl::Trim(line.substr(0, eq));
    // A repeated name overwrites the earlier value: the last line wins.
    for (TKey& k : keys)
      if (name == k.Name) {
        k.Found = true;
        k.Value = rtl::Trim(line.substr(eq + 1));
      }
  }
  // A key left out would fall back to the built-in one and decipher the
  // configuration into other bytes: the start stops instead.
  for (const TKey& k : keys) {
    if (!k.Found)
      throw rtl::Exception("El archivo de claves " + File + " no tiene la l\xEDnea " + k.Name + "=");
    if (k.Value.empty())
      throw rtl::Exception("El archivo de claves " + File + " tiene vac\xED" "a la l\xEDnea " + k.Name + "=");
  }
  // Both setters run only after both keys passed the checks above, so a failed file leaves the
  // keys as they were.
  common::SetConfigCipherKey(keys[0].Value);
  common::SetDataSetFieldKey(keys[1].Value);
}

}  // namespace corvane
