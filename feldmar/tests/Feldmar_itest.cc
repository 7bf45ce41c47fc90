// The purge table file through the transform provider, the editor's windows
// offscreen, and the generator over Paradox tables.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "feldmar/ABMXML.h"
#include "feldmar/Ajustes.h"
#include "feldmar/DepuABM.h"
#include "common/Depuracion.h"
#include "feldmar/FilenameEdit.h"
#include "feldmar/GenerarXML.h"
#include "platform/db/DBTables.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/RecordingPrompts.h"
#include "platform/ui/Text.h"
#include "platform/ui/testing/UiTesting.h"

namespace feldmar {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the bytes as given, replacing any earlier content, so CRLF and encoded test data reach
// the file unchanged.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The sample in the source tree; tests copy it into their temporary folder and never write it.
const std::string kSample = std::string(XAR_SOURCE_DIR) + "/docs/formats/depuracion/sample.xml";

// The document's elements and texts, whitespace between elements ignored.
std::string Canonical(const std::string& xml) {
  // XML_PARSE_NOBLANKS drops whitespace-only text between elements, so files that differ only in
  // indentation dump alike; text that does not parse compares as a fixed marker.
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

// A new entry that passes validation: publica, `table`, a total purge every 5 days.
void FillTotal(TFDepuABM* d, const char* table) {
  // Alias publica and type index 0, the total purge, which needs no date field, so these four
  // values alone pass validation.
  d->CBAlias->setCurrentIndex(d->AliasIndex("publica"));
  d->EArchivo->setText(table);
  d->CBTipoProceso->setCurrentIndex(d->TipoProcesoIndex(0));
  d->CEPeriodicidad->setValue(5);
}

class Folder {
 public:
  // mkdtemp replaces the X's with a unique name and creates the folder; path ends in '/' so file
  // names can be appended.
  Folder() {
    char name[] = "/tmp/feldmar-test-XXXXXX";
    path = std::string(::mkdtemp(name)) + "/";
  }
  // Removes the folder and all it holds; errors go to ec, so teardown never throws.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

class FeldmarTest : public ::testing::Test {
 protected:
  // Each test gets a fresh recording prompts object in place of real message boxes; the raw
  // pointer stays valid until TearDown clears the prompts.
  void SetUp() override {
    ui::testing::EnsureApplication();
    auto p = std::make_unique<ui::TRecordingPrompts>();
    prompts = p.get();
    ui::SetPrompts(std::move(p));
  }
  void TearDown() override { ui::SetPrompts(nullptr); }

  // Recorded texts are Windows-1252; converting them to UTF-8 lets them compare with the UTF-8
  // literals in this file.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& c : prompts->Calls()) out.push_back(rtl::Cp1252ToUtf8(c.Text));
    return out;
  }

  // The sample in the folder, its grid window open and the dialog changing
  // its first entry.
  std::pair<std::unique_ptr<TfrmABMXML>, TFDepuABM*> EditSampleFirst() {
    // copy_file fails when the target exists, so this can run only once per fixture.
    fs::copy_file(kSample, dir.path + "depuracion.xml");
    auto w = std::make_unique<TfrmABMXML>(dir.path);
    // FormActivate loads the file into the data set and grid; tests call it instead of showing the
    // window.
    w->FormActivate();
    w->Grilla->selectRow(0);
    TFDepuABM* d = w->ABM(abmModificar);
    // The window travels with the dialog so the dialog's parent stays alive as long as the caller
    // uses it.
    return {std::move(w), d};
  }

  ui::TRecordingPrompts* prompts = nullptr;
  // A new temporary folder per test, removed when the fixture is destroyed.
  Folder dir;
};

TEST_F(FeldmarTest, SampleFileReadsAndWritesBackEqual) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  TfrmABMXML w(dir.path);
  w.FormActivate();
  ds::TClientDataSet& d = w.Data();
  // Two entries, and twelve fields named in common::kCamposDepuracion order.
  ASSERT_TRUE(d.Active());
  ASSERT_EQ(d.RecordCount(), 2);
  ASSERT_EQ(d.FieldCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d.Fields(i)->FieldName(), common::kCamposDepuracion[i].Name);
  d.First();
  // Ultimoproceso is typed as a date, so the sample's eight-digit 20240105 reads as 5 January
  // 2024.
  EXPECT_EQ(d.FieldByName("Ultimoproceso")->DataType(), ds::ftDate);
  EXPECT_DOUBLE_EQ(d.FieldByName("Ultimoproceso")->AsDateTime(), rtl::EncodeDate(2024, 1, 5));
  EXPECT_EQ(w.Grilla->rowCount(), 2);
  EXPECT_EQ(rtl::Cp1252ToUtf8(ui::FromQString(w.Grilla->horizontalHeaderItem(4)->text())), "Ultima depuración");
  EXPECT_EQ(ui::FromQString(w.Grilla->horizontalHeaderItem(3)->text()), "Periodicidad");

  // A change of one value writes every entry back.
  d.Edit();
  d.FieldByName("Periodicidad")->SetAsString("2");
  d.Post();
  // ApplyUpdates answers the error count; zero means the file was rewritten.
  ASSERT_EQ(d.ApplyUpdates(0), 0);
  std::string expected = ReadAll(kSample);
  // 16 is the length of "<Periodicidad>1<", so exactly that text is replaced.
  expected.replace(expected.find("<Periodicidad>1<"), 16, "<Periodicidad>2<");
  EXPECT_EQ(Canonical(ReadAll(dir.path + "depuracion.xml")), Canonical(expected));
  // The date goes back in the eight-digit form it had.
  EXPECT_NE(ReadAll(dir.path + "depuracion.xml").find("<Ultimoproceso>20240105</Ultimoproceso>"), std::string::npos);
}

TEST_F(FeldmarTest, NoUpdateLeavesTheFileAlone) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  TfrmABMXML w(dir.path);
  // With NoUpdate set, applying a delete reports no error yet writes nothing.
  w.Provider().NoUpdate = true;
  w.FormActivate();
  w.Data().First();
  w.Data().Delete();
  EXPECT_EQ(w.Data().ApplyUpdates(0), 0);
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), ReadAll(kSample));
}

TEST_F(FeldmarTest, TransformationErrors) {
  ds::TXMLPHTransform t;
  // A Version other than the supported one is refused with its own message.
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
  // Empty input comes back empty even with no transformation document.
  EXPECT_EQ(none.TransformXML(""), "");
}

TEST_F(FeldmarTest, FirstStartWritesAnEmptyFileAndDeletingTheLastEntryLeavesNoEmptyOne) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  // With no file in the folder, FormActivate creates one holding only an empty root.
  EXPECT_EQ(Canonical(ReadAll(dir.path + "depuracion.xml")), Canonical("<?xml version=\"1.0\" standalone=\"yes\"?><Depuracion/>"));
  EXPECT_EQ(w.Grilla->rowCount(), 0);
  EXPECT_EQ(w.Data().RecordCount(), 0);

  TFDepuABM* add = w.ABM(abmNuevo);
  FillTotal(add, "T");
  add->BtOkClick();
  EXPECT_EQ(w.Data().RecordCount(), 1);
  w.ArmarGrilla();
  w.Grilla->selectRow(0);
  TFDepuABM* del = w.ABM(abmBorrar);
  del->BtOkClick();
  std::string file = ReadAll(dir.path + "depuracion.xml");
  // Deleting the last entry leaves no Datos element at all, and the file reads back with zero
  // records.
  EXPECT_EQ(file.find("<Datos"), std::string::npos) << file;
  TfrmABMXML again(dir.path);
  again.FormActivate();
  EXPECT_EQ(again.Data().RecordCount(), 0);
}

