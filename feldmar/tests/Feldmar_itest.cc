// The purge table file through the transform provider, the editor's windows
// offscreen, and the generator over Paradox tables.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "feldmar/ABMXML.h"
#include "feldmar/DepuABM.h"
#include "common/Depuracion.h"
#include "feldmar/GenerarXML.h"
#include "platform/db/DBTables.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/RecordingPrompts.h"
#include "platform/ui/Text.h"
#include "platform/ui/testing/UiTesting.h"

namespace feldmar {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const std::string kSample = std::string(XAR_SOURCE_DIR) + "/docs/formats/depuracion/sample.xml";

// The document's elements and texts, whitespace between elements ignored.
std::string Canonical(const std::string& xml) {
  xmlDoc* d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NOBLANKS);
  if (!d) return "<not well-formed>";
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemory(d, &mem, &size);
  std::string s(reinterpret_cast<char*>(mem), size);
  xmlFree(mem);
  xmlFreeDoc(d);
  return s;
}

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/feldmar-test-XXXXXX";
    path = std::string(::mkdtemp(name)) + "/";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

class FeldmarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::EnsureApplication();
    auto p = std::make_unique<ui::TRecordingPrompts>();
    prompts = p.get();
    ui::SetPrompts(std::move(p));
  }
  void TearDown() override { ui::SetPrompts(nullptr); }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& c : prompts->Calls()) out.push_back(rtl::Cp1252ToUtf8(c.Text));
    return out;
  }

  ui::TRecordingPrompts* prompts = nullptr;
  Folder dir;
};

TEST_F(FeldmarTest, SampleFileReadsAndWritesBackEqual) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  TfrmABMXML w(dir.path);
  w.FormActivate();
  ds::TClientDataSet& d = w.Data();
  ASSERT_TRUE(d.Active());
  ASSERT_EQ(d.RecordCount(), 2);
  ASSERT_EQ(d.FieldCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d.Fields(i)->FieldName(), common::kCamposDepuracion[i].Name);
  d.First();
  EXPECT_EQ(d.FieldByName("Ultimoproceso")->DataType(), ds::ftDate);
  EXPECT_DOUBLE_EQ(d.FieldByName("Ultimoproceso")->AsDateTime(), rtl::EncodeDate(2024, 1, 5));
  EXPECT_EQ(w.Grilla->rowCount(), 2);
  EXPECT_EQ(rtl::Cp1252ToUtf8(ui::FromQString(w.Grilla->horizontalHeaderItem(4)->text())), "Ultima depuración");
  EXPECT_EQ(ui::FromQString(w.Grilla->horizontalHeaderItem(3)->text()), "Periodicidad");

  // A change of one value writes every entry back.
  d.Edit();
  d.FieldByName("Periodicidad")->SetAsString("2");
  d.Post();
  ASSERT_EQ(d.ApplyUpdates(0), 0);
  std::string expected = ReadAll(kSample);
  expected.replace(expected.find("<Periodicidad>1<"), 16, "<Periodicidad>2<");
  EXPECT_EQ(Canonical(ReadAll(dir.path + "depuracion.xml")), Canonical(expected));
  EXPECT_NE(ReadAll(dir.path + "depuracion.xml").find("<Ultimoproceso>20240105</Ultimoproceso>"), std::string::npos);
}

TEST_F(FeldmarTest, NoUpdateLeavesTheFileAlone) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  TfrmABMXML w(dir.path);
  w.Provider().NoUpdate = true;
  w.FormActivate();
  w.Data().First();
  w.Data().Delete();
  EXPECT_EQ(w.Data().ApplyUpdates(0), 0);
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), ReadAll(kSample));
}

