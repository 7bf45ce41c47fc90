#include "brevik/service/BrevikConfig.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "brevik/service/SalidaDepuracion.h"
#include "common/AppTools.h"
#include "common/SysTools.h"
#include "common/VORTENComun.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

rtl::TMutex gIniLock;
std::unique_ptr<TIniFile> gIni GUARDED_BY(gIniLock);
// Objects replaced by SetCarpetaIni stay alive: a caller may still hold one.
std::vector<std::unique_ptr<TIniFile>> gAnteriores GUARDED_BY(gIniLock);
std::string gCarpeta GUARDED_BY(gIniLock);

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
  rtl::TMutexLock g(gIniLock);
  if (!gIni) {
    std::string folder =
        gCarpeta.empty() ? common::ApplicationPath() : rtl::IncludeTrailingPathDelimiter(gCarpeta);
    gIni = std::make_unique<TIniFile>(folder + NombreIni);
  }
  return *gIni;
}

void SetCarpetaIni(const std::string& Folder) {
  rtl::TMutexLock g(gIniLock);
  gCarpeta = Folder;
  if (gIni) gAnteriores.push_back(std::move(gIni));
}

namespace {

rtl::TMutex gConfigLock;

// The file's name, identity, size and modification time; a file that
// cannot be read has none of them.
struct TFirma {
  std::string Archivo;
  bool Existe = false;
  dev_t Dispositivo = 0;
  ino_t Nodo = 0;
  off_t Tamanio = 0;
  timespec Modificado{};
  bool Valida = false;  // false: never equal to another

  bool operator==(const TFirma& O) const {
    return Valida && O.Valida && Archivo == O.Archivo && Existe == O.Existe && Dispositivo == O.Dispositivo &&
           Nodo == O.Nodo && Tamanio == O.Tamanio && Modificado.tv_sec == O.Modificado.tv_sec &&
           Modificado.tv_nsec == O.Modificado.tv_nsec;
  }
  bool operator!=(const TFirma& O) const { return !(*this == O); }
};

TConfigGeneral gConfig GUARDED_BY(gConfigLock);
TFirma gFirma GUARDED_BY(gConfigLock);  // when gConfig was read
std::chrono::steady_clock::duration gMirada GUARDED_BY(gConfigLock) = DefMiradaConfiguracion;
// Until then the file is not looked at again.
std::chrono::steady_clock::time_point gProximaMirada GUARDED_BY(gConfigLock) = {};
// Counts the looks asked for (MirarConfiguracionYa): a look that began
// before one does not put the next look off.
unsigned gPedidos GUARDED_BY(gConfigLock) = 0;

TFirma Firma(const std::string& Archivo) {
  TFirma f;
  f.Archivo = Archivo;
  f.Valida = true;
  struct stat st {};
  if (::stat(Archivo.c_str(), &st) != 0) return f;
  f.Existe = true;
  f.Dispositivo = st.st_dev;
  f.Nodo = st.st_ino;
  f.Tamanio = st.st_size;
  f.Modificado = st.st_mtim;
  return f;
}

}  // namespace

TConfigGeneral ConfiguracionGeneral() {
  TIniFile& ini = GetIni();
  const auto ahora = std::chrono::steady_clock::now();
  unsigned pedidos;
  {
    rtl::TMutexLock g(gConfigLock);
    if (ahora < gProximaMirada && gFirma.Valida && gFirma.Archivo == ini.FileName()) return gConfig;
    pedidos = gPedidos;
  }
  TFirma firma = Firma(ini.FileName());
  rtl::TMutexLock g(gConfigLock);
  if (pedidos == gPedidos) gProximaMirada = ahora + gMirada;
  if (firma != gFirma) {
    TConfigGeneral c;
    c.MAO = ini.ReadString(SeccionGeneral, ClaveMAO, common::MAOToStr(common::MAOVacio));
    c.ModuloApp = ini.ReadString(SeccionGeneral, ClaveModuloApp, DefModuloApp);
    c.ResponseTimeOut = ini.ReadInteger(SeccionGeneral, ClaveResponseTimeOut, DefResponseTimeOut);
    c.MaxActiveSessions = ini.ReadInteger(SeccionGeneral, ClaveMaxActiveSessions, DefMaxActiveSessions);
    gConfig = std::move(c);
    // Changed while it was read: read again next time.
    gFirma = Firma(ini.FileName()) == firma ? std::move(firma) : TFirma{};
  }
  return gConfig;
}

