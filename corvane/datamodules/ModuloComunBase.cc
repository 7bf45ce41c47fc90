/*
 * Shared helpers and the base data module. The free functions mask passwords in text, encrypt and
 * decrypt configuration values, and check that a decrypted connection string is plausible.
 * TdmComunBase registers the prXML provider with purgeServer and binds cddepurarXml to it by
 * provider name. SetPurgeFile then points the provider at the purge file, sets both transforms and
 * opens the dataset. LoadInitialRecords fills empty tables through the virtual IsTableEmpty and
 * InsertRecord.
 */
#include "corvane/datamodules/ModuloComunBase.h"

#include "common/Depuracion.h"
#include "common/XMLConfigTools.h"
#include "common/CryptTools.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {
constexpr char kProviderName[] = "prXML";
}  // namespace

// Matches "password" or "pwd" in any case, even inside a longer word. It keeps the key, the "="
// and the spaces around it, then writes "****" in place of the value. Example: "User=a;Pwd = x;"
// becomes "User=a;Pwd = ****;", since the ";" is left for the next pass to copy.
std::string MaskSecrets(const std::string& Text) {
  const std::string lower = rtl::LowerCase(Text);
  std::string out;
  size_t i = 0;
  while (i < Text.size()) {
    size_t keyLen = 0;
    if (lower.compare(i, 8, "password") == 0) keyLen = 8;
    else if (lower.compare(i, 3, "pwd") == 0) keyLen = 3;
    size_t j = i + keyLen;
    while (keyLen && j < Text.size() && Text[j] == ' ') ++j;
    // A key with no "=" after it is not a secret, so only its first character is copied and the
    // scan goes on from the next one.
    if (!keyLen || j >= Text.size() || Text[j] != '=') {
      out += Text[i++];
      continue;
    }
    ++j;
    while (j < Text.size() && Text[j] == ' ') ++j;
    out.append(Text, i, j - i);
    out += "****";
    if (j < Text.size() && Text[j] == '{') {
      // a braced value ends at the "}" that is not doubled
      for (++j; j < Text.size(); ++j) {
        if (Text[j] != '}') continue;
        // A doubled "}}" is a brace inside the value, so both characters are skipped.
        if (j + 1 < Text.size() && Text[j + 1] == '}') ++j;
        else break;
      }
      // Steps past the closing brace; an unclosed brace masks everything to the end of the text.
      if (j < Text.size()) ++j;
    } else {
      while (j < Text.size() && Text[j] != ';') ++j;
    }
    i = j;
  }
  return out;
}

void PurgeNotAvailable() { throw EDataModuleError("The purge of depuracion.xml is not available in this module yet"); }

std::string EncodeConfigValue(const std::string& Value) {
  // Blowfish in CTS mode with the configuration key; DecodeConfigValue below reverses it with the
  // same settings.
  return common::EncodeStr(Value, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "",
                           nullptr);
}

std::string DecodeConfigValue(const std::string& Value) {
  return common::DecodeStr(Value, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "",
                           nullptr);
}

// The error text used when a decrypted value fails the plausibility checks.
std::string NoDescifrado(const std::string& Key) {
  return Key +
         " no se pudo descifrar: \xBF"
         "clave ConfigCipherKey equivocada?";
}

