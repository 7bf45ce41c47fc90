// The data service's configuration: the XML document <home>/corvane.xml, the
// values LoadConfiguration reads once, and getters that read the document
// afresh at every call.
//
// Threads: the document is shared; every read and write takes lock_, so any
// thread may call any member. The events below are fired without the lock
// held, on the thread that called LoadConfiguration.
//
// Errors: a missing required key or attribute raises common::EXMLConfigError
// (the configuration error); so do a port outside 1..65535 and an enciphered
// value that cannot be deciphered, naming the key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/XMLConfigTools.h"
#include "corvane/service/IndyServer.h"
#include "corvane/service/ServiceLog.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Mutex.h"
#include "platform/xml/XMLDoc.h"

namespace corvane {

// Database access type; named back as "BDE", "ADO", "SDAC".
enum TTipoAcceso : int { taBDE = 0, taADO = 1, taSDAC = 2 };
std::string TipoAccesoToStr(int Tipo);

// Recovery on an unrecoverable error or a refused maintenance lock.
enum TRecuperacion : int { reNone = 0, reCerrar = 1, reCerrarYReintentar = 2 };
// Trimmed and upper-cased: "NONE" 0, "CERRAR" 1, "CERRARYREINTENTAR" 2, else 0.
int StrToRecuperacion(const std::string& Text);
// 0 "NONE", 1 "CERRAR", 2 "CERRARYREINTENTAR", any other "NINGUNO".
std::string RecuperacionToStr(int Value);

// The keys under aplicacion and under log that the service itself reads.
// Every read of those sections names its key through these, so the list
// cannot miss one; GRABAR_CONFIGURACION_XML lets only admin peers change them.
enum class TClaveAplicacion : int {
  ClientesAdministradores, AppServer, Consola, Horarios, DiarioCambios, SaveInterval, RecuperacionAnteError,
  RecuperacionAnteNoMutex, ChequearReconstruirDatos, DepurarDatos, DepurarTimeOut, AbrirDataSetInicio, UsarMutex,
  Version, Datasets, NroAgente, CargarRegistros,
  Count
};
enum class TClaveLog : int {
  FiltrarProvider, FiltrarClientCache, FiltrarMensaje, LogDebug, LogTiempoUpdates, FormatoHoraArchivo,
  FormatoHoraVentana, MostrarGrabacion, GrabarArchivo, LogMemoria, GrabarValoresRefresco, LogReconcileUpdateError,
  DiasLogServicio,
  Count
};
inline constexpr const char* kSeccionAplicacion = "aplicacion";
inline constexpr const char* kSeccionLog = "log";
// The key's name as the document spells it.
const char* NombreClave(TClaveAplicacion Clave);
const char* NombreClave(TClaveLog Clave);
inline constexpr const char* kSeccionDebug = "debug";
// True when Name (any letter case) is a key of Seccion (kSeccionAplicacion,
// kSeccionLog or kSeccionDebug, any letter case) that the service reads.
bool ClaveLeidaPorElServicio(const std::string& Seccion, const std::string& Name);
// True when Seccion (any letter case) is one of those three.
bool SeccionLeidaPorElServicio(const std::string& Seccion);

// Default application-server port.
inline constexpr int kDefaultPort = 2106;
// Console port of instance N when the configuration says 1: kBaseControlPort + N.
inline constexpr int kBaseControlPort = 12106;

// The daily schedule's times as read (aplicacion/horarios/funcionamiento).
struct THorarios {
  bool Existe = false;  // the horarios key is there
  bool AperturaLeida = false, CierreLeido = false;
  rtl::TDateTime Apertura = 0;                 // 00:00 unless read
  rtl::TDateTime Cierre = 23.0 / 24 + 59.0 / 1440;  // 23:59 unless read
};

// A share's folder as this system mounted it: update paths in UNC form
// ("\\\\server\\share\\...", also written with "/") starting with Prefijo are
// read under Carpeta.
struct TMontaje {
  std::string Prefijo, Carpeta;
};

// The update check's settings (actualizacion); Existe false switches it off.
// Clients cannot write this section, so the programs named here are the
// operator's.
struct TActualizacion {
  bool Existe = false;
  std::string PathNuevaVersion;  // as written (a Linux path keeps its letter case)
  std::string Username, Password;  // deciphered
  // The restart launcher and the updater, relative to the home folder unless
  // absolute; defaults "launch2.exe" and "ACTUALIZADOR.EXE".
  std::string Launcher = "launch2.exe";
  std::string Actualizador = "ACTUALIZADOR.EXE";
  // The updater's SHA-256 in hexadecimal; the updater does not run without it.
  std::string ActualizadorSha256;
  // The folders of the WINDIR and SYSDIR markers of the update description
  // (VORTEN.INI is read from DirWindows); empty: the markers stay as written.
  std::string DirWindows, DirSistema;
  std::vector<TMontaje> Montajes;  // montaje prefijo="..." carpeta="..."
};

class TServiceConfig {
 public:
  TServiceConfig() = default;
  TServiceConfig(const TServiceConfig&) = delete;
  TServiceConfig& operator=(const TServiceConfig&) = delete;

  // ---- Events, set by the owner before LoadConfiguration.
  // Log lines of the configuration (text, kind, channels).
  std::function<void(const std::string& Text, int Kind, int Channels)> OnLog;
  // The file could not be read: the service must stop.
  std::function<void()> OnRequestStop;
  // The log section was read (creation defaults when it is absent): install
  // the cross-thread hook and take the settings.
  std::function<void(const TLogSettings& Settings)> OnLogSettings;
  // A cache dataset to save at every change (aplicacion/datasets).
  std::function<void(const std::string& Id)> OnMarkAutoSave;

