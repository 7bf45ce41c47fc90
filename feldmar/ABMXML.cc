/*
 * Implements a dialog that lists and edits the entries of a depuracion.xml file. The constructor
 * registers an XML transform provider on a local app server and ties a client dataset to it by
 * provider name. It then builds the file picker, the read-only grid, the popup menu and the four
 * navigator buttons. On the first show the file is created if missing and read; Abrir loads the
 * dataset and the raw entry texts, and ArmarGrilla copies them into the grid. IrA keeps the grid
 * row and the dataset's current record in step, and the entry dialog that ABM opens rebuilds the
 * grid when it finishes.
 */
#include "feldmar/ABMXML.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "common/Depuracion.h"
#include "feldmar/DepuABM.h"
#include "feldmar/FilenameEdit.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Text.h"

namespace feldmar {

namespace fs = std::filesystem;

namespace {

// The dataset finds its provider on FServer by this name, so the provider's Name and the dataset's
// ProviderName must stay equal.
const char* const kProviderName = "tprovdepurarXml";
// The number of rows the grid's minimum height keeps room for.
constexpr int kFilasVisibles = 6;

}  // namespace

TfrmABMXML::TfrmABMXML(const std::string& programFolder, QWidget* parent)
    : QDialog(parent), FFolder(programFolder) {
  // FFolder is later joined directly with "depuracion.xml", so it needs a trailing slash. An empty
  // folder stays empty and gives a bare file name.
  if (!FFolder.empty() && FFolder.back() != '/') FFolder += '/';
  setObjectName("frmABMXML");
  setWindowTitle(ui::ToQString("ABM Configuraci\xF3n"));

  tprovdepurarXml = std::make_unique<ds::TXMLPHTransformProvider>();
  tprovdepurarXml->Name = kProviderName;
  // The provider carries both transformations: one for reading the file, one for writing it back.
  tprovdepurarXml->TransformRead.TransformationDocument = common::DepuracionToDp();
  tprovdepurarXml->TransformWrite.TransformationDocument = common::DepuracionToXml();
  // Registered here and removed in the destructor, so the server never keeps the provider past the
  // form.
  FServer.AddProvider(tprovdepurarXml.get());
  cddepurarXml = std::make_unique<ds::TClientDataSet>();
  cddepurarXml->ProviderName = kProviderName;
  cddepurarXml->AppServer = &FServer;

  auto* GroupBox1 = new QGroupBox(ui::ToQString("Archivo"), this);
  GroupBox1->setObjectName("GroupBox1");
  auto* file = new QHBoxLayout(GroupBox1);
  auto* Label1 = new QLabel(ui::ToQString("Depuracion.xml"), GroupBox1);
  Label1->setObjectName("Label1");
  file->addWidget(Label1);
  dirXml = new TFilenameEdit(GroupBox1);
  dirXml->setObjectName("dirXml");
  dirXml->Filter = "(*.xml)|*.xml";
  file->addWidget(dirXml);
  BitBtn1 = new QPushButton(ui::ToQString("&Refresh"), GroupBox1);
  BitBtn1->setObjectName("BitBtn1");
  file->addWidget(BitBtn1);

  auto* GpBx = new QGroupBox(this);
  GpBx->setObjectName("GpBx");
  Grilla = new QTableWidget(GpBx);
  Grilla->setObjectName("Grilla");
  Grilla->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grilla->setSelectionMode(QAbstractItemView::SingleSelection);
  Grilla->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grilla->setContextMenuPolicy(Qt::CustomContextMenu);

  PopupMenu1 = new QMenu(this);
  EditarRegistro = PopupMenu1->addAction(ui::ToQString("Editar Registro Actual"));
  BorrarRegistro = PopupMenu1->addAction(ui::ToQString("Borrar Registro Actual"));
  AltaRegistro = PopupMenu1->addAction(ui::ToQString("Nuevo Registro"));
  PopupMenu1->setDefaultAction(EditarRegistro);
  connect(EditarRegistro, &QAction::triggered, this, [this] { ABM(abmModificar); });
  connect(BorrarRegistro, &QAction::triggered, this, [this] { ABM(abmBorrar); });
  connect(AltaRegistro, &QAction::triggered, this, [this] { ABM(abmNuevo); });
  connect(Grilla, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(Grilla->viewport()->mapToGlobal(at)); });

