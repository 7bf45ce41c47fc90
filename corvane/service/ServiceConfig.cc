/*
 * TServiceConfig keeps the service's XML configuration document and answers its settings under one
 * recursive lock. LoadConfiguration opens a file, and ReplaceConfiguration takes XML text from a
 * client. Both hand the document to ReadDocument, which caches the access type, encryption flag,
 * log settings, debug flag, update settings, schedule and recovery modes in fields, then fires
 * OnLog, OnLogSettings and OnMarkAutoSave after the lock is released. The other getters read the
 * document again on each call. Ciphered values are deciphered with Blowfish and the configuration
 * key, and unreadable ones raise EXMLConfigError naming the key. The key-name tables map the
 * TClaveAplicacion and TClaveLog values to XML names and tell which keys the service reads itself.
 */
#include "corvane/service/ServiceConfig.h"

#include <iterator>
#include <vector>

#include "common/CryptTools.h"
#include "common/StrTools.h"
#include "corvane/datamodules/ModuloComunBDE.h"
#include "corvane/service/ServiceAnswers.h"
#include "corvane/service/ServiceHome.h"
#include "platform/crypto/CipherErrors.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

using common::EXMLConfigError;
using xml::IXMLNode;

namespace {

// The channels every log line of this file goes to: file, memory, events and console.
constexpr int kCanales29 = kCanalArchivo | kCanalMemoria | kCanalEventos | kCanalConsola;

// The text is read by StrToBoolean, with false passed as the answer for text it does not take as a
// boolean.
bool Flag(const std::string& text) { return common::StrToBoolean(text, false); }

// A value the service deciphers itself (cipher "Blowfish", configuration key).
std::string Decipher(const std::string& value, const std::string& key) {
  // An empty value is answered as it is, without deciphering, so an absent key reads as empty.
  if (value.empty()) return value;
  std::string text;
  try {
    // Cipher errors become EXMLConfigError with the key's path in the message, so the caller
    // learns which setting is wrong.
    text = common::DecodeStr(value, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault,
                             "", nullptr);
  } catch (const crypto::ECipherError& e) {
    throw EXMLConfigError("El valor cifrado de " + key + " no se puede descifrar: " + e.Message());
  }
  // Besides the cipher's own errors, a deciphered text holding control characters is refused as
  // not deciphered.
  if (HasControlChar(text)) throw EXMLConfigError(NoDescifrado(key));
  return text;
}

// Text is the raw configuration value, shown in the message: a port of 70000 raises, and 8080 is
// answered as is.
int CheckedPort(int port, const std::string& key, const std::string& text) {
  if (port < 1 || port > 65535)
    throw EXMLConfigError("El puerto " + key + " debe estar entre 1 y 65535 (\"" + text + "\")");
  return port;
}

// A sub-key's text, or Default when the key is absent.
std::string ValueDef(IXMLNode key, const std::string& name, const std::string& def) {
  // FindSubKey with false answers an empty node for an absent key, so Default is used instead of
  // raising.
  IXMLNode k = common::FindSubKey(key, name, false);
  return k ? common::GetKeyValue(k) : def;
}

// NombreClave indexes this table by the enum's value, so the order must follow TClaveAplicacion.
// The static_assert checks only the count.
constexpr const char* kClavesAplicacion[] = {
    kClaveAdministradores, "appServer", "consola", "horarios", "diarioCambios", "saveInterval",
    "recuperacionAnteError", "recuperacionAnteNoMutex", "chequearReconstruirDatos", "depurarDatos",
    "depurarTimeOut", "abrirDataSetInicio", kClaveUsarMutex, "version", "datasets", "nroAgente", "cargarRegistros"};
static_assert(std::size(kClavesAplicacion) == static_cast<std::size_t>(TClaveAplicacion::Count));

// The same rule for TClaveLog: the order is the enum's order, and only the count is checked.
constexpr const char* kClavesLog[] = {
    "filtrarProvider", "filtrarClientCache", "filtrarMensaje", "logDebug", "logTiempoUpdates", "formatoHoraArchivo",
    "formatoHoraVentana", "mostrarGrabacion", "grabarArchivo", "logMemoria", "grabarValoresRefresco",
    "logReconcileUpdateError", "diasLogServicio"};
static_assert(std::size(kClavesLog) == static_cast<std::size_t>(TClaveLog::Count));

// The debug section's only key; ReadDocument reads it as kClavesDebug[0].
constexpr const char* kClavesDebug[] = {"mostrarAccionesDebug"};

}  // namespace

