/*
 * Tests the shared data-module base through a fake module and a fake host. The areas covered are
 * purge letters, password masking, deciphering and checking connection strings, log forwarding,
 * dataset lookup, copying from "_real" companion fields, and loading initial records from
 * enciphered configuration. Each test builds its own module, so nothing carries from one test to
 * the next. The exception is the global cipher key, which the decode test swaps and then puts back
 * before it decodes anything.
 */
#include "corvane/datamodules/ModuloComunBase.h"

#include <gtest/gtest.h>

#include "common/CryptTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "corvane/datamodules/tests/FakeModule.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testing::TFakeHost;
using testing::TFakeModule;

// Only the four exact upper-case letters map to 0..3. Lower case, the empty string, unknown
// letters and longer strings all fall to kind 4.
TEST(ModuloComunBase, PurgeKindOfEachLetter) {
  TFakeHost host;
  TFakeModule m(nullptr, host);
  struct Case {
    const char* letter;
    int kind;
  } cases[] = {{"T", 0}, {"P", 1}, {"X", 2}, {"R", 3}, {"t", 4}, {"p", 4}, {"", 4}, {"Q", 4}, {"TP", 4}};
  for (const auto& c : cases) EXPECT_EQ(m.PurgeKind(c.letter), c.kind) << c.letter;
}

// The key match ignores case (PWD, pwd, Password) and allows spaces around "=". A braced value is
// replaced whole, so the "}}" inside "{a;b}}c}" does not end it. "passwords" is not a key, and an
// empty value at the very end still becomes "****".
TEST(ModuloComunBase, MaskSecretsHidesEveryPasswordValue) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"Login failed", "Login failed"},
      {"Password=abc;User ID=u", "Password=****;User ID=u"},
      {"x PWD = {a;b}}c} y", "x PWD = **** y"},
      {"pwd=1;password=2", "pwd=****;password=****"},
      {"passwords are kept", "passwords are kept"},
      {"end Password=", "end Password=****"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

// A connection string deciphered with another key is other bytes: refused,
// saying the key may be wrong; one naming a provider, driver or DSN passes.
TEST(ModuloComunBase, DecodeConnStringTakesOnlyAConnectionString) {
  // Kept so the default key can be restored after enciphering under another one; the rest of the
  // run deciphers with the default.
  const std::string kept = common::ConfigCipherKey();
  // Each accepted string names a provider, driver or DSN, in any letter case and with spaces
  // allowed around "=".
  for (const char* cs : {"Provider=SQLite;Data Source=/tmp/v.db", "provider = SQLOLEDB.1;Data Source=SRV",
                         "Driver={FreeTDS};Server=127.0.0.1", "Data Source=x;DSN=vorten"}) {
    SCOPED_TRACE(cs);
    EXPECT_EQ(DecodeConnString(EncodeConfigValue(cs)), cs);
  }
  // Every refusal raises this same text whatever the cause, so the whole message is compared.
  const std::string refused = "connString no se pudo descifrar: \xBF" "clave ConfigCipherKey equivocada?";
  // These are refused because they have no provider, driver or DSN key, an empty provider value,
  // or a control byte inside the value.
  std::vector<std::string> bad = {EncodeConfigValue("Data Source=SRV;Initial Catalog=VORTEN"),
                                  EncodeConfigValue("Provider=;Data Source=SRV"),
                                  EncodeConfigValue("Provider=SQLite\x01;Data Source=x")};
  // Values enciphered under this other key decode to other bytes under the restored key. They must
  // be refused, even the one that was a valid connection string.
  common::SetConfigCipherKey("otra-clave-cualquiera");
  bad.push_back(EncodeConfigValue("texto"));
  const std::string other = EncodeConfigValue("Provider=SQLite;Data Source=/tmp/v.db");
  // Restored before any decoding, so the loop below runs under the normal key.
  common::SetConfigCipherKey(kept);
  bad.push_back(other);
  for (const std::string& b : bad) {
    try {
      DecodeConnString(b);
      // Reached only when a value decodes without throwing.
      ADD_FAILURE() << "accepted " << b;
    } catch (const common::EXMLConfigError& e) {
      EXPECT_EQ(std::string(e.what()), refused);
    }
  }
}

TEST(ModuloComunBase, DoLogCallsOnLogWhenSetAndDropsTheLineOtherwise) {
  TFakeHost host;
  TFakeModule m(nullptr, host);
  m.DoLog("sin destino", kLogError);  // no handler: nothing happens
  std::vector<std::pair<std::string, int>> lines;
  TdmComunBase* sender = nullptr;
  // The handler records both the line and the sender so the test can check which module called it.
  m.SetOnLog([&](TdmComunBase* s, const std::string& text, int kind) {
    sender = s;
    lines.emplace_back(text, kind);
  });
  m.DoLog("linea", kLogWarning);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "linea");
  EXPECT_EQ(lines[0].second, 2);
  // The sender is the module itself, not its owner, which is nullptr here.
  EXPECT_EQ(sender, &m);
}

