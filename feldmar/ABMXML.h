// The purge table editor's grid window over depuracion.xml, read and written
// with the XML transform provider's two carried transformations. Every read
// of the file is bounded (DepuracionFile.h); a change is applied to the file
// as it is on disk when Aceptar is pressed, never to the rows the grid shows.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "feldmar/ArchivoDepuracion.h"
#include "feldmar/DepuracionFile.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/XMLTransform.h"

class QAction;
class QMenu;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace feldmar {

class TFDepuABM;
class TFilenameEdit;

class TfrmABMXML : public QDialog {
 public:
  // `programFolder` holds the program's depuracion.xml (ending in "/").
  explicit TfrmABMXML(const std::string& programFolder, QWidget* parent = nullptr);
  ~TfrmABMXML() override;

  ds::TClientDataSet& Data() { return *cddepurarXml; }
  ds::TXMLPHTransformProvider& Provider() { return *tprovdepurarXml; }
  const std::string& FileName() const { return tprovdepurarXml->XMLDataFile(); }

  // Set-up on the first activation (later activations change nothing).
  void FormActivate();
  void BitBtn1Click();
  void ArmarGrilla();
  // Opens the entry dialog in a mode (0 new, 1 delete, 2 modify); answers it.
  TFDepuABM* ABM(int Modo);

  // The file read afresh: its records into Entries (a dataset of the
  // caller's, or none) and its text to change. Raises EDepuracion with the
  // text to show; Entries is then closed.
  TArchivoDepuracion LeerArchivo(ds::TClientDataSet& Entries);
  TArchivoDepuracion LeerArchivo();
  // Replaces the file with Archivo's text.
  void GrabarArchivo(const TArchivoDepuracion& Archivo);
  // The grid's entries as the file held them, one per record of Data().
  const std::vector<TEntradaDepuracion>& Entradas() const { return FEntradas; }
  // Reads the file again into the grid, keeping the current row where it can;
  // a failure is shown as on refresh.
  void Recargar();

  TFilenameEdit* dirXml;
  QPushButton* BitBtn1;
  QTableWidget* Grilla;
  // The navigator: first, prior, next, last.
  QWidget* dbdepurar;
  QToolButton* nbFirst;
  QToolButton* nbPrior;
  QToolButton* nbNext;
  QToolButton* nbLast;
  QPushButton* BtSalir;
  QMenu* PopupMenu1;
  QAction* EditarRegistro;
  QAction* BorrarRegistro;
  QAction* AltaRegistro;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OpenData();
  // Loads the file, showing the warning when it cannot be read.
  void Abrir();
  // Makes row the grid's and the dataset's current row.
  void IrA(int row);
  void ActualizarNavegador();
  std::string FFolder;
  std::vector<TEntradaDepuracion> FEntradas;
  bool FActivado = false;
  std::unique_ptr<ds::TXMLPHTransformProvider> tprovdepurarXml;
  ds::TLocalAppServer FServer;
  std::unique_ptr<ds::TClientDataSet> cddepurarXml;
};

}  // namespace feldmar