// Clave must be a listed key below Count, because its value is the table index.
const char* NombreClave(TClaveAplicacion Clave) { return kClavesAplicacion[static_cast<int>(Clave)]; }

const char* NombreClave(TClaveLog Clave) { return kClavesLog[static_cast<int>(Clave)]; }

// A case-insensitive check of whether the service reads Name in Seccion itself. For example,
// ("LOG", "logdebug") is true, and any unlisted section answers false.
bool ClaveLeidaPorElServicio(const std::string& Seccion, const std::string& Name) {
  auto listed = [&](const auto& names) {
    for (const char* n : names)
      if (rtl::SameText(n, Name)) return true;
    return false;
  };
  if (rtl::SameText(Seccion, kSeccionAplicacion)) return listed(kClavesAplicacion);
  if (rtl::SameText(Seccion, kSeccionLog)) return listed(kClavesLog);
  if (rtl::SameText(Seccion, kSeccionDebug)) return listed(kClavesDebug);
  return false;
}

bool SeccionLeidaPorElServicio(const std::string& Seccion) {
  return rtl::SameText(Seccion, kSeccionAplicacion) || rtl::SameText(Seccion, kSeccionLog) ||
         rtl::SameText(Seccion, kSeccionDebug);
}

// Any value other than taADO or taSDAC, taBDE included, is written as "BDE".
std::string TipoAccesoToStr(int Tipo) {
  switch (Tipo) {
    case taADO:
      return "ADO";
    case taSDAC:
      return "SDAC";
    default:
      return "BDE";
  }
}

// Case and surrounding blanks are ignored, so " cerrar " gives reCerrar. Any other text, "none"
// included, gives reNone.
int StrToRecuperacion(const std::string& Text) {
  const std::string t = rtl::UpperCase(rtl::Trim(Text));
  if (t == "CERRAR") return reCerrar;
  if (t == "CERRARYREINTENTAR") return reCerrarYReintentar;
  return reNone;
}

// Both "NONE" and the fallback "NINGUNO" read back through StrToRecuperacion as reNone.
std::string RecuperacionToStr(int Value) {
  switch (Value) {
    case reNone:
      return "NONE";
    case reCerrar:
      return "CERRAR";
    case reCerrarYReintentar:
      return "CERRARYREINTENTAR";
    default:
      return "NINGUNO";
  }
}

// The shape is checked before TryStrToTime: one or two hour digits, exactly two minute digits, and
// optionally exactly two second digits. "8:30" and "08:30:15" pass; "830", "8:3", "123:45",
// "8:30:1" and "8:30 PM" fail. Range checks such as "25:00" are left to TryStrToTime.
bool TryReadTimeOfDay(const std::string& Text, rtl::TDateTime& Value) {
  const std::string t = rtl::Trim(Text);
  // H:mm or H:mm:ss, digits only.
  std::size_t c1 = t.find(':');
  if (c1 == std::string::npos || c1 == 0 || c1 > 2) return false;
  std::size_t c2 = t.find(':', c1 + 1);
  std::size_t mmEnd = c2 == std::string::npos ? t.size() : c2;
  if (mmEnd - c1 - 1 != 2) return false;
  if (c2 != std::string::npos && t.size() - c2 - 1 != 2) return false;
  for (char ch : t)
    if (ch != ':' && (ch < '0' || ch > '9')) return false;
  // A fixed separator and empty AM/PM strings keep the locale from changing how the text parses.
  rtl::TFormatSettings fs;
  fs.TimeSeparator = ':';
  fs.TimeAMString.clear();
  fs.TimePMString.clear();
  return rtl::TryStrToTime(t, Value, fs);
}

// Without an OnLog handler the line is dropped.
void TServiceConfig::Log(const std::string& Text, int Kind, int Channels) const {
  if (OnLog) OnLog(Text, Kind, Channels);
}

