// The web service's frame: its configuration file, the texts of its result
// codes and its debug output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/IniFiles.h"

namespace brevik {

using os::TIniFile;

// Sections, keys and defaults of Brevik.ini.
inline constexpr const char* NombreIni = "Brevik.ini";
inline constexpr const char* SeccionGeneral = "GENERAL";
inline constexpr const char* SeccionConexion = "CONNECTION";
inline constexpr const char* ClaveMAO = "MAO";
inline constexpr const char* ClaveModuloApp = "ModuloApp";
inline constexpr const char* ClaveResponseTimeOut = "ResponseTimeOut";
inline constexpr const char* ClaveMaxActiveSessions = "MaxActiveSessions";
inline constexpr const char* ClaveSessionTimeOut = "SessionTimeOut";
inline constexpr const char* ClaveIp = "Ip";
inline constexpr const char* ClavePort = "Port";
inline constexpr const char* DefModuloApp = " ";
constexpr int32_t DefResponseTimeOut = 20;  // seconds
constexpr int32_t DefMaxActiveSessions = 1;
constexpr int32_t DefSessionTimeOut = 0;  // seconds; 0: never
inline constexpr const char* DefIp = "127.0.0.1";
constexpr int32_t DefPort = 2000;
// Where the debug output goes (section DEBUG).
inline constexpr const char* SeccionDepuracion = "DEBUG";
inline constexpr const char* ClaveSalida = "Output";        // syslog, stderr, file, none
inline constexpr const char* ClaveArchivo = "File";         // for file
inline constexpr const char* ClaveSocketSyslog = "SyslogSocket";
inline constexpr const char* ClaveCola = "QueueLines";
inline constexpr const char* DefSalida = "syslog";
inline constexpr const char* DefSocketSyslog = "/dev/log";
constexpr int32_t DefCola = 10000;

// The values of section GENERAL each call uses.
struct TConfigGeneral {
  std::string MAO;
  std::string ModuloApp;
  int32_t ResponseTimeOut = DefResponseTimeOut;
  int32_t MaxActiveSessions = DefMaxActiveSessions;
};
// Read from GetIni the first time and again only when the file has changed
// since (its time, size or identity). The file is looked at (never opened
// when it is unchanged) at most once every MiradaConfiguracion, and at once
// when GetIni names another file: an edit is seen within that time.
TConfigGeneral ConfiguracionGeneral();
inline constexpr std::chrono::milliseconds DefMiradaConfiguracion{1000};
// For tests: the time between looks (0: every call), and a look at the
// next call whatever the time since the last.
void SetMiradaConfiguracion(std::chrono::milliseconds Intervalo);
void MirarConfiguracionYa();

// Brevik.ini in the library's folder (or in the folder given to
// SetCarpetaIni). Made once; each read goes to the file.
TIniFile& GetIni();
// Moves Brevik.ini to Folder for the objects created from now on; an empty
// folder brings the library's folder back. For tests and hosts; call it
// before the core and the link are created.
void SetCarpetaIni(const std::string& Folder);

// The text of a result code: 1 "General.", 2 no connection, 3 invalid
// session ("%s" for the id), 4 session limit ("%s" for the limit), anything
// else "Error indefinido.".
std::string GetErrMsg(int Code);

// Writes "[Brevik] " + Text to the debug output.
void Debug(std::string_view Text);
// Whether a line written now with Debug may go anywhere: false while the
// debug messages are off, or the output IniciarSalidaDepuracion started
// takes no lines (destination none, or a system log that is not listening
// and not yet due to be looked for again). A caller that builds a line
// only to write it asks first. Cheap: an atomic load, a clock read at most.
bool DepuracionActiva();
// Sends the debug output, from now on, through a queue to the destination
// section DEBUG of Brevik.ini names (the system log by default); an unknown
// destination is the default. Called at the library's start.
void IniciarSalidaDepuracion();
// Writes what is queued and stops the queue's thread; later lines are
// written at once. Called at the library's end.
void DetenerSalidaDepuracion();
// Lines of debug output dropped because the queue was full.
std::uint64_t LineasDepuracionDescartadas();

// A session id as debug lines show it: a session id is a bearer credential,
// so only its last four characters ("..." + them).
std::string SesionVisible(std::string_view Sesion);

// Text with the passwords of every login message (code 7000) it holds
// replaced by "*": positions 32-39 and 138-157 of each message, counted from
// its length prefix. A message is found at the start of Text and after each
// line feed. Used on every text that may reach a log line or a reply.
std::string OcultarClaves(std::string_view Text);

}  // namespace brevik
