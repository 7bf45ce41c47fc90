#include "platform/dataset/DataPacket.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/dataset/DateCodec.h"
#include "platform/rtl/Cp1252.h"
#include "platform/xml/XmlErrors.h"

namespace ds {

namespace {

constexpr char kMagic[4] = {'X', 'D', 'P', 'K'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 24;

enum AttrBits : std::uint16_t {
  kRequired = 1,
  kReadOnly = 2,
  kHidden = 4,
  kInKey = 8,
  kInWhere = 16,
  kInUpdate = 32,
  kAutoInc = 64,
};

[[noreturn]] void Invalid(const std::string& why) { throw EDatabaseError("Invalid data packet: " + why); }

std::uint16_t AttrsOf(const TFieldDef& d) {
  std::uint16_t a = 0;
  if (d.Required) a |= kRequired;
  if (d.ReadOnly) a |= kReadOnly;
  if (d.Hidden || (d.ProviderFlags & pfHidden)) a |= kHidden;
  if (d.ProviderFlags & pfInKey) a |= kInKey;
  if (d.ProviderFlags & pfInWhere) a |= kInWhere;
  if (d.ProviderFlags & pfInUpdate) a |= kInUpdate;
  if (d.DataType == ftAutoInc) a |= kAutoInc;
  return a;
}

void ApplyAttrs(TFieldDef& d, std::uint16_t a) {
  d.Required = (a & kRequired) != 0;
  d.ReadOnly = (a & kReadOnly) != 0;
  d.Hidden = (a & kHidden) != 0;
  d.ProviderFlags = 0;
  if (a & kInKey) d.ProviderFlags |= pfInKey;
  if (a & kInWhere) d.ProviderFlags |= pfInWhere;
  if (a & kInUpdate) d.ProviderFlags |= pfInUpdate;
  if (a & kHidden) d.ProviderFlags |= pfHidden;
}

// The rows a delta carries, with their old and new values.
struct DeltaView {
  const Row* row;
  std::uint32_t id;
  TUpdateStatus status;
  const std::vector<Cell>* oldv = nullptr;
  std::vector<Cell> newv;  // modified: Unassigned where unchanged; inserted: the values
  std::vector<Cell> ownOld;  // the current values when they are the old ones
};

std::vector<DeltaView> CollectDelta(const TDataSet& d) {
  const TRecordStore& s = d.Store();
  std::vector<const Row*> rows;
  if (!s.log.empty()) {
    for (Row* r : d.ChangedRows()) rows.push_back(r);
  } else {
    for (const Row* r : s.natural)
      if (r->status != usUnmodified) rows.push_back(r);
  }
  std::vector<DeltaView> out;
  out.reserve(rows.size());
  for (const Row* r : rows) {
    DeltaView v{r, r->SrcId() ? r->SrcId() : r->id, r->status, nullptr, {}, {}};
    if (r->status != usInserted && !r->HasOld()) r->v.CopyTo(s.types, v.ownOld);
    switch (r->status) {
      case usModified: {
        const std::vector<Cell>& old = r->HasOld() ? r->Old() : v.ownOld;
        const size_t n = std::min(r->v.size(), s.types.size());
        v.newv.resize(r->v.size());
        for (size_t k = 0; k < n; ++k)
          if (r->Assigned().empty() ? !SameView(s.types[k], old[k], r->v[k]) : r->Assigned()[k])
            ViewToCell(s.types[k], r->v[k], v.newv[k]);
        break;
      }
      case usInserted: r->v.CopyTo(s.types, v.newv); break;
      default: break;
    }
    out.push_back(std::move(v));
    // set once the view has its place (out is not grown again)
    DeltaView& b = out.back();
    if (b.status != usInserted) b.oldv = b.row->HasOld() ? &b.row->Old() : &b.ownOld;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Binary form

class Writer {
 public:
  explicit Writer(std::string& out) : o_(out) {}
  void U8(std::uint8_t v) { o_.push_back(static_cast<char>(v)); }
  template <class T>
  void Fixed(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // little-endian hosts only
    o_.append(b, sizeof(T));
  }
  void Str(std::string_view s) {
    Fixed<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
    o_.append(s.data(), s.size());
  }
  void Value(TFieldType t, CellView c) {
    U8(static_cast<std::uint8_t>(c.state));
    if (c.state != Cell::kValue) return;
    switch (t) {
      case ftSmallint: Fixed<std::int16_t>(static_cast<std::int16_t>(c.i)); break;
      case ftInteger:
      case ftAutoInc: Fixed<std::int32_t>(static_cast<std::int32_t>(c.i)); break;
      case ftWord: Fixed<std::uint16_t>(static_cast<std::uint16_t>(c.i)); break;
      case ftBoolean: U8(c.i ? 1 : 0); break;
      case ftCurrency:
      case ftBCD:
      case ftLargeint: Fixed<std::int64_t>(c.i); break;
      case ftFloat:
      case ftDate:
      case ftTime:
      case ftDateTime: Fixed<double>(c.d); break;
      default: Str(c.s); break;
    }
  }
  void Values(const std::vector<TFieldType>& types, ValuesRef v) {
    for (size_t k = 0; k < types.size(); ++k) Value(types[k], k < v.size() ? v[k] : CellView());
  }

 private:
  std::string& o_;
};

std::string BinaryHead(TPacketKind kind, const std::vector<TFieldDef>& fields,
                       const std::vector<std::pair<std::string, std::string>>& props) {
  std::string out;
  Writer w(out);
  out.append(kMagic, 4);
  w.Fixed<std::uint16_t>(kVersion);
  w.U8(static_cast<std::uint8_t>(kind));
  w.U8(0);
  w.Fixed<std::uint32_t>(static_cast<std::uint32_t>(fields.size()));
  w.Fixed<std::uint32_t>(0);  // rows, patched
  w.Fixed<std::uint32_t>(static_cast<std::uint32_t>(props.size()));
  w.Fixed<std::uint32_t>(0);  // length, patched
  for (const auto& p : props) {
    w.Str(p.first);
    w.Str(p.second);
  }
  for (const auto& f : fields) {
    w.Str(f.Name);
    w.U8(f.DataType);
    w.Fixed<std::uint32_t>(static_cast<std::uint32_t>(f.Size));
    w.U8(static_cast<std::uint8_t>(f.Precision));
    w.Fixed<std::uint16_t>(AttrsOf(f));
    w.Str(f.DisplayLabel == f.Name ? std::string() : f.DisplayLabel);
  }
  return out;
}

void PatchBinary(std::string& out, std::uint32_t rows) {
  if (out.size() > kMaxPacketBytes) throw EDatabaseError("Data packet too large");
  std::uint32_t fields;
  std::memcpy(&fields, &out[8], 4);
  if (fields == 0 && out[6] == static_cast<char>(TPacketKind::Data) && rows > kMaxFieldlessRows)
    throw EDatabaseError("Data packet too large");
  std::uint32_t len = static_cast<std::uint32_t>(out.size());
  std::memcpy(&out[12], &rows, 4);
  std::memcpy(&out[20], &len, 4);
}

class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) { assert(p <= end); }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const char* At() const { return p_; }
  void Need(size_t n) const {
    if (__builtin_expect(Left() < n, 0)) Truncated();
  }
  std::uint8_t U8() {
    Need(1);
    const auto b = static_cast<std::uint8_t>(*p_);
    Skip(1);
    return b;
  }
  template <class T>
  T Fixed() {
    Need(sizeof(T));
    T v;
    std::memcpy(&v, p_, sizeof(T));
    Skip(sizeof(T));
    return v;
  }
  std::string Str() {
    std::uint32_t n = Fixed<std::uint32_t>();
    Need(n);
    std::string s(p_, n);
    Skip(n);
    return s;
  }
  void Value(TFieldType t, Cell& c) {
    CellView v;
    View(t, v);
    c.state = v.state;
    c.i = v.i;  // the number's bits, whichever of i and d it is
    // a cell that held another value before (a reused row) keeps nothing of it
    if (v.s.empty()) c.s.clear();
    else c.s.assign(v.s);
  }
  void Values(const std::vector<TFieldType>& types, std::vector<Cell>& v) {
    v.resize(types.size());
    for (size_t k = 0; k < types.size(); ++k) Value(types[k], v[k]);
  }
  // A value of the type; texts and bytes viewed where they lie in the packet.
  void View(TFieldType t, CellView& c) {
    std::uint8_t tag = U8();
    if (__builtin_expect(tag > Cell::kValue, 0)) UnknownTag(tag);
    c.state = static_cast<Cell::State>(tag);
    c.i = 0;
    c.s = {};
    if (tag != Cell::kValue) return;
    switch (t) {
      case ftSmallint: c.i = Fixed<std::int16_t>(); break;
      case ftInteger:
      case ftAutoInc: c.i = Fixed<std::int32_t>(); break;
      case ftWord: c.i = Fixed<std::uint16_t>(); break;
      case ftBoolean: c.i = U8() ? 1 : 0; break;
      case ftCurrency:
      case ftBCD:
      case ftLargeint: c.i = Fixed<std::int64_t>(); break;
      case ftFloat: c.d = Fixed<double>(); break;
      case ftDate:
      case ftTime:
      case ftDateTime:
        c.d = Fixed<double>();
        if (!IsCalendarDayNumber(c.d)) Invalid("a date or time outside the years 1 to 9999");
        break;
      default: {
        std::uint32_t n = Fixed<std::uint32_t>();
        Need(n);
        c.s = std::string_view(p_, n);
        Skip(n);
        break;
      }
    }
  }
  // A record's values straight from the packet (views is scratch).
  void RowOf(const std::vector<TFieldType>& types, RowValues& v, std::vector<CellView>& views) {
    views.resize(types.size());
    for (size_t k = 0; k < types.size(); ++k) View(types[k], views[k]);
    v.AssignCarved(types, views.data(), views.size());
  }
  // The new values of a modified row: a field without one keeps its old value.
  void NewValues(const std::vector<TFieldType>& types, Row& row, std::vector<CellView>& views) {
    const std::vector<Cell>& old = row.Old();
    views.resize(types.size());
    row.MutableAssigned().assign(types.size(), false);
    for (size_t k = 0; k < types.size(); ++k) {
      Need(1);
      if (*p_ == Cell::kUnassigned) {
        Skip(1);
        views[k] = old[k];
      } else {
        View(types[k], views[k]);
        row.MutableAssigned().set(k);
      }
    }
    row.v.AssignCarved(types, views.data(), views.size());
  }

 private:
  // Moves past n bytes a Need has found held.
  void Skip(size_t n) {
    assert(n <= Left());
    p_ += n;
  }
  // kept out of line so the reads stay small enough to inline
  [[noreturn, gnu::noinline, gnu::cold]] static void Truncated() { Invalid("truncated"); }
  [[noreturn, gnu::noinline, gnu::cold]] static void UnknownTag(std::uint8_t tag) {
    Invalid("unknown value tag " + std::to_string(tag));
  }
  const char* p_;
  const char* end_;
};

std::vector<TFieldType> TypesOf(const std::vector<TFieldDef>& fields) {
  std::vector<TFieldType> t;
  for (const auto& f : fields) t.push_back(f.DataType);
  return t;
}

// A modified row holds its new values in v (Unassigned where unchanged):
// v becomes the old values with the new ones laid over them.
void MergeNewValues(Row& row, std::vector<Cell>& v, const std::vector<TFieldType>& types) {
  size_t n = row.Old().size();
  row.MutableAssigned().assign(n, false);
  for (size_t f = 0; f < n && f < v.size(); ++f) {
    if (v[f].state != Cell::kUnassigned) row.MutableAssigned().set(f);
    else CopyCell(types[f], v[f], row.Old()[f]);
  }
  row.v.Assign(types, v);
}

// A row for the reader: one of the spare rows when there are, emptied of its
// values but not of their storage.
std::unique_ptr<Row> TakeRow(std::vector<std::unique_ptr<Row>>* spare) {
  if (!spare || spare->empty()) return Row::NewCarved();
  std::unique_ptr<Row> r = std::move(spare->back());
  spare->pop_back();
  r->ClearForReuse();
  return r;
}

// Field names are unique regardless of letter case, as a dataset needs them.
void CheckFieldNames(const std::vector<TFieldDef>& fields) {
  std::unordered_set<std::string> seen;
  for (const auto& f : fields) {
    if (!seen.insert(rtl::AnsiUpperCase(f.Name)).second) Invalid("duplicate field name '" + f.Name + "'");
  }
}

// Where a packet's layout stands: the header's version, kind and field
// count, its property count, then the properties and fields after the header.
constexpr std::size_t kLayoutHead = 12;
void LayoutHead(std::string_view bytes, char* out) {
  std::memcpy(out, bytes.data() + 4, 8);
  std::memcpy(out + 8, bytes.data() + 16, 4);
}

// The packet (its header read and checked) lays out its properties and
// fields in Known's bytes.
bool SameLayout(std::string_view bytes, const TPacketLayout& known) {
  const std::string& k = known.bytes;
  if (k.size() < kLayoutHead || bytes.size() - kHeaderSize < k.size() - kLayoutHead) return false;
  char head[kLayoutHead];
  LayoutHead(bytes, head);
  return std::memcmp(head, k.data(), kLayoutHead) == 0 &&
         std::memcmp(bytes.data() + kHeaderSize, k.data() + kLayoutHead, k.size() - kLayoutHead) == 0;
}

// Reads a binary packet; with a layout, see ReadDataPacket.
TDataPacket ReadBinary(std::string_view bytes, std::vector<std::unique_ptr<Row>>* spare, TPacketLayout* layout,
                       bool* same) {
  if (bytes.size() < kHeaderSize) Invalid("shorter than its header");
  if (std::memcmp(bytes.data(), kMagic, 4) != 0) Invalid("unknown format");
  Reader h(bytes.data() + 4, bytes.data() + kHeaderSize);
  std::uint16_t version = h.Fixed<std::uint16_t>();
  if (version != kVersion) Invalid("unknown version " + std::to_string(version));
  TDataPacket pk;
  std::uint8_t kind = h.U8();
  if (kind > 2) Invalid("unknown kind");
  pk.kind = static_cast<TPacketKind>(kind);
  h.U8();
  std::uint32_t nf = h.Fixed<std::uint32_t>();
  std::uint32_t nr = h.Fixed<std::uint32_t>();
  std::uint32_t np = h.Fixed<std::uint32_t>();
  std::uint32_t len = h.Fixed<std::uint32_t>();
  if (len != bytes.size()) Invalid("length differs from its header");
  Reader r(bytes.data() + kHeaderSize, bytes.data() + bytes.size());
  std::vector<TFieldType> ownTypes;
  const std::vector<TFieldType>* typesRead = &ownTypes;
  if (layout && SameLayout(bytes, *layout)) {
    // the same bytes read with the same counts give the same fields
    r = Reader(bytes.data() + kHeaderSize + (layout->bytes.size() - kLayoutHead), bytes.data() + bytes.size());
    typesRead = &layout->types;
    *same = true;
  } else {
    // every count is bounded by the bytes that remain
    if (np > r.Left() / 8 || nf > r.Left() / 16) Invalid("counts run past the end");
    for (std::uint32_t k = 0; k < np; ++k) {
      std::string name = r.Str();
      pk.properties.emplace_back(name, r.Str());
    }
    for (std::uint32_t k = 0; k < nf; ++k) {
      TFieldDef d;
      d.Name = r.Str();
      std::uint8_t t = r.U8();
      if (!IsValidFieldType(t)) Invalid("unknown field type " + std::to_string(t));
      d.DataType = static_cast<TFieldType>(t);
      d.Size = static_cast<int>(r.Fixed<std::uint32_t>());
      d.Precision = r.U8();
      ApplyAttrs(d, r.Fixed<std::uint16_t>());
      d.DisplayLabel = r.Str();
      pk.fields.push_back(std::move(d));
    }
    CheckFieldNames(pk.fields);
    ownTypes = TypesOf(pk.fields);
    if (layout) {
      // only a layout found sound is kept
      const std::size_t at = static_cast<std::size_t>(r.At() - bytes.data());
      layout->bytes.resize(kLayoutHead);
      LayoutHead(bytes, layout->bytes.data());
      layout->bytes.append(bytes.data() + kHeaderSize, at - kHeaderSize);
      layout->fields = std::move(pk.fields);
      layout->properties = std::move(pk.properties);
      layout->types = std::move(ownTypes);
      pk.fields.clear();
      pk.properties.clear();
      typesRead = &layout->types;
      *same = false;
    }
  }
  const std::vector<TFieldType>& types = *typesRead;
  // The least a row takes: a tag per field, and for delta rows the source
  // id and status, for results the id, status, flags, code and message
  // length. Rows of a data packet without fields take nothing: their count
  // alone is bounded.
  size_t minRow = pk.kind == TPacketKind::Data ? nf : pk.kind == TPacketKind::Delta ? 5 + size_t{nf} : 14;
  if (minRow == 0 ? nr > kMaxFieldlessRows : nr > r.Left() / minRow) Invalid("counts run past the end");
  if (pk.kind == TPacketKind::Result) {
    pk.results.reserve(nr);
    for (std::uint32_t k = 0; k < nr; ++k) {
      TResultRow rr;
      rr.rowId = r.Fixed<std::uint32_t>();
      std::uint8_t st = r.U8();
      if (st < usModified || st > usDeleted) Invalid("unknown update status");
      rr.status = static_cast<TUpdateStatus>(st);
      std::uint8_t flags = r.U8();
      rr.failed = (flags & 1) != 0;
      rr.errorCode = r.Fixed<std::int32_t>();
      rr.errorMessage = r.Str();
      if (flags & 2) r.Values(types, rr.values);
      pk.results.push_back(std::move(rr));
    }
  } else {
    pk.rows.reserve(nr);
    std::vector<CellView> views;
    for (std::uint32_t k = 0; k < nr; ++k) {
      auto row = TakeRow(spare);
      if (pk.kind == TPacketKind::Delta) {
        row->SetSrcId(r.Fixed<std::uint32_t>());
        std::uint8_t st = r.U8();
        if (st < usModified || st > usDeleted) Invalid("unknown update status");
        row->status = static_cast<TUpdateStatus>(st);
        if (st != usInserted) {
          r.Values(types, row->KeepOld());
        } else {
          row->ResetOld();
        }
        if (st == usModified) r.NewValues(types, *row, views);
        else if (st == usInserted) r.RowOf(types, row->v, views);
        else row->v.Assign(types, row->Old());
      } else {
        row->ResetOld();
        r.RowOf(types, row->v, views);
      }
      pk.rows.push_back(std::move(row));
    }
  }
  if (r.Left() != 0) Invalid("bytes after the last row");
  return pk;
}

// ---------------------------------------------------------------------------
// XML form

const char* XmlType(TFieldType t, const char*& subtype) {
  subtype = nullptr;
  switch (t) {
    case ftString: return "string";
    case ftSmallint: return "i2";
    case ftInteger: return "i4";
    case ftWord: return "ui2";
    case ftBoolean: return "boolean";
    case ftFloat: return "r8";
    case ftCurrency: subtype = "Money"; return "r8";
    case ftBCD: return "fixed";
    case ftDate: return "date";
    case ftTime: return "time";
    case ftDateTime: return "dateTime";
    case ftBytes: return "bin.hex";
    case ftVarBytes: subtype = "VarBytes"; return "bin.hex";
    case ftAutoInc: subtype = "Autoinc"; return "i4";
    case ftBlob: subtype = "Binary"; return "bin.hex";
    case ftMemo: subtype = "Text"; return "bin.hex";
    case ftFixedChar: subtype = "FixedChar"; return "string";
    case ftWideString: return "string.uni";
    case ftLargeint: return "i8";
    default: return "";
  }
}

TFieldType TypeFromXml(const std::string& type, const std::string& sub) {
  struct M {
    const char* type;
    const char* sub;
    TFieldType t;
  };
  static const M map[] = {
      {"string", "", ftString},      {"string", "FixedChar", ftFixedChar}, {"string.uni", "", ftWideString},
      {"i2", "", ftSmallint},        {"i4", "", ftInteger},                {"i4", "Autoinc", ftAutoInc},
      {"ui2", "", ftWord},           {"i8", "", ftLargeint},               {"boolean", "", ftBoolean},
      {"r8", "", ftFloat},           {"r8", "Money", ftCurrency},          {"fixed", "", ftBCD},
      {"date", "", ftDate},          {"time", "", ftTime},                 {"dateTime", "", ftDateTime},
      {"bin.hex", "", ftBytes},      {"bin.hex", "VarBytes", ftVarBytes},  {"bin.hex", "Binary", ftBlob},
      {"bin.hex", "Text", ftMemo},
  };
  for (const auto& m : map)
    if (type == m.type && sub == m.sub) return m.t;
  Invalid("unknown field type '" + type + (sub.empty() ? "" : "/" + sub) + "'");
}

std::string ScaledToText(std::int64_t v) {
  bool neg = v < 0;
  std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::string s = std::to_string(a / 10000);
  std::uint64_t frac = a % 10000;
  if (frac) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

bool TextToScaled(const std::string& s, std::int64_t& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  std::uint64_t whole = 0;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (whole > 922337203685477ULL) return false;
    whole = whole * 10 + static_cast<std::uint64_t>(s[i++] - '0');
    ++digits;
  }
  std::uint64_t frac = 0;
  int fd = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (fd == 4) return false;
      frac = frac * 10 + static_cast<std::uint64_t>(s[i++] - '0');
      ++fd;
      ++digits;
    }
  }
  if (i != s.size() || digits == 0) return false;
  for (; fd < 4; ++fd) frac *= 10;
  std::uint64_t a = whole * 10000 + frac;
  if (a > static_cast<std::uint64_t>(INT64_MAX)) return false;
  out = neg ? -static_cast<std::int64_t>(a) : static_cast<std::int64_t>(a);
  return true;
}

std::string ToHex(std::string_view b) {
  static const char* h = "0123456789ABCDEF";
  std::string o;
  o.reserve(b.size() * 2);
  for (unsigned char c : b) {
    o.push_back(h[c >> 4]);
    o.push_back(h[c & 15]);
  }
  return o;
}

bool FromHex(const std::string& s, std::string& out) {
  if (s.size() % 2) return false;
  out.clear();
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t k = 0; k < s.size(); k += 2) {
    int a = nib(s[k]), b = nib(s[k + 1]);
    if (a < 0 || b < 0) return false;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

std::string ValueText(TFieldType t, CellView c) {
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: return std::to_string(c.i);
    case ftBoolean: return c.i ? "TRUE" : "FALSE";
    case ftFloat: {
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, c.d);
      return std::string(buf, res.ptr);
    }
    case ftCurrency:
    case ftBCD: return ScaledToText(c.i);
    case ftDate: return PacketDate(c.d);
    case ftTime: return IsoTime(c.d);
    case ftDateTime: return IsoDateTime(c.d);
    case ftBytes:
    case ftVarBytes:
    case ftBlob: return ToHex(c.s);
    default: return std::string(c.s);
  }
}

