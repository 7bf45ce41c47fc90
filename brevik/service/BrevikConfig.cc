#include "brevik/service/BrevikConfig.h"

#include <memory>
#include <mutex>
#include <vector>

#include "common/AppTools.h"
#include "common/SysTools.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

std::mutex gIniLock;  // guards gIni, gAnteriores and gCarpeta
std::unique_ptr<TIniFile> gIni;
// Objects replaced by SetCarpetaIni stay alive: a caller may still hold one.
std::vector<std::unique_ptr<TIniFile>> gAnteriores;
std::string gCarpeta;

// Login password fields: 0-based offset and width within a message.
struct TCampoClave {
  std::size_t Desde;
  std::size_t Largo;
};
constexpr TCampoClave kCamposClave[] = {{31, 8}, {137, 20}};
constexpr std::size_t kPosCodigo = 27;  // 0-based offset of the message code

void OcultarMensaje(std::string& s, std::size_t inicio, std::size_t fin) {
  if (fin - inicio < kPosCodigo + 4 || s.compare(inicio + kPosCodigo, 4, "7000") != 0) return;
  for (const auto& c : kCamposClave)
    for (std::size_t i = inicio + c.Desde; i < inicio + c.Desde + c.Largo && i < fin; ++i) s[i] = '*';
}

}  // namespace

TIniFile& GetIni() {
  std::lock_guard<std::mutex> g(gIniLock);
  if (!gIni) {
    std::string folder =
        gCarpeta.empty() ? common::ApplicationPath() : rtl::IncludeTrailingPathDelimiter(gCarpeta);
    gIni = std::make_unique<TIniFile>(folder + NombreIni);
  }
  return *gIni;
}

void SetCarpetaIni(const std::string& Folder) {
  std::lock_guard<std::mutex> g(gIniLock);
  gCarpeta = Folder;
  if (gIni) gAnteriores.push_back(std::move(gIni));
}

std::string GetErrMsg(int Code) {
  switch (Code) {
    case 1:
      return "General.";
    case 2:
      return "No hay conexi\xf3n establecida con el Servidor de Comunicaciones Vorten.";
    case 3:
      return "La sesi\xf3n %s no es v\xe1lida";
    case 4:
      return "No se permiten mas de %s sesiones activas y ya se ha alcanzado dicha cantidad.";
    default:
      return "Error indefinido.";
  }
}

void Debug(std::string_view Text) {
  std::string line = "[Brevik] ";
  line.append(Text);
  common::DebugMsg(line);
}

std::string OcultarClaves(std::string_view Text) {
  std::string s(Text);
  std::size_t inicio = 0;
  while (inicio < s.size()) {
    std::size_t lf = s.find('\n', inicio);
    std::size_t fin = lf == std::string::npos ? s.size() : lf;
    OcultarMensaje(s, inicio, fin);
    if (lf == std::string::npos) break;
    inicio = lf + 1;
  }
  return s;
}

}  // namespace brevik