IXMLNode TServiceConfig::Root() const {
  if (!doc_) throw rtl::EXMLDocError("La configuraci\xF3n no est\xE1 cargada");
  return common::GetConfigRoot(doc_.get());
}

IXMLNode TServiceConfig::Aplicacion() const { return common::FindSubKey(Root(), kSeccionAplicacion, true); }

// A failure to open the file or find its root is logged, asks for the service's stop and answers
// false. The document already in force and the cached values stay as they were.
bool TServiceConfig::LoadConfiguration(const std::string& FileName) {
  const std::string file = FileName.empty() ? DefaultConfigFileName() : FileName;
  std::unique_ptr<xml::TXMLDocument> doc;
  try {
    doc = common::OpenXMLConfig(file);
    common::GetConfigRoot(doc.get());
  } catch (const std::exception& e) {
    Log("Error obteniendo " + file + " " + e.what(), kTipoError, kCanales29);
    if (OnRequestStop) OnRequestStop();
    return false;
  }
  ReadDocument(std::move(doc), file);
  return true;
}

// The new text is parsed and its root checked before anything changes. It is then read under the
// default file name and saved there. If reading or saving fails, the copy of the old document is
// read back with its old file name and the exception is rethrown, so the cached values and
// callbacks end with the old settings.
void TServiceConfig::ReplaceConfiguration(const std::string& Xml) {
  auto doc = std::make_unique<xml::TXMLDocument>();
  doc->LoadFromXML(Xml);
  common::GetConfigRoot(doc.get());
  auto old = std::make_unique<xml::TXMLDocument>();
  std::string oldFile;
  {
    rtl::TRecursiveMutexLock g(lock_);
    if (!doc_) throw rtl::EXMLDocError("La configuraci\xF3n no est\xE1 cargada");
    // The current document is copied through its XML text, because ReadDocument takes ownership of
    // the document it is given and replaces doc_.
    old->LoadFromXML(doc_->SaveToXML());
    oldFile = fileName_;
  }
  try {
    ReadDocument(std::move(doc), DefaultConfigFileName());
    SaveConfiguration();
  } catch (...) {
    // The document read before stays in force, and its file as it was.
    ReadDocument(std::move(old), oldFile);
    throw;
  }
}