// A component of the module that is not a dataset.
class TOther : public rtl::TComponent {
 public:
  using rtl::TComponent::TComponent;
};

// Owned by the module through the TComponent constructor and also a client dataset, so it is one
// of the components FindDataSet can return.
class TMemoryDataSet : public rtl::TComponent, public ds::TClientDataSet {
 public:
  using rtl::TComponent::TComponent;
  using rtl::TComponent::Name;
};

// The lookup matches DataSetPrefix plus the table name without regard to case. It accepts only
// components that are datasets and uses the prefix in force at call time.
TEST(ModuloComunBase, FindDataSetGivesOnlyDatasetsNamedPrefixPlusTable) {
  TFakeHost host;
  TFakeModule m(nullptr, host);
  m.DataSetPrefix = "qu";
  auto* agentes = new TMemoryDataSet(&m);
  agentes->SetName("quAgentes");
  (new TOther(&m))->SetName("quProveedor");
  EXPECT_EQ(m.FindDataSet("Agentes"), static_cast<ds::TDataSet*>(agentes));
  EXPECT_EQ(m.FindDataSet("AGENTES"), static_cast<ds::TDataSet*>(agentes));
  EXPECT_EQ(m.FindDataSet("Proveedor"), nullptr);
  EXPECT_EQ(m.FindDataSet("Nada"), nullptr);
  // After the prefix changes, "Agentes" would need a component named "taAgentes", which does not
  // exist.
  m.DataSetPrefix = "ta";
  EXPECT_EQ(m.FindDataSet("Agentes"), nullptr);
}

// For each listed field that has a "<name>_real" companion, CopyRealFields copies the date part
// into a date field and the time part into a time field. A float field keeps its value, a field
// with no companion is left alone, and a name missing from the dataset is skipped. For example,
// real 2024-01-05 14:30:15 sets Fecha to 2024-01-05 and Hora to 14:30:15.
TEST(ModuloComunBase, CopyRealFieldsTakesTheDateOrTimePartOfTheCompanion) {
  TFakeHost host;
  TFakeModule m(nullptr, host);
  ds::TClientDataSet d;
  d.FieldDefs.Add("Fecha", ds::ftDate);
  d.FieldDefs.Add("Fecha_real", ds::ftDateTime);
  d.FieldDefs.Add("Hora", ds::ftTime);
  d.FieldDefs.Add("Hora_real", ds::ftDateTime);
  d.FieldDefs.Add("Importe", ds::ftFloat);
  d.FieldDefs.Add("Importe_real", ds::ftDateTime);
  d.FieldDefs.Add("Sola", ds::ftDate);
  d.CreateDataSet();
  const rtl::TDateTime real = rtl::EncodeDateTime(2024, 1, 5, 14, 30, 15, 0);
  d.Append();
  d.FieldByName("Fecha")->SetAsDateTime(rtl::EncodeDate(2000, 1, 1));
  d.FieldByName("Fecha_real")->SetAsDateTime(real);
  d.FieldByName("Hora_real")->SetAsDateTime(real);
  d.FieldByName("Importe")->SetAsFloat(7.5);
  d.FieldByName("Importe_real")->SetAsDateTime(real);
  d.FieldByName("Sola")->SetAsDateTime(rtl::EncodeDate(1999, 12, 31));
  // The call still returns true with "NoExiste" in the list.
  EXPECT_TRUE(m.CopyRealFields(d, "Fecha;Hora;Importe;Sola;NoExiste"));
  EXPECT_DOUBLE_EQ(d.FieldByName("Fecha")->AsDateTime(), rtl::EncodeDate(2024, 1, 5).Value);
  // The tolerance is one millisecond expressed in days, because a time part is a fraction of a day
  // held in a double.
  EXPECT_NEAR(d.FieldByName("Hora")->AsDateTime(), rtl::EncodeTime(14, 30, 15, 0).Value, 1.0 / rtl::MSecsPerDay);
  EXPECT_DOUBLE_EQ(d.FieldByName("Importe")->AsFloat(), 7.5);
  EXPECT_DOUBLE_EQ(d.FieldByName("Sola")->AsDateTime(), rtl::EncodeDate(1999, 12, 31).Value);
}

