// The dialog that adds, deletes or changes one entry of the purge table.
#pragma once

#include <QDialog>
#include <QSpinBox>
#include <QVariant>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "feldmar/ArchivoDepuracion.h"
#include "feldmar/DepuracionFile.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace feldmar {

class TfrmABMXML;

// A number within a range. What the user types is shown as typed, up to the
// field's four digits, and EnRango tells whether it may be saved; the steps
// stay within the range. A value beyond it read from the file can be shown
// and kept.
class TNumeroEdit : public QSpinBox {
 public:
  TNumeroEdit(int Min, int Max, QWidget* Parent);
  // Shows Value, beyond the range or not; only it is accepted outside the range.
  void Conservar(int Value);
  // Whether the value is within the range, or the one kept.
  bool EnRango() const;
  int Minimo() const { return FMin; }
  int Maximo() const { return FMax; }

 protected:
  void stepBy(int Steps) override;
  StepEnabled stepEnabled() const override;

 private:
  int FMin, FMax;
  std::optional<int> FConservado;
};

enum TModoABM { abmNuevo = 0, abmBorrar = 1, abmModificar = 2 };

class TFDepuABM : public QDialog {
 public:
  // Grid is the grid window (the parent): its dataset gives the entry shown,
  // its file receives the change.
  TFDepuABM(int Modo, TfrmABMXML* Grid);

  int Modo() const { return FModo; }

  QLineEdit* EArchivo;
  QComboBox* CBAlias;
  QComboBox* CBTipoProceso;
  TNumeroEdit* CEPeriodicidad;
  TNumeroEdit* CEDejarDias;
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
  // Fills the controls from the grid's current entry (the current record of
  // its dataset), values as the file has them, every character, and keeps
  // its place and its own text: Aceptar deletes or changes the entry at that
  // place when the file still holds that text there, and refuses otherwise.
  // A value the editor does not offer (outside a list or a range) is shown as
  // the file has it, added to the list or marked; every field the user leaves
  // as loaded is written back as the file had it.
  void LoadFromRecord();
  // Whether the user changed Field's control since LoadFromRecord (always for
  // a new entry).
  bool Cambiado(const char* Field) const;

  bool ValidateEntry();
  void InsertEntry();
  void DeleteEntry();
  void ModifyEntry();
  int AliasIndex(const std::string& Text) const;
  int BackupAliasIndex(const std::string& Text) const;
  static int TipoProcesoCode(char Letter);
  int TipoProcesoIndex(int Code) const;

 private:
  // The first letter of the process type: the chosen one, or for an entry
  // read from the file its own in upper case; a blank when none.
  std::string TipoLetter() const;
  // The values the controls give: every field for a new entry (keys), else
  // only those the user changed.
  TCambios Cambios(bool keys) const;
  bool CheckNames();
  // The loaded value of a field (UTF-8; "" when the entry lacks it or
  // nothing was loaded).
  std::string Leido(const char* Field) const;
  // Reads the file, checks the loaded entry is still at its place as it was
  // and calls Change(file, place), then writes the file; reports a stale
  // entry and writes nothing.
  template <typename F>
  void CambiarEntrada(F Change);
  // Each field's control, by field name.
  std::vector<std::pair<const char*, QWidget*>> Controles() const;
  int FModo;
  TfrmABMXML* FGrid;
  ds::TClientDataSet* FData;
  // The loaded entry's place in the file and the entry as read.
  std::optional<std::size_t> FLugar;
  TEntradaDepuracion FEntrada;
  // What each control showed after LoadFromRecord, by field name.
  std::map<std::string, QVariant> FCargado;
};

}  // namespace feldmar