void SetMiradaConfiguracion(std::chrono::milliseconds Intervalo) {
  rtl::TMutexLock g(gConfigLock);
  gMirada = Intervalo;
  ++gPedidos;
  gProximaMirada = {};
}

void MirarConfiguracionYa() {
  rtl::TMutexLock g(gConfigLock);
  ++gPedidos;
  gProximaMirada = {};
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

namespace {

// The TomaDesde of the output IniciarSalidaDepuracion installed, 0 before
// there is one.
std::atomic<std::int64_t> gTomaDesde{0};

}  // namespace

bool DepuracionActiva() {
  return common::DebugMessageEnabled.load(std::memory_order_relaxed) &&
         TSalidaDepuracion::TomaLineasDesde(gTomaDesde.load(std::memory_order_relaxed));
}

void Debug(std::string_view Text) {
  constexpr std::string_view kPrefijo = "[Brevik] ";
  if (!DepuracionActiva()) return;
  // A usual line is built in the thread's own buffer, without allocating;
  // a plain array, so it is still there for lines written while the
  // thread or the process ends.
  thread_local char buffer[256];
  if (Text.size() <= sizeof buffer - kPrefijo.size()) {
    std::memcpy(buffer, kPrefijo.data(), kPrefijo.size());
    if (!Text.empty()) std::memcpy(buffer + kPrefijo.size(), Text.data(), Text.size());
    common::DebugMsg(std::string_view(buffer, kPrefijo.size() + Text.size()));
    return;
  }
  std::string linea(kPrefijo);
  linea.append(Text);
  common::DebugMsg(linea);
}

namespace {

rtl::TMutex gSalidaLock;
std::shared_ptr<TSalidaDepuracion> gSalida GUARDED_BY(gSalidaLock);

}  // namespace

void IniciarSalidaDepuracion() {
  TIniFile& ini = GetIni();
  TOpcionesDepuracion o;
  DestinoDepuracion(ini.ReadString(SeccionDepuracion, ClaveSalida, DefSalida), o.Destino);
  o.Archivo = ini.ReadString(SeccionDepuracion, ClaveArchivo, "");
  if (o.Destino == TDestinoDepuracion::Archivo && o.Archivo.empty()) o.Destino = TDestinoDepuracion::Ninguno;
  o.SocketSyslog = ini.ReadString(SeccionDepuracion, ClaveSocketSyslog, DefSocketSyslog);
  int32_t cola = ini.ReadInteger(SeccionDepuracion, ClaveCola, DefCola);
  o.MaxCola = cola > 0 ? static_cast<std::size_t>(cola) : static_cast<std::size_t>(DefCola);
  // Only the installed output's changes count; it is installed with its
  // state at that time.
  o.AlCambiarToma = [](const TSalidaDepuracion& s) {
    rtl::TMutexLock g(gSalidaLock);
    if (gSalida.get() == &s) gTomaDesde.store(s.TomaDesde(), std::memory_order_relaxed);
  };
  auto salida = std::make_shared<TSalidaDepuracion>(std::move(o));
  std::shared_ptr<TSalidaDepuracion> anterior;
  {
    rtl::TMutexLock g(gSalidaLock);
    anterior = std::exchange(gSalida, salida);
    gTomaDesde.store(salida->TomaDesde(), std::memory_order_relaxed);
  }
  common::SetDebugOutput([salida](const std::string& l) { salida->Escribir(l); });
  if (anterior) anterior->Detener();
}

void DetenerSalidaDepuracion() {
  std::shared_ptr<TSalidaDepuracion> s;
  {
    rtl::TMutexLock g(gSalidaLock);
    s = gSalida;
  }
  if (s) s->Detener();
}

std::uint64_t LineasDepuracionDescartadas() {
  rtl::TMutexLock g(gSalidaLock);
  return gSalida ? gSalida->Descartadas() : 0;
}

std::string SesionVisible(std::string_view Sesion) {
  return "..." + std::string(Sesion.size() > 4 ? Sesion.substr(Sesion.size() - 4) : Sesion);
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