// The callbacks are gathered here and run after lock_ is released. doc_ and fileName_ are replaced
// first, so a throw part-way leaves the new document and the fields read up to that point, and
// fires no callback.
void TServiceConfig::ReadDocument(std::unique_ptr<xml::TXMLDocument> Doc, const std::string& File) {
  // Read under the lock; the events fire afterwards, in the order of the reads.
  std::vector<std::function<void()>> events;
  {
    rtl::TRecursiveMutexLock g(lock_);
    doc_ = std::move(Doc);
    fileName_ = File;
    IXMLNode root = Root();

    IXMLNode acceso = common::FindSubKey(root, "accesoDatos", true);
    const std::string tipo = common::GetKeyAttribute(acceso, "tipo", true);
    // A missing tipo raises. Any text other than "ADO" or "SDAC", compared case-sensitively,
    // selects BDE.
    tipoAcceso_ = tipo == "ADO" ? taADO : tipo == "SDAC" ? taSDAC : taBDE;
    encripta_ = common::GetKeyAttribute(acceso, "encripta", false);
    // Only the exact text "no" turns encryption off; an absent attribute reads as empty and counts
    // as encrypted.
    encriptado_ = encripta_ != "no";
    const std::string encLine = encriptado_ ? "Encriptado" : "Sin encriptaci\xF3n \"" + encripta_ + "\"";
    events.push_back([this, encLine] { Log(encLine, kTipoDebug, kCanales29); });

    TLogSettings ls;
    // Without a log section the struct's own defaults stay; with one, each absent key takes the
    // default written here.
    if (IXMLNode log = common::FindSubKey(root, kSeccionLog, false)) {
      ls.FiltrarProvider = ValueDef(log, NombreClave(TClaveLog::FiltrarProvider), "none");
      ls.FiltrarClientCache = ValueDef(log, NombreClave(TClaveLog::FiltrarClientCache), "none");
      ls.FiltrarMensaje = ValueDef(log, NombreClave(TClaveLog::FiltrarMensaje), "none");
      ls.LogDebug = Flag(ValueDef(log, NombreClave(TClaveLog::LogDebug), "no"));
      ls.LogTiempoUpdates = Flag(ValueDef(log, NombreClave(TClaveLog::LogTiempoUpdates), "no"));
      ls.FormatoHoraArchivo =
          ValueDef(log, NombreClave(TClaveLog::FormatoHoraArchivo), "yyyy-mm-dd hh:nn:ss zzz");
      ls.FormatoHoraVentana = ValueDef(log, NombreClave(TClaveLog::FormatoHoraVentana), "hh:nn:ss");
      ls.MostrarGrabacion = Flag(ValueDef(log, NombreClave(TClaveLog::MostrarGrabacion), "no"));
      IXMLNode grabar = common::FindSubKey(log, NombreClave(TClaveLog::GrabarArchivo), false);
      ls.GrabarArchivo = Flag(grabar ? common::GetKeyValue(grabar) : "no");
      // The reset attribute is read only when grabarArchivo exists; otherwise it is "si".
      ls.Reset = Flag(grabar ? common::GetKeyAttributeDef(grabar, "reset", "si") : "si");
      ls.LogMemoria = Flag(ValueDef(log, NombreClave(TClaveLog::LogMemoria), "si"));
      ls.GrabarValoresRefresco = Flag(ValueDef(log, NombreClave(TClaveLog::GrabarValoresRefresco), "no"));
      ls.LogReconcileUpdateError = Flag(ValueDef(log, NombreClave(TClaveLog::LogReconcileUpdateError), "no"));
      // A non-numeric number of days falls back to 2.
      ls.DiasLogServicio =
          rtl::StrToIntDef(rtl::Trim(ValueDef(log, NombreClave(TClaveLog::DiasLogServicio), "2")), 2);
    }
    log_ = ls;
    events.push_back([this, ls] {
      if (OnLogSettings) OnLogSettings(ls);
    });

    IXMLNode debug = common::FindSubKey(root, kSeccionDebug, false);
    mostrarAccionesDebug_ = Flag(ValueDef(debug, kClavesDebug[0], "no"));

    IXMLNode app = common::FindSubKey(root, kSeccionAplicacion, false);
    IXMLNode datasets = common::FindSubKey(app, NombreClave(TClaveAplicacion::Datasets), false);
    // Each dataset whose grabarAutomaticamente is exactly "si" and whose id is not empty is passed
    // to OnMarkAutoSave later. Datasets not marked are not unmarked here.
    const int n = common::CountSubKeys(datasets, "dataset", false);
    for (int i = 0; i < n; ++i) {
      IXMLNode d = common::FindSubKeyByIndex(datasets, "dataset", i, false);
      const std::string id = common::GetKeyAttribute(d, "id", false);
      if (common::GetKeyAttribute(d, "grabarAutomaticamente", false) == "si" && !id.empty())
        events.push_back([this, id] {
          if (OnMarkAutoSave) OnMarkAutoSave(id);
        });
    }

    // Reset first, so a reload without the section leaves Existe false and drops the earlier
    // values.
    actualizacion_ = TActualizacion{};
    if (IXMLNode act = common::FindSubKey(root, "actualizacion", false)) {
      actualizacion_.Existe = true;
      actualizacion_.PathNuevaVersion = common::GetSubKeyValue(act, "pathNuevaVersion", false);
      // The username and password are stored ciphered; a value that cannot be deciphered raises
      // out of the whole read.
      actualizacion_.Username = Decipher(common::GetSubKeyValue(act, "username", false), "actualizacion/username");
      actualizacion_.Password = Decipher(common::GetSubKeyValue(act, "password", false), "actualizacion/password");
      // The launcher and updater paths replace TActualizacion's values only when the text is not
      // blank.
      if (std::string v = rtl::Trim(ValueDef(act, "launcher", "")); !v.empty()) actualizacion_.Launcher = v;
      if (std::string v = rtl::Trim(ValueDef(act, "actualizador", "")); !v.empty()) actualizacion_.Actualizador = v;
      actualizacion_.ActualizadorSha256 = rtl::Trim(common::GetSubKeyValue(act, "actualizadorSha256", false));
      actualizacion_.DirWindows = common::GetSubKeyValue(act, "dirWindows", false);
      actualizacion_.DirSistema = common::GetSubKeyValue(act, "dirSistema", false);
      const int montajes = common::CountSubKeys(act, "montaje", false);
      for (int i = 0; i < montajes; ++i) {
        IXMLNode m = common::FindSubKeyByIndex(act, "montaje", i, false);
        TMontaje t{common::GetKeyAttribute(m, "prefijo", false), common::GetKeyAttribute(m, "carpeta", false)};
        // A montaje without a prefijo or a carpeta is skipped without a message.
        if (!t.Prefijo.empty() && !t.Carpeta.empty()) actualizacion_.Montajes.push_back(t);
      }
    }

    horarios_ = THorarios{};
    if (IXMLNode hor = common::FindSubKey(app, NombreClave(TClaveAplicacion::Horarios), false)) {
      horarios_.Existe = true;
      IXMLNode f = common::FindSubKey(hor, "funcionamiento", false);
      rtl::TDateTime t;
      // An unreadable time leaves its flag false instead of raising: apertura "9:00" with cierre
      // "18h" sets only AperturaLeida.
      if (TryReadTimeOfDay(common::GetKeyAttribute(f, "apertura", false), t)) {
        horarios_.Apertura = t;
        horarios_.AperturaLeida = true;
      }
      if (TryReadTimeOfDay(common::GetKeyAttribute(f, "cierre", false), t)) {
        horarios_.Cierre = t;
        horarios_.CierreLeido = true;
      }
    }

    // The recovery on error is honoured only for ADO access; every other type is kept at reNone.
    recuperacionAnteError_ =
        tipoAcceso_ == taADO
            ? StrToRecuperacion(
                  ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::RecuperacionAnteError), "none"))
            : reNone;
    recuperacionAnteNoMutex_ = StrToRecuperacion(
        ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::RecuperacionAnteNoMutex), "none"));
  }
  for (auto& e : events) e();
}

