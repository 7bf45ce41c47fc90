/*
 * Implements the dialog that adds, deletes or changes one entry of depuracion.xml, plus a spin box
 * that can hold a number read from the file even when it lies outside the range. LoadFromRecord
 * copies the grid's current entry into the controls and saves what each control then shows in
 * FCargado. Cambiado compares each control against that snapshot, so only the fields the user
 * touched are checked and written back. On Aceptar, BtOkClick chooses by mode: ValidateEntry, then
 * either InsertEntry (reread the file, refuse a duplicate, append) or CambiarEntrada for delete
 * and modify. CambiarEntrada rereads the file and acts only if the entry at the stored place still
 * has the text it had when loaded. Every path writes through the grid, closes the dialog and
 * reloads the grid.
 */
#include "feldmar/DepuABM.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QLocale>
#include <QPalette>
#include <QVariant>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/Depuracion.h"
#include "common/StrTools.h"
#include "feldmar/ABMXML.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DateCodec.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Text.h"

namespace feldmar {

namespace {

// Shown when the entry at the loaded place is gone or its text differs from what LoadFromRecord
// read; in that case nothing is written.
const char* const kCambiado =
    "El registro cambi\xF3 en el archivo desde que se ley\xF3. No se grabaron los cambios; se muestra el archivo "
    "como est\xE1 ahora.";
// The most a number field holds: its four digits.
constexpr int kMaxTecleado = 9999;
const char* const kSinRegistro = "No hay un registro seleccionado.";
const char* const kNoGrabado = "No se pudo grabar el archivo de configuraci\xF3n xml.";

// Shows a message with an empty title and a single OK button; the kind is a warning unless the
// caller passes Error.
void Avisar(const std::string& text, ui::TMsgKind kind = ui::TMsgKind::Warning) {
  ui::Prompts().MessageDlg("", text, kind, ui::mbOK);
}

// A name the data service may put into SQL: a letter or "_" first, then
// letters, digits and "_".
bool IsIdentifier(const std::string& text) {
  // The unsigned char casts keep std::isalpha and std::isalnum defined for bytes above 127. For
  // example, "_tmp1" passes, while "1tmp" and "" fail.
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
  for (char ch : text)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) return false;
  return true;
}

// Converts the platform's day-number date through year, month and day; FromQDate goes back the
// other way through EncodeDate.
QDate ToQDate(double dayNumber) {
  int y, m, d;
  rtl::DecodeDate(rtl::TDateTime(dayNumber), y, m, d);
  return QDate(y, m, d);
}

double FromQDate(const QDate& date) { return rtl::EncodeDate(date.year(), date.month(), date.day()); }

// What a control shows, to tell whether the user changed it.
QVariant Estado(const QWidget* W) {
  // A combo with nothing selected gives an invalid QVariant, so selecting or clearing an item
  // counts as a change. An unknown widget type always gives an empty QVariant, which equals its
  // own snapshot.
  if (auto* e = qobject_cast<const QLineEdit*>(W)) return e->text();
  if (auto* c = qobject_cast<const QComboBox*>(W)) return c->currentIndex() < 0 ? QVariant() : QVariant(c->currentText());
  if (auto* n = qobject_cast<const QSpinBox*>(W)) return n->value();
  if (auto* b = qobject_cast<const QCheckBox*>(W)) return b->isChecked();
  if (auto* d = qobject_cast<const QDateEdit*>(W)) return d->date();
  return {};
}

// Marks a control that cannot show the file's Value (UTF-8) as the file has it.
void Marcar(QWidget* W, const std::string& Value) {
  // The tooltip repeats the file's text, and a pale yellow base and button colour flag the
  // control.
  W->setToolTip(ui::ToQString("El archivo tiene \"") + QString::fromStdString(Value) +
                ui::ToQString("\"; se graba as\xED si no se modifica."));
  QPalette p = W->palette();
  p.setColor(QPalette::Base, QColor(255, 255, 200));
  p.setColor(QPalette::Button, QColor(255, 255, 200));
  W->setPalette(p);
}

// Selects Value (UTF-8) in List, adding it when List lacks it; an empty Value
// selects nothing.
void MostrarEnLista(QComboBox* List, int Index, const std::string& Value) {
  // Index -1 with a non-empty value means the list lacks it. The value is then appended and
  // marked, e.g. an unknown alias lands at index 5 of CBAlias's five items. An empty value leaves
  // Index -1, which clears the selection.
  if (Index < 0 && !Value.empty()) {
    List->addItem(QString::fromStdString(Value));
    Index = List->count() - 1;
    Marcar(List, Value);
  }
  List->setCurrentIndex(Index);
}

// Shows Text as a number; a number beyond the range is kept as it is, a text
// that is no number shows 0. Both are marked.
void MostrarNumero(TNumeroEdit* Edit, const std::string& Text) {
  // An empty field shows 0 unmarked; Cambios writes Dejardias 0 back as "", so an untouched empty
  // field stays empty.
  if (Text.empty()) {
    Edit->setValue(0);
    return;
  }
  int v = 0;
  const bool number = rtl::TryStrToInt(Text, v);
  if (!number) v = 0;
  // A value is marked when it is no number, lies outside the range, or is not written in plain
  // form. For example, "007" parses to 7, but std::to_string gives "7", so it is marked; "400" is
  // marked because the range is 0..365. Conservar then keeps v, and a text that is no number keeps
  // 0.
  if (!number || v < Edit->Minimo() || v > Edit->Maximo() || std::to_string(v) != Text) Marcar(Edit, Text);
  Edit->Conservar(v);
}

// Ticks Box when Ticked; a Value other than "S" or "N" is marked.
void MostrarMarca(QCheckBox* Box, bool Ticked, const std::string& Value) {
  // The caller decides the tick; only the exact texts "S" and "N" go unmarked.
  Box->setChecked(Ticked);
  if (Value != "S" && Value != "N") Marcar(Box, Value);
}

// A field's position among the twelve; their number when it is none of them.
std::size_t Posicion(const char* Field) {
  // This is a linear search by name and returns the number of fields when no name matches; Leido
  // treats that index as an empty value.
  std::size_t i = 0;
  while (i < common::kCamposDepuracion.size() && std::strcmp(common::kCamposDepuracion[i].Name, Field) != 0) ++i;
  return i;
}

// Both number controls get the saving range 0..365.
TNumeroEdit* NumberEdit(QWidget* parent, const char* name) {
  auto* e = new TNumeroEdit(0, 365, parent);
  e->setObjectName(name);
  return e;
}

}  // namespace

