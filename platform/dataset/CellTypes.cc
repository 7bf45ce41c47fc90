#include "platform/dataset/CellTypes.h"

#include <cmath>
#include <limits>

#include "platform/rtl/SysUtils.h"

namespace ds {

int CompareViews(TFieldType t, CellView a, CellView b, bool caseInsensitive) {
  bool av = a.HasValue(), bv = b.HasValue();
  if (!av || !bv) return av == bv ? 0 : (av ? 1 : -1);
  switch (ReprOf(t)) {
    case CellRepr::Int: return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    case CellRepr::Dbl: return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
    default: {
      int c = caseInsensitive ? rtl::AnsiCompareText(a.s, b.s) : a.s.compare(b.s);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

int CompareCells(TFieldType t, const Cell& a, const Cell& b, bool caseInsensitive) {
  return CompareViews(t, a, b, caseInsensitive);
}

bool SameView(TFieldType t, CellView a, CellView b) {
  if (a.state != b.state) return false;
  if (a.state != Cell::kValue) return true;
  switch (ReprOf(t)) {
    case CellRepr::Int: return a.i == b.i;
    case CellRepr::Dbl: return a.d == b.d;
    default: return a.s == b.s;
  }
}

void ViewToCell(TFieldType t, CellView from, Cell& to) {
  to.state = from.state;
  to.i = from.i;
  if (ReprOf(t) == CellRepr::Str) to.s.assign(from.s.data(), from.s.size());
  else if (!to.s.empty()) to.s.clear();
}

Variant CellToVariant(TFieldType t, const Cell& c) { return ViewToVariant(t, c); }

Variant ViewToVariant(TFieldType t, CellView c) {
  if (c.state == Cell::kUnassigned) return Variant();
  if (c.state == Cell::kNull) return Variant::Null();
  switch (t) {
    case ftSmallint: return Variant(static_cast<short>(c.i));
    case ftInteger:
    case ftAutoInc: return Variant(static_cast<int>(c.i));
    case ftWord: return Variant(static_cast<unsigned short>(c.i));
    case ftLargeint: return Variant(static_cast<long long>(c.i));
    case ftBoolean: return Variant(c.i != 0);
    case ftFloat: return Variant(c.d);
    case ftCurrency:
    case ftBCD: return Variant::FromCurrency(c.i);
    case ftDate:
    case ftTime:
    case ftDateTime: return Variant::FromDateTime(c.d);
    case ftBytes:
    case ftVarBytes:
    case ftBlob: return Variant::FromBytes(std::string(c.s));
    default: return Variant(std::string(c.s));
  }
}

namespace {
[[noreturn]] void OutOfRange(const std::string& fieldName, const Variant& v) {
  throw EDatabaseError(rtl::VarToStr(v) + " is not a valid value for field '" + fieldName +
                       "'. The allowed range is exceeded");
}
}  // namespace

Cell VariantToCell(TFieldType t, const Variant& v, const std::string& fieldName) {
  Cell c;
  VariantIntoCell(t, v, fieldName, c);
  return c;
}

void VariantIntoCell(TFieldType t, const Variant& v, const std::string& fieldName, Cell& c) {
  c.i = 0;
  c.s.clear();
  if (v.IsEmpty()) {
    c.state = Cell::kUnassigned;
    return;
  }
  if (v.IsNull()) {
    c.state = Cell::kNull;
    return;
  }
  c.state = Cell::kValue;
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: {
      std::int64_t x;
      if (v.IsString()) {
        std::string s = rtl::Trim(v.AsString());
        if (!rtl::TryStrToInt64(s, x)) throw rtl::EConvertError("'" + s + "' is not a valid integer value");
      } else if (v.IsFloat() && !v.IsOrdinal()) {
        double d = v.AsDouble();
        if (!(d >= -9.2e18 && d <= 9.2e18)) OutOfRange(fieldName, v);
        x = static_cast<std::int64_t>(std::llround(d));
      } else {
        x = v.AsInt64();
      }
      bool ok = t == ftSmallint  ? (x >= -32768 && x <= 32767)
                : t == ftWord    ? (x >= 0 && x <= 65535)
                : t == ftLargeint ? true
                                  : (x >= std::numeric_limits<std::int32_t>::min() &&
                                     x <= std::numeric_limits<std::int32_t>::max());
      if (!ok) OutOfRange(fieldName, v);
      c.i = x;
      break;
    }
    case ftBoolean: c.i = v.AsBoolean() ? 1 : 0; break;
    case ftFloat: c.d = v.AsDouble(); break;
    case ftCurrency:
    case ftBCD: c.i = v.AsCurrency().Scaled; break;
    case ftDate:
    case ftTime:
    case ftDateTime: c.d = v.AsDateTime(); break;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
      if (v.IsByteArray()) {
        const auto& b = v.Bytes();
        c.s.assign(reinterpret_cast<const char*>(b.data()), b.size());
      } else {
        c.s = v.AsString();
      }
      break;
    default:
      if (v.VarType() == rtl::varString) c.s.assign(v.StrRef());
      else c.s = v.AsString();
      break;
  }
}

}  // namespace ds
