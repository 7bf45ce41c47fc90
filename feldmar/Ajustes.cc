/*
 * Reads the four session passwords from feldmar.ini in a folder. The file's bytes decide whether
 * every value is taken as UTF-8 and converted to Windows-1252.
 */
#include "feldmar/Ajustes.h"

#include "platform/os/FileIO.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace feldmar {

namespace {

// A cap of 1,048,576 bytes on what is read for the encoding check.
constexpr std::size_t kMaxAjustes = 1u << 20;

}  // namespace

std::array<std::string, 4> LeerClaves(const std::string& Folder) {
  std::string folder = Folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const os::TIniFile ini(folder + "feldmar.ini");
  bool utf8 = false;
  try {
    utf8 = rtl::IsUtf8(os::ReadFileBytes(ini.FileName(), kMaxAjustes));
  } catch (const rtl::Exception&) {
    // No file, or none readable: its keys read as missing.
    utf8 = false;
  }
  std::array<std::string, 4> claves;
  for (std::size_t i = 0; i < claves.size(); ++i) {
    // i = 0 reads Password1, and so on up to Password4. A missing key gives "".
    claves[i] = ini.ReadString("Sesion", "Password" + std::to_string(i + 1), "");
    if (utf8) claves[i] = rtl::Utf8ToCp1252(claves[i]);
  }
  return claves;
}

}  // namespace feldmar