bool ParseValue(TFieldType t, const std::string& s, Cell& c) {
  c.state = Cell::kValue;
  switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftLargeint: {
      auto res = std::from_chars(s.data(), s.data() + s.size(), c.i);
      if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
      try {
        VariantToCell(t, Variant(static_cast<long long>(c.i)), "");
      } catch (const rtl::Exception&) {
        return false;
      }
      return true;
    }
    case ftBoolean:
      if (s == "TRUE" || s == "true") c.i = 1;
      else if (s == "FALSE" || s == "false") c.i = 0;
      else return false;
      return true;
    case ftFloat: {
      auto res = std::from_chars(s.data(), s.data() + s.size(), c.d);
      return res.ec == std::errc() && res.ptr == s.data() + s.size();
    }
    case ftCurrency:
    case ftBCD: return TextToScaled(s, c.i);
    case ftDate: {
      if (PacketDateToDayNumber(s, c.d)) return true;
      rtl::TFormatSettings fs;
      if (!TextToDate(s, fs, c.d)) return false;
      c.d = std::trunc(c.d);  // a date holds whole days; a time of day in the text is dropped
      return true;
    }
    case ftTime:
    case ftDateTime: {
      rtl::TFormatSettings fs;
      return TextToDate(s, fs, c.d);
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob: return FromHex(s, c.s);
    default: c.s = s; return true;
  }
}

