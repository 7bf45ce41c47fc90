// The update description: ACTUALIZADOR.INI in the update folder lists, per
// program section, the new files and where each goes; an update applies when
// a listed file is missing at its destination or the new one is later.
// Paths use "/"; the backslashes of the description's values are read as "/".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/DateTime.h"

namespace corvane {

// Modo values.
enum TModoActualizacion : int { maOpcional = 0, maObligatoria = 1, maAutomatica = 2 };
// Trimmed and upper-cased: "OPCIONAL"/"OPCI" 0, "OBLIGATORIA"/"OBLI" 1,
// "AUTOMATICA"/"AUTO" 2; any other text 0.
int StrToModoActualizacion(const std::string& Text);

class TParametrosActualizacion {
 public:
  // The folder holding VORTEN.INI (section Instalacion: DirAyuda, DirBDVorten,
  // DirBDPublica); it also gives the WINDIR marker. Empty: VORTEN.INI is not
  // read and WINDIR stays as written.
  std::string DirWindows;
  // The SYSDIR marker; empty: it stays as written.
  std::string DirSistema;
  // A refused entry of the description (text of the log line).
  std::function<void(const std::string& Text)> OnLog;

  // State after Cargar.
  std::string PathActualizacion;  // expanded, trailing "/"
  std::string Seccion;
  std::string DirAplicacion;  // expanded, trailing "/"
  std::string Nombre, Version;
  rtl::TDateTime Fecha = 0;
  int Modo = maOpcional;
  std::string Detalle;  // PathActualizacion + the Detalle value, or ""
  std::string Path;     // trailing "/" unless empty
  std::vector<std::string> Archivos;
  std::vector<std::string> Destinos;  // markers expanded, trailing "/"

  // Loads the section of PathActualizacion's ACTUALIZADOR.INI; true. A missing
  // file reads as empty keys. A Fecha that does not convert raises
  // rtl::EConvertError. An entry whose name is not a plain file name or whose
  // destination climbs out of its folder ("..") is left out with a log line.
  bool Cargar(const std::string& APathActualizacion, const std::string& ASeccion,
              const std::string& ADirAplicacion);
  // True when FechaActual is earlier than Fecha and a listed file is missing
  // at its destination or the new file is later than the installed one.
  bool HayActualizacion(rtl::TDateTime FechaActual) const;
};

}  // namespace corvane