// The spin box itself accepts values up to at least 9999, so a typed number beyond Max shows as
// typed. FMin and FMax stay the range that EnRango enforces. For example, with 0..365, typing 400
// shows 400, and EnRango is false.
TNumeroEdit::TNumeroEdit(int Min, int Max, QWidget* Parent) : QSpinBox(Parent), FMin(Min), FMax(Max) {
  setRange(Min, std::max(Max, kMaxTecleado));
}

void TNumeroEdit::Conservar(int Value) {
  FConservado = Value;
  setRange(std::min(Value, FMin), std::max(Value, std::max(FMax, kMaxTecleado)));
  setValue(Value);
}

// An empty FConservado compares unequal to every int, so without Conservar only FMin..FMax passes.
bool TNumeroEdit::EnRango() const { return (value() >= FMin && value() <= FMax) || value() == FConservado; }

// The sum is taken in long long, so a large Steps cannot overflow int. A step that would leave the
// range lands on the nearest bound: from a kept 400, one step up gives 401, which is clamped to
// 365.
void TNumeroEdit::stepBy(int Steps) {
  const long long to = static_cast<long long>(value()) + Steps;
  if (to >= FMin && to <= FMax)
    QSpinBox::stepBy(Steps);
  else
    setValue(static_cast<int>(std::clamp<long long>(to, FMin, FMax)));
}

// A read-only box gets no steps at all. Otherwise each arrow is disabled at its bound, so a value
// above FMax can only step down.
QAbstractSpinBox::StepEnabled TNumeroEdit::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (isReadOnly()) return enabled;
  if (value() > FMin) enabled |= StepDownEnabled;
  if (value() < FMax) enabled |= StepUpEnabled;
  return enabled;
}

