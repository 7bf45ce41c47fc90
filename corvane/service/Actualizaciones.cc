/*
 * Loads one program section of an update folder's ACTUALIZADOR.INI into TParametrosActualizacion
 * and decides whether that update applies. Cargar turns every backslash into "/", builds a marker
 * list (WINDIR, SYSDIR, APPDIR and, when DirWindows is set, three folders from VORTEN.INI) and
 * expands those markers in each fileN entry's destination. It refuses entries whose name is empty,
 * starts with "/", or whose name or destination has a ".." component. HayActualizacion reads only
 * the state Cargar left, comparing installed files with the new ones under PathActualizacion +
 * Path.
 */
#include "corvane/service/Actualizaciones.h"

#include <algorithm>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string WithSlash(const std::string& s) {
  return s.empty() || s.back() == '/' ? s : s + "/";
}

// Keeps at least one character, so "/" stays "/" while "/opt/app//" becomes "/opt/app".
std::string WithoutSlash(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// True when a component of the path is "..".
bool ClimbsOut(const std::string& path) {
  std::size_t start = 0;
  // Using <= also visits the last component: for "a/.." the second pass takes start 2, end 4 and
  // finds "..".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

void AddMarker(rtl::TStringList& markers, const char* name, const std::string& value) {
  // Without its trailing slash, "%APPDIR%/bin" expands to "/opt/app/bin" rather than
  // "/opt/app//bin"; an empty value adds no marker, so its text stays as written.
  std::string v = WithoutSlash(rtl::Trim(value));
  if (!v.empty()) markers.Add(std::string(name) + "=" + v);
}

}  // namespace

int StrToModoActualizacion(const std::string& Text) {
  const std::string m = rtl::UpperCase(rtl::Trim(Text));
  if (m == "OBLIGATORIA" || m == "OBLI") return maObligatoria;
  if (m == "AUTOMATICA" || m == "AUTO") return maAutomatica;
  return maOpcional;
}

bool TParametrosActualizacion::Cargar(const std::string& APathActualizacion, const std::string& ASeccion,
                                      const std::string& ADirAplicacion) {
  Seccion = ASeccion;
  DirAplicacion = common::ExpandDirectory(Slashes(ADirAplicacion));
  PathActualizacion = common::ExpandDirectory(Slashes(APathActualizacion));

  const std::string iniName = PathActualizacion + "ACTUALIZADOR.INI";
  const os::TIniFile ini(iniName);
  Nombre = ini.ReadString(Seccion, "Nombre", Seccion);
  Version = ini.ReadString(Seccion, "Version", "");
  const std::string fecha = ini.ReadString(Seccion, "Fecha", "");
  rtl::TDateTime f = 0;
  if (fecha.empty()) {
    // With no Fecha the description's own file date is used, or 0 when it cannot be read; with 0,
    // HayActualizacion is false for any FechaActual not below 0.
    if (!common::GetFileDateTime(iniName, f)) f = 0;
  } else {
    f = rtl::StrToDateTime(fecha);
  }
  Fecha = f;
  Modo = StrToModoActualizacion(ini.ReadString(Seccion, "Modo", ""));
  const std::string detalle = ini.ReadString(Seccion, "Detalle", "");
  Detalle = detalle.empty() ? "" : PathActualizacion + Slashes(detalle);
  Path = WithSlash(Slashes(rtl::Trim(ini.ReadString(Seccion, "Path", ""))));

  rtl::TStringList markers;
  AddMarker(markers, "WINDIR", DirWindows);
  AddMarker(markers, "SYSDIR", DirSistema);
  AddMarker(markers, "APPDIR", DirAplicacion);
  if (!DirWindows.empty()) {
    const os::TIniFile vorten(WithSlash(Slashes(DirWindows)) + "VORTEN.INI");
    AddMarker(markers, "HLPDIR", Slashes(vorten.ReadString("Instalacion", "DirAyuda", "")));
    AddMarker(markers, "BDSDIR", Slashes(vorten.ReadString("Instalacion", "DirBDVorten", "")));
    AddMarker(markers, "BDPDIR", Slashes(vorten.ReadString("Instalacion", "DirBDPublica", "")));
  }

  Archivos.clear();
  Destinos.clear();
  // Keys are read file1, file2, ... up to the first empty one, so with file1 and file3 but no
  // file2 only file1 is loaded.
  for (int n = 1;; ++n) {
    const std::string key = "file" + std::to_string(n);
    std::string rest = ini.ReadString(Seccion, key, "");
    if (rest.empty()) break;
    const std::string entry = rest;
    const std::string name = Slashes(common::GetParam(";", rest, 0));
    const std::string destino = WithSlash(Slashes(rtl::Trim(common::ExpandMacros(rest, markers, '%', '%'))));
    if (name.empty() || name.front() == '/' || ClimbsOut(name) || ClimbsOut(destino)) {
      if (OnLog)
        OnLog("Actualizaci\xF3n: se rechaza " + key + "=" + entry + " de " + iniName +
              " (el archivo o su destino sale de su carpeta)");
      // A refused entry is skipped, but the keys after it are still read.
      continue;
    }
    Archivos.push_back(name);
    Destinos.push_back(destino);
  }
  return true;
}

bool TParametrosActualizacion::HayActualizacion(rtl::TDateTime FechaActual) const {
  // Fecha must be strictly later: an equal date means no update.
  if (!(FechaActual < Fecha)) return false;
  for (std::size_t i = 0; i < Archivos.size(); ++i) {
    // Each destination ends in "/", so appending the name gives the installed path.
    const std::string destino = Destinos[i] + Archivos[i];
    if (!common::FileOrDirExists(destino)) return true;
    rtl::TDateTime instalado, nuevo;
    // When either date cannot be read, this file does not count as newer and the next one is
    // checked.
    if (common::GetFileDateTime(destino, instalado) &&
        common::GetFileDateTime(PathActualizacion + Path + Archivos[i], nuevo) && nuevo > instalado)
      return true;
  }
  return false;
}

}  // namespace corvane