  dbdepurar = new QWidget(GpBx);
  dbdepurar->setObjectName("dbdepurar");
  auto* nav = new QHBoxLayout(dbdepurar);
  nav->setContentsMargins(0, 0, 0, 0);
  // Each button computes a target row from the current row and the row count and goes there
  // through IrA, which clamps it. For example, Prior at row 0 asks for -1 and stays on row 0.
  auto navButton = [&](const char* name, QStyle::StandardPixmap icon, const char* tip, auto target) {
    auto* b = new QToolButton(dbdepurar);
    b->setObjectName(name);
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(ui::ToQString(tip));
    nav->addWidget(b);
    connect(b, &QToolButton::clicked, this, [this, target] { IrA(target(Grilla->currentRow(), Grilla->rowCount())); });
    return b;
  };
  nbFirst = navButton("nbFirst", QStyle::SP_MediaSkipBackward, "Primero", [](int, int) { return 0; });
  nbPrior = navButton("nbPrior", QStyle::SP_MediaSeekBackward, "Anterior", [](int r, int) { return r - 1; });
  nbNext = navButton("nbNext", QStyle::SP_MediaSeekForward, "Siguiente", [](int r, int) { return r + 1; });
  nbLast = navButton("nbLast", QStyle::SP_MediaSkipForward, "\xDAltimo", [](int, int n) { return n - 1; });
  nav->addStretch();
  // Any change of current cell, from the user or from IrA, updates which navigator buttons are
  // enabled.
  connect(Grilla, &QTableWidget::currentCellChanged, this, [this] { ActualizarNavegador(); });
  auto* grid = new QVBoxLayout(GpBx);
  grid->addWidget(Grilla);
  grid->addWidget(dbdepurar);