// Builds the form with each caption in column 0 and its control in column 1. The calls at the end
// must come last, after every control exists: FormActivate sets the title and enabled state, and
// CBBackupClick hides the backup rows while Backup is unticked.
TFDepuABM::TFDepuABM(int Modo, TfrmABMXML* Grid)
    : QDialog(Grid), FModo(Modo), FGrid(Grid), FData(&Grid->Data()) {
  setObjectName("FDepuABM");
  setWindowTitle(ui::ToQString("ABM Configuraci\xF3n"));
  auto* group = new QGroupBox(this);
  group->setObjectName("GBConfig");
  auto* grid = new QGridLayout(group);
  int row = 0;
  // Returns the label so the two backup labels can be shown and hidden together with their
  // controls.
  auto add = [&](const char* caption, QWidget* w) {
    auto* label = new QLabel(ui::ToQString(caption), group);
    grid->addWidget(label, row, 0);
    grid->addWidget(w, row++, 1);
    return label;
  };
  EArchivo = new QLineEdit(group);
  EArchivo->setObjectName("EArchivo");
  add("Tabla", EArchivo);
  CBAlias = new QComboBox(group);
  CBAlias->setObjectName("CBAlias");
  // These are fixed choices; an alias from the file outside them is appended by MostrarEnLista
  // when it is loaded.
  for (const char* a : {"publica", "vorten", "local", "backup", "rebuild"}) CBAlias->addItem(a);
  add("Alias/Databasename", CBAlias);
  CBTipoProceso = new QComboBox(group);
  CBTipoProceso->setObjectName("CBTipoProceso");
  // Each item's first letter is what TipoProcesoCode maps: 'T' to 0 and 'P' to 1.
  CBTipoProceso->addItem("T - Total");
  CBTipoProceso->addItem("P - Parcial");
  add("Tipo Proceso", CBTipoProceso);
  CEPeriodicidad = NumberEdit(group, "CEPeriodicidad");
  add("Periodicidad", CEPeriodicidad);
  CEDejarDias = NumberEdit(group, "CEDejarDias");
  // The literal is split so the \xED escape does not take the following 'a' as another hex digit.
  add("Dejar d\xED" "as", CEDejarDias);
  CBBackup = new QCheckBox(ui::ToQString("Backup"), group);
  CBBackup->setObjectName("CBBackup");
  grid->addWidget(CBBackup, row++, 1);
  EArchivoBackup = new QLineEdit(group);
  EArchivoBackup->setObjectName("EArchivoBackup");
  LArchivoBackup = add("Tabla Backup", EArchivoBackup);
  CBAliasBackup = new QComboBox(group);
  CBAliasBackup->setObjectName("CBAliasBackup");
  for (const char* a : {"backup", "publica", "vorten", "local"}) CBAliasBackup->addItem(a);
  LAliasBackup = add("Alias/Databasename Backup", CBAliasBackup);
  CBDepurar = new QCheckBox(ui::ToQString("Depurar"), group);
  CBDepurar->setObjectName("CBDepurar");
  grid->addWidget(CBDepurar, row++, 1);
  CbUltProceso = new QDateEdit(group);
  CbUltProceso->setObjectName("CbUltProceso");
  CbUltProceso->setLocale(QLocale(QLocale::Spanish));
  CbUltProceso->setDisplayFormat("dd/MM/yyyy");
  CbUltProceso->setCalendarPopup(true);
  add("Ult. Proceso", CbUltProceso);
  EFecha = new QLineEdit(group);
  EFecha->setObjectName("EFecha");
  add("Campo Fecha", EFecha);
  EExpresionAd = new QLineEdit(group);
  EExpresionAd->setObjectName("EExpresionAd");
  add("Exp. Adicional", EExpresionAd);

  BtOk = new QPushButton(ui::ToQString("&Aceptar"), this);
  BtOk->setObjectName("BtOk");
  BtCancel = new QPushButton(ui::ToQString("&Cancelar"), this);
  BtCancel->setObjectName("BtCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtOk);
  buttons->addWidget(BtCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);

  // The handler reacts to toggled, which also fires when setChecked is called from code.
  connect(CBBackup, &QCheckBox::toggled, this, [this] { CBBackupClick(); });
  connect(BtOk, &QPushButton::clicked, this, [this] { BtOkClick(); });
  connect(BtCancel, &QPushButton::clicked, this, [this] { close(); });
  FormActivate();
  CBBackupClick();
}

void TFDepuABM::FormActivate() {
  static const char* const captions[] = {"Nuevo Registro", "Borrar Registro", "Modificar Registro"};
  // A mode outside 0..2 keeps the generic title. Delete mode disables every field, so the entry is
  // only shown.
  if (FModo >= 0 && FModo <= 2) setWindowTitle(ui::ToQString(captions[FModo]));
  bool all = FModo != abmBorrar;
  for (QWidget* w : std::initializer_list<QWidget*>{EArchivo, CBAlias, CBTipoProceso, CEPeriodicidad, CEDejarDias,
                                                    CBBackup, EArchivoBackup, CBAliasBackup, CBDepurar,
                                                    CbUltProceso, EFecha, EExpresionAd})
    w->setEnabled(all);
  // In modify mode the key fields stay disabled, since Cambios(false) never writes them.
  if (FModo == abmModificar) {
    EArchivo->setEnabled(false);
    CBAlias->setEnabled(false);
    CBTipoProceso->setEnabled(false);
  }
}

void TFDepuABM::CBBackupClick() {
  bool on = CBBackup->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{EArchivoBackup, CBAliasBackup, LArchivoBackup, LAliasBackup})
    w->setVisible(on);
}