TEST_F(FeldmarTest, EntriesAreValidatedAndUnique) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  // A tipo of -1 clears the type combo; other values go through TipoProcesoIndex.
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
  // Each invalid entry shows exactly one message and adds no record.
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
  // The name " T " passes validation and is stored with its spaces, as checked below.
  fill(first, "publica", " T ", 1, 5, "fecha");
  first->BtOkClick();
  EXPECT_TRUE(Texts().empty());
  TFDepuABM* twice = w.ABM(abmNuevo);
  fill(twice, "publica", " T ", 1, 5, "fecha");
  // The same alias, table and type again is refused as a duplicate.
  twice->BtOkClick();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "El registro ya existe");
  twice->close();
  TFDepuABM* total = w.ABM(abmNuevo);
  // The same alias and table with type 0 is accepted as a second entry.
  fill(total, "publica", " T ", 0, 5, "");
  total->BtOkClick();
  EXPECT_EQ(w.Data().RecordCount(), 2);
  std::string file = ReadAll(dir.path + "depuracion.xml");
  EXPECT_NE(file.find("<TablaSource> T </TablaSource>"), std::string::npos) << file;
  // Empty values are written as self-closed elements.
  EXPECT_NE(file.find("<AliasBackup/>"), std::string::npos) << file;
}

TEST_F(FeldmarTest, EditingKeepsTheBackupAliasAndAPartialPurgeKeepsItsDateField) {
  auto [window, d] = EditSampleFirst();
  TfrmABMXML& w = *window;
  // The sample's first entry has backup ticked and the backup alias "backup", which the dialog
  // shows.
  EXPECT_EQ(ui::FromQString(d->CBAliasBackup->currentText()), "backup");
  EXPECT_TRUE(d->CBBackup->isChecked());
  d->EFecha->setText("");
  d->BtOkClick();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Si el Tipo de Proceso es Parcial debe ingresar el Campo Fecha.");
  // A refused Aceptar leaves the file as the sample, byte for byte.
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), ReadAll(kSample));
  d->EFecha->setText("fechaorden");
  // Zero is written as an empty Dejardias (see the range test), so the 30 must disappear.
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
  // The path is quoted and contains a space; the refresh takes it and FileName holds it without
  // the quotes.
  w.dirXml->setText(ui::ToQString("\"" + other + "\""));
  w.BitBtn1Click();
  EXPECT_EQ(w.Data().RecordCount(), 2);
  EXPECT_EQ(w.FileName(), other);
  // A later activation (a dialog closed) keeps the other file.
  w.FormActivate();
  EXPECT_EQ(w.FileName(), other);

  std::string bad = dir.path + "bad.xml";
  // Unclosed elements: the load shows only the structure warning, closes the data set and leaves
  // the bad file as written.
  WriteAll(bad, "<Depuracion><Datos>");
  w.dirXml->setText(ui::ToQString(bad));
  w.BitBtn1Click();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0], "Error en la estructura de archivo de configuración xml.");
  EXPECT_FALSE(w.Data().Active());
  EXPECT_EQ(ReadAll(bad), "<Depuracion><Datos>");
}

// One Datos entry; a null tipo leaves TipoProceso out.
std::string Datos(const std::string& alias, const std::string& tabla, const char* tipo,
                  const std::string& fecha = "20240105") {
  // Ultimoproceso defaults to the eight-digit form; a text like "ayer" gives an entry whose date
  // cannot be read.
  std::string s = "<Datos><AliasSource>" + alias + "</AliasSource><TablaSource>" + tabla + "</TablaSource>";
  if (tipo) s += std::string("<TipoProceso>") + tipo + "</TipoProceso>";
  return s + "<Periodicidad>1</Periodicidad><Ultimoproceso>" + fecha +
         "</Ultimoproceso><Dejardias></Dejardias><Backup>N</Backup><AliasBackup></AliasBackup>"
         "<TablaBackup></TablaBackup><CampoFecha></CampoFecha><ExprAdicional></ExprAdicional>"
         "<Depurar>S</Depurar></Datos>\n";
}

std::string Depuracion(const std::string& datos) {
  return "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion>\n" + datos + "</Depuracion>\n";
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // Matches may overlap, since each search resumes one byte after the last match.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The grid row whose TablaSource is `tabla` (UTF-8), -1 when none.
int RowOf(TfrmABMXML& w, const std::string& tabla) {
  // Compares column 1, the table name, as a QString built from UTF-8.
  for (int r = 0; r < w.Grilla->rowCount(); ++r)
    if (w.Grilla->item(r, 1)->text() == QString::fromStdString(tabla)) return r;
  return -1;
}

const char* const kChanged =
    "El registro cambió en el archivo desde que se leyó. No se grabaron los cambios; se muestra el archivo como está "
    "ahora.";

// Both changing and deleting check the selected entry against the file before writing; the file is
// rewritten between opening the dialog and Aceptar.
TEST_F(FeldmarTest, AnEntryChangedOnDiskIsReportedNothingWrittenAndTheGridReloaded) {
  for (int modo : {abmModificar, abmBorrar}) {
    SCOPED_TRACE(modo);
    std::string file = dir.path + "depuracion.xml";
    WriteAll(file, Depuracion(Datos("vorten", "ordenes", "P") + Datos("publica", "swoper", "T")));
    TfrmABMXML w(dir.path);
    w.FormActivate();
    w.Grilla->selectRow(0);
    TFDepuABM* d = w.ABM(modo);
    // The data service stamps the purge while the dialog is open.
    const std::string stamped =
        Depuracion(Datos("vorten", "ordenes", "P", "20240301") + Datos("publica", "swoper", "T"));
    // Only the first entry's Ultimoproceso differs from what the grid read.
    WriteAll(file, stamped);
    d->CEPeriodicidad->setValue(9);
    d->EFecha->setText("fechaorden");
    prompts->ClearCalls();
    d->BtOkClick();
    // One message, the stamped file left as it is, and a reload that shows the stamped date and
    // the old Periodicidad 1 instead of the 9 typed.
    EXPECT_EQ(Texts(), std::vector<std::string>{kChanged});
    EXPECT_EQ(ReadAll(file), stamped);
    ASSERT_EQ(w.Grilla->rowCount(), 2);
    // Grid column 4 shows the data set's own string for the date.
    EXPECT_EQ(w.Grilla->item(0, 4)->text(), QString::fromStdString(w.Data().Fields(4)->AsString()));
    w.Data().First();
    EXPECT_DOUBLE_EQ(w.Data().FieldByName("Ultimoproceso")->AsDateTime(), rtl::EncodeDate(2024, 3, 1));
    EXPECT_EQ(w.Data().FieldByName("Periodicidad")->AsString(), "1");
  }
}

// Entries the dialog would not create itself must still be found and acted on by their key values
// as stored, for both change and delete.
TEST_F(FeldmarTest, EveryEntryCanBeChangedAndDeletedByItsKeyAsTheFileHoldsIt) {
  struct Case {
    const char* name;
    std::string entry;   // the odd entry, UTF-8
    std::string tabla;   // its table name as the grid shows it
    std::string keeps;   // what the changed file still holds of its key
  } cases[] = {
      {"no process type", Datos("vorten", "sintipo", nullptr), "sintipo", "<TablaSource>sintipo</TablaSource>"},
      {"alias in capitals", Datos("VORTEN", "mayus", "T"), "mayus", "<AliasSource>VORTEN</AliasSource>"},
      {"lower-case type", Datos("local", "minus", "p"), "minus", "<TipoProceso>p</TipoProceso>"},
      // A file without an encoding declaration is UTF-8, and written so.
      {"name not an identifier", Datos("publica", "órdenes", "T"), "órdenes", "<TablaSource>órdenes</TablaSource>"},
  };
  const std::string other = Datos("publica", "swoper", "T");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.path + "depuracion.xml";
    // Changed: the other values go in, the key stays as it was.
    WriteAll(file, Depuracion(other + c.entry));
    {
      TfrmABMXML w(dir.path);
      w.FormActivate();
      ASSERT_EQ(w.Data().RecordCount(), 2);
      // Found by name, since the grid's row order is not assumed.
      w.Grilla->selectRow(RowOf(w, c.tabla));
      TFDepuABM* d = w.ABM(abmModificar);
      d->CEPeriodicidad->setValue(9);
      d->EFecha->setText("fecha");
      prompts->ClearCalls();
      d->BtOkClick();
      EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
      std::string written = ReadAll(file);
      // Exactly one Periodicidad became 9, the odd entry's, while its key is kept as stored.
      EXPECT_EQ(Count(written, "<Periodicidad>9</Periodicidad>"), 1) << written;
      EXPECT_NE(written.find(c.keeps), std::string::npos) << written;
      EXPECT_NE(written.find("<TablaSource>swoper</TablaSource>"), std::string::npos) << written;
    }
    // Deleted: only the other entry is left.
    WriteAll(file, Depuracion(other + c.entry));
    {
      TfrmABMXML w(dir.path);
      w.FormActivate();
      w.Grilla->selectRow(RowOf(w, c.tabla));
      TFDepuABM* d = w.ABM(abmBorrar);
      prompts->ClearCalls();
      d->BtOkClick();
      EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
      std::string written = ReadAll(file);
      // One Datos left: the other entry.
      EXPECT_EQ(Count(written, "<Datos>"), 1) << written;
      EXPECT_NE(written.find("<TablaSource>swoper</TablaSource>"), std::string::npos) << written;
      EXPECT_EQ(w.Grilla->rowCount(), 1);
    }
  }
}

