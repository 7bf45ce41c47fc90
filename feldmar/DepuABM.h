// The dialog that adds, deletes or changes one entry of the purge table.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ds {
class TClientDataSet;
}

namespace feldmar {

enum TModoABM { abmNuevo = 0, abmBorrar = 1, abmModificar = 2 };

class TFDepuABM : public QDialog {
 public:
  // `data` is the grid window's dataset, whose changes are applied to the file.
  TFDepuABM(int Modo, ds::TClientDataSet* data, QWidget* parent = nullptr);

  int Modo() const { return FModo; }

  QLineEdit* EArchivo;
  QComboBox* CBAlias;
  QComboBox* CBTipoProceso;
  QSpinBox* CEPeriodicidad;
  QSpinBox* CEDejarDias;
  QCheckBox* CBBackup;
  QLineEdit* EArchivoBackup;
  QComboBox* CBAliasBackup;
  QLabel* LArchivoBackup;
  QLabel* LAliasBackup;
  QCheckBox* CBDepurar;
  QDateEdit* CbUltProceso;
  QLineEdit* EFecha;
  QLineEdit* EExpresionAd;
  QPushButton* BtOk;
  QPushButton* BtCancel;

  void FormActivate();
  void CBBackupClick();
  void ClearFields();
  void BtOkClick();
  // Fills the controls from the dataset's current record.
  void LoadFromRecord();

  bool ValidateEntry();
  void InsertEntry();
  void DeleteEntry();
  void ModifyEntry();
  int AliasIndex(const std::string& Text) const;
  int BackupAliasIndex(const std::string& Text) const;
  static int TipoProcesoCode(char Letter);
  int TipoProcesoIndex(int Code) const;

 private:
  // The first letter of the chosen process type, or a blank when none.
  std::string TipoLetter() const;
  bool Locate();
  void WriteValues(bool keys);
  bool CheckNames();
  int FModo;
  ds::TClientDataSet* FData;
};

}  // namespace feldmar
