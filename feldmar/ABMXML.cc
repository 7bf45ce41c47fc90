#include "feldmar/ABMXML.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "feldmar/DepuABM.h"
#include "common/Depuracion.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Text.h"

namespace feldmar {

namespace fs = std::filesystem;

namespace {

const char* const kProviderName = "tprovdepurarXml";
const char* const kEstructura = "Error en la estructura de archivo de configuraci\xF3n xml.";

}  // namespace

TfrmABMXML::TfrmABMXML(const std::string& programFolder, QWidget* parent)
    : QDialog(parent), FFolder(programFolder) {
  if (!FFolder.empty() && FFolder.back() != '/') FFolder += '/';
  setObjectName("frmABMXML");
  setWindowTitle(ui::ToQString("ABM Configuraci\xF3n"));
  resize(760, 420);

  tprovdepurarXml = std::make_unique<ds::TXMLPHTransformProvider>();
  tprovdepurarXml->Name = kProviderName;
  tprovdepurarXml->TransformRead.TransformationDocument = common::DepuracionToDp();
  tprovdepurarXml->TransformWrite.TransformationDocument = common::DepuracionToXml();
  FServer.AddProvider(tprovdepurarXml.get());
  cddepurarXml = std::make_unique<ds::TClientDataSet>();
  cddepurarXml->ProviderName = kProviderName;
  cddepurarXml->AppServer = &FServer;

  auto* file = new QHBoxLayout;
  file->addWidget(new QLabel(ui::ToQString("Depuracion.xml")));
  dirXml = new QLineEdit(this);
  dirXml->setObjectName("dirXml");
  file->addWidget(dirXml);
  BitBtn1 = new QPushButton(ui::ToQString("&Refresh"), this);
  BitBtn1->setObjectName("BitBtn1");
  file->addWidget(BitBtn1);

  Grilla = new QTableWidget(this);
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

  BtSalir = new QPushButton(ui::ToQString("&Salir"), this);
  BtSalir->setObjectName("BtSalir");
  connect(BtSalir, &QPushButton::clicked, this, [this] { close(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(file);
  layout->addWidget(Grilla);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BtSalir);
  layout->addLayout(bottom);
}

TfrmABMXML::~TfrmABMXML() { FServer.RemoveProvider(tprovdepurarXml.get()); }

void TfrmABMXML::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void TfrmABMXML::OpenData() {
  std::error_code ec;
  auto size = fs::file_size(rtl::Cp1252ToUtf8(FileName()), ec);
  if (!ec && size > kMaxDepuracionBytes) throw rtl::Exception("depuracion.xml is larger than 16 MiB");
  cddepurarXml->Close();
  cddepurarXml->Open();
}

void TfrmABMXML::FormActivate() {
  if (FActivado) return;
  FActivado = true;
  std::string name = FFolder + "depuracion.xml";
  std::error_code ec;
  if (!fs::exists(rtl::Cp1252ToUtf8(name), ec))
    os::ReplaceFileBytes(name, "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion/>\n");
  dirXml->setText(ui::ToQString(name));
  tprovdepurarXml->SetXMLDataFile(name);
  try {
    OpenData();
  } catch (const std::exception&) {
    cddepurarXml->Close();
    ui::Prompts().MessageDlg("", kEstructura, ui::TMsgKind::Warning, ui::mbOK);
  }
  ArmarGrilla();
}

void TfrmABMXML::BitBtn1Click() {
  std::string name = ui::FromQString(dirXml->text());
  std::error_code ec;
  if (!fs::exists(rtl::Cp1252ToUtf8(name), ec) && name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = name.substr(1, name.size() - 2);
  tprovdepurarXml->SetXMLDataFile(name);
  try {
    OpenData();
  } catch (const std::exception&) {
    cddepurarXml->Close();
    ui::Prompts().MessageDlg("", kEstructura, ui::TMsgKind::Warning, ui::mbOK);
  }
  ArmarGrilla();
}

void TfrmABMXML::ArmarGrilla() {
  Grilla->clear();
  if (!cddepurarXml->Active()) {
    Grilla->setRowCount(0);
    Grilla->setColumnCount(0);
    return;
  }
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
  int keep = d.RecNo();
  int row = 0;
  for (d.First(); !d.Eof(); d.Next(), ++row)
    for (int c = 0; c < columns; ++c)
      Grilla->setItem(row, c, new QTableWidgetItem(ui::ToQString(d.Fields(c)->AsString())));
  d.First();
  if (keep > 1) d.MoveBy(keep - 1);
  if (row > 0) Grilla->selectRow(std::max(0, d.RecNo() - 1));
}

TFDepuABM* TfrmABMXML::ABM(int Modo) {
  auto* dialog = new TFDepuABM(Modo, cddepurarXml.get(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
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
  connect(dialog, &QDialog::finished, this, [this] { ArmarGrilla(); });
  dialog->show();
  ArmarGrilla();
  return dialog;
}

}  // namespace feldmar