// Resets the controls for a new entry, with the date set to today; it leaves FLugar and FCargado
// untouched.
void TFDepuABM::ClearFields() {
  EArchivo->clear();
  CBAlias->setCurrentIndex(-1);
  CBTipoProceso->setCurrentIndex(-1);
  CEPeriodicidad->setValue(0);
  CEDejarDias->setValue(0);
  CBBackup->setChecked(false);
  CBBackupClick();
  CBDepurar->setChecked(false);
  EFecha->clear();
  EExpresionAd->clear();
  CbUltProceso->setDate(ToQDate(rtl::Date()));
  EArchivoBackup->clear();
  CBAliasBackup->setCurrentIndex(-1);
}

// Compares without regard to case through AnsiCompareText on CP1252 text, so callers convert the
// file's UTF-8 value first; the result is -1 when no item matches.
int TFDepuABM::AliasIndex(const std::string& Text) const {
  for (int i = 0; i < CBAlias->count(); ++i)
    if (rtl::AnsiCompareText(ui::FromQString(CBAlias->itemText(i)), Text) == 0) return i;
  return -1;
}

int TFDepuABM::BackupAliasIndex(const std::string& Text) const {
  for (int i = 0; i < CBAliasBackup->count(); ++i)
    if (rtl::AnsiCompareText(ui::FromQString(CBAliasBackup->itemText(i)), Text) == 0) return i;
  return -1;
}

// The test is case-sensitive. Any other letter, including 't', gives 4, which no item has, so
// TipoProcesoIndex returns -1. A file value such as "p" is therefore appended and marked.
int TFDepuABM::TipoProcesoCode(char Letter) {
  if (Letter == 'P') return 1;
  if (Letter == 'T') return 0;
  return 4;
}

int TFDepuABM::TipoProcesoIndex(int Code) const {
  for (int i = 0; i < CBTipoProceso->count(); ++i) {
    std::string item = ui::FromQString(CBTipoProceso->itemText(i));
    if (!item.empty() && TipoProcesoCode(item[0]) == Code) return i;
  }
  return -1;
}

std::string TFDepuABM::Leido(const char* Field) const {
  const std::size_t i = Posicion(Field);
  // Gives "" when no entry is loaded or the name is not one of the fields.
  return FLugar && i < FEntrada.Valores.size() ? FEntrada.Valores[i] : std::string();
}

std::string TFDepuABM::TipoLetter() const {
  // For a loaded entry, the letter comes from the file, upper-cased (e.g. "parcial" gives "P"),
  // not from the disabled combo.
  if (FModo != abmNuevo && FLugar) {
    const std::string tipo = Leido("TipoProceso");
    if (tipo.empty()) return " ";
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(tipo[0]))));
  }
  std::string item = ui::FromQString(CBTipoProceso->currentText());
  // With no selection or an empty item, the result is a single blank.
  return item.empty() || CBTipoProceso->currentIndex() < 0 ? std::string(" ") : item.substr(0, 1);
}

