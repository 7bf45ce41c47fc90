/*
 * Answers the configuration and query requests that clients send to the service, and wires the
 * service's socket, provider and schedule events to its member methods. Free helpers parse
 * ";"-separated Name=Value parameter texts, check a peer address against the administrators list,
 * vet and apply a configuration write, blank secrets before the configuration XML is sent, and
 * turn the locale's date format into a d/M/y pattern. ConfiguracionGetValue and ConsultasGetValue
 * pick the answer by the exact key text and log any exception instead of raising it. A
 * configuration write goes parse, refusal check, administrator check, name and text check, change
 * on a copy, ReplaceConfiguration, then the masked XML as the answer.
 */
#include "corvane/service/ServiceAnswers.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cctype>
#include <utility>
#include <vector>

#include "common/ConnectionStringProp.h"
#include "common/DataSetTools.h"
#include "common/StrTools.h"
#include "common/SysTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/framework/ModuloProcedures.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/StoredProceduresUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/xml/XMLDoc.h"

namespace corvane {

namespace {

// The cast to unsigned char keeps std::isspace defined for bytes above 0x7F.
bool IsPeerSeparator(char c) { return c == ';' || c == ',' || std::isspace(static_cast<unsigned char>(c)); }

// An IPv4 address mapped into IPv6 as the IPv4 address.
std::string PlainAddress(const std::string& Addr) {
  if (Addr.size() > 7 && ::strncasecmp(Addr.c_str(), "::ffff:", 7) == 0 && Addr.find('.') != std::string::npos)
    return Addr.substr(7);
  return Addr;
}

// Unquotes a text in double quotes (a doubled quote inside stands for one).
std::string Unquoted(const std::string& Text) {
  // Only a quoted text is rebuilt from the trimmed copy; an unquoted one comes back exactly as
  // given, blanks included.
  const std::string t = rtl::Trim(Text);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return Text;
  std::string out;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    out += t[i];
    // A doubled quote gives one quote and skips its partner, so "a""b" in quotes gives a"b; a
    // single quote inside is kept as it stands.
    if (t[i] == '"' && t[i + 1] == '"') ++i;
  }
  return out;
}

// The Name=Value items of a ";"-separated parameter text (a ";" inside
// double quotes separates nothing); an item or a value in double quotes is
// unquoted, names are trimmed.
std::vector<std::pair<std::string, std::string>> ParamItems(const std::string& Params) {
  // Starts with one empty item so the first characters have a place; an empty Params gives one
  // empty item, which has no "=" and is dropped.
  std::vector<std::string> items(1);
  bool quoted = false;
  for (char c : Params) {
    // The quote is toggled before the ";" test and stays in the item, so PATH=a;VALUE="x;y" gives
    // two items and the later Unquoted strips the quotes to leave x;y.
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted)
      items.emplace_back();
    else
      items.back() += c;
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& raw : items) {
    // The whole item is unquoted first, so a fully quoted "NAME=v" works too; duplicate names are
    // all kept, in order.
    const std::string item = Unquoted(raw);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(rtl::Trim(item.substr(0, eq)), Unquoted(item.substr(eq + 1)));
  }
  return out;
}

// Answers the first item whose name matches without regard to case; a missing item and an empty
// value both give an empty text.
std::string ParamItem(const std::string& Params, const char* Name) {
  for (const auto& [name, value] : ParamItems(Params))
    if (rtl::SameText(name, Name)) return value;
  return {};
}

bool NameHas(const std::string& Lower, const char* Part) { return Lower.find(Part) != std::string::npos; }

// A key whose text the service or its module keeps enciphered, or a password.
bool SecretKey(const xml::IXMLNode& Key) {
  // Names are compared lowercased, and any name containing "password" or "passwd" counts as
  // secret.
  const std::string name = rtl::LowerCase(Key.NodeName());
  if (name == "connstring" || name == "nroagente" || name == "username" || name == "password" ||
      name == "server" || name == "database" || name == "consola" || NameHas(name, "password") ||
      NameHas(name, "passwd") || name == "pwd")
    return true;
  // A migrateto key is secret unless its trimmed text is "no"; other keys are secret only when
  // their "encrypted" attribute reads as true.
  if (name == "migrateto") return !rtl::SameText(rtl::Trim(Key.Text()), "no");
  return common::StrToBoolean(Key.GetAttribute("encrypted"), false);
}

const char* const kPasswordAttributes[] = {"password", "Password", "PASSWORD", "pwd", "Pwd", "PWD", "passwd"};