void XmlEscape(std::string& o, std::string_view s) {
  for (char ch : s) {
    unsigned char u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\t': o += "&#9;"; break;
      case '\n': o += "&#10;"; break;
      case '\r': o += "&#13;"; break;
      default:
        if (u < 0x20) throw EDatabaseError("A text with control characters cannot be written in the XML data packet");
        o.push_back(ch);
    }
  }
}

// An attribute whose name is already UTF-8 and whose value is Windows-1252.
void Attr(std::string& o, std::string_view nameUtf8, std::string_view value1252) {
  o += ' ';
  o += nameUtf8;
  o += "=\"";
  XmlEscape(o, rtl::Cp1252ToUtf8(value1252));
  o += '"';
}

// The characters XML 1.0 allows in names (those Windows-1252 can hold), ':' left out.
bool IsXmlNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F);
}
bool IsXmlNameChar(char32_t c) {
  return IsXmlNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// A Windows-1252 name that is an XML name once converted, and not one the rows use themselves.
bool IsXmlName(const std::string& n) {
  if (n.empty()) return false;
  for (size_t k = 0; k < n.size(); ++k) {
    char32_t c = rtl::Cp1252ToUnicode(static_cast<unsigned char>(n[k]));
    if (!(k == 0 ? IsXmlNameStart(c) : IsXmlNameChar(c))) return false;
  }
  return n != "RowState" && n != "RowId" && n != "RowNulls" && n != "ErrorCode" && n != "ErrorMessage" &&
         n != "RowValues";
}

// The field names as ROW attribute names (UTF-8).
std::vector<std::string> XmlNames(const std::vector<TFieldDef>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(rtl::Cp1252ToUtf8(f.Name));
  return names;
}

std::string XmlHead(TPacketKind kind, const std::vector<TFieldDef>& fields,
                    std::vector<std::pair<std::string, std::string>> props) {
  std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
  for (const auto& f : fields) {
    if (!IsXmlName(f.Name)) throw EDatabaseError("Field name '" + f.Name + "' cannot be written in the XML data packet");
    const char* sub;
    const char* type = XmlType(f.DataType, sub);
    o += "<FIELD";
    Attr(o, "attrname", f.Name);
    Attr(o, "fieldtype", type);
    if (sub) Attr(o, "SUBTYPE", sub);
    if (IsTextType(f.DataType) || IsBytesType(f.DataType)) Attr(o, "WIDTH", std::to_string(f.Size));
    if (f.Precision) Attr(o, "DECIMALS", std::to_string(f.Precision));
    if (f.Required) Attr(o, "required", "true");
    if (f.ReadOnly) Attr(o, "readonly", "true");
    if (f.Hidden) Attr(o, "hidden", "true");
    std::uint16_t bits = AttrsOf(f) & (kInKey | kInWhere | kInUpdate | kAutoInc);
    Attr(o, "xarflags", std::to_string(bits));
    if (!f.DisplayLabel.empty() && f.DisplayLabel != f.Name) Attr(o, "displaylabel", f.DisplayLabel);
    o += "/>";
  }
  o += "</FIELDS>";
  if (kind == TPacketKind::Delta) props.insert(props.begin(), {"DATASET_DELTA", "1"});
  if (kind == TPacketKind::Result) props.insert(props.begin(), {"DATASET_RESULT", "1"});
  if (!props.empty()) {
    o += "<PARAMS";
    for (const auto& p : props) {
      if (!IsXmlName(p.first)) throw EDatabaseError("Property name '" + p.first + "' cannot be written in XML");
      Attr(o, rtl::Cp1252ToUtf8(p.first), p.second);
    }
    o += "/>";
  }
  o += "</METADATA><ROWDATA>";
  return o;
}

// Writes the values of a ROW: assigned values as attributes, Nulls listed in RowNulls.
// names are the fields' names in UTF-8 (XmlNames).
void XmlValues(std::string& o, const std::vector<TFieldDef>& fields, const std::vector<std::string>& names,
               ValuesRef v) {
  std::string nulls;
  for (size_t k = 0; k < fields.size(); ++k) {
    const CellView c = v[k];
    if (c.state == Cell::kNull) nulls += (nulls.empty() ? "" : " ") + std::to_string(k);
    if (c.state == Cell::kValue) Attr(o, names[k], ValueText(fields[k].DataType, c));
  }
  if (!nulls.empty()) Attr(o, "RowNulls", nulls);
}

const char* kXmlTail = "</ROWDATA></DATAPACKET>\n";

// --- XML reading over libxml2

struct XmlDocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string Prop(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s = rtl::Utf8ToCp1252(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}
bool HasProp(xmlNode* n, const char* name) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)) != nullptr; }