TEST_F(FeldmarTest, TransformationErrors) {
  ds::TXMLPHTransform t;
  t.TransformationDocument = "<XmlTransformation Version=\"0.9\"><Transform/><Skeleton><a/></Skeleton></XmlTransformation>";
  try {
    t.TransformXML("<Depuracion/>");
    FAIL();
  } catch (const ds::ETranslateException& e) {
    EXPECT_STREQ(e.what(), "Version of Transformation File not supported");
  }
  ds::TXMLPHTransform none;
  try {
    none.TransformXML("<Depuracion/>");
    FAIL();
  } catch (const ds::ETranslateException& e) {
    EXPECT_STREQ(e.what(), "TransformationFile must be specified");
  }
  EXPECT_EQ(none.TransformXML(""), "");
}

TEST_F(FeldmarTest, FirstStartWritesAnEmptyFileAndDeletingTheLastEntryLeavesNoEmptyOne) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  EXPECT_EQ(Canonical(ReadAll(dir.path + "depuracion.xml")), Canonical("<?xml version=\"1.0\" standalone=\"yes\"?><Depuracion/>"));
  EXPECT_EQ(w.Grilla->rowCount(), 0);
  EXPECT_EQ(w.Data().RecordCount(), 0);

  TFDepuABM* add = w.ABM(abmNuevo);
  add->CBAlias->setCurrentIndex(add->AliasIndex("publica"));
  add->EArchivo->setText("T");
  add->CBTipoProceso->setCurrentIndex(add->TipoProcesoIndex(0));
  add->CEPeriodicidad->setValue(5);
  add->BtOkClick();
  EXPECT_EQ(w.Data().RecordCount(), 1);
  w.ArmarGrilla();
  w.Grilla->selectRow(0);
  TFDepuABM* del = w.ABM(abmBorrar);
  del->BtOkClick();
  std::string file = ReadAll(dir.path + "depuracion.xml");
  EXPECT_EQ(file.find("<Datos"), std::string::npos) << file;
  TfrmABMXML again(dir.path);
  again.FormActivate();
  EXPECT_EQ(again.Data().RecordCount(), 0);
}

TEST_F(FeldmarTest, EntriesAreValidatedAndUnique) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  auto fill = [&](TFDepuABM* d, const char* alias, const char* table, int tipo, int periodo, const char* fecha) {
    d->CBAlias->setCurrentIndex(d->AliasIndex(alias));
    d->EArchivo->setText(table);
    d->CBTipoProceso->setCurrentIndex(tipo < 0 ? -1 : d->TipoProcesoIndex(tipo));
    d->CEPeriodicidad->setValue(periodo);
    d->EFecha->setText(fecha);
  };
  struct Case {
    const char* alias;
    const char* table;
    int tipo;
    int periodo;
    const char* fecha;
    const char* message;
  } cases[] = {
      {"publica", "  ", 1, 5, "f", "Debe ingresar el nombre de la tabla."},
      {"", "T", 1, 5, "f", "Debe seleccionar un alias."},
      {"publica", "T", -1, 5, "f", "Debe seleccionar un Tipo de proceso."},
      {"publica", "T", 1, 0, "f", "Debe ingresar el campo periodicidad."},
      {"publica", "T", 1, 5, " ", "Si el Tipo de Proceso es Parcial debe ingresar el Campo Fecha."},
      {"publica", "t;drop", 0, 5, "", "El nombre de la tabla no es válido."},
      {"publica", "T", 1, 5, "fecha)", "El nombre del campo fecha no es válido."},
  };
  for (const auto& c : cases) {
    prompts->ClearCalls();
    TFDepuABM* d = w.ABM(abmNuevo);
    fill(d, c.alias, c.table, c.tipo, c.periodo, c.fecha);
    d->BtOkClick();
    ASSERT_EQ(Texts().size(), 1u) << c.message;
    EXPECT_EQ(Texts()[0], c.message);
    EXPECT_EQ(w.Data().RecordCount(), 0);
    d->close();
  }
  prompts->ClearCalls();
  TFDepuABM* first = w.ABM(abmNuevo);
  fill(first, "publica", " T ", 1, 5, "fecha");
  first->BtOkClick();
  EXPECT_TRUE(Texts().empty());
  TFDepuABM* twice = w.ABM(abmNuevo);
  fill(twice, "publica", " T ", 1, 5, "fecha");
  twice->BtOkClick();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "El registro ya existe");
  twice->close();
  TFDepuABM* total = w.ABM(abmNuevo);
  fill(total, "publica", " T ", 0, 5, "");
  total->BtOkClick();
  EXPECT_EQ(w.Data().RecordCount(), 2);
  std::string file = ReadAll(dir.path + "depuracion.xml");
  EXPECT_NE(file.find("<TablaSource> T </TablaSource>"), std::string::npos) << file;
  EXPECT_NE(file.find("<AliasBackup/>"), std::string::npos) << file;
}