// The document is always written to the default file name, whatever file it was loaded from.
void TServiceConfig::SaveConfiguration() {
  rtl::TRecursiveMutexLock g(lock_);
  if (!doc_) throw rtl::EXMLDocError("La configuraci\xF3n no est\xE1 cargada");
  doc_->SaveToFile(DefaultConfigFileName());
}

// Sets aplicacion/version's buildNumber and saves under one lock hold. MustRebuild compares this
// value with the executable's build.
void TServiceConfig::SaveBuildNumber(int Number) {
  rtl::TRecursiveMutexLock g(lock_);
  common::SetKeyPathAttribute(Root(),
                              std::string(kSeccionAplicacion) + "/" + NombreClave(TClaveAplicacion::Version),
                              "buildNumber", rtl::IntToStr(Number), false);
  SaveConfiguration();
}

// Without a document it answers false and leaves Xml untouched.
bool TServiceConfig::DocumentXML(std::string& Xml) const {
  rtl::TRecursiveMutexLock g(lock_);
  if (!doc_) return false;
  Xml = doc_->SaveToXML();
  return true;
}

// Work runs with lock_ held; because the lock is recursive, Work may call this object's getters.
void TServiceConfig::WithRoot(const std::function<void(IXMLNode)>& Work) {
  rtl::TRecursiveMutexLock g(lock_);
  Work(Root());
}

// Each getter copies its cached field under the lock; these values change only when ReadDocument
// runs.
#define CONFIG_VALUE(Type, Name, Member)                \
  Type TServiceConfig::Name() const {                   \
    rtl::TRecursiveMutexLock g(lock_);     \
    return Member;                                      \
  }
CONFIG_VALUE(int, TipoAcceso, tipoAcceso_)
CONFIG_VALUE(bool, Encriptado, encriptado_)
CONFIG_VALUE(std::string, Encripta, encripta_)
CONFIG_VALUE(TLogSettings, LogSettings, log_)
CONFIG_VALUE(bool, MostrarAccionesDebug, mostrarAccionesDebug_)
CONFIG_VALUE(TActualizacion, Actualizacion, actualizacion_)
CONFIG_VALUE(THorarios, Horarios, horarios_)
CONFIG_VALUE(int, RecuperacionAnteError, recuperacionAnteError_)
CONFIG_VALUE(int, RecuperacionAnteNoMutex, recuperacionAnteNoMutex_)
#undef CONFIG_VALUE