xmlNode* Child(xmlNode* n, const char* name) {
  for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
  return nullptr;
}

void ReadXmlValues(xmlNode* row, const std::vector<TFieldDef>& fields, std::vector<Cell>& v) {
  v.assign(fields.size(), Cell());
  for (xmlAttr* a = row->properties; a; a = a->next) {
    std::string name = reinterpret_cast<const char*>(a->name);
    if (name == "RowNulls") {
      std::string list = Prop(row, "RowNulls");
      size_t i = 0;
      while (i < list.size()) {
        while (i < list.size() && list[i] == ' ') ++i;
        size_t j = i;
        while (j < list.size() && list[j] != ' ') ++j;
        if (j > i) {
          size_t pos = 0;
          auto res = std::from_chars(list.data() + i, list.data() + j, pos);
          if (res.ec != std::errc() || res.ptr != list.data() + j || pos >= fields.size()) Invalid("bad RowNulls");
          v[pos].state = Cell::kNull;
        }
        i = j;
      }
      continue;
    }
    std::string name1252 = rtl::Utf8ToCp1252(name);
    for (size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].Name != name1252) continue;
      std::string text = Prop(row, name.c_str());
      if (!ParseValue(fields[k].DataType, text, v[k])) Invalid("bad value for field " + fields[k].Name);
      break;
    }
  }
}