TEST_F(FeldmarTest, EditingKeepsTheBackupAliasAndAPartialPurgeKeepsItsDateField) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  TfrmABMXML w(dir.path);
  w.FormActivate();
  w.Grilla->selectRow(0);
  TFDepuABM* d = w.ABM(abmModificar);
  EXPECT_EQ(ui::FromQString(d->CBAliasBackup->currentText()), "backup");
  EXPECT_TRUE(d->CBBackup->isChecked());
  d->EFecha->setText("");
  d->BtOkClick();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Si el Tipo de Proceso es Parcial debe ingresar el Campo Fecha.");
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), ReadAll(kSample));
  d->EFecha->setText("fechaorden");
  d->CEDejarDias->setValue(0);
  d->BtOkClick();
  std::string file = ReadAll(dir.path + "depuracion.xml");
  EXPECT_NE(file.find("<AliasBackup>backup</AliasBackup>"), std::string::npos) << file;
  EXPECT_EQ(file.find("<Dejardias>30</Dejardias>"), std::string::npos) << file;

  // "1" reads as ticked.
  w.ArmarGrilla();
  int swoper = 0;
  while (swoper < w.Grilla->rowCount() && ui::FromQString(w.Grilla->item(swoper, 1)->text()) != "swoper") ++swoper;
  w.Grilla->selectRow(swoper);
  TFDepuABM* second = w.ABM(abmModificar);
  EXPECT_TRUE(second->CBDepurar->isChecked());
  EXPECT_FALSE(second->CBBackup->isChecked());
  second->close();
}

TEST_F(FeldmarTest, RefreshLoadsAnotherFileAndMalformedFilesAreLeftAlone) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  std::string other = dir.path + "other file.xml";
  fs::copy_file(kSample, other);
  w.dirXml->setText(ui::ToQString("\"" + other + "\""));
  w.BitBtn1Click();
  EXPECT_EQ(w.Data().RecordCount(), 2);
  EXPECT_EQ(w.FileName(), other);
  // A later activation (a dialog closed) keeps the other file.
  w.FormActivate();
  EXPECT_EQ(w.FileName(), other);

  std::string bad = dir.path + "bad.xml";
  WriteAll(bad, "<Depuracion><Datos>");
  w.dirXml->setText(ui::ToQString(bad));
  w.BitBtn1Click();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Error en la estructura de archivo de configuración xml.");
  EXPECT_FALSE(w.Data().Active());
  EXPECT_EQ(ReadAll(bad), "<Depuracion><Datos>");
}

// A Depurar.DB made by the local table engine.
void MakeTable(const std::string& folder, int rows, bool withDejarDias, const std::string& password = "") {
  rtl::TComponent owner(nullptr);
  db::TSession session(&owner);
  if (!password.empty()) session.AddPassword(password);
  db::TDatabase database(&owner);
  database.Directory = folder;
  database.Session = &session;
  db::TTable t(&owner);
  t.Database = &database;
  t.TableName = "Depurar.DB";
  t.Password = password;
  db::TLocalLayout layout;
  for (const auto& c : common::kCamposDepuracion) {
    std::string name = std::string(c.Name) == "Dejardias" ? "DejarDias" : c.Name;
    if (name == "DejarDias" && !withDejarDias) continue;
    db::TLocalField f;
    f.Name = name;
    f.Type = std::string(c.FieldType) == "date" ? db::fldPdxDate : db::fldPdxAlpha;
    f.Units1 = c.Width;
    layout.Fields.push_back(f);
  }
  t.CreateTable(layout);
  t.Open();
  for (int r = 0; r < rows; ++r) {
    t.Append();
    t.FieldByName("AliasSource")->SetAsString("vorten");
    t.FieldByName("TablaSource")->SetAsString("tabla" + std::to_string(r));
    t.FieldByName("TipoProceso")->SetAsString("T");
    t.FieldByName("Periodicidad")->SetAsString("1");
    t.FieldByName("Ultimoproceso")->SetAsDateTime(rtl::EncodeDate(2024, 1, 5 + r));
    t.Post();
  }
  t.SaveTable();
  t.Close();
}