  // Loads FileName (DefaultConfigFileName() when empty) and reads the
  // sections. A file that cannot be opened or is not well-formed is logged as
  // "Error obteniendo <file> <message>" (kind 1, channels 29), OnRequestStop
  // fires, and the answer is false with nothing read. Errors of the reads
  // raise (see the file comment).
  bool LoadConfiguration(const std::string& FileName = std::string());
  // Takes Xml as the configuration when it reads back as one: the sections
  // are read from it, then DefaultConfigFileName() is replaced whole. When
  // Xml does not parse, a read raises or the file cannot be written, the
  // document in force and its file stay as they were, and the error raises.
  void ReplaceConfiguration(const std::string& Xml);
  // Saves the document to DefaultConfigFileName(), whatever it was loaded
  // from, replacing the file whole. Raises rtl::EXMLDocError when nothing is
  // loaded, rtl::EFCreateError when it cannot be written.
  void SaveConfiguration();
  // Writes aplicacion/version buildNumber and saves.
  void SaveBuildNumber(int Number);

  // ---- Values read by LoadConfiguration.
  int TipoAcceso() const;
  bool Encriptado() const;
  std::string Encripta() const;  // the attribute as written
  TLogSettings LogSettings() const;
  bool MostrarAccionesDebug() const;
  TActualizacion Actualizacion() const;
  THorarios Horarios() const;
  int RecuperacionAnteError() const;
  int RecuperacionAnteNoMutex() const;

  // ---- Getters reading the document at every call.
  bool GetAbrirDataSetInicio() const;
  // aplicacion/diarioCambios: whether acknowledged changes are journaled
  // until a save writes them ("si" by default).
  bool GetDiarioCambios() const;
  bool GetApplyThreaded() const;
  int GetPort() const;
  // The console port; the configured 1 (also absent or not a number) is
  // kBaseControlPort + Instance.
  int GetControlPort(int Instance) const;
  int GetBuildNumber() const;
  // accesoDatos/sesion: the Paradox session passwords (its password
  // elements, in order) and the table-definition password
  // (passwordDefiniciones), each enciphered as connString is; empty when absent.
  std::vector<std::string> GetSesionPasswords() const;
  std::string GetPasswordDefiniciones() const;
  // aplicacion/appServer addr: the application server's listening address
  // ("0.0.0.0" when absent or empty).
  std::string GetAppServerAddr() const;
  // aplicacion/consola: attribute usuario (default "Owner"), attribute
  // direccion (the listening address, default "0.0.0.0") and its text, the
  // password enciphered as connString is (absent or empty: Default's). Raises
  // the configuration error when the text cannot be deciphered.
  TConsoleSettings GetConsoleSettings(const TConsoleSettings& Default = TConsoleSettings()) const;
  // chequearReconstruirDatos in lower case.
  std::string GetChequearReconstruirDatos() const;
  // The rebuild rule applied: "siempre" always, "cambioversion" when the
  // executable's build number differs from buildNumber, otherwise never.
  bool MustRebuild(int ExeBuildNumber) const;
  bool GetDepurarDatos() const;
  int GetDepurarTimeOut() const;
  int GetCommandTimeOut() const;
  bool GetComitentesMasivos() const;
  // nroAgente deciphered; "none" when absent.
  std::string GetNroAgente() const;
  // Read at the first call and kept; 0, negative or unreadable gives 2 (an
  // unreadable value is logged "Error leyendo saveinterval :" + message, kind 4,
  // channels 29).
  int GetSaveInterval();

  // Runs Work with the document's root under the lock, for the other writers
  // and readers of the file (Work must not call back into this object).
  // Raises rtl::EXMLDocError when nothing is loaded.
  void WithRoot(const std::function<void(xml::IXMLNode Root)>& Work);

  // The document as the bytes of its file; false when nothing is loaded.
  bool DocumentXML(std::string& Xml) const;

  const std::string& FileName() const { return fileName_; }

 private:
  // Makes Doc (loaded from File) the document and reads its sections; the
  // events fire once every read succeeded.
  void ReadDocument(std::unique_ptr<xml::TXMLDocument> Doc, const std::string& File);
  xml::IXMLNode Root() const REQUIRES(lock_);
  xml::IXMLNode Aplicacion() const REQUIRES(lock_);  // required
  void Log(const std::string& Text, int Kind, int Channels) const;

  mutable rtl::TRecursiveMutex lock_;
  std::unique_ptr<xml::TXMLDocument> doc_ GUARDED_BY(lock_);
  std::string fileName_ GUARDED_BY(lock_);
  int tipoAcceso_ GUARDED_BY(lock_) = taBDE;
  std::string encripta_ GUARDED_BY(lock_);
  bool encriptado_ GUARDED_BY(lock_) = true;
  TLogSettings log_ GUARDED_BY(lock_);
  bool mostrarAccionesDebug_ GUARDED_BY(lock_) = false;
  TActualizacion actualizacion_ GUARDED_BY(lock_);
  THorarios horarios_ GUARDED_BY(lock_);
  int recuperacionAnteError_ GUARDED_BY(lock_) = reNone;
  int recuperacionAnteNoMutex_ GUARDED_BY(lock_) = reNone;
  bool saveIntervalRead_ GUARDED_BY(lock_) = false;
  int saveInterval_ GUARDED_BY(lock_) = 2;
};

// Reads a time of day written H:mm or H:mm:ss; false for any other text.
bool TryReadTimeOfDay(const std::string& Text, rtl::TDateTime& Value);

}  // namespace corvane