// One Datos entry from its twelve values, in the file's order.
std::string Entrada(const std::vector<std::string>& values) {
  // Every value is written as an open and close pair; values.at throws when fewer than twelve are
  // given.
  std::string s = "<Datos>";
  for (std::size_t i = 0; i < common::kCamposDepuracion.size(); ++i) {
    const std::string name = common::kCamposDepuracion[i].Name;
    s += "<" + name + ">" + values.at(i) + "</" + name + ">";
  }
  return s + "</Datos>\n";
}

TEST_F(FeldmarTest, ValuesTheEditorDoesNotOfferAreShownAndKeptUnlessChanged) {
  // Alias, Dejardias, AliasBackup and Depurar outside the editor's lists and ranges.
  const std::vector<std::string> odd = {"historico", "cuentas", "T", "7", "20240105", "9999",
                                        "S",         "zzz",     "cuentashist", "", "", "1"};
  struct Case {
    const char* name;
    std::function<void(TFDepuABM*)> edit;
    std::vector<std::pair<int, std::string>> changed;  // field position, value written
  } cases[] = {
      {"no edit", [](TFDepuABM*) {}, {}},
      {"periodicidad", [](TFDepuABM* d) { d->CEPeriodicidad->setValue(30); }, {{3, "30"}}},
      {"dejar dias", [](TFDepuABM* d) { d->CEDejarDias->setValue(10); }, {{5, "10"}}},
      {"backup alias", [](TFDepuABM* d) { d->CBAliasBackup->setCurrentIndex(d->BackupAliasIndex("backup")); },
       {{7, "backup"}}},
      {"depurar", [](TFDepuABM* d) { d->CBDepurar->setChecked(false); }, {{11, "N"}}},
      {"backup off", [](TFDepuABM* d) { d->CBBackup->setChecked(false); }, {{6, "N"}, {7, ""}, {8, ""}}},
  };
  const std::string file = dir.path + "depuracion.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file, Depuracion(Entrada(odd)));
    TfrmABMXML w(dir.path);
    w.FormActivate();
    w.Grilla->selectRow(0);
    TFDepuABM* d = w.ABM(abmModificar);
    // Values outside the editor's lists and ranges are shown as stored.
    EXPECT_EQ(d->CBAlias->currentText(), "historico");
    EXPECT_EQ(d->CEDejarDias->value(), 9999);
    EXPECT_EQ(d->CBAliasBackup->currentText(), "zzz");
    EXPECT_TRUE(d->CBDepurar->isChecked());
    // The odd ones are marked, the others not.
    for (QWidget* marked : std::initializer_list<QWidget*>{d->CBAlias, d->CEDejarDias, d->CBAliasBackup, d->CBDepurar})
      EXPECT_NE(marked->toolTip(), "") << marked->objectName().toStdString();
    for (QWidget* plain : std::initializer_list<QWidget*>{d->CEPeriodicidad, d->CBBackup, d->CBTipoProceso})
      EXPECT_EQ(plain->toolTip(), "") << plain->objectName().toStdString();
    // Each case changes one control; only that field, or the backup trio for "backup off", may
    // differ in the written file.
    c.edit(d);
    prompts->ClearCalls();
    d->BtOkClick();
    EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
    std::vector<std::string> expected = odd;
    // Turning backup off writes N and clears both the backup alias and the backup table.
    for (const auto& [field, value] : c.changed) expected[static_cast<std::size_t>(field)] = value;
    EXPECT_EQ(Canonical(ReadAll(file)), Canonical(Depuracion(Entrada(expected))));
  }
}

// One Datos entry as the editor writes it (tabs, one field a line, an empty
// value as an empty element).
std::string Tabulada(const std::vector<std::string>& values) {
  // Matches the form the editor writes for a new entry, so whole files can be compared byte for
  // byte.
  std::string s = "\t<Datos>\n";
  for (std::size_t i = 0; i < common::kCamposDepuracion.size(); ++i) {
    const std::string name = common::kCamposDepuracion[i].Name;
    s += values.at(i).empty() ? "\t\t<" + name + "/>\n" : "\t\t<" + name + ">" + values.at(i) + "</" + name + ">\n";
  }
  return s + "\t</Datos>\n";
}

const char* const kDejarDiasRango = "El valor de Dejar días debe estar entre 0 y 365.";