  BtSalir = new QPushButton(ui::ToQString("&Salir"), this);
  BtSalir->setObjectName("BtSalir");
  connect(BtSalir, &QPushButton::clicked, this, [this] { close(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBox1);
  layout->addWidget(GpBx, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtSalir);
  layout->addLayout(bottom);

  // The form's size, or more when a larger font needs it: the grid keeps
  // room for kFilasVisibles rows under its titles, each line of text with
  // its margins.
  const int line = Grilla->fontMetrics().height() + 8;
  // Suppose the font height is 16, so line is 24, and the section height is 30. The grid then
  // needs 24 + 6 × 30 = 204 pixels, plus its frames and the horizontal scroll bar.
  Grilla->setMinimumHeight(line + kFilasVisibles * std::max(line, Grilla->verticalHeader()->defaultSectionSize()) +
                           2 * Grilla->frameWidth() + Grilla->horizontalScrollBar()->sizeHint().height());
  const QSize needed = layout->sizeHint();
  // The form is at least 760 by 420, and larger when the layout asks for more.
  resize(std::max(760, needed.width()), std::max(420, needed.height()));
}

// The provider is unregistered before any member is destroyed, so FServer holds no pointer to it
// while the members are torn down.
TfrmABMXML::~TfrmABMXML() { FServer.RemoveProvider(tprovdepurarXml.get()); }

void TfrmABMXML::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FormActivate runs on every show, but its FActivado guard makes only the first show do any
  // work.
  FormActivate();
}

TArchivoDepuracion TfrmABMXML::LeerArchivo(ds::TClientDataSet& Entries) {
  // LeerDepuracion fills Entries and returns the file's bytes. If those bytes then fail to parse,
  // Entries is closed so no half-loaded dataset stays open, and the exception goes on to the
  // caller.
  const std::string bytes = LeerDepuracion(FileName(), tprovdepurarXml->TransformRead, Entries);
  try {
    return TArchivoDepuracion(bytes);
  } catch (...) {
    Entries.Close();
    throw;
  }
}

TArchivoDepuracion TfrmABMXML::LeerArchivo() {
  ds::TClientDataSet entries;
  // Reads into a throwaway dataset when only the file's text is wanted.
  return LeerArchivo(entries);
}

// The whole file is replaced. Bytes may raise before anything is written.
void TfrmABMXML::GrabarArchivo(const TArchivoDepuracion& Archivo) { os::ReplaceFileBytes(FileName(), Archivo.Bytes()); }

// The grid's dataset is loaded from a bounded read of the file rather than
// through the provider, which reads the file whole.
void TfrmABMXML::OpenData() {
  // Clearing first leaves no stale entries when the read below throws. ArmarGrilla then sees a
  // size mismatch and shows the dataset's own values.
  FEntradas.clear();
  FEntradas = LeerArchivo(*cddepurarXml).Entradas();
}

void TfrmABMXML::Abrir() {
  try {
    OpenData();
  } catch (const std::exception& e) {
    // A failed read leaves the dataset closed. The warning shows the EDepuracion message if there
    // is one, else kEstructura. The grid is rebuilt either way, and comes out empty when the
    // dataset is closed.
    cddepurarXml->Close();
    const auto* d = dynamic_cast<const EDepuracion*>(&e);
    ui::Prompts().MessageDlg("", d ? d->Message() : std::string(kEstructura), ui::TMsgKind::Warning, ui::mbOK);
  }
  ArmarGrilla();
}

void TfrmABMXML::Recargar() {
  const int row = Grilla->currentRow();
  Abrir();
  // With no current row, row is -1 and clamps to 0. A row beyond a shorter file clamps to the new
  // last row.
  if (Grilla->rowCount() > 0) IrA(std::clamp(row, 0, Grilla->rowCount() - 1));
}

void TfrmABMXML::FormActivate() {
  if (FActivado) return;
  FActivado = true;
  std::string name = FFolder + "depuracion.xml";
  std::error_code ec;
  // An error while checking reads as "missing", and the file is then written as a root with no
  // entries.
  if (!fs::exists(rtl::Cp1252ToUtf8(name), ec))
    os::ReplaceFileBytes(name, "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion/>\n");
  dirXml->setText(ui::ToQString(name));
  dirXml->InitialDir = FFolder;
  tprovdepurarXml->SetXMLDataFile(name);
  Abrir();
}

void TfrmABMXML::BitBtn1Click() {
  std::string name = ui::FromQString(dirXml->text());
  std::error_code ec;
  // Surrounding double quotes are stripped only when the name as typed does not exist:
  // "\"/a/b.xml\"" becomes /a/b.xml.
  if (!fs::exists(rtl::Cp1252ToUtf8(name), ec) && name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  tprovdepurarXml->SetXMLDataFile(name);
  Abrir();
}

void TfrmABMXML::IrA(int row) {
  // With a closed dataset or an empty grid there is nothing to move to.
  if (!cddepurarXml->Active() || Grilla->rowCount() == 0) return;
  row = std::clamp(row, 0, Grilla->rowCount() - 1);
  Grilla->selectRow(row);
  // currentColumn is -1 when no cell is current, so at least column 0 is used.
  Grilla->setCurrentCell(row, std::max(0, Grilla->currentColumn()));
  cddepurarXml->First();
  // RecNo counts from 1, so grid row r is reached by going to the first record and moving r
  // records on.
  cddepurarXml->MoveBy(row);
  ActualizarNavegador();
}

void TfrmABMXML::ActualizarNavegador() {
  const int row = Grilla->currentRow();
  const int last = Grilla->rowCount() - 1;
  // With no rows, last is -1 and all four buttons are disabled. First and Prior need a row above
  // the current one; Next and Last need one below.
  nbFirst->setEnabled(last >= 0 && row > 0);
  nbPrior->setEnabled(last >= 0 && row > 0);
  nbNext->setEnabled(last >= 0 && row < last);
  nbLast->setEnabled(last >= 0 && row < last);
}

void TfrmABMXML::ArmarGrilla() {
  Grilla->clear();
  if (!cddepurarXml->Active()) {
    Grilla->setRowCount(0);
    Grilla->setColumnCount(0);
    ActualizarNavegador();
    return;
  }
  // Titles for the first 12 columns; the nullptr places (3, 6 and 11) show the field's own name.
  static const char* const titles[] = {"Alias/Databasename", "Tabla",        "Tipo proceso",
                                       nullptr,              "Ultima depuraci\xF3n", "Dejar d\xED" "as",
                                       nullptr,              "Alias/Databasename Backup", "Tabla Backup",
                                       "Campo fecha",        "Expr. Adicional", nullptr};
  ds::TClientDataSet& d = *cddepurarXml;
  int columns = d.FieldCount();
  Grilla->setColumnCount(columns);
  QStringList headers;
  for (int c = 0; c < columns; ++c)
    headers << ui::ToQString(c < 12 && titles[c] ? titles[c] : d.Fields(c)->FieldName());
  Grilla->setHorizontalHeaderLabels(headers);
  Grilla->setRowCount(d.RecordCount());
  // The dataset's record is remembered so that walking every row below does not move it.
  int keep = d.RecNo();
  int row = 0;
  // Texts as the file has them, every character; the date as the dataset reads it.
  const bool entradas = FEntradas.size() == static_cast<std::size_t>(d.RecordCount()) && columns == 12;
  for (d.First(); !d.Eof(); d.Next(), ++row)
    for (int c = 0; c < columns; ++c)
      Grilla->setItem(row, c,
                      new QTableWidgetItem(entradas && c != 4
                                               ? QString::fromStdString(FEntradas[static_cast<std::size_t>(row)].Valores[static_cast<std::size_t>(c)])
                                               : ui::ToQString(d.Fields(c)->AsString())));
  d.First();
  // keep 3 means First, then MoveBy(2). A keep of 1 or less stays on the first record.
  if (keep > 1) d.MoveBy(keep - 1);
  // Titles count: every column at least as wide as its title.
  Grilla->resizeColumnsToContents();
  // Selects the grid row matching the restored record, RecNo minus 1.
  if (row > 0) IrA(std::max(0, d.RecNo() - 1));
  ActualizarNavegador();
}

TFDepuABM* TfrmABMXML::ABM(int Modo) {
  auto* dialog = new TFDepuABM(Modo, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // For delete and modify, a selected row wins over the current row. With no row or a closed
  // dataset, the dialog opens without loading a record.
  if (Modo == abmBorrar || Modo == abmModificar) {
    int row = Grilla->currentRow();
    QModelIndexList selected = Grilla->selectionModel()->selectedRows();
    if (!selected.isEmpty()) row = selected.first().row();
    if (cddepurarXml->Active() && row >= 0) {
      cddepurarXml->First();
      cddepurarXml->MoveBy(row);
      dialog->LoadFromRecord();
    }
  } else {
    dialog->ClearFields();
  }
  // The dialog deletes itself when closed, and its finish rebuilds the grid from the dataset. The
  // pointer returned is valid only until then.
  connect(dialog, &QDialog::finished, this, [this] { ArmarGrilla(); });
  dialog->show();
  ArmarGrilla();
  return dialog;
}

}  // namespace feldmar
