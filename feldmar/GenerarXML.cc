/*
 * Two windows: a dialog that turns the rows of a Paradox table into depuracion.xml in the program
 * folder, and the main window whose menu opens that dialog or the grid editor modally.
 * GenerarClick checks that a table was chosen and asks before overwriting. ConvertirXML then opens
 * the table through a session holding the configured passwords and writes one Datos element per
 * row, in the common field order. showEvent points the chooser back at the program folder each
 * time the dialog shows.
 */
#include "feldmar/GenerarXML.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "common/XMLConfigTools.h"
#include "common/Depuracion.h"
#include "feldmar/ABMXML.h"
#include "feldmar/FilenameEdit.h"
#include "platform/dataset/DateCodec.h"
#include "platform/db/DBTables.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Text.h"
#include "platform/xml/XMLDoc.h"

namespace feldmar {

namespace fs = std::filesystem;

TfrmGenerarXML::TfrmGenerarXML(const std::string& programFolder, const std::array<std::string, 4>& passwords,
                               QWidget* parent)
    : QDialog(parent), FFolder(programFolder), FPasswords(passwords) {
  // Ends the folder with '/' so that FFolder + "depuracion.xml" is a path; an empty folder stays
  // empty and the target is then relative.
  if (!FFolder.empty() && FFolder.back() != '/') FFolder += '/';
  setObjectName("frmGenerarXML");
  setWindowTitle(ui::ToQString("Generar archivo Xml desde una tabla DB"));
  resize(711, 120);
  auto* row = new QHBoxLayout;
  auto* Label1 = new QLabel(ui::ToQString("Depurar.DB"), this);
  Label1->setObjectName("Label1");
  row->addWidget(Label1);
  DirDepurarDB = new TFilenameEdit(this);
  DirDepurarDB->setObjectName("DirDepurarDB");
  DirDepurarDB->Filter = "(*.DB)|*.DB";
  row->addWidget(DirDepurarDB);
  Generar = new QPushButton(ui::ToQString("&Generar"), this);
  Generar->setObjectName("Generar");
  BtSalir = new QPushButton(ui::ToQString("&Salir"), this);
  BtSalir->setObjectName("BtSalir");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Generar);
  buttons->addWidget(BtSalir);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);
  connect(Generar, &QPushButton::clicked, this, [this] { GenerarClick(); });
  connect(BtSalir, &QPushButton::clicked, this, [this] { close(); });
}

void TfrmGenerarXML::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void TfrmGenerarXML::FormActivate() { DirDepurarDB->InitialDir = FFolder; }

void TfrmGenerarXML::GenerarClick() {
  // Text made only of blanks counts as no table chosen.
  if (rtl::Trim(ui::FromQString(DirDepurarDB->text())).empty()) {
    ui::Prompts().MessageDlg(
        "", "Debe seleccionar el archivo depurar.db del cual se generara el archivo de configuraci\xF3n XML",
        ui::TMsgKind::Warning, ui::mbOK);
    return;
  }
  std::string target = FFolder + "depuracion.xml";
  std::error_code ec;
  // A failed existence check (ec set) reads as absent and writes without asking; otherwise only an
  // explicit Yes goes on.
  if (fs::exists(rtl::Cp1252ToUtf8(target), ec) &&
      ui::Prompts().MessageDlg("",
                               "\xBF" "El archivo de configuraci\xF3n ya existe desea crearlo de todas maneras?",
                               ui::TMsgKind::Confirmation, ui::mbYes | ui::mbNo) != ui::mrYes)
    return;
  ConvertirXML(target);
}

void TfrmGenerarXML::ConvertirXML(const std::string& target) {
  // Owner of the session, database and table, all local objects, so they end with this call
  // whatever path it takes.
  rtl::TComponent owner(nullptr);
  db::TSession session(&owner);
  // Empty passwords are skipped, so any of the four settings may be blank.
  for (const auto& p : FPasswords)
    if (!p.empty()) session.AddPassword(p);
  std::string path = rtl::Trim(ui::FromQString(DirDepurarDB->text()));
  db::TDatabase database(&owner);
  // Splits on either slash: the folder becomes the database directory and the rest the table name;
  // with no slash the table is looked up in ".".
  std::size_t slash = path.find_last_of("/\\");
  database.Directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  database.Session = &session;
  db::TTable table(&owner);
  table.Database = &database;
  table.TableName = slash == std::string::npos ? path : path.substr(slash + 1);
  try {
    xml::TXMLDocument doc;
    doc.Options |= xml::doNodeAutoIndent;
    // Starts from the skeleton the editor writes for an empty file, so a table with no rows still
    // yields a valid root.
    doc.LoadFromXML("<?xml version=\"1.0\" standalone=\"yes\"?><Depuracion/>");
    xml::IXMLNode root = doc.DocumentElement();
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      xml::IXMLNode datos = root.AddChild("Datos");
      for (const auto& campo : common::kCamposDepuracion) {
        // The table's field is DejarDias where the file's element is Dejardias.
        ds::TField* f = table.FieldByName(std::string(campo.Name) == "Dejardias" ? "DejarDias" : campo.Name);
        std::string text;
        // A null field writes an empty element; a date becomes eight digits through PacketDate (5
        // January 2024 gives 20240105, as the tests check) and any other type its string.
        if (!f->IsNull())
          text = f->DataType() == ds::ftDate || f->DataType() == ds::ftDateTime ? ds::PacketDate(f->AsDateTime())
                                                                                : f->AsString();
        common::PutSubKey(datos, campo.Name, text, false);
      }
    }
    // Saved only after every row is read, so a failure in the table (a missing field, a wrong
    // password) leaves the target as it was.
    doc.SaveToFile(target);
  } catch (const std::exception&) {
    ui::Prompts().MessageDlg("", "Error en la estructura del archivo", ui::TMsgKind::Error, ui::mbOK);
  }
  // Shown after an error too, so a failing run shows the error and then this closing message.
  ui::Prompts().MessageDlg("", "Fin de Proceso", ui::TMsgKind::Information, ui::mbOK);
  if (table.Active()) table.Close();
}

TfrmMenuPrincipal::TfrmMenuPrincipal(TfrmGenerarXML* generar, TfrmABMXML* abm, QWidget* parent)
    : QMainWindow(parent) {
  setObjectName("frmMenuPrincipal");
  setWindowTitle(ui::ToQString("Configuraci\xF3n Depurador"));
  // The program is known by its main window's caption: message boxes carry it.
  QCoreApplication::setApplicationName(windowTitle());
  resize(861, 594);
  QMenu* menu = menuBar()->addMenu(ui::ToQString("Generar &Configuraci\xF3n"));
  QAction* fromTable = menu->addAction(ui::ToQString("Desde Tabla DB"));
  fromTable->setObjectName("GenerarXML1");
  QAction* abmXml = menu->addAction(ui::ToQString("&ABM XML"));
  abmXml->setObjectName("ABMXML1");
  QAction* salir = menuBar()->addAction(ui::ToQString("&Salir"));
  salir->setObjectName("Salir1");
  // The dialogs belong to the caller and must outlive this window; each menu item runs one of them
  // modally.
  connect(fromTable, &QAction::triggered, this, [generar] { generar->exec(); });
  connect(abmXml, &QAction::triggered, this, [abm] { abm->exec(); });
  connect(salir, &QAction::triggered, this, [this] { close(); });
}

}  // namespace feldmar