TEST_F(FeldmarTest, ANumberKeptBeyondItsRangeDoesNotWidenItForANewOne) {
  // Dejardias is 9999 in the file, beyond 0 to 365.
  const std::vector<std::string> odd = {"publica", "cuentas", "T", "7", "20240105", "9999",
                                        "N",       "",        "",  "",  "",         "S"};
  struct Case {
    const char* typed;
    const char* shown;    // the refusal, "" for none
    const char* written;  // the file's Dejardias afterwards
  } cases[] = {
      // Shown as typed and refused, never cut to fit.
      {"500", kDejarDiasRango, "9999"}, {"366", kDejarDiasRango, "9999"}, {"300", "", "300"},
      {"9999", "", "9999"},             {"0", "", ""},
  };
  const std::string file = dir.path + "depuracion.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    WriteAll(file, Depuracion(Entrada(odd)));
    TfrmABMXML w(dir.path);
    w.FormActivate();
    w.Grilla->selectRow(0);
    TFDepuABM* d = w.ABM(abmModificar);
    // The spin box holds 9999 though new values range from 0 to 365.
    ASSERT_EQ(d->CEDejarDias->value(), 9999);
    // Types into the spin box's inner line edit, replacing its selection, as a user would.
    auto* edit = d->CEDejarDias->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, c.typed);
    // As on leaving the box (Enter would also press Aceptar).
    d->CEDejarDias->interpretText();
    // The typed value is kept as typed, not clamped: 500 stays 500.
    EXPECT_EQ(d->CEDejarDias->value(), std::stoi(c.typed));
    prompts->ClearCalls();
    d->BtOkClick();
    // 500 and 366 are refused naming the range and the file keeps 9999; 300 is accepted; 9999, the
    // kept value, is accepted again; 0 writes an empty Dejardias.
    EXPECT_EQ(Texts(), *c.shown ? std::vector<std::string>{c.shown} : std::vector<std::string>{});
    std::vector<std::string> expected = odd;
    expected[5] = c.written;
    EXPECT_EQ(Canonical(ReadAll(file)), Canonical(Depuracion(Entrada(expected))));
  }
  // A step from the kept value lands in the range.
  WriteAll(file, Depuracion(Entrada(odd)));
  TfrmABMXML w(dir.path);
  w.FormActivate();
  w.Grilla->selectRow(0);
  TFDepuABM* d = w.ABM(abmModificar);
  // A step down from 9999 lands at the range's top, 365; a step up stays at 365; a further step
  // down gives 364.
  d->CEDejarDias->stepDown();
  EXPECT_EQ(d->CEDejarDias->value(), 365);
  d->CEDejarDias->stepUp();
  EXPECT_EQ(d->CEDejarDias->value(), 365);
  d->CEDejarDias->stepDown();
  EXPECT_EQ(d->CEDejarDias->value(), 364);
}

TEST_F(FeldmarTest, ANumberTypedBeyondItsRangeIsRefusedNamingTheRange) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  const std::string before = ReadAll(dir.path + "depuracion.xml");
  struct Case {
    const char* box;
    const char* typed;
    const char* shown;
  } cases[] = {
      {"CEPeriodicidad", "999", "El valor de Periodicidad debe estar entre 1 y 365."},
      {"CEPeriodicidad", "366", "El valor de Periodicidad debe estar entre 1 y 365."},
      {"CEDejarDias", "999", kDejarDiasRango},
      {"CEDejarDias", "1000", kDejarDiasRango},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " " + c.typed);
    TFDepuABM* d = w.ABM(abmNuevo);
    FillTotal(d, "cuentas");
    // Boxes are found by object name, so these object names must stay as they are.
    auto* box = d->findChild<TNumeroEdit*>(c.box);
    ASSERT_NE(box, nullptr);
    auto* edit = box->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, c.typed);
    // The edit shows the digits as typed, so the out-of-range value reaches Aceptar.
    EXPECT_EQ(edit->text().toStdString(), c.typed);
    prompts->ClearCalls();
    d->BtOkClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.shown});
    // A refused value writes nothing.
    EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), before);
    d->close();
  }
}

TEST_F(FeldmarTest, TheGridWindowGrowsWithItsFont) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  const QFont saved = QApplication::font();
  for (double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    QFont larger = saved;
    // Scales the application font by 1, 1.5 and 2; at each scale the window keeps its minimum
    // size, six rows and no cut text.
    larger.setPointSizeF(saved.pointSizeF() * scale);
    QApplication::setFont(larger);
    {
      TfrmABMXML w(dir.path);
      w.show();
      ASSERT_TRUE(ui::testing::WaitExposed(&w));
      EXPECT_GE(w.width(), 760);
      EXPECT_GE(w.height(), 420);
      ASSERT_GT(w.Grilla->rowCount(), 0);
      // Six rows fit under the titles.
      EXPECT_GE(w.Grilla->viewport()->height(), 6 * w.Grilla->rowHeight(0));
      EXPECT_EQ(ui::testing::CutTexts(&w), QStringList());
      w.close();
    }
  }
  // Restores the font so later tests see the original.
  QApplication::setFont(saved);
}

TEST_F(FeldmarTest, SavingOneEntryKeepsEveryCharacterOfTheFile) {
  const std::vector<std::string> plain = {"publica", "swoper", "T", "7", "20231231", "", "N", "", "", "", "", "S"};
  struct Case {
    const char* name;
    std::string declaration;
    std::string expr;  // the odd entry's ExprAdicional, in the file's encoding
    bool editOdd;      // the odd entry is the one changed, else the plain one
  } cases[] = {
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
       "Titular IN ('漢字','Ελλάδα','😀')", false},
      {"no declaration is utf-8", "<?xml version=\"1.0\" standalone=\"yes\"?>", "Titular IN ('漢字','Ελλάδα','😀')",
       false},
      {"changing that entry", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
       "Titular IN ('漢字','Ελλάδα','😀') AND x &lt;&gt; 'ñ'", true},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
       "Titular IN ('a\xF1o','Jos\xE9','&#28450;')", false},
  };
  const std::string file = dir.path + "depuracion.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odd =
        Tabulada({"vorten", "cuentas", "P", "1", "20240105", "30", "N", "", "", "fecha", c.expr, "S"});
    // The odd entry comes first; editing the plain one must leave the odd entry's bytes exactly as
    // written, references included.
    WriteAll(file, c.declaration + "\n<Depuracion>\n" + odd + Tabulada(plain) + "</Depuracion>\n");
    TfrmABMXML w(dir.path);
    w.FormActivate();
    w.Grilla->selectRow(c.editOdd ? 0 : 1);
    TFDepuABM* d = w.ABM(abmModificar);
    d->CEPeriodicidad->setValue(9);
    prompts->ClearCalls();
    d->BtOkClick();
    EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
    const std::string written = ReadAll(file);
    // The declaration line, up to the first newline, is kept exactly.
    EXPECT_EQ(written.substr(0, written.find('\n')), c.declaration);
    EXPECT_EQ(Count(written, "<Periodicidad>9</Periodicidad>"), 1) << written;
    if (c.editOdd) {
      // When the odd entry itself is edited, its ExprAdicional goes back in the same form, the
      // &lt; and &gt; references included.
      EXPECT_NE(written.find("\t\t<ExprAdicional>" + c.expr + "</ExprAdicional>\n"), std::string::npos) << written;
    } else {
      EXPECT_NE(written.find(odd), std::string::npos) << written;
    }
  }  // Deleting the entry before it leaves it as it was.
  // The plain entry comes before the odd one here; deleting it leaves the odd entry's bytes
  // unchanged.
  const std::string odd =
      Tabulada({"vorten", "cuentas", "P", "1", "20240105", "30", "N", "", "", "fecha", cases[0].expr, "S"});
  const std::string header = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion>\n";
  WriteAll(file, header + Tabulada(plain) + odd + "</Depuracion>\n");
  TfrmABMXML w(dir.path);
  w.FormActivate();
  w.Grilla->selectRow(0);
  TFDepuABM* d = w.ABM(abmBorrar);
  prompts->ClearCalls();
  d->BtOkClick();
  EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
  EXPECT_EQ(ReadAll(file), header + odd + "</Depuracion>\n");
}