TDataPacket ReadXml(std::string_view bytes) {
  if (bytes.size() > kMaxPacketBytes) Invalid("too large");
  xml::TXmlErrorTrap trap;
  std::unique_ptr<xmlDoc, XmlDocDeleter> doc(
      xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) Invalid(trap.First().empty() ? "malformed XML" : "malformed XML: " + trap.First());
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || std::strcmp(reinterpret_cast<const char*>(root->name), "DATAPACKET") != 0)
    Invalid("the root is not DATAPACKET");
  if (Prop(root, "Version") != "2.0") Invalid("unknown version");
  TDataPacket pk;
  xmlNode* meta = Child(root, "METADATA");
  xmlNode* fieldsNode = Child(meta, "FIELDS");
  for (xmlNode* f = fieldsNode ? fieldsNode->children : nullptr; f; f = f->next) {
    if (f->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(f->name), "FIELD") != 0) continue;
    TFieldDef d;
    d.Name = Prop(f, "attrname");
    if (d.Name.empty()) Invalid("a field without a name");
    d.DataType = TypeFromXml(Prop(f, "fieldtype"), Prop(f, "SUBTYPE"));
    d.Size = rtl::StrToIntDef(Prop(f, "WIDTH"), 0);
    d.Precision = rtl::StrToIntDef(Prop(f, "DECIMALS"), 0);
    std::uint16_t bits = static_cast<std::uint16_t>(
        rtl::StrToIntDef(Prop(f, "xarflags"), kInWhere | kInUpdate));
    if (Prop(f, "required") == "true") bits |= kRequired;
    if (Prop(f, "readonly") == "true") bits |= kReadOnly;
    if (Prop(f, "hidden") == "true") bits |= kHidden;
    ApplyAttrs(d, bits);
    d.DisplayLabel = Prop(f, "displaylabel");
    pk.fields.push_back(std::move(d));
  }
  if (xmlNode* params = Child(meta, "PARAMS")) {
    for (xmlAttr* a = params->properties; a; a = a->next) {
      std::string name = reinterpret_cast<const char*>(a->name);
      std::string value = Prop(params, name.c_str());
      if (name == "DATASET_DELTA" && value == "1") pk.kind = TPacketKind::Delta;
      else if (name == "DATASET_RESULT" && value == "1") pk.kind = TPacketKind::Result;
      else pk.properties.emplace_back(rtl::Utf8ToCp1252(name), value);
    }
  }
  xmlNode* data = Child(root, "ROWDATA");
  const auto types = TypesOf(pk.fields);
  std::vector<Cell> values;
  for (xmlNode* rn = data ? data->children : nullptr; rn; rn = rn->next) {
    if (rn->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(rn->name), "ROW") != 0) continue;
    if (pk.kind == TPacketKind::Data) {
      auto row = std::make_unique<Row>();
      ReadXmlValues(rn, pk.fields, values);
      row->v.Assign(types, values);
      pk.rows.push_back(std::move(row));
      continue;
    }
    int state = rtl::StrToIntDef(Prop(rn, "RowState"), -1);
    std::int64_t id = rtl::StrToInt64Def(Prop(rn, "RowId"), -1);
    if (id < 0 || id > UINT32_MAX) Invalid("a row without a RowId");
    if (pk.kind == TPacketKind::Result) {
      TResultRow rr;
      rr.rowId = static_cast<std::uint32_t>(id);
      rr.status = state == 4 ? usInserted : state == 2 ? usDeleted : usModified;
      rr.failed = HasProp(rn, "ErrorMessage") || HasProp(rn, "ErrorCode");
      rr.errorCode = rtl::StrToIntDef(Prop(rn, "ErrorCode"), 0);
      rr.errorMessage = Prop(rn, "ErrorMessage");
      if (Prop(rn, "RowValues") == "1") ReadXmlValues(rn, pk.fields, rr.values);
      pk.results.push_back(std::move(rr));
      continue;
    }
    auto row = std::make_unique<Row>();
    row->SetSrcId(static_cast<std::uint32_t>(id));
    switch (state) {
      case 1: {  // old values of a modified row; its new values follow
        row->status = usModified;
        ReadXmlValues(rn, pk.fields, row->EmplaceOld({}));
        xmlNode* next = rn->next;
        while (next && next->type != XML_ELEMENT_NODE) next = next->next;
        if (!next || rtl::StrToIntDef(Prop(next, "RowState"), -1) != 8 ||
            rtl::StrToInt64Def(Prop(next, "RowId"), -1) != id)
          Invalid("a modified row without its new values");
        ReadXmlValues(next, pk.fields, values);
        MergeNewValues(*row, values, types);
        rn = next;
        break;
      }
      case 4:
        row->status = usInserted;
        ReadXmlValues(rn, pk.fields, values);
        row->v.Assign(types, values);
        break;
      case 2:
        row->status = usDeleted;
        ReadXmlValues(rn, pk.fields, row->EmplaceOld({}));
        row->v.Assign(types, row->Old());
        break;
      default: Invalid("unknown RowState");
    }
    pk.rows.push_back(std::move(row));
  }
  return pk;
}