bool TServiceConfig::GetAbrirDataSetInicio() const {
  // Getters like this one read the document on each call, so changes made through WithRoot show
  // without a reload.
  rtl::TRecursiveMutexLock g(lock_);
  return Flag(ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::AbrirDataSetInicio), "si"));
}

bool TServiceConfig::GetDiarioCambios() const {
  rtl::TRecursiveMutexLock g(lock_);
  return Flag(ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::DiarioCambios), "si"));
}

bool TServiceConfig::GetApplyThreaded() const {
  rtl::TRecursiveMutexLock g(lock_);
  // Only the exact text "si" enables threaded applies; an absent attribute defaults to "si".
  return common::GetSubKeyAttributeDef(Aplicacion(), NombreClave(TClaveAplicacion::AppServer),
                                       "ApplyThreaded", "si") == "si";
}

int TServiceConfig::GetPort() const {
  rtl::TRecursiveMutexLock g(lock_);
  // The port attribute is required. Non-numeric text falls back to kDefaultPort before the range
  // check, so "abc" gives kDefaultPort and "0" raises.
  const std::string v =
      common::GetSubKeyAttribute(Aplicacion(), NombreClave(TClaveAplicacion::AppServer), "port", true);
  return CheckedPort(rtl::StrToIntDef(rtl::Trim(v), kDefaultPort), "aplicacion/appServer port", v);
}

int TServiceConfig::GetControlPort(int Instance) const {
  rtl::TRecursiveMutexLock g(lock_);
  const std::string v = common::GetSubKeyAttribute(Aplicacion(), NombreClave(TClaveAplicacion::AppServer),
                                                   "controlPort", false);
  // An absent or non-numeric controlPort reads as 1, and 1, even written literally, selects
  // kBaseControlPort + Instance. Instance 2 gets kBaseControlPort + 2, and that number is shown in
  // any error.
  int port = rtl::StrToIntDef(rtl::Trim(v), 1);
  if (port == 1) port = kBaseControlPort + Instance;
  return CheckedPort(port, "aplicacion/appServer controlPort", v.empty() ? rtl::IntToStr(port) : v);
}

std::vector<std::string> TServiceConfig::GetSesionPasswords() const {
  rtl::TRecursiveMutexLock g(lock_);
  std::vector<std::string> out;
  IXMLNode sesion = common::FindSubKey(common::FindSubKey(Root(), "accesoDatos", true), "sesion", false);
  const int n = common::CountSubKeys(sesion, "password", false);
  // Every password under accesoDatos/sesion is deciphered in document order; one bad value raises
  // for the whole list.
  for (int i = 0; i < n; ++i)
    out.push_back(Decipher(rtl::Trim(common::GetKeyValue(common::FindSubKeyByIndex(sesion, "password", i, false))),
                           "accesoDatos/sesion/password"));
  return out;
}

std::string TServiceConfig::GetPasswordDefiniciones() const {
  rtl::TRecursiveMutexLock g(lock_);
  IXMLNode sesion = common::FindSubKey(common::FindSubKey(Root(), "accesoDatos", true), "sesion", false);
  return Decipher(rtl::Trim(ValueDef(sesion, "passwordDefiniciones", "")), "accesoDatos/sesion/passwordDefiniciones");
}

std::string TServiceConfig::GetAppServerAddr() const {
  rtl::TRecursiveMutexLock g(lock_);
  const std::string v = rtl::Trim(
      common::GetSubKeyAttribute(Aplicacion(), NombreClave(TClaveAplicacion::AppServer), "addr", false));
  // A blank address means listening on every interface.
  return v.empty() ? "0.0.0.0" : v;
}