// The texts the tests below use, as each encoding's file holds them.
struct Encoded {
  const char* name;
  std::string declaration;
  std::string alfa, beta;  // Ελληνικά_α, Ελληνικά_β
  std::string expr;        // Titular NOT IN ('漢字') AND Icono = '😀'
  std::string nota;        // Nota = 'αβγ'
};
// The windows-1252 column holds the same texts as the UTF-8 one, with each character the encoding
// lacks as a hexadecimal reference.
const Encoded kEncodings[] = {
    {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", "Ελληνικά_α", "Ελληνικά_β",
     "Titular NOT IN ('漢字') AND Icono = '😀'", "Nota = 'αβγ'"},
    {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>",
     "&#x395;&#x3BB;&#x3BB;&#x3B7;&#x3BD;&#x3B9;&#x3BA;&#x3AC;_&#x3B1;",
     "&#x395;&#x3BB;&#x3BB;&#x3B7;&#x3BD;&#x3B9;&#x3BA;&#x3AC;_&#x3B2;",
     "Titular NOT IN ('&#x6F22;&#x5B57;') AND Icono = '&#x1F600;'", "Nota = '&#x3B1;&#x3B2;&#x3B3;'"},
};

// Types Text into W key by key, each key carrying its character.
void Teclear(QWidget* W, const QString& Text) {
  // Sends each character as a key event with no key code, so the widget inserts the event's text;
  // a surrogate pair goes as one event so a character beyond the basic plane is typed whole.
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const qsizetype n = Text.at(i).isHighSurrogate() && i + 1 < Text.size() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, Text.mid(i, n));
    QApplication::sendEvent(W, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, Text.mid(i, n));
    QApplication::sendEvent(W, &release);
    // Skips the low surrogate already sent.
    i += n - 1;
  }
}

// Two entries differing only in their last Greek letter: each action must reach the one selected,
// in both encodings, and a stamp on disk blocks only the entry it touched.
TEST_F(FeldmarTest, EntriesAlikeButForGreekAreEachActedOnAsChosen) {
  const std::string file = dir.path + "depuracion.xml";
  for (const auto& e : kEncodings) {
    auto entrada = [](const std::string& tabla, const char* periodo, const char* fecha) {
      return Tabulada({"vorten", tabla, "T", periodo, fecha, "", "N", "", "", "", "", "S"});
    };
    const std::string header = e.declaration + "\n<Depuracion>\n", footer = "</Depuracion>\n";
    const std::string alfa = entrada(e.alfa, "1", "20240105"), beta = entrada(e.beta, "1", "20240105");
    // The data service stamps the first entry's purge.
    const std::string stamped = header + entrada(e.alfa, "1", "20240301") + beta + footer;
    struct Case {
      const char* name;
      int modo, row;
      std::string written;  // while the dialog is open ("" for nothing)
      std::vector<std::string> shown;
      std::string after;
    } cases[] = {
        {"delete the first", abmBorrar, 0, "", {}, header + beta + footer},
        {"delete the second", abmBorrar, 1, "", {}, header + alfa + footer},
        {"edit the first", abmModificar, 0, "", {}, header + entrada(e.alfa, "9", "20240105") + beta + footer},
        {"edit the second", abmModificar, 1, "", {}, header + alfa + entrada(e.beta, "9", "20240105") + footer},
        {"the first stamped while it is edited", abmModificar, 0, stamped, {kChanged}, stamped},
        {"the first stamped while it is deleted", abmBorrar, 0, stamped, {kChanged}, stamped},
        {"the first stamped while the second is edited", abmModificar, 1, stamped, {},
         header + entrada(e.alfa, "1", "20240301") + entrada(e.beta, "9", "20240105") + footer},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(e.name) + ": " + c.name);
      WriteAll(file, header + alfa + beta + footer);
      TfrmABMXML w(dir.path);
      w.FormActivate();
      ASSERT_EQ(w.Grilla->rowCount(), 2);
      EXPECT_EQ(w.Grilla->item(0, 1)->text(), QString::fromUtf8("Ελληνικά_α"));
      EXPECT_EQ(w.Grilla->item(1, 1)->text(), QString::fromUtf8("Ελληνικά_β"));
      w.Grilla->selectRow(c.row);
      // As the user does: the grid's pop-up menu item.
      (c.modo == abmBorrar ? w.BorrarRegistro : w.EditarRegistro)->trigger();
      auto* d = w.findChild<TFDepuABM*>();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->Modo(), c.modo);
      EXPECT_EQ(d->EArchivo->text(), QString::fromUtf8(c.row == 0 ? "Ελληνικά_α" : "Ελληνικά_β"));
      // Written after the dialog has read its entry, as the data service would.
      if (!c.written.empty()) WriteAll(file, c.written);
      if (c.modo == abmModificar) d->CEPeriodicidad->setValue(9);
      prompts->ClearCalls();
      d->BtOkClick();
      EXPECT_EQ(Texts(), c.shown);
      EXPECT_EQ(ReadAll(file), c.after);
    }
  }
}

TEST_F(FeldmarTest, AnEditAndATypedValueKeepEveryCharacterInEachEncoding) {
  const std::string file = dir.path + "depuracion.xml";
  const QString expr = QString::fromUtf8("Titular NOT IN ('漢字') AND Icono = '😀'");
  for (const auto& e : kEncodings) {
    SCOPED_TRACE(e.name);
    const std::string header = e.declaration + "\n<Depuracion>\n", footer = "</Depuracion>\n";
    auto entrada = [](const std::string& exprAdicional) {
      return Tabulada({"vorten", "cuentas", "P", "1", "20240105", "30", "N", "", "", "fecha", exprAdicional, "S"});
    };
    WriteAll(file, header + entrada(e.expr) + footer);
    {
      TfrmABMXML w(dir.path);
      w.FormActivate();
      // Column 10 is ExprAdicional; both encodings show the same text.
      EXPECT_EQ(w.Grilla->item(0, 10)->text(), expr);
      w.Grilla->selectRow(0);
      TFDepuABM* d = w.ABM(abmModificar);
      EXPECT_EQ(d->EExpresionAd->text(), expr);
      // Moves the cursor to the end without selecting, so typing appends.
      d->EExpresionAd->end(false);
      Teclear(d->EExpresionAd, " AND x=1");
      ASSERT_EQ(d->EExpresionAd->text(), expr + " AND x=1");
      prompts->ClearCalls();
      d->BtOkClick();
      EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
      // Written back in the file's own encoding, so in the windows-1252 file references stay
      // references.
      EXPECT_EQ(ReadAll(file), header + entrada(e.expr + " AND x=1") + footer);
      EXPECT_EQ(w.Grilla->item(0, 10)->text(), expr + " AND x=1");
    }
    WriteAll(file, header + footer);
    {
      TfrmABMXML w(dir.path);
      w.FormActivate();
      TFDepuABM* d = w.ABM(abmNuevo);
      FillTotal(d, "notas");
      d->CbUltProceso->setDate(QDate(2024, 1, 5));
      Teclear(d->EExpresionAd, QString::fromUtf8("Nota = 'αβγ'"));
      ASSERT_EQ(d->EExpresionAd->text(), QString::fromUtf8("Nota = 'αβγ'"));
      prompts->ClearCalls();
      d->BtOkClick();
      EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
      // A new entry made this way has Depurar N and an empty Dejardias.
      EXPECT_EQ(ReadAll(file),
                header + Tabulada({"publica", "notas", "T", "5", "20240105", "", "N", "", "", "", e.nota, "N"}) +
                    footer);
    }
  }
}

