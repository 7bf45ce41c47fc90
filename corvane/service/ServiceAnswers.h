// What the data service answers its clients besides the providers: the
// CONFIGURACION keys, the CONSULTAS commands, the PROCEDURES dispatch, and
// the log lines and token values of the provider server object and the
// application server. The members live in TsrvComun (ServiceAnswers.cc);
// these are the parts that stand on their own.
//
// Secrets stay inside: CONNSTR masks the password, CONFIGURACIONXML blanks
// the enciphered and password values, GRABAR_CONFIGURACION_XML refuses keys
// under accesoDatos, actualizacion and recuperacion, refuses the keys of
// ConfigPathAdminOnly to peers not listed, and writes nothing that does not
// read back. RESET, RESETONIDLE and DEPURAR serve only the peers that
// aplicacion/clientesAdministradores lists (every peer when the key is absent
// or empty).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace corvane {

// What the answers ask of the daily schedule and of the update check. A
// member left empty leaves the answer as the request brought it.
struct TScheduleCalls {
  // RESET: a restart two minutes from now; answers the text for the client.
  std::function<std::string()> Reset;
  // RESETONIDLE: the exit at zero connections; answers the text.
  std::function<std::string()> ResetOnIdle;
  // The update check without launching the updater: a newer version is offered.
  std::function<bool()> NewVersionOffered;
  // Enables the update timer.
  std::function<void()> EnableUpdate;
};

// The configuration key listing the peers that may restart and purge.
inline constexpr const char* kClaveAdministradores = "clientesAdministradores";

// True when List (addresses separated by ";", "," or blanks) is empty or
// names Addr; an IPv4 address mapped into IPv6 counts as the IPv4 address.
bool PeerListed(const std::string& List, const std::string& Addr);

// The items of GRABAR_CONFIGURACION_XML's parameter text: ";"-separated
// Name=Value items, each possibly in double quotes; names in any case.
struct TGrabarConfiguracion {
  std::string Path, Value, Atributo, ValAtributo;
};
TGrabarConfiguracion ParseGrabarConfiguracion(const std::string& Params);

// True when a key path (components separated by "/") reaches into
// accesoDatos, actualizacion or recuperacion (any case), or climbs ("..").
bool ConfigPathRefused(const std::string& Path);

// True when G writes a key of aplicacion or log that the service itself
// reads (ClaveLeidaPorElServicio, ServiceConfig.h: who administers it, where
// it listens, the console, the schedule, the journal, the save interval, the
// recovery modes, the rebuild check, the purge, the start-up opening, the
// maintenance lock, the logging, the debug actions), a value over a section
// itself or an attribute on it named as such a key; the section named at
// any depth of the path, in any letter case. Only admin peers may write
// them; other keys of the sections stay open.
bool ConfigPathAdminOnly(const TGrabarConfiguracion& G);

// The most key path components GRABAR_CONFIGURACION_XML writes.
inline constexpr std::size_t kMaxConfigPathParts = 16;

// Why G cannot be written into a document that reads back (a path of more
// than kMaxConfigPathParts parts, a component or attribute that is not an
// XML name, a value with characters XML 1.0 does not allow); empty when it can.
std::string ConfigWriteFault(const TGrabarConfiguracion& G);

// Xml with G's value or attribute written at G's key path, the keys on the
// way made as needed. Raises for a text that is not a document.
std::string ApplyGrabarConfiguracion(const std::string& Xml, const TGrabarConfiguracion& G);

// The configuration document Xml with its secrets blanked: the text of every
// key that holds an enciphered value (connString, migrateto other than "no",
// nroAgente, username, password, server and database, the rows of
// cargarRegistros, a key marked encrypted="true") and every key or attribute
// whose name speaks of a password. Raises rtl::EXMLDocError for a text that
// is not a document.
std::string MaskConfigurationXML(const std::string& Xml);

// A strftime date format ("%d/%m/%Y") as a short date format ("dd/MM/yyyy").
std::string ShortDateFormatFromStrftime(const std::string& Format);
// The short date format of the system's default locale (the environment's
// LC_ALL, LC_TIME or LANG), read at every call.
std::string SystemShortDateFormat();

// Token type 1: Text enciphered with the dataset field key (cipher
// "Rijndael"); a text in single quotes is unquoted first and quoted again.
std::string EncipherTokenText(const std::string& Text);
// List (";"-separated) with Field added when it is not there yet (any case).
std::string AddFieldOnce(const std::string& List, const std::string& Field);

}  // namespace corvane
