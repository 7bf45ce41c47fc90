// The web service's frame: its configuration file, the texts of its result
// codes and its debug output.
#pragma once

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

// Text with the passwords of every login message (code 7000) it holds
// replaced by "*": positions 32-39 and 138-157 of each message, counted from
// its length prefix. A message is found at the start of Text and after each
// line feed. Used on every text that may reach a log line or a reply.
std::string OcultarClaves(std::string_view Text);

}  // namespace brevik