int XmlRowState(TUpdateStatus s) { return s == usInserted ? 4 : s == usDeleted ? 2 : 1; }

}  // namespace

std::string TDataPacket::Property(const std::string& name) const {
  for (const auto& p : properties)
    if (p.first == name) return p.second;
  return {};
}

bool IsXmlPacket(std::string_view b) {
  size_t i = 0;
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF) i = 3;  // BOM
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  return i < b.size() && b[i] == '<';
}

std::string WriteDataPacket(const TDataSet& d, TPacketFormat format,
                            const std::vector<std::pair<std::string, std::string>>& properties) {
  const TRecordStore& s = d.Store();
  auto fields = d.CurrentFieldDefs();
  if (format == TPacketFormat::Xml) {
    std::string o = XmlHead(TPacketKind::Data, fields, properties);
    const auto names = XmlNames(fields);
    for (const Row* r : s.natural) {
      o += "<ROW";
      XmlValues(o, fields, names, r->v);
      o += "/>";
    }
    return o + kXmlTail;
  }
  std::string out = BinaryHead(TPacketKind::Data, fields, properties);
  out.reserve(out.size() + s.natural.size() * (fields.size() * 9 + 8));
  Writer w(out);
  auto types = TypesOf(fields);
  for (const Row* r : s.natural) w.Values(types, r->v);
  PatchBinary(out, static_cast<std::uint32_t>(s.natural.size()));
  return out;
}