TEST_F(FeldmarTest, GeneratorWritesOneEntryPerRowWithDatesAsEightDigits) {
  Folder tables;
  MakeTable(tables.path, 3, true);
  TfrmGenerarXML g(dir.path, {"", "", "", ""});
  g.DirDepurarDB->setText(ui::ToQString(tables.path + "Depurar.DB"));
  g.GenerarClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Fin de Proceso"});
  std::string file = ReadAll(dir.path + "depuracion.xml");
  EXPECT_NE(file.find("<Ultimoproceso>20240105</Ultimoproceso>"), std::string::npos) << file;
  EXPECT_NE(file.find("<Ultimoproceso>20240107</Ultimoproceso>"), std::string::npos) << file;
  EXPECT_LT(file.find("tabla0"), file.find("tabla2"));
  // The editor reads what the generator wrote.
  TfrmABMXML w(dir.path);
  w.FormActivate();
  EXPECT_EQ(w.Data().RecordCount(), 3);

  // An existing target and "No": nothing changes.
  prompts->ClearCalls();
  prompts->QueueResult(ui::mrNo);
  std::string before = ReadAll(dir.path + "depuracion.xml");
  MakeTable(tables.path, 0, true);
  g.GenerarClick();
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), before);
  // "Yes" over an empty table: an empty root.
  prompts->QueueResult(ui::mrYes);
  g.GenerarClick();
  std::string empty = ReadAll(dir.path + "depuracion.xml");
  EXPECT_NE(empty.find("<Depuracion/>"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("<Datos"), std::string::npos) << empty;
}

TEST_F(FeldmarTest, GeneratorFailuresLeaveTheTargetAsItWas) {
  Folder tables;
  TfrmGenerarXML g(dir.path, {"", "", "", ""});
  g.GenerarClick();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Debe seleccionar el archivo depurar.db del cual se generara el archivo de configuración XML");
  EXPECT_FALSE(fs::exists(dir.path + "depuracion.xml"));

  MakeTable(tables.path, 2, false);
  prompts->ClearCalls();
  g.DirDepurarDB->setText(ui::ToQString(tables.path + "Depurar.DB"));
  g.GenerarClick();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Error en la estructura del archivo", "Fin de Proceso"}));
  EXPECT_FALSE(fs::exists(dir.path + "depuracion.xml"));

  // A protected table opens with a password from the settings, and not without.
  Folder secret;
  MakeTable(secret.path, 1, true, "clave1");
  prompts->ClearCalls();
  TfrmGenerarXML without(dir.path, {"", "", "", ""});
  without.DirDepurarDB->setText(ui::ToQString(secret.path + "Depurar.DB"));
  without.GenerarClick();
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Error en la estructura del archivo", "Fin de Proceso"}));
  prompts->ClearCalls();
  TfrmGenerarXML with(dir.path, {"", "otra", "clave1", ""});
  with.DirDepurarDB->setText(ui::ToQString(secret.path + "Depurar.DB"));
  with.GenerarClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Fin de Proceso"});
  EXPECT_NE(ReadAll(dir.path + "depuracion.xml").find("<TablaSource>tabla0</TablaSource>"), std::string::npos);
}

}  // namespace
}  // namespace feldmar
