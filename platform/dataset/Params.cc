/*
 * Keeps an owned list of parameters, looked up by name without regard to case, and turns it to and
 * from a packed variant: an array holding, per parameter, an array of name, value, data type,
 * parameter type and size. Copies are deep, so two lists never share a TParam. UnpackParams checks
 * and reads the whole packet before it touches the target list.
 */
#include "platform/dataset/Params.h"

namespace ds {

TParams::TParams(const TParams& o) { *this = o; }

TParams& TParams::operator=(const TParams& o) {
  // Without this guard, items_.clear() would destroy the source's parameters before they were
  // copied.
  if (this == &o) return *this;
  items_.clear();
  for (const auto& p : o.items_) items_.push_back(std::make_unique<TParam>(*p));
  return *this;
}

TParam& TParams::CreateParam(TFieldType type, const std::string& name, TParamType paramType) {
  auto p = std::make_unique<TParam>();
  p->Name = name;
  p->DataType = type;
  p->ParamType = paramType;
  items_.push_back(std::move(p));
  return *items_.back();
}

// A name already present keeps its data type and parameter type; only the value is replaced.
TParam& TParams::Add(const std::string& name, const Variant& value) {
  TParam* p = FindParam(name);
  if (!p) p = &CreateParam(ftUnknown, name, ptInput);
  p->Value = value;
  return *p;
}

TParam& TParams::operator[](int i) const {
  if (i < 0 || i >= Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
  return *items_[static_cast<size_t>(i)];
}

// The first match wins; CreateParam never checks names, so duplicates can exist.
TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : items_)
    if (rtl::AnsiSameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (!p) throw EDatabaseError("Parameter '" + name + "' not found");
  return *p;
}

// Compares position by position, and names with case, unlike FindParam.
bool TParams::IsEqual(const TParams& o) const {
  if (Count() != o.Count()) return false;
  for (int k = 0; k < Count(); ++k) {
    const TParam &a = (*this)[k], &b = o[k];
    if (a.Name != b.Name || a.DataType != b.DataType || a.ParamType != b.ParamType || a.Size != b.Size ||
        !(a.Value == b.Value))
      return false;
  }
  return true;
}

Variant PackageParams(const TParams& params) {
  if (params.Count() == 0) return Variant();
  std::vector<Variant> items;
  items.reserve(static_cast<size_t>(params.Count()));
  for (int k = 0; k < params.Count(); ++k) {
    const TParam& p = params[k];
    items.push_back(rtl::VarArrayOf({Variant(p.Name), p.Value, Variant(static_cast<int>(p.DataType)),
                                     Variant(static_cast<int>(p.ParamType)), Variant(p.Size)}));
  }
  return rtl::VarArrayOf(items);
}

namespace {
[[noreturn]] void Bad(const std::string& why) { throw EDatabaseError("Invalid packed parameters: " + why); }

// The range is checked on the 64-bit value before narrowing, so a value such as 2^32 fails instead
// of wrapping to 0.
int SmallInt(const Variant& v, int max, const char* what) {
  if (!v.IsOrdinal()) Bad(std::string(what) + " is not an integer");
  std::int64_t x = v.AsInt64();
  if (x < 0 || x > max) Bad(std::string(what) + " out of range");
  return static_cast<int>(x);
}
}  // namespace

void UnpackParams(const Variant& packed, TParams& params) {
  if (packed.IsEmpty() || packed.IsNull()) {
    params.Clear();
    return;
  }
  if (!packed.IsArray() || packed.IsByteArray() || packed.DimCount() != 1) Bad("not an array");
  if (packed.ElementCount() > static_cast<size_t>(kMaxPackedParams)) Bad("too many parameters");
  struct Item {
    std::string name;
    Variant value;
    TFieldType type = ftUnknown;
    TParamType ptype = ptInput;
    int size = 0;
  };
  std::vector<Item> items;
  for (const Variant& e : packed.Items()) {
    if (!e.IsArray() || e.IsByteArray() || e.DimCount() != 1) Bad("an element is not an array");
    size_t n = e.ElementCount();
    // A two-item element is just [name, value] and keeps the Item defaults: ftUnknown, ptInput,
    // size 0.
    if (n != 2 && n != 5) Bad("an element has " + std::to_string(n) + " items");
    const auto& v = e.Items();
    if (v[0].VarType() != rtl::varString && v[0].VarType() != rtl::varOleStr) Bad("a name is not a string");
    Item it;
    it.name = v[0].AsString();
    it.value = v[1];
    if (n == 5) {
      int t = SmallInt(v[2], 255, "a data type");
      // A type of 0 is let through without the validity check.
      if (t != 0 && !IsValidFieldType(t)) Bad("unknown data type " + std::to_string(t));
      it.type = static_cast<TFieldType>(t);
      it.ptype = static_cast<TParamType>(SmallInt(v[3], ptResult, "a parameter type"));
      it.size = SmallInt(v[4], INT32_MAX, "a size");
    }
    items.push_back(std::move(it));
  }
  // Any Bad above throws before this point, leaving params unchanged. Parameters missing from the
  // packet are dropped, and a matching old name keeps its old spelling of case.
  TParams fresh;
  for (auto& it : items) {
    TParam* keep = params.FindParam(it.name);
    TParam& p = fresh.CreateParam(it.type, it.name, it.ptype);
    if (keep) p.Name = keep->Name;
    p.Value = std::move(it.value);
    p.Size = it.size;
  }
  // Deep-copies fresh into params, replacing the whole list.
  params = fresh;
}

}  // namespace ds