std::string WriteDataPacketFromCursor(TDataSet& d, int count, int& written, TPacketFormat format) {
  auto fields = d.CurrentFieldDefs();
  auto types = TypesOf(fields);
  written = 0;
  std::string out = format == TPacketFormat::Xml ? XmlHead(TPacketKind::Data, fields, {})
                                                 : BinaryHead(TPacketKind::Data, fields, {});
  Writer w(out);
  const auto names = format == TPacketFormat::Xml ? XmlNames(fields) : std::vector<std::string>();
  while ((count < 0 || written < count) && !d.Eof()) {
    Row* r = d.CurrentRow();
    if (!r) break;
    if (format == TPacketFormat::Xml) {
      out += "<ROW";
      XmlValues(out, fields, names, r->v);
      out += "/>";
    } else {
      w.Values(types, r->v);
    }
    ++written;
    d.Next();
  }
  if (format == TPacketFormat::Xml) return out + kXmlTail;
  PatchBinary(out, static_cast<std::uint32_t>(written));
  return out;
}

std::string SelectDeltaRows(const std::string& deltaPacket, const std::function<bool(std::uint32_t)>& keep) {
  TDataPacket pk = ReadDataPacket(deltaPacket);
  std::vector<std::unique_ptr<Row>> rows;
  for (auto& r : pk.rows)
    if (keep(r->SrcId())) rows.push_back(std::move(r));
  TDataSet d;
  d.LoadRows(pk.fields, std::move(rows));
  return WriteDeltaPacket(d);
}

std::string WriteDeltaPacket(const TDataSet& d, TPacketFormat format) {
  auto fields = d.CurrentFieldDefs();
  auto types = TypesOf(fields);
  auto delta = CollectDelta(d);
  if (format == TPacketFormat::Xml) {
    std::string o = XmlHead(TPacketKind::Delta, fields, {});
    const auto names = XmlNames(fields);
    for (const auto& r : delta) {
      o += "<ROW";
      Attr(o, "RowState", std::to_string(XmlRowState(r.status)));
      Attr(o, "RowId", std::to_string(r.id));
      XmlValues(o, fields, names, r.status == usInserted ? r.newv : *r.oldv);
      o += "/>";
      if (r.status == usModified) {
        o += "<ROW";
        Attr(o, "RowState", "8");
        Attr(o, "RowId", std::to_string(r.id));
        XmlValues(o, fields, names, r.newv);
        o += "/>";
      }
    }
    return o + kXmlTail;
  }
  std::string out = BinaryHead(TPacketKind::Delta, fields, {});
  Writer w(out);
  for (const auto& r : delta) {
    w.Fixed<std::uint32_t>(r.id);
    w.U8(r.status);
    if (r.status != usInserted) w.Values(types, *r.oldv);
    if (r.status != usDeleted) w.Values(types, r.newv);
  }
  PatchBinary(out, static_cast<std::uint32_t>(delta.size()));
  return out;
}

std::string WriteResultPacket(const std::vector<TFieldDef>& fields, const std::vector<TResultRow>& rows,
                              TPacketFormat format, const std::vector<std::pair<std::string, std::string>>& properties) {
  auto types = TypesOf(fields);
  if (format == TPacketFormat::Xml) {
    std::string o = XmlHead(TPacketKind::Result, fields, properties);
    const auto names = XmlNames(fields);
    for (const auto& r : rows) {
      o += "<ROW";
      Attr(o, "RowState", std::to_string(XmlRowState(r.status)));
      Attr(o, "RowId", std::to_string(r.rowId));
      if (r.failed) {
        Attr(o, "ErrorCode", std::to_string(r.errorCode));
        Attr(o, "ErrorMessage", r.errorMessage);
      }
      if (!r.values.empty()) {
        Attr(o, "RowValues", "1");
        XmlValues(o, fields, names, r.values);
      }
      o += "/>";
    }
    return o + kXmlTail;
  }
  std::string out = BinaryHead(TPacketKind::Result, fields, properties);
  Writer w(out);
  for (const auto& r : rows) {
    w.Fixed<std::uint32_t>(r.rowId);
    w.U8(r.status);
    w.U8(static_cast<std::uint8_t>((r.failed ? 1 : 0) | (r.values.empty() ? 0 : 2)));
    w.Fixed<std::int32_t>(r.errorCode);
    w.Str(r.errorMessage);
    if (!r.values.empty()) w.Values(types, r.values);
  }
  PatchBinary(out, static_cast<std::uint32_t>(rows.size()));
  return out;
}