std::vector<std::pair<const char*, QWidget*>> TFDepuABM::Controles() const {
  return {{"AliasSource", CBAlias},       {"TablaSource", EArchivo},       {"TipoProceso", CBTipoProceso},
          {"Periodicidad", CEPeriodicidad}, {"Ultimoproceso", CbUltProceso}, {"Dejardias", CEDejarDias},
          {"Backup", CBBackup},           {"AliasBackup", CBAliasBackup},  {"TablaBackup", EArchivoBackup},
          {"CampoFecha", EFecha},         {"ExprAdicional", EExpresionAd}, {"Depurar", CBDepurar}};
}

bool TFDepuABM::Cambiado(const char* Field) const {
  // For a new entry, or when nothing was loaded, every field counts as changed, so all are checked
  // and written.
  if (FModo == abmNuevo || !FLugar) return true;
  for (const auto& [name, control] : Controles())
    if (std::strcmp(name, Field) == 0) {
      const auto loaded = FCargado.find(name);
      // A field without a snapshot also counts as changed.
      return loaded == FCargado.end() || loaded->second != Estado(control);
    }
  return true;
}

void TFDepuABM::LoadFromRecord() {
  const auto& entradas = FGrid->Entradas();
  // RecNo is 1-based and picks the entry at the same position in the grid's list. An inactive
  // dataset or a row outside the list leaves FLugar empty and the controls as they were.
  const int row = FData->Active() ? FData->RecNo() - 1 : -1;
  if (row < 0 || static_cast<std::size_t>(row) >= entradas.size()) return;
  FLugar = static_cast<std::size_t>(row);
  FEntrada = entradas[*FLugar];
  auto text = [this](const char* name) { return Leido(name); };
  const std::string alias = text("AliasSource");
  MostrarEnLista(CBAlias, AliasIndex(rtl::Utf8ToCp1252(alias)), alias);
  EArchivo->setText(QString::fromStdString(text("TablaSource")));
  std::string tipo = text("TipoProceso");
  // An empty type becomes ' ', which gives code 4 and index -1, and with an empty value nothing is
  // selected.
  MostrarEnLista(CBTipoProceso, TipoProcesoIndex(TipoProcesoCode(tipo.empty() ? ' ' : tipo[0])), tipo);
  MostrarNumero(CEPeriodicidad, text("Periodicidad"));
  MostrarNumero(CEDejarDias, text("Dejardias"));
  double fecha = 0;
  // The date is shown only when FechaDepuracion parses the file's text; otherwise the control
  // keeps its current date.
  if (FechaDepuracion(text("Ultimoproceso"), fecha)) CbUltProceso->setDate(ToQDate(fecha));
  // Backup is ticked only for exactly "S", so "s" shows unticked and is marked.
  MostrarMarca(CBBackup, text("Backup") == "S", text("Backup"));
  CBBackupClick();
  // The backup fields are filled only when Backup is ticked; otherwise their controls keep what
  // they held.
  if (CBBackup->isChecked()) {
    EArchivoBackup->setText(QString::fromStdString(text("TablaBackup")));
    const std::string aliasBackup = text("AliasBackup");
    MostrarEnLista(CBAliasBackup, BackupAliasIndex(rtl::Utf8ToCp1252(aliasBackup)), aliasBackup);
  }
  EFecha->setText(QString::fromStdString(text("CampoFecha")));
  EExpresionAd->setText(QString::fromStdString(text("ExprAdicional")));
  // Depurar is read through StrToBoolean on CP1252 text, with false as the default, and is marked
  // unless it is exactly "S" or "N".
  MostrarMarca(CBDepurar, common::StrToBoolean(rtl::Utf8ToCp1252(text("Depurar")), false), text("Depurar"));
  // The snapshot is taken after every control is set, so the loading above never counts as a user
  // change.
  FCargado.clear();
  for (const auto& [name, control] : Controles()) FCargado[name] = Estado(control);
}