TEST_F(FeldmarTest, ASaveKeepsCommentsUnknownElementsTheByteOrderMarkAndEachValuesForm) {
  const std::string file = dir.path + "depuracion.xml";
  // The first entry with an attribute, a comment and an element of its own,
  // the second as the editor writes it, an element of the file's own after it.
  const std::string primera =
      Tabulada({"vorten", "ordenes", "P", "1", "15/03/2024", "30", "N", "", "", "fecha", "", "S"});
  const std::string segunda = Tabulada({"publica", "swoper", "T", "7", "31/12/2023", "", "N", "", "", "", "", "1"});
  // Built from primera without its own Datos tags, so the first entry gains an attribute, a
  // comment and a Nota element; the file also has a byte-order mark, a comment before the root and
  // an Extra element after the entries.
  const std::string before = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                             "<!-- tablas que purga el servicio -->\n"
                             "<Depuracion>\n"
                             "\t<Datos origen=\"manual\">\n"
                             "\t\t<!-- revisar en marzo -->\n" +
                             primera.substr(std::string("\t<Datos>\n").size(),
                                            primera.size() - std::string("\t<Datos>\n\t</Datos>\n").size()) +
                             "\t\t<Nota>no se toca</Nota>\n\t</Datos>\n" + segunda +
                             "\t<Extra clave=\"1\">valor</Extra>\n</Depuracion>\n";
  struct Case {
    const char* name;
    int modo, row;
    std::function<void(TFDepuABM*)> edit;
    std::string replaced, with;  // in before
  } cases[] = {
      {"the first edited", abmModificar, 0, [](TFDepuABM* d) { d->CEPeriodicidad->setValue(9); },
       "<Periodicidad>1<", "<Periodicidad>9<"},
      {"the second edited", abmModificar, 1, [](TFDepuABM* d) { d->CBDepurar->setChecked(false); },
       "<Depurar>1<", "<Depurar>N<"},
      {"the second's date changed", abmModificar, 1,
       [](TFDepuABM* d) { d->CbUltProceso->setDate(QDate(2024, 2, 1)); }, "31/12/2023", "20240201"},
      // With the blanks that set it on its line.
      {"the second deleted", abmBorrar, 1, [](TFDepuABM*) {}, "\n" + segunda.substr(0, segunda.size() - 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file, before);
    TfrmABMXML w(dir.path);
    w.FormActivate();
    ASSERT_EQ(w.Grilla->rowCount(), 2);
    w.Grilla->selectRow(c.row);
    TFDepuABM* d = w.ABM(c.modo);
    c.edit(d);
    prompts->ClearCalls();
    d->BtOkClick();
    EXPECT_TRUE(Texts().empty()) << (Texts().empty() ? "" : Texts()[0]);
    std::string expected = before;
    // One substitution: the changed value (a changed date in eight digits while the other entry
    // keeps 15/03/2024), or the deleted entry with the line break before it.
    expected.replace(expected.find(c.replaced), c.replaced.size(), c.with);
    EXPECT_EQ(ReadAll(file), expected);
  }
}

TEST_F(FeldmarTest, SettingsReadAsUtf8WhenValidElseAsWindows1252) {
  struct Case {
    const char* name;
    std::string bytes;
    std::array<std::string, 4> claves;  // Windows-1252
  } cases[] = {
      {"utf-8", "[Sesion]\nPassword1=Contrase\xC3\xB1" "a\nPassword3=\xE2\x82\xAC\n", {"Contrase\xF1" "a", "", "\x80", ""}},
      {"windows-1252", "[Sesion]\nPassword1=Contrase\xF1" "a\nPassword3=\x80\n", {"Contrase\xF1" "a", "", "\x80", ""}},
      {"ascii", "[Sesion]\nPassword2=abc\nPassword4=d\n", {"", "abc", "", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir.path + "feldmar.ini", c.bytes);
    // Valid UTF-8 is converted to Windows-1252; other bytes are taken as Windows-1252 as they are;
    // absent keys give empty passwords.
    EXPECT_EQ(LeerClaves(dir.path), c.claves);
  }
  fs::remove(dir.path + "feldmar.ini");
  // With no settings file, all four passwords are empty.
  EXPECT_EQ(LeerClaves(dir.path), (std::array<std::string, 4>{}));
}

TEST_F(FeldmarTest, ANewEntryWithBackupNeedsItsTableAndAlias) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  struct Case {
    const char* tabla;
    const char* alias;  // "" for none chosen
    const char* message;
  } cases[] = {
      {"", "", "Debe ingresar el nombre de la tabla de backup."},
      {"  ", "backup", "Debe ingresar el nombre de la tabla de backup."},
      {"hist", "", "Debe seleccionar un alias de backup."},
  };
  for (const auto& c : cases) {
    prompts->ClearCalls();
    TFDepuABM* d = w.ABM(abmNuevo);
    FillTotal(d, "cuentas");
    d->CBBackup->setChecked(true);
    d->EArchivoBackup->setText(c.tabla);
    // An empty alias leaves no backup alias chosen.
    d->CBAliasBackup->setCurrentIndex(d->BackupAliasIndex(c.alias));
    d->BtOkClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.message}) << c.tabla << "/" << c.alias;
    EXPECT_EQ(w.Data().RecordCount(), 0);
    d->close();
  }
  prompts->ClearCalls();
  TFDepuABM* d = w.ABM(abmNuevo);
  FillTotal(d, "cuentas");
  d->CBBackup->setChecked(true);
  d->EArchivoBackup->setText("hist");
  // With a table and an alias, backup is accepted and both are written.
  d->CBAliasBackup->setCurrentIndex(d->BackupAliasIndex("local"));
  d->BtOkClick();
  EXPECT_TRUE(Texts().empty());
  const std::string written = ReadAll(dir.path + "depuracion.xml");
  EXPECT_NE(written.find("<AliasBackup>local</AliasBackup>"), std::string::npos) << written;
  EXPECT_NE(written.find("<TablaBackup>hist</TablaBackup>"), std::string::npos) << written;
}