// <cargarRegistros> with names and lists enciphered as the configuration keeps them.
std::unique_ptr<xml::TXMLDocument> CargarRegistros(const std::string& body) {
  auto doc = std::make_unique<xml::TXMLDocument>();
  // Wrapped under <aplicacion> so cargarRegistros is found as a sub-key of the document element.
  doc->LoadFromXML("<aplicacion><cargarRegistros>" + body + "</cargarRegistros></aplicacion>");
  return doc;
}

std::string Tabla(const std::string& name, const std::string& registros) {
  // Only the name attribute and the two lists are enciphered; the tags themselves stay plain.
  return "<tabla name=\"" + EncodeConfigValue(name) + "\">" + registros + "</tabla>";
}

std::string Registro(const std::string& campos, const std::string& values) {
  return "<registro><campos>" + EncodeConfigValue(campos) + "</campos><values>" + EncodeConfigValue(values) +
         "</values></registro>";
}

// The fake reports "numerad" as holding rows, so Numerad is asked about but gets no insert.
// Agentes gets only its first registro, and <otro/> is ignored because it is not a tabla. Table
// names are deciphered before being asked about.
TEST(ModuloComunBase, LoadInitialRecordsInsertsTheFirstRegistroIntoEmptyTablesOnly) {
  TFakeHost host;
  TFakeModule m(nullptr, host);
  m.NotEmpty = {"numerad"};
  auto doc = CargarRegistros(Tabla("Agentes", Registro("mercado,agente", "'M',1") + Registro("mercado,agente", "'M',2")) +
                             Tabla("Numerad", Registro("clave", "'X'")) + "<otro/>" +
                             Tabla("Ruedas", Registro("rueda", "7")));
  m.LoadInitialRecords(common::FindSubKey(doc->DocumentElement(), "cargarRegistros", true));
  // Asked lists every table whose emptiness was checked, in document order, including the table
  // that was not empty.
  EXPECT_EQ(m.Asked, (std::vector<std::string>{"Agentes", "Numerad", "Ruedas"}));
  ASSERT_EQ(m.Inserts.size(), 2u);
  EXPECT_EQ(m.Inserts[0].Table, "Agentes");
  EXPECT_EQ(m.Inserts[0].Fields, "mercado,agente");
  EXPECT_EQ(m.Inserts[0].Values, "'M',1");
  EXPECT_EQ(m.Inserts[1].Table, "Ruedas");
  EXPECT_EQ(m.Inserts[1].Values, "7");
}

// A null node returns before any table is asked about. A registro with campos but no values raises
// EXMLConfigError.
TEST(ModuloComunBase, LoadInitialRecordsWithoutKeyDoesNothingAndAMissingListRaises) {
  TFakeHost host;
  TFakeModule m(nullptr, host);
  m.LoadInitialRecords(xml::IXMLNode());
  EXPECT_TRUE(m.Asked.empty());
  auto doc = CargarRegistros(Tabla("Agentes", "<registro><campos>" + EncodeConfigValue("a") + "</campos></registro>"));
  EXPECT_THROW(m.LoadInitialRecords(common::FindSubKey(doc->DocumentElement(), "cargarRegistros", true)),
               common::EXMLConfigError);
  // The error is raised before anything is inserted for that table.
  EXPECT_TRUE(m.Inserts.empty());
}

}  // namespace
}  // namespace corvane