bool TFDepuABM::CheckNames() {
  struct Name {
    QLineEdit* edit;
    bool needed;
    const char* text;
  } names[] = {{EArchivo, true, "El nombre de la tabla no es v\xE1lido."},
               {EArchivoBackup, CBBackup->isChecked(), "El nombre de la tabla de backup no es v\xE1lido."},
               {EFecha, false, "El nombre del campo fecha no es v\xE1lido."}};
  // Each entry names the field of names[i], in the same order.
  const char* const loaded[] = {"TablaSource", "TablaBackup", "CampoFecha"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const auto& n = names[i];
    // A name read from the file stays as it is unless the user changes it.
    if (!Cambiado(loaded[i])) continue;
    // The text is trimmed before the test, so " tabla " passes. An empty name is left to
    // ValidateEntry, which demands the main and backup tables.
    std::string value = rtl::Trim(ui::FromQString(n.edit->text()));
    if ((n.needed || !value.empty()) && !value.empty() && !IsIdentifier(value)) {
      Avisar(n.text);
      return false;
    }
  }
  return true;
}

// The checks run in order, and the first failure shows its message and returns false.
bool TFDepuABM::ValidateEntry() {
  auto warn = [](const char* text) {
    Avisar(text);
    return false;
  };
  // A change keeps the entry's key as the file holds it.
  if (FModo == abmNuevo) {
    if (rtl::Trim(ui::FromQString(EArchivo->text())).empty()) return warn("Debe ingresar el nombre de la tabla.");
    if (CBAlias->currentIndex() < 0) return warn("Debe seleccionar un alias.");
    if (CBTipoProceso->currentIndex() < 0) return warn("Debe seleccionar un Tipo de proceso.");
  }
  // A value read from the file is checked only once the user changes it.
  if (Cambiado("Periodicidad") && CEPeriodicidad->value() == 0) return warn("Debe ingresar el campo periodicidad.");
  // TipoLetter gives the file's own letter in modify mode, so a loaded partial entry keeps needing
  // its date field.
  if (Cambiado("CampoFecha") && TipoLetter() == "P" && rtl::Trim(ui::FromQString(EFecha->text())).empty())
    return warn("Si el Tipo de Proceso es Parcial debe ingresar el Campo Fecha.");
  // A number typed beyond the range is refused, never cut to fit.
  const struct {
    TNumeroEdit* edit;
    const char* field;
    const char* name;
    int min;  // Periodicidad's 0 is refused above as missing
  } numbers[] = {{CEPeriodicidad, "Periodicidad", "Periodicidad", 1}, {CEDejarDias, "Dejardias", "Dejar d\xED" "as", 0}};
  // The refusal message uses n.min, but the check relies on FMin. For example, Dejar días typed as
  // 400 gives EnRango false and a message for 0 to 365.
  for (const auto& n : numbers)
    if (Cambiado(n.field) && !n.edit->EnRango()) {
      Avisar(std::string("El valor de ") + n.name + " debe estar entre " + std::to_string(n.min) + " y " +
             std::to_string(n.edit->Maximo()) + ".");
      return false;
    }
  // Backup fields are demanded only while Backup is ticked. For a loaded entry already ticked, a
  // blank field is refused only when the user touched Backup or that field.
  if (CBBackup->isChecked()) {
    const bool backup = Cambiado("Backup");
    if ((backup || Cambiado("TablaBackup")) && rtl::Trim(ui::FromQString(EArchivoBackup->text())).empty())
      return warn("Debe ingresar el nombre de la tabla de backup.");
    if ((backup || Cambiado("AliasBackup")) && CBAliasBackup->currentIndex() < 0)
      return warn("Debe seleccionar un alias de backup.");
  }
  return CheckNames();
}