TEST_F(FeldmarTest, ANameChangedToOneThatIsNotAnIdentifierIsStillRefused) {
  // The stored name is not an identifier; the edit is accepted for it, but a date field with ';'
  // is still refused and nothing is written.
  WriteAll(dir.path + "depuracion.xml", Depuracion(Datos("publica", "órdenes", "T")));
  TfrmABMXML w(dir.path);
  w.FormActivate();
  w.Grilla->selectRow(0);
  TFDepuABM* d = w.ABM(abmModificar);
  d->EFecha->setText("fecha;drop");
  const std::string before = ReadAll(dir.path + "depuracion.xml");
  d->BtOkClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"El nombre del campo fecha no es válido."});
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), before);
}

// A failure at opening also blocks Aceptar: the same text is shown again, in an error box, and the
// file keeps every byte.
TEST_F(FeldmarTest, EveryFailureOfAceptarIsShownInAMessageBox) {
  const std::string kEstructuraUtf8 = "Error en la estructura de archivo de configuración xml.";
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;  // what the opening warning and Aceptar's box say
  } cases[] = {
      {"not XML", "esto no es xml", kEstructuraUtf8},
      {"a bad date", Depuracion(Datos("vorten", "ordenes", "P") + Datos("publica", "swoper", "T", "ayer")),
       kEstructuraUtf8 + "\nLa fecha de último proceso \"ayer\" del registro 2 (publica, swoper, T) no es válida."},
      {"too large",
       Depuracion(Datos("vorten", "ordenes", "P")) + "<!--" + std::string(kMaxDepuracionBytes, ' ') + "-->",
       kEstructuraUtf8 + "\nEl archivo supera los 16 MiB."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.path + "depuracion.xml";
    WriteAll(file, c.bytes);
    prompts->ClearCalls();
    TfrmABMXML w(dir.path);
    w.FormActivate();
    EXPECT_EQ(Texts(), std::vector<std::string>{c.shown});
    EXPECT_FALSE(w.Data().Active());
    prompts->ClearCalls();
    // A new entry on a file that could not be read.
    TFDepuABM* d = w.ABM(abmNuevo);
    FillTotal(d, "nueva");
    d->BtOkClick();
    ASSERT_EQ(prompts->Calls().size(), 1u);
    EXPECT_EQ(Texts()[0], c.shown);
    EXPECT_EQ(prompts->Calls()[0].MsgKind, ui::TMsgKind::Error);
    EXPECT_EQ(ReadAll(file).size(), c.bytes.size());
    EXPECT_EQ(ReadAll(file), c.bytes);
  }
}

TEST_F(FeldmarTest, DeletingOrChangingWithNoEntryChosenSaysSo) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  const std::string before = ReadAll(dir.path + "depuracion.xml");
  for (int modo : {abmBorrar, abmModificar}) {
    prompts->ClearCalls();
    TFDepuABM* d = w.ABM(modo);
    d->CEPeriodicidad->setValue(5);
    d->BtOkClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{"No hay un registro seleccionado."});
    EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), before);
    d->close();
  }
}

// Aceptar reads the file again; a removed file is reported with the open failure's detail and is
// not created anew.
TEST_F(FeldmarTest, AFileRemovedUnderTheDialogIsReportedAndNotCreated) {
  auto [window, d] = EditSampleFirst();
  fs::remove(dir.path + "depuracion.xml");
  d->BtOkClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "Error en la estructura de archivo de configuración xml.\nNo se pudo abrir el archivo."});
  EXPECT_FALSE(fs::exists(dir.path + "depuracion.xml"));
}

TEST_F(FeldmarTest, TheSizeBoundHoldsForEveryRead) {
  const std::string file = dir.path + "depuracion.xml";
  const std::string large =
      Depuracion(Datos("vorten", "ordenes", "P")) + "<!--" + std::string(kMaxDepuracionBytes, ' ') + "-->";
  const std::string shown = "Error en la estructura de archivo de configuración xml.\nEl archivo supera los 16 MiB.";
  // Every Aceptar reads the file under the bound, whether the entry is new, changed or deleted.
  for (int modo : {abmNuevo, abmModificar, abmBorrar}) {
    SCOPED_TRACE(modo);
    WriteAll(file, Depuracion(Datos("vorten", "ordenes", "P")));
    TfrmABMXML w(dir.path);
    w.FormActivate();
    w.Grilla->selectRow(0);
    TFDepuABM* d = w.ABM(modo);
    if (modo == abmNuevo) FillTotal(d, "nueva");
    d->EFecha->setText("fechaorden");
    // The file grows past the bound after the grid read it.
    WriteAll(file, large);
    prompts->ClearCalls();
    d->BtOkClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{shown});
    EXPECT_EQ(ReadAll(file), large);
    // A refresh reads it no more than the opening does.
    prompts->ClearCalls();
    w.BitBtn1Click();
    EXPECT_EQ(Texts(), std::vector<std::string>{shown});
    // The refresh that failed leaves the data set closed.
    EXPECT_FALSE(w.Data().Active());
  }
}

TEST_F(FeldmarTest, TheFileChoosersOfferTheirFilterFromTheProgramFolder) {
  TfrmABMXML w(dir.path);
  w.FormActivate();
  const std::string other = dir.path + "otro.xml";
  // The recording prompts answer the chooser: QueueInput gives a file, and QueueCancel leaves the
  // text as it was.
  prompts->QueueInput(other);
  w.dirXml->Boton->trigger();
  EXPECT_EQ(ui::FromQString(w.dirXml->text()), other);
  prompts->QueueCancel();
  w.dirXml->Boton->trigger();
  EXPECT_EQ(ui::FromQString(w.dirXml->text()), other);

  TfrmGenerarXML g(dir.path, {"", "", "", ""});
  g.show();
  ASSERT_TRUE(ui::testing::WaitExposed(&g));
  prompts->QueueInput("/tablas/Depurar.DB");
  g.DirDepurarDB->Boton->trigger();
  EXPECT_EQ(ui::FromQString(g.DirDepurarDB->text()), "/tablas/Depurar.DB");
  g.close();

  // Three chooser calls: two from the editor's file edit and one from the generator, each with its
  // filter, the program folder, and the edit's text at that moment.
  ASSERT_EQ(prompts->Calls().size(), 3u);
  struct Expected {
    const char* filter;
    std::string folder;
    std::string shown;  // the edit's text when the chooser opened
  } expected[] = {{"(*.xml)|*.xml", dir.path, dir.path + "depuracion.xml"},
                  {"(*.xml)|*.xml", dir.path, other},
                  {"(*.DB)|*.DB", dir.path, ""}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(prompts->Calls()[i].Kind, "OpenFileName");
    EXPECT_EQ(prompts->Calls()[i].Filter, expected[i].filter);
    EXPECT_EQ(prompts->Calls()[i].InitialDir, expected[i].folder);
    EXPECT_EQ(prompts->Calls()[i].Text, expected[i].shown);
  }
}