// Any byte below 0x20, tab and newline included, marks the decrypted text as garbage.
bool HasControlChar(const std::string& Text) {
  for (char c : Text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// Scans the ";"-separated items until one has a non-blank value and the name Provider, Driver or
// DSN. Example: "Provider=SQLOLEDB;Data Source=x" passes on its first item, while "Data Source=x"
// raises EXMLConfigError.
std::string DecodeConnString(const std::string& Value) {
  const std::string text = DecodeConfigValue(Value);
  bool named = false;
  std::size_t i = 0;
  while (i < text.size() && !named) {
    std::size_t end = text.find(';', i);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(i, end - i);
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos && !rtl::Trim(item.substr(eq + 1)).empty()) {
      const std::string name = rtl::Trim(item.substr(0, eq));
      named = rtl::SameText(name, "Provider") || rtl::SameText(name, "Driver") || rtl::SameText(name, "DSN");
    }
    i = end + 1;
  }
  if (!named || HasControlChar(text)) throw common::EXMLConfigError(NoDescifrado("connString"));
  return text;
}

TdmComunBase::TdmComunBase(rtl::TComponent* AOwner, TModuleHost& Host) : rtl::TComponent(AOwner), host_(Host) {
  prXML.Name = kProviderName;
  prXML.NoUpdate = false;
  // An apply keeps the characters Windows-1252 lacks in every value it left as it was.
  prXML.OnWriteText = common::RestituirDepuracion;
  purgeServer.AddProvider(&prXML);
  cddepurarXml = std::make_unique<xar::TXARClientDataSet>();
  cddepurarXml->SetName("cddepurarXml");
  cddepurarXml->ProviderName = kProviderName;
  cddepurarXml->AppServer = &purgeServer;
  cddepurarXml->SetAutoRefresh(xar::taNunca);
  cddepurarXml->EnhancedFindKey = xar::tefAskIfExist;
  cddepurarXml->AutomaticMaxError = -1;
}

// The dataset is destroyed while its provider is still registered; only then is the provider
// removed.
TdmComunBase::~TdmComunBase() {
  cddepurarXml.reset();
  purgeServer.RemoveProvider(&prXML);
}

const std::string& TdmComunBase::strhldrXmlToDP() { return common::DepuracionToDp(); }
const std::string& TdmComunBase::strhldrDPToXML() { return common::DepuracionToXml(); }

void TdmComunBase::DoLog(const std::string& Text, int Kind) {
  if (OnLog) OnLog(this, Text, Kind);
}

// For each listed field that has a "<name>_real" companion, keeps only the date part for date
// fields or only the time part for time fields. Other types and missing fields are skipped, and
// the result is always true.
bool TdmComunBase::CopyRealFields(ds::TDataSet& DataSet, const std::string& Fields) {
  for (const std::string& name : ds::SplitFieldNames(Fields)) {
    ds::TField* f = DataSet.FindField(name);
    ds::TField* real = DataSet.FindField(name + "_real");
    if (!f || !real) continue;
    if (f->DataType() == ds::ftDate)
      f->SetAsDateTime(rtl::DateOf(real->AsDateTime()));
    else if (f->DataType() == ds::ftTime)
      f->SetAsDateTime(rtl::TimeOf(real->AsDateTime()));
  }
  return true;
}

bool TdmComunBase::NullStringsToEmpty() { return false; }

void TdmComunBase::ConfigureConnection(xml::IXMLNode) {}

// The file and both transforms must be set before the open. A failed open is repaired once and
// retried, and a second failure propagates.
void TdmComunBase::SetPurgeFile(const std::string& FileName) {
  prXML.SetXMLDataFile(FileName);
  prXML.TransformRead.TransformationDocument = strhldrXmlToDP();
  prXML.TransformWrite.TransformationDocument = strhldrDPToXML();
  try {
    cddepurarXml->Open();
  } catch (const std::exception&) {
    // an Ultimoproceso that is no date ("00000000") is made today first
    RepairPurgeFile();
    cddepurarXml->Open();
  }
}

// Returns null when no component has that name or when it is not a dataset.
ds::TDataSet* TdmComunBase::FindDataSet(const std::string& TableName) {
  return dynamic_cast<ds::TDataSet*>(FindComponent(DataSetPrefix + TableName));
}

// Matching is exact, so lowercase or empty codes give kPurgeOther.
int TdmComunBase::PurgeKind(const std::string& TipoProceso) {
  if (TipoProceso == "T") return kPurgeTotal;
  if (TipoProceso == "P") return kPurgePartial;
  if (TipoProceso == "X") return kPurgeX;
  if (TipoProceso == "R") return kPurgeR;
  return kPurgeOther;
}

std::string TdmComunBase::PhysicalAlias(const std::string& Alias) { return Alias; }

// A null node does nothing. Only tables that are still empty get a row, built from the first
// "registro" child, with its names and values decrypted first.
void TdmComunBase::LoadInitialRecords(xml::IXMLNode CargarRegistros) {
  if (!CargarRegistros) return;
  const int count = common::CountSubKeys(CargarRegistros, "tabla", false);
  for (int i = 0; i < count; ++i) {
    xml::IXMLNode tabla = common::FindSubKeyByIndex(CargarRegistros, "tabla", i, false);
    if (!tabla) continue;
    const std::string table = DecodeConfigValue(common::GetKeyAttributeDef(tabla, "name", ""));
    if (!IsTableEmpty(table)) continue;
    xml::IXMLNode registro = common::FindSubKey(tabla, "registro", false);
    const std::string fields = DecodeConfigValue(common::GetSubKeyValue(registro, "campos", true));
    const std::string values = DecodeConfigValue(common::GetSubKeyValue(registro, "values", true));
    InsertRecord(table, fields, values);
  }
}

}  // namespace corvane