// An empty slot leaves the file's text; keys forces alias, table and type to be written. The date
// is written through ds::PacketDate, and Dejardias 0 is written as "".
TCambios TFDepuABM::Cambios(bool keys) const {
  // A field the user did not change keeps the file's text.
  TCambios out;
  auto set = [&out](const char* name, const std::string& value, bool changed) {
    if (changed) out[Posicion(name)] = value;
  };
  if (keys) {
    set("AliasSource", CBAlias->currentText().toStdString(), true);
    set("TablaSource", EArchivo->text().toStdString(), true);
    set("TipoProceso", TipoLetter(), true);
  }
  set("Periodicidad", std::to_string(CEPeriodicidad->value()), Cambiado("Periodicidad"));
  set("Ultimoproceso", ds::PacketDate(FromQDate(CbUltProceso->date())), Cambiado("Ultimoproceso"));
  set("Dejardias", CEDejarDias->value() == 0 ? std::string() : std::to_string(CEDejarDias->value()),
      Cambiado("Dejardias"));
  // When Backup is unticked and changed, the backup alias and table are written as "".
  const bool backup = CBBackup->isChecked();
  const bool backupChanged = Cambiado("Backup");
  set("Backup", backup ? "S" : "N", backupChanged);
  set("AliasBackup", backup ? CBAliasBackup->currentText().toStdString() : std::string(),
      backupChanged || Cambiado("AliasBackup"));
  set("TablaBackup", backup ? EArchivoBackup->text().toStdString() : std::string(),
      backupChanged || Cambiado("TablaBackup"));
  set("CampoFecha", EFecha->text().toStdString(), Cambiado("CampoFecha"));
  set("ExprAdicional", EExpresionAd->text().toStdString(), Cambiado("ExprAdicional"));
  set("Depurar", CBDepurar->isChecked() ? "S" : "N", Cambiado("Depurar"));
  return out;
}

// Rereads the file so the duplicate check sees what it holds now. Unset slots become "", and an
// entry whose positions 0 to 2 equal the new ones byte for byte is refused, with nothing written
// and the dialog left open.
void TFDepuABM::InsertEntry() {
  TArchivoDepuracion archivo = FGrid->LeerArchivo();
  const TCambios nuevo = Cambios(true);
  TCampos valores;
  for (std::size_t i = 0; i < valores.size(); ++i) valores[i] = nuevo[i].value_or(std::string());
  for (const TEntradaDepuracion& e : archivo.Entradas())
    if (e.Valores[0] == valores[0] && e.Valores[1] == valores[1] && e.Valores[2] == valores[2]) {
      Avisar("El registro ya existe", ui::TMsgKind::Error);
      return;
    }
  archivo.Agregar(valores);
  // The file is written first, then the dialog closes and the grid reloads from it.
  FGrid->GrabarArchivo(archivo);
  close();
  FGrid->Recargar();
}

template <typename F>
void TFDepuABM::CambiarEntrada(F Change) {
  // With no loaded entry, the dialog only warns and stays open.
  if (!FLugar) {
    Avisar(kSinRegistro);
    return;
  }
  TArchivoDepuracion archivo = FGrid->LeerArchivo();
  const auto& entradas = archivo.Entradas();
  // The entry counts as stale when entries were removed below its place or its text differs.
  // Either way the dialog closes and the grid reloads, so the current file is shown.
  if (*FLugar >= entradas.size() || entradas[*FLugar].Texto != FEntrada.Texto) {
    Avisar(kCambiado);
  } else {
    Change(archivo, *FLugar);
    FGrid->GrabarArchivo(archivo);
  }
  close();
  FGrid->Recargar();
}

void TFDepuABM::DeleteEntry() {
  CambiarEntrada([](TArchivoDepuracion& Archivo, std::size_t Lugar) { Archivo.Borrar(Lugar); });
}

void TFDepuABM::ModifyEntry() {
  // Cambios(false) is evaluated only after the stale check has passed.
  CambiarEntrada([this](TArchivoDepuracion& Archivo, std::size_t Lugar) { Archivo.Cambiar(Lugar, Cambios(false)); });
}

// Delete skips validation. EDepuracion, raised for an unreadable file or a value XML cannot hold,
// shows its own message, and any other std::exception is shown after kNoGrabado. An exception
// raised before close() leaves the dialog open.
void TFDepuABM::BtOkClick() {
  try {
    switch (FModo) {
      case abmBorrar: DeleteEntry(); break;
      case abmModificar:
        // A change is checked as a new entry is: a partial purge keeps its date field.
        if (ValidateEntry()) ModifyEntry();
        break;
      default:
        if (ValidateEntry()) InsertEntry();
        break;
    }
  } catch (const EDepuracion& e) {
    Avisar(e.Message(), ui::TMsgKind::Error);
  } catch (const std::exception& e) {
    Avisar(std::string(kNoGrabado) + "\n" + e.what(), ui::TMsgKind::Error);
  }
}

}  // namespace feldmar