namespace {

// ---------------------------------------------------------------------------
// Records handed over without a packet

// Field definitions as a packet carries them: its attributes, its widths.
std::vector<TFieldDef> PacketFieldDefs(std::vector<TFieldDef> fields) {
  for (TFieldDef& d : fields) {
    ApplyAttrs(d, AttrsOf(d));
    d.Size = static_cast<int>(static_cast<std::uint32_t>(d.Size));
    d.Precision = static_cast<std::uint8_t>(d.Precision);
    if (d.DisplayLabel == d.Name) d.DisplayLabel.clear();
  }
  CheckFieldNames(fields);
  return fields;
}

// A value as it comes out of a packet of its type: the number cut to the
// width the packet writes; a date the reader refuses raises as it does.
void AsPacketValue(TFieldType t, CellView& c) {
  if (c.state != Cell::kValue) {
    c.i = 0;
    c.s = {};
    return;
  }
  switch (t) {
    case ftSmallint: c.i = static_cast<std::int16_t>(c.i); break;
    case ftInteger:
    case ftAutoInc: c.i = static_cast<std::int32_t>(c.i); break;
    case ftWord: c.i = static_cast<std::uint16_t>(c.i); break;
    case ftBoolean: c.i = c.i ? 1 : 0; break;
    case ftCurrency:
    case ftBCD:
    case ftLargeint:
    case ftFloat: break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (!IsCalendarDayNumber(c.d)) Invalid("a date or time outside the years 1 to 9999");
      break;
    default: c.i = 0; break;
  }
}

// Gives records the values a packet of the fields' types would carry: a
// block whose values all come through unchanged is copied whole.
class PacketValues {
 public:
  explicit PacketValues(const std::vector<TFieldDef>& fields) : types_(TypesOf(fields)) {
    layout_ = RowLayout::For(types_);
    for (size_t k = 0; k < types_.size(); ++k) {
      // a narrow block holds these in the packet's width already
      switch (types_[k]) {
        case ftSmallint:
        case ftInteger:
        case ftAutoInc: cut_.push_back(k); break;
        case ftCurrency:
        case ftBCD:
        case ftLargeint:
        case ftFloat: break;
        default:
          if (layout_->at[k].kind != RowLayout::kText) check_.push_back(k);
          break;
      }
    }
  }
  // src's values into dst, a new record's.
  void Copy(const RowValues& src, RowValues& dst) {
    if (Unchanged(src)) dst.AssignCarved(src);
    else dst.AssignCarved(types_, Views(src), types_.size());
  }
  // The same in place.
  void Keep(RowValues& v) {
    if (!Unchanged(v)) v.Assign(types_, Views(v), types_.size());
  }

 private:
  bool Unchanged(const RowValues& v) {
    if (v.BlockLayout() != layout_) return false;
    for (size_t k : check_)
      if (!Same(k, v[k])) return false;
    if (v.WideBlock())
      for (size_t k : cut_)
        if (!Same(k, v[k])) return false;
    return true;
  }
  bool Same(size_t k, CellView c) const {
    const std::int64_t before = c.i;
    AsPacketValue(types_[k], c);
    return c.i == before;
  }
  const CellView* Views(const RowValues& v) {
    views_.resize(types_.size());
    for (size_t k = 0; k < types_.size(); ++k) {
      views_[k] = k < v.size() ? v[k] : CellView();
      AsPacketValue(types_[k], views_[k]);
    }
    return views_.data();
  }
  std::vector<TFieldType> types_;
  const RowLayout* layout_;
  std::vector<size_t> check_, cut_;
  std::vector<CellView> views_;
};

}  // namespace

void CopyRecordsFromCursor(TDataSet& d, int count, int& written, std::vector<TFieldDef>& fields,
                           std::vector<std::unique_ptr<Row>>& rows) {
  fields = PacketFieldDefs(d.CurrentFieldDefs());
  PacketValues values(fields);
  written = 0;
  rows.clear();
  const size_t live = d.Store().natural.size();
  rows.reserve(count < 0 ? live : std::min(live, static_cast<size_t>(count)));
  while ((count < 0 || written < count) && !d.Eof()) {
    const Row* r = d.CurrentRow();
    if (!r) break;
    auto row = Row::NewCarved();
    values.Copy(r->v, row->v);
    rows.push_back(std::move(row));
    ++written;
    d.Next();
  }
}

void TakeRecords(TDataSet& d, std::vector<TFieldDef>& fields, std::vector<std::unique_ptr<Row>>& rows) {
  fields = PacketFieldDefs(d.CurrentFieldDefs());
  PacketValues values(fields);
  TRecordStore& s = d.Store();
  rows.clear();
  rows.reserve(s.natural.size());
  for (Row* r : s.natural) {
    std::unique_ptr<Row> own = std::move(s.all[r->id - 1]);
    own->ClearForReuse();
    own->ResetOld();
    values.Keep(own->v);
    rows.push_back(std::move(own));
  }
  s.Clear();
}

TDataPacket ReadDataPacket(std::string_view bytes, std::vector<std::unique_ptr<Row>>* spare) {
  if (bytes.size() > kMaxPacketBytes) Invalid("too large");
  if (!IsXmlPacket(bytes)) return ReadBinary(bytes, spare, nullptr, nullptr);
  TDataPacket pk = ReadXml(bytes);
  CheckFieldNames(pk.fields);
  return pk;
}

bool ReadDataPacket(std::string_view bytes, std::vector<std::unique_ptr<Row>>* spare, TPacketLayout& layout,
                    TDataPacket& pk) {
  if (bytes.size() > kMaxPacketBytes) Invalid("too large");
  bool same = false;
  if (!IsXmlPacket(bytes)) {
    pk = ReadBinary(bytes, spare, &layout, &same);
    return same;
  }
  pk = ReadXml(bytes);
  CheckFieldNames(pk.fields);
  layout.bytes.clear();
  layout.fields = std::move(pk.fields);
  layout.properties = std::move(pk.properties);
  layout.types = TypesOf(layout.fields);
  pk.fields.clear();
  pk.properties.clear();
  return false;
}

Variant PacketToVariant(const std::string& packet) { return Variant::FromBytes(packet); }

std::string_view PacketBytes(const Variant& v) {
  if (v.IsEmpty() || v.IsNull()) return {};
  if (v.IsByteArray()) {
    const auto& b = v.Bytes();
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  if (v.VarType() == rtl::varString) return v.StrRef();
  throw EDatabaseError("Invalid data packet: not a byte array");
}

std::string VariantToPacket(const Variant& v) { return std::string(PacketBytes(v)); }

}  // namespace ds