TConsoleSettings TServiceConfig::GetConsoleSettings(const TConsoleSettings& Default) const {
  rtl::TRecursiveMutexLock g(lock_);
  // Only attributes that are not blank replace Default's values; the console password is the key's
  // own text, deciphered.
  TConsoleSettings s = Default;
  IXMLNode consola = common::FindSubKey(Aplicacion(), NombreClave(TClaveAplicacion::Consola), false);
  if (!consola) return s;
  if (std::string v = rtl::Trim(common::GetKeyAttribute(consola, "usuario", false)); !v.empty()) s.User = v;
  if (std::string v = rtl::Trim(common::GetKeyAttribute(consola, "direccion", false)); !v.empty()) s.Addr = v;
  if (std::string v = rtl::Trim(common::GetKeyValue(consola)); !v.empty())
    s.Password = Decipher(v, "aplicacion/consola");
  return s;
}

int TServiceConfig::GetBuildNumber() const {
  rtl::TRecursiveMutexLock g(lock_);
  // The buildNumber attribute is required; non-numeric text reads as 0.
  return rtl::StrToIntDef(rtl::Trim(common::GetSubKeyAttribute(
                              Aplicacion(), NombreClave(TClaveAplicacion::Version), "buildNumber", true)),
                          0);
}

std::string TServiceConfig::GetChequearReconstruirDatos() const {
  rtl::TRecursiveMutexLock g(lock_);
  return rtl::LowerCase(
      ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::ChequearReconstruirDatos), "cambioversion"));
}

// The rule is lowercased, so "Siempre" always rebuilds. "cambioversion", the default, rebuilds
// when the builds differ (saved 120 and executable 121 rebuild). Any other rule never rebuilds.
bool TServiceConfig::MustRebuild(int ExeBuildNumber) const {
  const std::string rule = GetChequearReconstruirDatos();
  if (rule == "siempre") return true;
  if (rule == "cambioversion") return ExeBuildNumber != GetBuildNumber();
  return false;
}

bool TServiceConfig::GetDepurarDatos() const {
  rtl::TRecursiveMutexLock g(lock_);
  return Flag(ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::DepurarDatos), "si"));
}

int TServiceConfig::GetDepurarTimeOut() const {
  rtl::TRecursiveMutexLock g(lock_);
  // StrToInt raises on non-numeric text, unlike the StrToIntDef readings elsewhere in this file.
  return rtl::StrToInt(
      rtl::Trim(ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::DepurarTimeOut), "30")));
}

int TServiceConfig::GetCommandTimeOut() const {
  rtl::TRecursiveMutexLock g(lock_);
  IXMLNode acceso = common::FindSubKey(Root(), "accesoDatos", true);
  return rtl::StrToInt(rtl::Trim(ValueDef(acceso, "commandTimeOut", "30")));
}

bool TServiceConfig::GetComitentesMasivos() const {
  rtl::TRecursiveMutexLock g(lock_);
  IXMLNode acceso = common::FindSubKey(Root(), "accesoDatos", true);
  return Flag(ValueDef(acceso, "comitentesMasivos", "no"));
}

std::string TServiceConfig::GetNroAgente() const {
  rtl::TRecursiveMutexLock g(lock_);
  IXMLNode k = common::FindSubKey(Aplicacion(), NombreClave(TClaveAplicacion::NroAgente), false);
  // An absent nroAgente is answered as "none"; a present one is deciphered.
  if (!k) return "none";
  return Decipher(common::GetKeyValue(k), "aplicacion/nroAgente");
}

// Read once and kept for the object's life; ReadDocument does not clear saveIntervalRead_, so a
// reload keeps the first value. "5" gives 5, "0" gives 2, and "x" gives 2 with the error logged
// after the lock is released.
int TServiceConfig::GetSaveInterval() {
  std::string error;
  int value;
  {
    rtl::TRecursiveMutexLock g(lock_);
    if (saveIntervalRead_) return saveInterval_;
    saveIntervalRead_ = true;
    try {
      saveInterval_ =
          rtl::StrToInt(rtl::Trim(ValueDef(Aplicacion(), NombreClave(TClaveAplicacion::SaveInterval), "2")));
    } catch (const std::exception& e) {
      error = e.what();
      saveInterval_ = 2;
    }
    if (saveInterval_ <= 0) saveInterval_ = 2;
    value = saveInterval_;
  }
  if (!error.empty()) Log("Error leyendo saveinterval :" + error, kTipoInformacion, kCanales29);
  return value;
}

}  // namespace corvane
