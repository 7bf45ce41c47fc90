/*
 * Installs and removes the program as a systemd unit, and creates a fresh home holding a
 * configuration file and an SQLite database. Installing, uninstalling and ResolveInstance share
 * one first step: a TqvNTServices aimed at os::UnitFolder() is refreshed and then searched for the
 * unit whose image path is this executable. InitHome writes the text DefaultConfiguration builds,
 * loads it back through a TsrvComun, writes the purge defaults and has that service rebuild the
 * database. The commands return a process exit status: 0 on success, or 1 after a message on
 * standard error.
 */
#include "corvane/service/ServiceInstall.h"

#include <cstdio>
#include <filesystem>

#include "common/AppTools.h"
#include "common/CryptTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/PurgeDefaults.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/qvNTServices.h"
#include "platform/os/FileIO.h"
#include "platform/os/Units.h"

namespace corvane {

namespace {

// Escapes the characters that would break element text or a double-quoted attribute. Single quotes
// pass unchanged. For example, a<b&c becomes a&lt;b&amp;c.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool ParseWhole(const std::string& Text, int Max, int& Value) {
  // Only one to six plain decimal digits are accepted, so "-1", "+5", " 7" and "" fail and
  // std::stoi cannot overflow. Leading zeros pass: "080" gives 80.
  if (Text.empty() || Text.size() > 6 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
  Value = std::stoi(Text);
  return Value <= Max;
}

}  // namespace

int InstallService(const std::string& Home) {
  TqvNTServices services;
  services.UnitFolder = os::UnitFolder();
  services.Refresh();
  const std::string exe = common::ExeName();
  // A second unit for the same executable is refused, so each binary is installed at most once.
  if (FindServiceByImagePath(services, exe)) {
    std::fprintf(stderr, "corvane: %s\n", "Error ya se encuentra instalado el servicio.");
    return 1;
  }
  // The new number is the count of units already carrying the display-name base, plus one. With
  // two installed, the new unit gets 3.
  const int n = CountServiceInstances(services, kDisplayNameBase) + 1;
  os::TUnitFile unit;
  unit.Name = kServiceNameBase + std::to_string(n) + ".service";
  unit.Description = kDisplayNameBase + std::to_string(n);
  unit.ExecStart = {exe};
  // The home is made absolute here because systemd starts the unit in WorkingDirectory, the
  // application path, where a relative home would resolve to another folder.
  if (!Home.empty()) {
    unit.ExecStart.push_back("--home");
    unit.ExecStart.push_back(std::filesystem::absolute(Home).string());
  }
  unit.WorkingDirectory = common::ApplicationPath();
  // With notify, systemd waits for the process to report readiness. With KillMode=process,
  // stopping the unit signals only the main process.
  unit.Type = "notify";
  unit.KillMode = "process";
  // back after a crash (the journal's replay restores what it held) and at boot
  unit.Restart = "on-failure";
  unit.WantedBy = {"multi-user.target"};
  os::WriteUnitFile(os::UnitFolder(), unit);
  std::printf("%s instalado como %s (%s)\n", exe.c_str(), unit.Name.c_str(), unit.Description.c_str());
  return 0;
}

int UninstallService() {
  TqvNTServices services;
  services.UnitFolder = os::UnitFolder();
  services.Refresh();
  // The unit to remove is found by the executable's path, not by number, so this binary removes
  // only its own unit.
  const TServiceItem* item = FindServiceByImagePath(services, common::ExeName());
  if (!item) {
    std::fprintf(stderr, "corvane: no hay un servicio instalado para %s\n", common::ExeName().c_str());
    return 1;
  }
  os::RemoveUnitFile(os::UnitFolder(), item->ServiceName + ".service");
  std::printf("%s desinstalado\n", item->ServiceName.c_str());
  return 0;
}

bool ResolveInstance(const std::string& Text, int& Number, std::string& Error) {
  Number = 0;
  if (!Text.empty()) {
    // An explicit number wins over any installed unit. An invalid one fills Error and returns
    // false, with Number left at 0 or at the parsed value.
    if (!ParseWhole(Text, 999999, Number)) {
      Error = "N\xFAmero de instancia inv\xE1lido: \"" + Text + "\"";
      return false;
    }
    return true;
  }
  TqvNTServices services;
  services.UnitFolder = os::UnitFolder();
  services.Refresh();
  if (const TServiceItem* item = FindServiceByImagePath(services, common::ExeName())) {
    // Drops the first eight characters of the unit name and parses the rest, so srvComun3 gives 3.
    // A name with no digits after them leaves Number at 0.
    const std::string rest = item->ServiceName.size() > 8 ? item->ServiceName.substr(8) : "";
    if (!ParseWhole(rest, 999999, Number)) Number = 0;
  }
  return true;
}

// ParseWhole already caps the value at 65535, and 0 is rejected here, so "0" and "65536" both
// fail.
bool ParsePort(const std::string& Text, int& Port) { return ParseWhole(Text, 65535, Port) && Port > 0; }

// Caches open when first used: the embedded database lacks the tables whose
// columns the carried schema does not know (no client reaches those caches).
std::string DefaultConfiguration(const TInitOptions& Options, int BuildNumber) {
  std::string home = Options.Home;
  // Ensures a separator before the file name, so "/srv/c" yields "/srv/c/corvane.db". An empty
  // home leaves a bare relative "corvane.db".
  if (!home.empty() && home.back() != '/') home += '/';
  const std::string conn = "Provider=SQLite;Data Source=" + home + "corvane.db";
  // The connection string is stored enciphered with the configuration key, which matches
  // encripta="si" below. It is then escaped, because the cipher's text may hold XML
  // metacharacters.
  const std::string enc =
      common::EncodeStr(conn, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "", nullptr);
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<configuracion>\n"
         "  <accesoDatos tipo=\"ADO\" encripta=\"si\">\n"
         "    <connString>" + XmlEscape(enc) + "</connString>\n"
         "    <commandTimeOut>30</commandTimeOut>\n"
         "    <comitentesMasivos>no</comitentesMasivos>\n"
         "  </accesoDatos>\n"
         "  <aplicacion>\n"
         "    <abrirDataSetInicio>no</abrirDataSetInicio>\n"
         "    <appServer addr=\"0.0.0.0\" port=\"" + std::to_string(Options.Port) + "\" controlPort=\"" +
         std::to_string(Options.ControlPort) + "\" ApplyThreaded=\"si\"/>\n"
         // The console's password is the element's text, enciphered; none: the built-in one.
         "    <consola usuario=\"Owner\" direccion=\"0.0.0.0\"/>\n"
         "    <version buildNumber=\"" + std::to_string(BuildNumber) + "\"/>\n"
         "    <chequearReconstruirDatos>cambioversion</chequearReconstruirDatos>\n"
         "    <depurarDatos>no</depurarDatos>\n"
         "    <depurarTimeOut>30</depurarTimeOut>\n"
         "    <saveInterval>2</saveInterval>\n"
         "    <recuperacionAnteError>none</recuperacionAnteError>\n"
         "    <recuperacionAnteNoMutex>none</recuperacionAnteNoMutex>\n"
         "  </aplicacion>\n"
         "  <log>\n"
         "    <grabarArchivo reset=\"no\">si</grabarArchivo>\n"
         "    <logMemoria>si</logMemoria>\n"
         "    <diasLogServicio>2</diasLogServicio>\n"
         "  </log>\n"
         "</configuracion>\n";
}

int InitHome(const TInitOptions& Options) {
  // Normalised and absolute, so "a/./b/../c" becomes "<cwd>/a/c". The database path written into
  // the connection string then does not depend on the working directory at start.
  const std::string home = std::filesystem::absolute(Options.Home).lexically_normal().string();
  std::filesystem::create_directories(home);
  // The home is set before any file name below is taken from DefaultConfigFileName() or
  // HomeFolder().
  SetHomeFolder(home);
  // The lock is held until the function returns, so the configuration and database are created
  // under it.
  const THomeLock homeLock;
  if (std::filesystem::exists(DefaultConfigFileName())) {
    std::fprintf(stderr, "corvane: %s ya existe\n", DefaultConfigFileName().c_str());
    return 1;
  }
  // A copy carries the absolute home into DefaultConfiguration instead of the path as given.
  TInitOptions o = Options;
  o.Home = home;
  // Written with the build number -1 so that the first start builds the
  // database in any case; the rebuild below then records this build.
  os::ReplaceFileBytes(DefaultConfigFileName(), DefaultConfiguration(o, -1), 0600);
  TsrvComun service(0);
  // Reading the file back checks that it parses and deciphers before the database is built. On
  // failure the written file stays in place.
  if (!service.Config.LoadConfiguration()) {
    std::fprintf(stderr, "corvane: no se pudo leer %s\n", DefaultConfigFileName().c_str());
    return 1;
  }
  SaveDefaultPurgeFile(HomeFolder() + "depuracion.xml");
  service.ReconstruirDatos();
  std::printf("configuraci\xC3\xB3n %s y base %scorvane.db creadas\n", DefaultConfigFileName().c_str(),
              HomeFolder().c_str());
  return 0;
}

}  // namespace corvane