// Blanks the listed password attributes on every element, the text of secret keys, and with
// Everything also the "name" attribute and every text, walking all element children depth-first.
void MaskKey(xml::IXMLNode Key, bool Everything) {
  for (const char* a : kPasswordAttributes)
    if (Key.HasAttribute(a)) Key.SetAttribute(a, "");
  if (Everything && Key.HasAttribute("name")) Key.SetAttribute("name", "");
  if ((Everything || SecretKey(Key)) && !Key.Text().empty()) Key.SetText("");
  for (xml::IXMLNode c = Key.FirstChild(); c; c = c.NextSibling()) {
    if (!c.IsElement()) continue;
    // The rows a rebuild inserts are kept enciphered, table names included.
    MaskKey(c, Everything || rtl::SameText(c.NodeName(), "cargarRegistros"));
  }
}

// Bounds a text echoed in logs and answers to its first N characters.
std::string FirstChars(const std::string& Text, std::size_t N) { return Text.substr(0, std::min(N, Text.size())); }

}  // namespace

// ---------------------------------------------------------------------------
// The parts on their own

bool PeerListed(const std::string& List, const std::string& Addr) {
  const std::string addr = PlainAddress(Addr);
  bool any = false;
  std::size_t i = 0;
  while (i < List.size()) {
    while (i < List.size() && IsPeerSeparator(List[i])) ++i;
    std::size_t j = i;
    while (j < List.size() && !IsPeerSeparator(List[j])) ++j;
    if (j > i) {
      any = true;
      if (::strcasecmp(PlainAddress(List.substr(i, j - i)).c_str(), addr.c_str()) == 0) return true;
    }
    i = j;
  }
  // A list with no entry at all, empty or only separators, admits every address.
  return !any;
}

// Unknown names are ignored and a later duplicate overrides an earlier one; Path and Atributo are
// trimmed while both values keep their blanks.
TGrabarConfiguracion ParseGrabarConfiguracion(const std::string& Params) {
  TGrabarConfiguracion g;
  for (const auto& [name, value] : ParamItems(Params)) {
    if (rtl::SameText(name, "PATH")) g.Path = rtl::Trim(value);
    else if (rtl::SameText(name, "VALUE")) g.Value = value;
    else if (rtl::SameText(name, "ATRIBUTO")) g.Atributo = rtl::Trim(value);
    else if (rtl::SameText(name, "VAL_ATRIBUTO")) g.ValAtributo = value;
  }
  return g;
}

namespace {

// The components of a key path, split at "/" or "\\", each trimmed.
std::vector<std::string> KeyPathParts(const std::string& Path) {
  // The loop runs while i <= size, so "a/b\c/" gives "a", "b", "c" and a last empty part, and an
  // empty Path gives one empty part; such empty parts fail IsConfigName later.
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= Path.size()) {
    std::size_t j = Path.find_first_of("/\\", i);
    if (j == std::string::npos) j = Path.size();
    parts.push_back(rtl::Trim(Path.substr(i, j - i)));
    i = j + 1;
  }
  return parts;
}

// An XML name as the configuration uses them: a letter or "_", then letters,
// digits, "_", "-" or "."; Latin-1 letters count as letters.
bool IsConfigName(const std::string& Name) {
  // The first byte must be a letter or "_"; bytes from 0xC0 up count as letters except the Latin-1
  // multiplication and division signs.
  if (Name.empty()) return false;
  for (std::size_t i = 0; i < Name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Name[i]);
    const bool letter = std::isalpha(c) || c == '_' || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    const bool other = std::isdigit(c) || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return false;
  }
  return true;
}

// True when Text holds a blank or a control character.
bool HasBlank(const std::string& Text) {
  // Any byte up to 0x20 counts, so space, tab, newline and every control byte.
  for (char ch : Text)
    if (static_cast<unsigned char>(ch) <= ' ') return true;
  return false;
}