// After each move the grid row and RecNo agree; at the last row Next and Last are off, at the
// first row First and Prior are off.
TEST_F(FeldmarTest, TheNavigatorMovesTheGridAndTheEntryTheDialogOpens) {
  WriteAll(dir.path + "depuracion.xml",
           Depuracion(Datos("vorten", "uno", "P") + Datos("vorten", "dos", "P") + Datos("vorten", "tres", "P")));
  TfrmABMXML w(dir.path);
  w.FormActivate();
  struct Step {
    QToolButton* button;
    int row;
    bool first, prior, next, last;  // enabled afterwards
  } steps[] = {
      {w.nbLast, 2, true, true, false, false},  {w.nbPrior, 1, true, true, true, true},
      {w.nbFirst, 0, false, false, true, true}, {w.nbNext, 1, true, true, true, true},
  };
  const char* const names[] = {"uno", "dos", "tres"};
  for (const auto& s : steps) {
    s.button->click();
    EXPECT_EQ(w.Grilla->currentRow(), s.row);
    // RecNo counts from 1, the grid row from 0.
    EXPECT_EQ(w.Data().RecNo(), s.row + 1);
    EXPECT_EQ(std::vector<bool>({w.nbFirst->isEnabled(), w.nbPrior->isEnabled(), w.nbNext->isEnabled(),
                                 w.nbLast->isEnabled()}),
              std::vector<bool>({s.first, s.prior, s.next, s.last}));
    // The dialog opens on the navigator's current entry.
    TFDepuABM* d = w.ABM(abmModificar);
    EXPECT_EQ(ui::FromQString(d->EArchivo->text()), names[s.row]);
    d->close();
  }
}

TEST_F(FeldmarTest, EveryLabelAndColumnTitleFitsItsText) {
  fs::copy_file(kSample, dir.path + "depuracion.xml");
  TfrmABMXML abm(dir.path);
  TfrmGenerarXML generar(dir.path, {"", "", "", ""});
  TfrmMenuPrincipal menu(&generar, &abm);
  menu.resize(861, 594);
  generar.resize(711, 120);
  for (QWidget* w : std::initializer_list<QWidget*>{&menu, &generar, &abm}) {
    w->show();
    ASSERT_TRUE(ui::testing::WaitExposed(w));
    // CutTexts must come back empty for each shown window.
    EXPECT_EQ(ui::testing::CutTexts(w), QStringList()) << w->objectName().toStdString();
  }
  // Showing the generator does not change its 711 by 120 size.
  EXPECT_EQ(generar.size(), QSize(711, 120));
  // Each column is at least as wide as its header's size hint.
  for (int c = 0; c < abm.Grilla->columnCount(); ++c)
    EXPECT_GE(abm.Grilla->columnWidth(c), abm.Grilla->horizontalHeader()->sectionSizeHint(c))
        << abm.Grilla->horizontalHeaderItem(c)->text().toStdString();
  abm.Grilla->selectRow(0);
  TFDepuABM* d = abm.ABM(abmModificar);
  ASSERT_TRUE(d->CBBackup->isChecked());
  ASSERT_TRUE(ui::testing::WaitExposed(d));
  EXPECT_EQ(ui::testing::CutTexts(d), QStringList());
  d->close();
  for (QWidget* w : std::initializer_list<QWidget*>{&menu, &generar, &abm}) w->close();
}

// Prompts are removed so a real message box appears; the modal hook records its buttons and
// answers No.
TEST_F(FeldmarTest, TheConfirmationAndTheDatePickerSpeakSpanish) {
  WriteAll(dir.path + "depuracion.xml", Depuracion(""));
  TfrmGenerarXML g(dir.path, {"", "", "", ""});
  // The path need not exist: the existing depuracion.xml brings the question first, and No ends
  // the call.
  g.DirDepurarDB->setText("/no/existe/Depurar.DB");
  ui::SetPrompts(nullptr);
  QStringList buttons;
  ui::testing::OnNextModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) buttons << b->text().remove('&');
    box->button(QMessageBox::No)->click();
  });
  g.GenerarClick();
  buttons.sort();
  // Sorted, so only the set of labels is checked; the file is untouched after No.
  EXPECT_EQ(buttons, (QStringList{"No", QString::fromUtf8("Sí")}));
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), Depuracion(""));

  TfrmABMXML w(dir.path);
  TFDepuABM d(abmNuevo, &w);
  d.CbUltProceso->setDate(QDate(2024, 1, 5));
  // The date reads day/month/year and the calendar names its months in Spanish.
  EXPECT_EQ(d.CbUltProceso->text(), "05/01/2024");
  EXPECT_EQ(d.CbUltProceso->calendarWidget()->locale().monthName(1), "enero");
}

// Both message boxes carry the main window's caption, which its constructor set as the application
// name.
TEST_F(FeldmarTest, MessageBoxesCarryTheProgramsNameAsItsWindowHasIt) {
  TfrmABMXML abm(dir.path);
  TfrmGenerarXML generar(dir.path, {"", "", "", ""});
  TfrmMenuPrincipal menu(&generar, &abm);
  abm.FormActivate();
  ui::SetPrompts(nullptr);
  QStringList titles;
  auto answer = [&titles] {
    ui::testing::OnNextModal([&titles](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      titles << box->windowTitle();
      box->button(QMessageBox::Ok)->click();
    });
  };
  answer();
  generar.GenerarClick();  // no table chosen
  TFDepuABM* d = abm.ABM(abmNuevo);
  answer();
  d->BtOkClick();  // no table name
  d->close();
  const QString name = QString::fromUtf8("Configuración Depurador");
  EXPECT_EQ(menu.windowTitle(), name);
  EXPECT_EQ(titles, (QStringList{name, name}));
}

// A Depurar.DB made by the local table engine.
void MakeTable(const std::string& folder, int rows, bool withDejarDias, const std::string& password = "") {
  // Builds the table with the common field list under the table's spelling DejarDias;
  // withDejarDias false leaves that field out, so the generator's lookup of it fails.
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
    // Fields whose type is "date" become Paradox dates and all others text of the listed width.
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
    // Row r gets 5 + r January 2024, so three rows give 20240105 to 20240107.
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
  // Rows are written in table order.
  EXPECT_LT(file.find("tabla0"), file.find("tabla2"));
  // The editor reads what the generator wrote.
  TfrmABMXML w(dir.path);
  w.FormActivate();
  EXPECT_EQ(w.Data().RecordCount(), 3);

  // An existing target and "No": nothing changes.
  prompts->ClearCalls();
  // The queued answer replies to the overwrite question.
  prompts->QueueResult(ui::mrNo);
  std::string before = ReadAll(dir.path + "depuracion.xml");
  // Recreates the table with no rows.
  MakeTable(tables.path, 0, true);
  g.GenerarClick();
  EXPECT_EQ(ReadAll(dir.path + "depuracion.xml"), before);
  // "Yes" over an empty table: an empty root.
  prompts->QueueResult(ui::mrYes);
  // Yes over an empty table writes a root with no entries.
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
  // Nothing chosen: a warning only, and no file.
  EXPECT_FALSE(fs::exists(dir.path + "depuracion.xml"));

  MakeTable(tables.path, 2, false);
  prompts->ClearCalls();
  g.DirDepurarDB->setText(ui::ToQString(tables.path + "Depurar.DB"));
  g.GenerarClick();
  // Missing DejarDias: the error, then the closing message, and the target still absent.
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
  // One of the non-empty passwords matching the table's opens it and the rows are written.
  TfrmGenerarXML with(dir.path, {"", "otra", "clave1", ""});
  with.DirDepurarDB->setText(ui::ToQString(secret.path + "Depurar.DB"));
  with.GenerarClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Fin de Proceso"});
  EXPECT_NE(ReadAll(dir.path + "depuracion.xml").find("<TablaSource>tabla0</TablaSource>"), std::string::npos);
}

}  // namespace
}  // namespace feldmar
