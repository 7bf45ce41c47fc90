#include "platform/dataset/DataSet.h"
#include "platform/dataset/DateCodec.h"
#include "platform/dataset/RecordStore.h"

namespace ds {

TField::TField(TDataSet* dataSet, const TFieldDef& def, int index)
    : ReadOnly(def.ReadOnly),
      Required(def.Required),
      dataSet_(dataSet),
      name_(def.Name),
      type_(def.DataType),
      size_(def.Size),
      precision_(def.Precision),
      index_(index) {
  ProviderFlags = def.ProviderFlags;
  if (def.Hidden) ProviderFlags |= pfHidden;
  displayLabel_ = def.DisplayLabel;
}

CellView TField::CurView() const {
  const TDataSet& d = *dataSet_;
  size_t i = static_cast<size_t>(index_);
  switch (d.state_) {
    case dsEdit:
    case dsInsert: return d.EditCell(i);
    case dsSetKey: return d.keyBuf_[i];
    default: {
      Row* r = d.RowAtCursor();
      if (!r || i >= r->v.size() || d.state_ == dsInactive) return CellView();
      return r->v[i];
    }
  }
}

const Cell& TField::CurCell() const {
  ViewToCell(type_, CurView(), cur_);
  return cur_;
}

Variant TField::Value() const { return ViewToVariant(type_, CurView()); }

bool TField::TextView(std::string_view& out) const {
  if (!IsTextType(type_)) return false;
  const CellView c = CurView();
  if (!c.HasValue()) return false;
  out = c.s;
  return true;
}
bool TField::IsNull() const { return !CurView().HasValue(); }

void TField::SetValue(const Variant& v) {
  TDataSet& d = *dataSet_;
  if (d.state_ == dsSetKey) {
    size_t i = static_cast<size_t>(index_);
    d.keyBuf_[i] = VariantToCell(type_, v, name_);
    d.keyAssigned_[i] = true;
    return;
  }
  if (d.state_ != dsEdit && d.state_ != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  // converted into storage kept from one value to the next
  VariantIntoCell(type_, v, name_, d.valueScratch_);
  PutEdit(d.valueScratch_);
}

namespace {
// Swaps two cells, texts' storage included.
void Exchange(Cell& a, Cell& b) {
  std::swap(a.state, b.state);
  std::swap(a.i, b.i);
  a.s.swap(b.s);
}
}  // namespace

void TField::SetCell(Cell c) { PutEdit(c); }

void TField::PutEdit(Cell& c) {
  TDataSet& d = *dataSet_;
  size_t i = static_cast<size_t>(index_);
  if (d.state_ != dsEdit && d.state_ != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  if (ReadOnly) throw EDatabaseError("Field '" + DisplayLabel() + "' cannot be modified");
  if (OnValidate) {
    Cell keep = d.editBuf_[i];
    std::uint8_t wasSet = d.editSet_[i];
    Exchange(d.editBuf_[i], c);
    d.editSet_[i] = 1;
    try {
      OnValidate(this);
    } catch (...) {
      d.editBuf_[i] = std::move(keep);
      d.editSet_[i] = wasSet;
      throw;
    }
  } else {
    Exchange(d.editBuf_[i], c);
    d.editSet_[i] = 1;
  }
  d.modified_ = true;
  if (OnChange) OnChange(this);
}

void TField::Clear() { SetValue(Variant::Null()); }

std::string TField::AsString() const {
  const CellView c = CurView();
  if (!c.HasValue()) return "";
  if (IsTextType(type_) || IsBytesType(type_)) return std::string(c.s);
  if (type_ == ftBoolean) return c.i ? "True" : "False";
  return ViewToVariant(type_, c).AsString();
}

std::int32_t TField::AsInteger() const {
  const CellView c = CurView();
  if (c.HasValue() && (type_ == ftInteger || type_ == ftSmallint || type_ == ftWord || type_ == ftAutoInc))
    return static_cast<std::int32_t>(c.i);
  return c.HasValue() ? ViewToVariant(type_, c).AsInteger() : 0;
}
std::int64_t TField::AsLargeInt() const {
  const CellView c = CurView();
  return c.HasValue() ? ViewToVariant(type_, c).AsInt64() : 0;
}
double TField::AsFloat() const {
  const CellView c = CurView();
  if (c.HasValue() && (type_ == ftFloat || IsDateType(type_))) return c.d;
  return c.HasValue() ? ViewToVariant(type_, c).AsDouble() : 0.0;
}
rtl::Currency TField::AsCurrency() const {
  const CellView c = CurView();
  return c.HasValue() ? ViewToVariant(type_, c).AsCurrency() : rtl::Currency{};
}
double TField::AsDateTime() const {
  const CellView c = CurView();
  return c.HasValue() ? static_cast<double>(ViewToVariant(type_, c).AsDateTime()) : 0.0;
}
bool TField::AsBoolean() const {
  const CellView c = CurView();
  return c.HasValue() ? ViewToVariant(type_, c).AsBoolean() : false;
}

void TField::SetAsString(const std::string& v) {
  if (v.empty() && !IsTextType(type_)) {
    SetValue(Variant::Null());
    return;
  }
  if (IsDateType(type_)) {
    double d;
    if (!TextToDateValue(v, d)) throw rtl::EConvertError("'" + v + "' is not a valid date");
    SetValue(Variant::FromDateTime(d));
    return;
  }
  if (type_ == ftFloat || type_ == ftCurrency || type_ == ftBCD) {
    double d;
    if (!rtl::TryStrToFloat(v, d, dataSet_->FormatSettings))
      throw rtl::EConvertError("'" + v + "' is not a valid floating point value");
    SetValue(type_ == ftFloat ? Variant(d) : Variant(rtl::Currency::FromDouble(d)));
    return;
  }
  if (type_ == ftBoolean) {
    std::string u = rtl::UpperCase(rtl::Trim(v));
    if (u == "TRUE" || u == "T" || u == "1") SetValue(Variant(true));
    else if (u == "FALSE" || u == "F" || u == "0") SetValue(Variant(false));
    else throw rtl::EConvertError("'" + v + "' is not a valid boolean value");
    return;
  }
  SetValue(Variant(v));
}

Variant TField::OldValue() const {
  Row* r = dataSet_->CurrentRow();
  if (!r) return Variant();
  size_t i = static_cast<size_t>(index_);
  if (r->status == usInserted) return Variant();
  if (r->HasOld()) return CellToVariant(type_, r->Old()[i]);
  return ViewToVariant(type_, r->v[i]);
}

Variant TField::NewValue() const {
  const TDataSet& d = *dataSet_;
  size_t i = static_cast<size_t>(index_);
  if (d.state_ == dsInsert) return CellToVariant(type_, d.editBuf_[i]);
  Row* r = d.CurrentRow();
  if (!r) return Variant();
  const CellView cur = d.state_ == dsEdit ? d.EditCell(i) : r->v[i];
  if (!r->Assigned().empty()) return r->Assigned()[i] ? ViewToVariant(type_, cur) : Variant();
  switch (r->status) {
    case usInserted: return ViewToVariant(type_, cur);
    case usDeleted: return Variant();
    default: {
      const CellView base = r->HasOld() ? CellView(r->Old()[i]) : r->v[i];
      if (SameView(type_, base, cur)) return Variant();
      return ViewToVariant(type_, cur);
    }
  }
}

std::string TField::Text() const {
  std::string t = AsString();
  if (OnGetText) OnGetText(const_cast<TField*>(this), t, false);
  return t;
}

std::string TField::DisplayText() const {
  std::string t = AsString();
  if (OnGetText) OnGetText(const_cast<TField*>(this), t, true);
  return t;
}

void TField::SetText(const std::string& text) {
  if (OnSetText) OnSetText(this, text);
  else SetAsString(text);
}

void TField::SetNewValue(const Variant& v) {
  if (ReadOnly) throw EDatabaseError("Field '" + DisplayLabel() + "' cannot be modified");
  Row* r = dataSet_->CurrentRow();
  if (!r) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  size_t i = static_cast<size_t>(index_);
  Cell c = VariantToCell(type_, v, name_);
  const std::vector<TFieldType>& types = dataSet_->Store().types;
  std::vector<Cell> before = r->v.Cells(types);
  r->v.Set(types, i, c);
  if (!r->Assigned().empty()) r->MutableAssigned().set(i);
  dataSet_->Store().Reindex(r, before);
}

bool TField::TextToDateValue(const std::string& text, double& value) const {
  return TextToDate(text, dataSet_->FormatSettings, value);
}

}  // namespace ds
