// The purge table editor's grid window over depuracion.xml, read and written
// through the XML transform provider with the two carried transformations.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/XMLTransform.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

namespace feldmar {

class TFDepuABM;

// Files larger than this are refused.
inline constexpr std::size_t kMaxDepuracionBytes = 16u << 20;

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

  QLineEdit* dirXml;
  QPushButton* BitBtn1;
  QTableWidget* Grilla;
  QPushButton* BtSalir;
  QMenu* PopupMenu1;
  QAction* EditarRegistro;
  QAction* BorrarRegistro;
  QAction* AltaRegistro;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OpenData();
  std::string FFolder;
  bool FActivado = false;
  std::unique_ptr<ds::TXMLPHTransformProvider> tprovdepurarXml;
  ds::TLocalAppServer FServer;
  std::unique_ptr<ds::TClientDataSet> cddepurarXml;
};

}  // namespace feldmar