// Characters XML 1.0 allows in text (single-byte document).
bool IsXmlText(const std::string& Text) {
  for (char ch : Text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Only tab, LF and CR are allowed below 0x20; bytes from 0x80 up pass because the document is
    // single-byte.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

// Any component, at any depth and after trimming, that is ".." or one of the three sections
// refuses the path, so "x/accesoDatos/y" is refused as well.
bool ConfigPathRefused(const std::string& Path) {
  for (const std::string& part : KeyPathParts(Path))
    if (part == ".." || rtl::SameText(part, "accesoDatos") || rtl::SameText(part, "actualizacion") ||
        rtl::SameText(part, "recuperacion"))
      return true;
  return false;
}

// Finds the first component that SeccionLeidaPorElServicio accepts; a path with none is open to
// every client.
bool ConfigPathAdminOnly(const TGrabarConfiguracion& G) {
  const std::vector<std::string> parts = KeyPathParts(G.Path);
  // A section met deeper (a tree nested in the root) counts as the section.
  std::size_t at = 0;
  while (at < parts.size() && !SeccionLeidaPorElServicio(parts[at])) ++at;
  if (at == parts.size()) return false;
  // A value written on the section itself would replace the keys below it;
  // an attribute on it is refused when it bears the name of such a key.
  if (at + 1 == parts.size()) return G.Atributo.empty() || ClaveLeidaPorElServicio(parts[at], G.Atributo);
  // With parts "p", "S", "k" and S the first accepted section, only k is tested against S; deeper
  // components are not looked at.
  return ClaveLeidaPorElServicio(parts[at], parts[at + 1]);
}

// Answers an empty text when the write may go ahead, otherwise the first reason met: too many
// parts, a bad component, a bad attribute, then bad value text.
std::string ConfigWriteFault(const TGrabarConfiguracion& G) {
  const std::vector<std::string> parts = KeyPathParts(G.Path);
  if (parts.size() > kMaxConfigPathParts)
    return rtl::Format("la clave tiene m\xE1s de %d partes", static_cast<int>(kMaxConfigPathParts));
  // The writer takes the components as they stand: a blank or control
  // character inside the path is never part of a name.
  for (const std::string& part : parts)
    if (!IsConfigName(part) || HasBlank(G.Path)) return "la clave no es un nombre XML";
  if (!G.Atributo.empty() && (!IsConfigName(G.Atributo) || HasBlank(G.Atributo))) return "el atributo no es un nombre XML";
  if (!IsXmlText(G.Value) || !IsXmlText(G.ValAtributo)) return "el valor tiene caracteres no permitidos en XML";
  return {};
}

// A load error propagates to the caller's catch; the running configuration is not touched here.
std::string ApplyGrabarConfiguracion(const std::string& Xml, const TGrabarConfiguracion& G) {
  xml::TXMLDocument doc;
  doc.LoadFromXML(Xml);
  xml::IXMLNode root = doc.DocumentElement();
  // When Atributo is set only the attribute is written and Value is ignored.
  if (!G.Atributo.empty())
    common::SetKeyPathAttribute(root, G.Path, G.Atributo, G.ValAtributo, false);
  else
    common::SetKeyPathValue(root, G.Path, G.Value, false);
  return doc.SaveToXML();
}

// Masks a parsed copy from the root with Everything false, so only secret keys and password
// attributes are blanked.
std::string MaskConfigurationXML(const std::string& Xml) {
  xml::TXMLDocument doc;
  doc.LoadFromXML(Xml);
  if (xml::IXMLNode root = doc.DocumentElement()) MaskKey(root, false);
  return doc.SaveToXML();
}

std::string ShortDateFormatFromStrftime(const std::string& Format) {
  std::string out;
  for (std::size_t i = 0; i < Format.size(); ++i) {
    // A "%" that ends the format is copied as plain text.
    if (Format[i] != '%' || i + 1 >= Format.size()) {
      out += Format[i];
      continue;
    }
    char c = Format[++i];
    // Modifiers of the alternative forms.
    while ((c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') && i + 1 < Format.size()) c = Format[++i];
    switch (c) {
      case 'd': out += "dd"; break;
      case 'e': out += "d"; break;
      case 'm': out += "MM"; break;
      case 'b':
      case 'h': out += "MMM"; break;
      case 'B': out += "MMMM"; break;
      case 'y': out += "yy"; break;
      case 'Y':
      case 'G': out += "yyyy"; break;
      case 'a': out += "ddd"; break;
      case 'A': out += "dddd"; break;
      case 'D': out += "MM/dd/yy"; break;
      case 'F': out += "yyyy-MM-dd"; break;
      case '%': out += '%'; break;
      // Any other directive, such as %H, adds nothing; "%d.%m.%Y" becomes "dd.MM.yyyy".
      default: break;
    }
  }
  return out;
}

std::string SystemShortDateFormat() {
  // Takes LC_TIME from the environment, falls back to the "C" locale, and last to the fixed
  // "%m/%d/%y".
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!loc) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  if (!loc) return ShortDateFormatFromStrftime("%m/%d/%y");
  // The text is copied into a std::string before freelocale, since the pointer nl_langinfo_l
  // answers belongs to that locale object.
  const std::string format = ::nl_langinfo_l(D_FMT, loc);
  ::freelocale(loc);
  return ShortDateFormatFromStrftime(format);
}

// A text in single quotes keeps its quotes outside and only the inside is enciphered, so 'abc'
// stays a quoted literal; a single "'" has size 1 and is enciphered whole.
std::string EncipherTokenText(const std::string& Text) {
  auto encipher = [](const std::string& t) { return common::CryptStr(t, true, "Rijndael", common::DataSetFieldKey()); };
  if (Text.size() >= 2 && Text.front() == '\'' && Text.back() == '\'')
    return "'" + encipher(Text.substr(1, Text.size() - 2)) + "'";
  return encipher(Text);
}

// The match ignores case and the list comes back unchanged when Field is already in it; an empty
// list gives just Field.
std::string AddFieldOnce(const std::string& List, const std::string& Field) {
  for (const std::string& f : ds::SplitFieldNames(List))
    if (rtl::SameText(f, Field)) return List;
  return List.empty() ? Field : List + ";" + Field;
}

// ---------------------------------------------------------------------------
// The service's answers

void TsrvComun::WireAnswers() {
  // Every handler captures this, so none may be called once the service object is gone.
  socConfiguracion->OnGetValue = [this](xar::TSObjConfiguracion& s, const std::string& key, std::string& value) {
    ConfiguracionGetValue(s.Client, key, value);
  };
  socConsultas->OnGetValue = [this](xar::TSObjConsultas&, const xar::TClientWSocketPtr& client,
                                    const std::string& query, const std::string& params, std::string& answer) {
    ConsultasGetValue(client, query, params, answer);
  };
  // Procedures are dispatched on the socket object alone, without the service.
  socProcedures->OnRequest = [](xar::TSObjProcedures& s) { xar::DispatchProcedure(s); };
  // Reset and ResetOnIdle answer the text that ConfiguracionGetValue returns to the client.
  ScheduleCalls.Reset = [this] { return ScheduleReset(); };
  ScheduleCalls.ResetOnIdle = [this] { return ArmResetOnIdle(); };
  ScheduleCalls.NewVersionOffered = [this] { return CheckNewVersion(false); };
  ScheduleCalls.EnableUpdate = [this] { StartUpdateRun(); };
  sopComun->BeforeExecuteAction = [this](xar::TSObjProvider&, xar::TTipoMensaje kind, const std::string& client,
                                         rtl::TComponent* provider) {
    ExecuteActionLine("Before Execute", kind, client, provider);
    // Runs after the line is logged and before the action, so the action finds its dataset already
    // open.
    PreOpen(provider);
  };
  sopComun->AfterExecuteAction = [this](xar::TSObjProvider&, xar::TTipoMensaje kind, const std::string& client,
                                        rtl::TComponent* provider) {
    ExecuteActionLine("After Execute", kind, client, provider);
  };
  sopComun->OnExecuteError = [this](xar::TSObjProvider&, int, const std::string& message, xar::TTipoMensaje kind,
                                    const std::string& client, rtl::TComponent* provider) {
    // Errors are logged always; the before and after lines pass the ProviderLinePasses filter
    // first.
    LogEvent(ProviderClientText(kind, client, provider) + rtl::Format("Error: %s ", message), kTipoError, 31);
  };
  sopComun->OnGetTokenValue = [this](xar::TSObjProvider&, rtl::TComponent* provider, xar::TTokenType type,
                                     const std::string& name, std::string& value) {
    TokenValue(provider, type, name, value);
  };
  masComun->BeforeSendRefresh = [this](xar::TXARAppServer&, xar::TTipoMensaje kind, const std::string& ip,
                                       const std::string& port, const std::string& client,
                                       const std::string& provider, const rtl::Variant& records) {
    RefreshLine("Before Send Refresh", kind, ip, port, client, provider, records);
  };
  masComun->AfterSendRefresh = [this](xar::TXARAppServer&, xar::TTipoMensaje kind, const std::string& ip,
                                      const std::string& port, const std::string& client,
                                      const std::string& provider, const rtl::Variant& records) {
    RefreshLine("After Send Refresh", kind, ip, port, client, provider, records);
  };
  masComun->OnSendRefreshError = [this](xar::TXARAppServer&, xar::TTipoMensaje kind, const std::string& ip,
                                        const std::string& port, const std::string& client,
                                        const std::string& provider, int, const std::string& message) {
    std::string line;
    // Provider and client go into the line only when not empty.
    if (!provider.empty()) line += rtl::Format("Provider: %s ", provider);
    if (!client.empty()) line += rtl::Format("Cliente: %s ", client);
    line += rtl::Format("Mensaje: %s IP: %s Port: %s ", xar::MensajeToStr(kind), ip, port);
    LogEvent(line + rtl::Format("Error: %s ", message), kTipoError, 31);
  };
}

std::string TsrvComun::ProviderClientText(int Kind, const std::string& Client, rtl::TComponent* Provider) {
  // With a provider its name leads the text; without one the text starts at the client.
  if (Provider)
    return rtl::Format("Provider: %s Cliente: %s Mensaje: %s ", Provider->Name(), Client, xar::MensajeToStr(Kind));
  return rtl::Format("Cliente: %s Mensaje: %s ", Client, xar::MensajeToStr(Kind));
}

void TsrvComun::ExecuteActionLine(const char* Title, int Kind, const std::string& Client, rtl::TComponent* Provider) {
  // A null provider is filtered under an empty name.
  if (!Log->ProviderLinePasses(Provider ? Provider->Name() : std::string(), Kind)) return;
  LogEvent(std::string(Title) + " " + ProviderClientText(Kind, Client, Provider), kTipoInformacion, 17);
}

void TsrvComun::PreOpen(rtl::TComponent* Provider) {
  auto* p = dynamic_cast<xar::TXARProvider*>(Provider);
  // Skips components that are not providers, names beginning with the case-sensitive "prQuery",
  // providers without a dataset, and datasets already active.
  if (!p || p->Name().rfind("prQuery", 0) == 0 || !p->DataSet || p->DataSet->Active()) return;
  xar::DebugOut(rtl::Format("Se preabrio %s", p->DataSet->Name));
  p->DataSet->Open();
}

void TsrvComun::RefreshLine(const char* Title, int Kind, const std::string& Ip, const std::string& Port,
                            const std::string& Client, const std::string& Provider, const rtl::Variant& Records) {
  if (!Log->ProviderLinePasses(Provider, Kind)) return;
  std::string keys;
  rtl::Variant values;
  // Unpacks the records under the refresh tag every time, even when the values end up unused.
  xar::UnpackTaggedData(rtl::Variant(std::string(xar::kTagRefreshRecords)), Records, keys, values);
  std::string line = rtl::Format("Provider: %s Cliente: %s Mensaje: %s IP: %s Port: %s ", Provider, Client,
                                 xar::MensajeToStr(Kind), Ip, Port);
  // Keys and values are appended only for kinds other than tmRefresh and when the settings ask for
  // refresh values.
  if (Kind != xar::tmRefresh && Log->Settings().GrabarValoresRefresco)
    line += rtl::Format("Keys: [%s] Values: %s ", keys, xar::VariantToText(values));
  LogEvent(std::string(Title) + " " + line, kTipoInformacion, 17);
}

void TsrvComun::TokenValue(rtl::TComponent* Provider, int Type, const std::string& Name, std::string& Value) {
  std::string v;
  switch (Type) {
    case xar::ttComponentName:
      // A name beginning with "pr" in any case and not ending in "Src" names its source provider:
      // "prClientes" looks up "prClientesSrc" and gives that dataset's table name.
      if (Name.size() >= 2 && ::strncasecmp(Name.c_str(), "pr", 2) == 0 &&
          !(Name.size() >= 3 && Name.compare(Name.size() - 3, 3, "Src") == 0)) {
        xar::TXARProvider* source = FindProvider(Name + "Src");
        if (source && source->DataSet) v = source->DataSet->PSGetTableName();
      } else if (rtl::SameText(Name, "BackupDB") && module_) {
        v = module_->BackupPrefix;
      }
      break;
    case xar::ttEncriptarValor: v = EncipherTokenText(Name); break;
    case xar::ttDesencriptarCampo:
      if (auto* p = dynamic_cast<xar::TXARProvider*>(Provider)) {
        // The entry is created on first use and then reused, so each provider keeps one growing
        // list of enciphered fields.
        auto& entry = registered_[p->Name()];
        if (!entry) entry = std::make_unique<TRegisteredProvider>();
        entry->Provider = p;
        // Listed once: a field in the list twice would be deciphered twice.
        entry->EncryptedFields = AddFieldOnce(entry->EncryptedFields, Name);
      }
      // The token answers its own name, the field being registered for deciphering instead.
      v = Name;
      break;
    default: break;
  }
  // An empty result leaves Value as the caller set it.
  if (!v.empty()) Value = v;
}

bool TsrvComun::IsAdminAddr(const std::string& Addr) {
  std::string list;
  // The list is read under the configuration's WithRoot; a missing aplicacion key leaves it empty,
  // and PeerListed then admits every peer.
  Config.WithRoot([&](xml::IXMLNode root) {
    if (xml::IXMLNode app = common::FindSubKey(root, "aplicacion", false))
      list = common::GetSubKeyValueDef(app, kClaveAdministradores, "");
  });
  return PeerListed(list, Addr);
}

bool TsrvComun::IsAdminPeer(const xar::TClientWSocket* Client) {
  // A null client is checked as an empty address, which only an empty list admits.
  return IsAdminAddr(Client ? Client->PeerAddr() : std::string());
}

bool TsrvComun::AdminRequest(const xar::TClientWSocketPtr& Client, const std::string& What) {
  if (IsAdminPeer(Client.get())) return true;
  // A refusal is logged with the peer's address and port; the answer itself is left to the caller.
  LogEvent(rtl::Format("%s rechazado: el cliente %s:%s no figura en aplicacion/%s", What,
                       Client ? Client->PeerAddr() : std::string(), Client ? Client->PeerPort() : std::string(),
                       kClaveAdministradores),
           kTipoAdvertencia, 31);
  return false;
}

void TsrvComun::ConfiguracionGetValue(const xar::TClientWSocketPtr& Client, const std::string& Key,
                                      std::string& Value) {
  // Value is set only by a matched key that succeeds, so an unknown key or a refused administrator
  // request leaves it unchanged.
  try {
    auto* ado = dynamic_cast<TdmComunADO*>(module_.get());
    if (Key == "TIPOACCESODATOS") {
      Value = TipoAccesoToStr(Config.TipoAcceso());
    } else if (Key == "VERSION") {
      Value = std::to_string(GetBuildNumber());
    } else if (Key == "SERVERUSER") {
      Value = common::GetLoggedUserName();
    } else if (Key == "SHORTDATEFORMAT") {
      Value = rtl::FormatSettings().ShortDateFormat;
    } else if (Key == "OSSHORTDATEFORMAT") {
      Value = SystemShortDateFormat();
    } else if (Key == "CONFIGURACIONXML") {
      std::string xml;
      if (Config.DocumentXML(xml)) Value = MaskConfigurationXML(xml);
    } else if (Key == "ESTADOTABLASDIF") {
      Value = TableStatusReport("");
    } else if (Key == "ESTADOTABLASALL") {
      Value = TableStatusReport("ALL");
    } else if (Key == "RESET") {
      // When the hook is unset AdminRequest is not called, so no refusal is logged either.
      if (ScheduleCalls.Reset && AdminRequest(Client, Key)) Value = ScheduleCalls.Reset();
    } else if (Key == "RESETONIDLE") {
      if (ScheduleCalls.ResetOnIdle && AdminRequest(Client, Key)) Value = ScheduleCalls.ResetOnIdle();
    } else if (Key == "MEMORIA") {
      Value = std::to_string(xar::GetWorkingSetSize());
    } else if (Key == "CONNSTR") {
      // The connection string is masked before it leaves; a module that is not ADO answers empty.
      Value = ado ? common::ConnStrMasked(ado->dbVORTEN.ConnectionString) : std::string();
    } else if (Key == "DEPURAR") {
      // The purge disconnects every client: it runs once this answer is out.
      if (AdminRequest(Client, Key))
        ServiceThread.Post([this] {
          // stopped_ is tested when the posted work runs, since the service may stop between the
          // post and the run.
          if (!stopped_) PurgeOnDemand();
        });
    } else if (Key == "COMITENTES_MASIVOS") {
      Value = ado ? (Config.GetComitentesMasivos() ? "S" : "N") : std::string();
    }
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error al obtener la configuraci\xF3n [%s]: %s", Key, e.what()), kTipoError, 31);
  }
}

std::string TsrvComun::GrabarConfiguracion(const xar::TClientWSocketPtr& Client, const std::string& Params) {
  try {
    const TGrabarConfiguracion g = ParseGrabarConfiguracion(Params);
    // An empty PATH writes nothing, and the request just reads back the masked configuration.
    if (!g.Path.empty()) {
      const std::string peer = Client ? Client->PeerAddr() : std::string();
      const std::string port = Client ? Client->PeerPort() : std::string();
      // Refused paths fail for every client; paths read by the service fail only for peers outside
      // the administrators list.
      if (ConfigPathRefused(g.Path) || (ConfigPathAdminOnly(g) && !IsAdminPeer(Client.get()))) {
        LogEvent(rtl::Format("GRABAR_CONFIGURACION_XML rechazado: el cliente %s:%s no puede cambiar la clave %s",
                             peer, port, g.Path),
                 kTipoAdvertencia, 31);
        return rtl::Format("No se permite cambiar la clave %s", g.Path);
      }
      const std::string fault = ConfigWriteFault(g);
      if (!fault.empty()) {
        // The echoed path is cut to 256 characters in the log line and in the answer.
        LogEvent(rtl::Format("GRABAR_CONFIGURACION_XML rechazado: el cliente %s:%s no puede grabar la clave %s: %s",
                             peer, port, FirstChars(g.Path, 256), fault),
                 kTipoAdvertencia, 31);
        return rtl::Format("No se puede grabar la clave %s: %s", FirstChars(g.Path, 256), fault);
      }
      // The change is made on a copy; the running document and its file
      // change only once the copy reads back as a configuration.
      std::string current;
      if (!Config.DocumentXML(current)) throw rtl::EXMLDocError("La configuraci\xF3n no est\xE1 cargada");
      // ReplaceConfiguration takes the whole new text, so no partial edit of the running document
      // is possible from here.
      Config.ReplaceConfiguration(ApplyGrabarConfiguracion(current, g));
    }
    std::string xml;
    return Config.DocumentXML(xml) ? MaskConfigurationXML(xml) : std::string();
  } catch (const std::exception& e) {
    // The error text goes to the debug output and back to the client, not to the event log.
    const std::string text = rtl::Format("Error al obtener la consulta [%s] con los parmetros [%s]: %s",
                                         "GRABAR_CONFIGURACION_XML", Params, e.what());
    xar::DebugOut(text);
    return text;
  }
}

std::string TsrvComun::ChequearVersion(const std::string& Params) {
  try {
    // Any update state other than 1 answers "no" without asking the schedule.
    if (updateState_ != 1) return "no";
    const bool offered = ScheduleCalls.NewVersionOffered && ScheduleCalls.NewVersionOffered();
    // An update is started only when a new version is offered and ACTUALIZAR reads as true; the
    // answer reports only the offer.
    if (offered && common::StrToBoolean(ParamItem(Params, "ACTUALIZAR"), false) && ScheduleCalls.EnableUpdate)
      ScheduleCalls.EnableUpdate();
    return offered ? "si" : "no";
  } catch (const std::exception& e) {
    const std::string text = rtl::Format("Error al obtener la consulta [%s] con los parmetros [%s]: %s",
                                         "CHEQUEAR_VERSION", Params, e.what());
    xar::DebugOut(text);
    return text;
  }
}

void TsrvComun::ConsultasGetValue(const xar::TClientWSocketPtr& Client, const std::string& Consulta,
                                  const std::string& Parametros, std::string& Respuesta) {
  try {
    auto* ado = dynamic_cast<TdmComunADO*>(module_.get());
    const std::string& c = Consulta;
    // Queries are matched exactly, case included; an unknown query leaves Respuesta unchanged.
    if (c == "ENVIAR_ERROR") {
      Respuesta = Log->SubscribeErrorClient(Client, Parametros);
    } else if (c == "GRABAR_CONFIGURACION_XML") {
      Respuesta = GrabarConfiguracion(Client, Parametros);
    } else if (c == "CHEQUEAR_VERSION") {
      Respuesta = ChequearVersion(Parametros);
    } else if (c == "ESTADOTABLAS") {
      Respuesta = TableStatusReport(Parametros);
    } else if (c == "ACTIVAR_COMPRESION") {
      const bool on = common::StrToBoolean(Parametros, false);
      if (on)
        masComun->AddCompressionClient(Client.get());
      else
        masComun->RemoveCompressionClient(Client.get());
      LogEvent(rtl::Format("Compresion Cliente %s %s",
                           (Client ? Client->PeerAddr() + ":" + Client->PeerPort() : std::string(":")),
                           on ? "ACTIVADA" : "DESACTIVADA"),
               kTipoInformacion, 29);
      Respuesta = rtl::Format("COMPRESION ESTADO EN %s", on ? "ACTIVADO" : "DESACTIVADO");
    } else if (c == "NOTIFICAR_CAMBIOS_TABLAS") {
      std::string reply;
      dmCambioTabla->HandleSubscription(Client, Parametros, reply);
      Respuesta = reply;
    } else if (c == "NOTIFICAR_ERRORES_IRRECUPERABLES") {
      std::string reply;
      const bool ok = dmErrorIrrecuperable->HandleSubscription(Client, Parametros, reply);
      // The subscription's reply text is dropped: -1 means the subscription failed, otherwise 1 or
      // 0 tells the recovery mode.
      Respuesta = !ok ? "-1" : RecoveryMode() ? "1" : "0";
    } else if (c == "CONEXIONES_ACTIVAS") {
      Respuesta = std::to_string(Console.ConnectionCount());
    } else if (c == "ESTADO") {
      Respuesta = RecoveryMode() ? "1" : "0";
    } else if (c == "CAMBIO_TABLA_SERVICIO") {
      // Publishes the change without setting Respuesta.
      PublishTableChange(*dmCambioTabla, Parametros, Client.get());
    } else if (c == "GET_DATA") {
      // The data queries need the ADO module and answer empty without it.
      Respuesta = ado ? RunGetData(*ado, Parametros) : std::string();
    } else if (c == "DELETE_DATA") {
      Respuesta = ado ? RunDeleteData(*ado, Parametros) : std::string();
    } else if (c == "UPDATE_DATA") {
      Respuesta = ado ? RunUpdateData(*ado, Parametros) : std::string();
    } else if (c == "UPDATE_COMITEN_XML" || c == "UPDATE_COMITEN_VARIANT") {
      if (ado) {
        // Only the first four characters of the parameters reach the debug line.
        LogEvent("Entra a " + c + " con par\xE1metros:" + FirstChars(Parametros, 4), kTipoDebug, 17);
        Respuesta = RunUpdateComiten(*ado, Parametros);
      } else {
        Respuesta.clear();
      }
    }
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error al obtener la consulta [%s] con los parmetros [%s]: %s", Consulta, Parametros,
                         e.what()),
             kTipoError, 31);
  }
}

// Empty P reports only open caches whose count differs from their table, "ALL" every open cache,
// and another text one cache by name.
std::string TsrvComun::TableStatusReport(const std::string& P) {
  std::vector<std::string> lines;
  std::string fallback;
  auto line = [&](int n, xar::TXARCustomClientDataSet& c) {
    // A cache not opened yet holds no record.
    const int memory = c.Active() ? c.RecordCount() : 0;
    // The table count is asked of the data module once per reported line.
    const int database = GetDataModule().RowCount(c.PSGetTableName());
    // The row number is the cache's place in the collection plus one, so skipped caches leave gaps
    // such as R1 then R3.
    return std::make_pair(memory != database, rtl::Format("R%d= %s;%d;%d", n, c.Name(), memory, database));
  };
  const int count = cldService->ClientDatasets.Count();
  if (P.empty()) {
    fallback = "Sin diferencias";
    // Only open caches can differ from their tables.
    for (int i = 0; i < count; ++i) {
      xar::TXARCustomClientDataSet* c = cldService->ClientDatasets.GetItem(i)->DataSet;
      if (!c || !c->Active()) continue;
      auto [differs, text] = line(i + 1, *c);
      if (differs) lines.push_back(text);
    }
  } else if (rtl::SameText(P, "ALL")) {
    fallback = "NO DATASETS ERROR GRAVE!!";
    for (int i = 0; i < count; ++i) {
      xar::TXARCustomClientDataSet* c = cldService->ClientDatasets.GetItem(i)->DataSet;
      if (c && c->Active()) lines.push_back(line(i + 1, *c).second);
    }
  } else if (P.size() > 3 && P.find(';') == std::string::npos) {
    // The first two characters of P are replaced by "cd", so "prClientes" looks for the cache
    // "cdClientes".
    const std::string name = "cd" + P.substr(2);
    fallback = rtl::Format("tabla %s no hallada", name);
    for (int i = 0; i < count; ++i) {
      xar::TXARCustomClientDataSet* c = cldService->ClientDatasets.GetItem(i)->DataSet;
      if (c && rtl::SameText(c->Name(), name)) {
        lines.push_back(line(i + 1, *c).second);
        break;
      }
    }
  }
  if (lines.empty()) return fallback;
  // Two differing caches give "Registros=2", the header line, then one "R<n>=
  // name;memory;database" line each, joined by CR LF.
  std::string out = rtl::Format("Registros=%d", static_cast<int>(lines.size())) + "\r\ncampos=Tabla;Rec Mem;Rec Disco";
  for (const std::string& l : lines) out += "\r\n" + l;
  return out;
}

}  // namespace corvane
