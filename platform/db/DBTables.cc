/*
 * Links datasets to local Paradox and dBase table files and to a local SQL engine. TDatabase finds
 * a folder from Directory or an alias resolver and turns table names into file paths. TTable reads
 * a whole file into the dataset when it opens, remembers which file row each record came from, and
 * writes the whole table back after every change. TQuery runs SQL through the database's TLocalSql
 * and infers field types from the result. TBatchMove copies or merges any dataset's rows into a
 * table file. The helpers in the anonymous namespace convert between engine values and dataset
 * cells, shifting dates by kDateDelta and scaling currency by 10000.
 */
#include "platform/db/DBTables.h"

#include <algorithm>
#include <cstring>
#include <cassert>
#include <cmath>
#include <limits>
#include <filesystem>
#include <map>
#include <set>

#include "platform/dataset/RecordStore.h"
#include "platform/dataset/RowBatch.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/Odbc.h"
#include "platform/db/ParadoxCipher.h"
#include "platform/db/ParadoxTable.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Mutex.h"

namespace db {

namespace {

constexpr double kDateDelta = 693594;  // engine day of 1899-12-30
// Converts fractions of a day to engine milliseconds: a time of 0.5 is 43200000.
constexpr double kMsPerDay = 86400000;

rtl::TMutex resolverMutex;
std::function<std::string(const std::string&)> resolver GUARDED_BY(resolverMutex);

// Only the extension decides the kind: ".dbf" in any case is dBase, and every other path is
// treated as Paradox.
bool IsDbase(const std::string& path) {
  std::string e = std::filesystem::path(path).extension().string();
  return rtl::AnsiSameText(e, ".DBF");
}

// A value in the dataset's currency (4 decimals), held to its range: a
// money or BCD value past it shows at the nearest end; the file keeps it
// (see TTable::SaveTable).
std::int64_t Scaled(double d) {
  // Example: 12.34567 becomes round(123456.7) = 123457, i.e. 12.3457. A NaN fails both comparisons
  // and ends as the minimum.
  const double s = std::round(d * 10000.0);
  if (!(s > -9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::min();
  if (!(s < 9.2233720368547758e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(s);
}

// A currency value (scaled by 10000) as exact decimal text: "-12.5000".
std::string ScaledText(std::int64_t v) {
  // The magnitude is taken as unsigned, so even the minimum int64 negates without overflow:
  // -125000 gives "-12.5000".
  const std::uint64_t a = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char b[32];
  std::snprintf(b, sizeof b, "%s%llu.%04llu", v < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                static_cast<unsigned long long>(a % 10000));
  return b;
}

// A stored value of the field's dataset type as the engine's value.
TLocalValue CellToLocal(std::uint16_t type, const ds::Cell& c) {
  if (!c.HasValue()) return {};
  switch (type) {
    case fldPdxDate: case fldDbfDate:
      // floor drops any time part before the shift, so cell 1.75 (1899-12-31 18:00) becomes engine
      // day 693595.
      return TLocalValue::Int(static_cast<std::int64_t>(std::floor(c.d)) + static_cast<std::int64_t>(kDateDelta));
    // Only the fraction counts for a time: 0.25 becomes 21600000 ms.
    case fldPdxTime: return TLocalValue::Int(std::llround((c.d - std::floor(c.d)) * kMsPerDay));
    case fldPdxTimestamp: return TLocalValue::Dbl(std::round((c.d + kDateDelta) * kMsPerDay));
    // Money goes back to the engine as a double, and BCD as exact decimal text, so no digits are
    // lost to a double.
    case fldPdxMoney: return TLocalValue::Dbl(static_cast<double>(c.i) / 10000.0);
    case fldPdxBCD: return TLocalValue::Str(ScaledText(c.i));
    default:
      switch (ReprOfLocalType(type)) {
        case TValueRepr::Int: return TLocalValue::Int(c.i);
        case TValueRepr::Dbl: return TLocalValue::Dbl(c.d);
        default: return TLocalValue::Str(c.s);
      }
  }
}

ds::Cell LocalToCell(std::uint16_t type, const TLocalValue& v) {
  ds::Cell c;
  // A null engine value gives a kNull cell with no payload; anything else is kValue.
  c.state = v.Null ? ds::Cell::kNull : ds::Cell::kValue;
  if (v.Null) return c;
  switch (type) {
    case fldPdxDate: case fldDbfDate: c.d = static_cast<double>(v.I) - kDateDelta; break;
    case fldPdxTime: c.d = static_cast<double>(v.I) / kMsPerDay; break;
    case fldPdxTimestamp: c.d = v.D / kMsPerDay - kDateDelta; break;
    case fldPdxMoney: c.i = Scaled(v.D); break;
    // BCD text is read with strtod and then scaled; text that does not parse yields 0.
    case fldPdxBCD: c.i = Scaled(std::strtod(v.S.c_str(), nullptr)); break;
    // Any non-zero logical is stored as 1.
    case fldPdxLogical: case fldDbfLogical: c.i = v.I != 0; break;
    default:
      switch (ReprOfLocalType(type)) {
        case TValueRepr::Int: c.i = v.I; break;
        case TValueRepr::Dbl: c.d = v.D; break;
        default: c.s = v.S;
      }
  }
  return c;
}

// A variant as the engine's value of a field; raises when it does not convert.
TLocalValue VariantToLocal(const TLocalField& f, const rtl::Variant& v) {
  // Null and Empty both give the default engine value, the same one CellToLocal answers for a cell
  // without a value.
  if (v.IsNull() || v.IsEmpty()) return {};
  switch (f.Type) {
    case fldPdxDate: case fldDbfDate:
      return TLocalValue::Int(static_cast<std::int64_t>(std::floor(v.AsDateTime().Value)) +
                              static_cast<std::int64_t>(kDateDelta));
    case fldPdxTime: {
      double d = v.AsDateTime().Value;
      return TLocalValue::Int(std::llround((d - std::floor(d)) * kMsPerDay));
    }
    case fldPdxTimestamp: return TLocalValue::Dbl(std::round((v.AsDateTime().Value + kDateDelta) * kMsPerDay));
    case fldPdxLogical: case fldDbfLogical: return TLocalValue::Int(v.AsBoolean() ? 1 : 0);
    case fldPdxBCD: {
      char b[64];
      // BCD is formatted with Units2 decimals: with Units2 = 2, 3.14159 becomes "3.14".
      std::snprintf(b, sizeof b, "%.*f", f.Units2, v.AsDouble());
      return TLocalValue::Str(b);
    }
    default:
      switch (ReprOfLocalType(f.Type)) {
        case TValueRepr::Int: return TLocalValue::Int(v.AsInt64());
        case TValueRepr::Dbl: return TLocalValue::Dbl(v.AsDouble());
        default:
          // A byte array goes into the string byte for byte rather than through AsString.
          if (v.IsByteArray()) {
            const auto& b = v.Bytes();
            return TLocalValue::Str(std::string(b.begin(), b.end()));
          }
          return TLocalValue::Str(v.AsString());
      }
  }
}

// Two stored values alike, bit for bit.
bool SameCell(const ds::Cell& a, const ds::Cell& b) {
  if (a.state != b.state) return false;
  // States must match first; two null or two empty cells are alike whatever their payload.
  return a.state != ds::Cell::kValue || (a.i == b.i && a.s == b.s);
}

TLocalTable ReadAny(const std::string& path, const std::vector<std::string>& passwords) {
  return IsDbase(path) ? ReadDbaseTable(path) : ReadParadoxTable(path, passwords);
}

void WriteAny(const std::string& path, const TLocalTable& t, const std::string& password) {
  if (IsDbase(path))
    WriteDbaseTable(path, t);
  else
    WriteParadoxTable(path, t, password);
}

// A function-local static, so a caller without a session can bind a const reference without a
// temporary.
const std::vector<std::string>& NoPasswords() {
  static const std::vector<std::string> none;
  return none;
}

// Field definitions of a query column from its declared type or its values.
ds::TFieldDef QueryFieldDef(const TLocalSqlColumn& c, const std::vector<std::vector<rtl::Variant>>& rows, size_t k) {
  ds::TFieldDef d;
  d.Name = c.Name;
  std::string t = c.DeclaredType;
  // sized reads the number after a leading prefix: "VARCHAR(40)" gives 40; without the prefix it
  // gives -1.
  auto sized = [&](const char* prefix) { return t.rfind(prefix, 0) == 0 ? std::atoi(t.c_str() + std::strlen(prefix)) : -1; };
  if (int n = sized("VARCHAR("); n >= 0) {
    d.DataType = ds::ftString;
    d.Size = n;
  } else if (int b = sized("BYTES("); b >= 0) {
    d.DataType = ds::ftBytes;
    d.Size = b;
  } else if (t == "MEMO") d.DataType = ds::ftMemo;
  else if (t == "BLOB") d.DataType = ds::ftBlob;
  else if (t == "SMALLINT") d.DataType = ds::ftSmallint;
  else if (t == "INTEGER") d.DataType = ds::ftInteger;
  else if (t == "AUTOINC") d.DataType = ds::ftAutoInc;
  else if (t == "BOOLEAN") d.DataType = ds::ftBoolean;
  else if (t == "CURRENCY") d.DataType = ds::ftCurrency;
  else if (t == "BCD") {
    d.DataType = ds::ftBCD;
    d.Size = 4;
    d.Precision = 32;
  } else if (t == "DATE") d.DataType = ds::ftDate;
  else if (t == "TIME") d.DataType = ds::ftTime;
  else if (t == "TIMESTAMP") d.DataType = ds::ftDateTime;
  else if (t == "FLOAT") d.DataType = ds::ftFloat;
  else {
    // With no known declared type the values decide, and nulls are skipped. All int64 gives
    // Largeint, int64 mixed with double gives Float, and any other mix gives String. A String is
    // sized to the longest string seen, at least 1, so an all-null column becomes String(1).
    d.DataType = ds::ftUnknown;
    size_t longest = 1;
    for (const auto& r : rows) {
      const rtl::Variant& v = r[k];
      if (v.IsNull()) continue;
      ds::TFieldType seen = v.VarType() == rtl::varInt64 ? ds::ftLargeint
                            : v.VarType() == rtl::varDouble ? ds::ftFloat
                            : v.IsByteArray() ? ds::ftBlob : ds::ftString;
      if (seen == ds::ftString) longest = std::max(longest, v.AsString().size());
      if (d.DataType == ds::ftUnknown || (d.DataType == ds::ftLargeint && seen == ds::ftFloat)) d.DataType = seen;
      else if (d.DataType != seen && !(d.DataType == ds::ftFloat && seen == ds::ftLargeint)) d.DataType = ds::ftString;
    }
    if (d.DataType == ds::ftUnknown || d.DataType == ds::ftString) {
      d.DataType = ds::ftString;
      d.Size = static_cast<int>(longest);
    }
  }
  return d;
}

// A query value as the stored value of its field.
ds::Cell QueryCell(ds::TFieldType t, const rtl::Variant& v) {
  ds::Cell c;
  c.state = v.IsNull() ? ds::Cell::kNull : ds::Cell::kValue;
  if (v.IsNull()) return c;
  // Date text is read with sscanf, and parts it cannot read stay 0. E.g. "2024-03-05 13:07:09" is
  // the day number minus kDateDelta plus 47229/86400. A time like "13:07" reads as 47220/86400
  // with no day part.
  if (ds::IsDateType(t) && v.IsString()) {
    std::string s = v.AsString();
    int y = 0, m = 0, d = 0, h = 0, mi = 0;
    double sec = 0;
    double value = 0;
    if (t == ds::ftTime) {
      std::sscanf(s.c_str(), "%d:%d:%lf", &h, &mi, &sec);
    } else {
      std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%lf", &y, &m, &d, &h, &mi, &sec);
      value = static_cast<double>(LocalDayNumber(y, m, d)) - kDateDelta;
    }
    value += (h * 3600 + mi * 60 + sec) / 86400.0;
    c.d = value;
    return c;
  }
  if (v.IsByteArray()) {
    const auto& b = v.Bytes();
    c.s.assign(b.begin(), b.end());
    return c;
  }
  // Values of any other kind go through ds::VariantToCell.
  return ds::VariantToCell(t, v, "");
}

}  // namespace

void SetLocalAliasResolver(std::function<std::string(const std::string&)> r) {
  rtl::TMutexLock lock(resolverMutex);
  resolver = std::move(r);
}

std::string ResolveLocalAlias(const std::string& alias) {
  rtl::TMutexLock lock(resolverMutex);
  // Calls are serialized by the mutex, and the resolver runs while it is held; with none set,
  // every alias resolves to "".
  return resolver ? resolver(alias) : std::string();
}

ds::TFieldDef LocalFieldDef(const TLocalField& f) {
  ds::TFieldDef d;
  d.Name = f.Name;
  switch (f.Type) {
    // String and bytes sizes come from Units1. BCD keeps at most 4 decimals, which matches the 4
    // that Scaled holds.
    case fldPdxAlpha: case fldDbfChar: d.DataType = ds::ftString; d.Size = f.Units1; break;
    case fldPdxNumber: case fldDbfNumeric: case fldDbfFloat: d.DataType = ds::ftFloat; break;
    case fldPdxMoney: d.DataType = ds::ftCurrency; break;
    case fldPdxDate: case fldDbfDate: d.DataType = ds::ftDate; break;
    case fldPdxShort: d.DataType = ds::ftSmallint; break;
    case fldPdxLong: d.DataType = ds::ftInteger; break;
    case fldPdxAutoInc: d.DataType = ds::ftAutoInc; break;
    case fldPdxTime: d.DataType = ds::ftTime; break;
    case fldPdxTimestamp: d.DataType = ds::ftDateTime; break;
    case fldPdxLogical: case fldDbfLogical: d.DataType = ds::ftBoolean; break;
    case fldPdxMemo: case fldPdxFmtMemo: d.DataType = ds::ftMemo; break;
    case fldPdxBytes: d.DataType = ds::ftBytes; d.Size = f.Units1; break;
    case fldPdxBCD: d.DataType = ds::ftBCD; d.Size = std::min(f.Units2, 4); d.Precision = 32; break;
    default: d.DataType = ds::ftBlob;
  }
  return d;
}

// ---- TSession, TDatabase --------------------------------------------------

void TSession::AddPassword(const std::string& password) {
  // Empty passwords and ones already present are ignored, so the list holds no duplicates.
  if (!password.empty() && std::find(passwords_.begin(), passwords_.end(), password) == passwords_.end())
    passwords_.push_back(password);
}

void TSession::RemovePassword(const std::string& password) {
  // Removes every copy; an absent password leaves the list as it is.
  passwords_.erase(std::remove(passwords_.begin(), passwords_.end(), password), passwords_.end());
}

std::string TDatabase::Folder() const {
  // Directory wins over any alias, and AliasName over DatabaseName. An empty resolution throws and
  // names the alias that was used.
  if (!Directory.empty()) return Directory;
  std::string f = ResolveLocalAlias(AliasName.empty() ? DatabaseName : AliasName);
  if (f.empty()) throw rtl::EDatabaseError("Unknown database: " + (AliasName.empty() ? DatabaseName : AliasName));
  return f;
}

std::string TDatabase::TablePath(const std::string& tableName) const {
  const std::string folder = Folder();
  // The exact name is tried first, then with ".DB" and ".DBF" when it has no extension. A table
  // that does not exist yet defaults to a Paradox path: "Clientes" becomes folder/Clientes.DB.
  std::string found = FindFileNoCase(folder, tableName);
  if (!found.empty()) return found;
  if (std::filesystem::path(tableName).extension().empty()) {
    for (const char* ext : {".DB", ".DBF"}) {
      found = FindFileNoCase(folder, tableName + ext);
      if (!found.empty()) return found;
    }
    return (std::filesystem::path(folder) / (tableName + ".DB")).string();
  }
  return (std::filesystem::path(folder) / tableName).string();
}

TLocalSql& TDatabase::Sql() {
  const std::string folder = Folder();
  const std::vector<std::string>& pw = Session ? Session->Passwords() : NoPasswords();
  // The engine is rebuilt only when the folder or the session's passwords differ from the last
  // build. The BACKUP alias is set again at each rebuild when the resolver knows it.
  if (!sql_ || folder != sqlFolder_ || pw != sqlPasswords_) {
    sql_ = std::make_unique<TLocalSql>(folder, pw);
    std::string backup = ResolveLocalAlias("BACKUP");
    if (!backup.empty()) sql_->SetAlias("BACKUP", backup);
    sqlFolder_ = folder;
    sqlPasswords_ = pw;
  }
  return *sql_;
}

// ---- TTable ----------------------------------------------------------------

TTable::TTable(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TTable::~TTable() { rtl::RunCleanup("TTable::Close", [this] { Close(); }); }

void TTable::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  ds::TDataSet::Name = NewName;
}

std::string TTable::Path() const {
  // Every file operation of the table goes through Path, so a missing Database or TableName fails
  // before anything is read.
  if (!Database) throw rtl::EDatabaseError(rtl::TComponent::Name() + ": Missing Database");
  if (TableName.empty()) throw rtl::EDatabaseError(rtl::TComponent::Name() + ": Missing TableName");
  return Database->TablePath(TableName);
}

bool TTable::Exists() const { return std::filesystem::exists(Path()); }

TLocalLayout TTable::Layout() const {
  const std::string p = Path();
  // dBase's layout comes from a full read, while Paradox reads only its layout.
  return IsDbase(p) ? ReadDbaseTable(p).Layout : ReadParadoxLayout(p);
}

std::string TTable::WritePassword() const {
  // An explicit Password wins. A dBase table, a missing file or a key of 0 needs none. A protected
  // Paradox table takes the session password whose key matches the file's key, and throws when
  // none does.
  if (!Password.empty()) return Password;
  const std::string p = Path();
  if (IsDbase(p) || !std::filesystem::exists(p)) return "";
  std::uint32_t key = ParadoxTableKey(p);
  if (key == 0) return "";
  const std::vector<std::string>& pw = Database->Session ? Database->Session->Passwords() : NoPasswords();
  for (const std::string& s : pw)
    if (PdxPasswordKey(s) == key) return s;
  throw rtl::EDatabaseError(p + ": protected table: no valid password");
}

void TTable::CreateTable(const TLocalLayout& layout) {
  TLocalTable t;
  t.Layout = layout;
  // Writes the layout with no rows at Path, using Password only.
  WriteAny(Path(), t, Password);
}

void TTable::DeleteTable() {
  const std::string p = Path();
  // Removes the table file together with its siblings of the listed extensions, for both kinds of
  // table.
  for (const std::string& f : SiblingFilesLike(p, {".DB", ".PX", ".MB", ".X??", ".Y??", ".XG?", ".YG?", ".VAL", ".DBF", ".MDX", ".DBT"}))
    std::filesystem::remove(f);
}

void TTable::EmptyTable() {
  // Rows and deletion marks are both dropped; the write uses WritePassword, so a protected table
  // is written with its password again.
  TLocalTable t = ReadAny(Path(), Database->Session ? Database->Session->Passwords() : NoPasswords());
  t.Rows.clear();
  t.Deleted.clear();
  WriteAny(Path(), t, WritePassword());
  Reopen();
}

void TTable::Reopen() {
  // A closed table stays closed; an open one reads the file again.
  if (!Active()) return;
  Close();
  Open();
}

size_t TTable::PackTable() {
  const std::string p = Path();
  // Packing applies only to dBase, and Paradox answers 0. The reopen after rows were removed lines
  // rowIds_ up with the file again.
  if (!IsDbase(p)) return 0;
  size_t n = PackDbaseTable(p);
  if (n > 0) Reopen();
  return n;
}

void TTable::OpenCursor(bool infoQuery) {
  const std::string p = Path();
  loaded_ = ReadAny(p, Database->Session ? Database->Session->Passwords() : NoPasswords());
  // A read may come back without deletion marks; all-false marks keep Deleted as long as Rows.
  if (loaded_.Deleted.empty()) loaded_.Deleted.assign(loaded_.Rows.size(), false);
  ds::TDataSet::TableName = TableName;
  std::vector<ds::TFieldDef> defs;
  // The layout's first KeyFieldCount fields form the key and get pfInKey.
  const int keys = loaded_.Layout.KeyFieldCount();
  for (size_t i = 0; i < loaded_.Layout.Fields.size(); ++i) {
    defs.push_back(LocalFieldDef(loaded_.Layout.Fields[i]));
    if (static_cast<int>(i) < keys) defs.back().ProviderFlags |= ds::pfInKey;
  }
  ds::TRowBatch rows(defs);
  for (size_t r = 0; r < loaded_.Rows.size(); ++r) {
    // Marked rows get no record, but loaded_ keeps them for the save.
    if (loaded_.Deleted[r]) continue;  // kept in loaded_, written back marked
    rows.Add();
    for (size_t i = 0; i < defs.size(); ++i) rows.Set(i, LocalToCell(loaded_.Layout.Fields[i].Type, loaded_.Rows[r][i]));
  }
  ds::InstallRows(*this, defs, std::move(rows));
  ds::TDataSet::OpenCursor(infoQuery);
  // The records stand in the natural order as the unmarked rows were read.
  rowIds_.assign(loaded_.Rows.size(), 0);
  const ds::TRecordStore& s = Store();
  auto next = s.natural.begin();
  for (size_t r = 0; r < loaded_.Rows.size(); ++r)
    if (!loaded_.Deleted[r]) rowIds_[r] = (*next++)->id;
  assert(next == s.natural.end());
}

void TTable::SaveTable() {
  const std::string path = Path();
  const ds::TRecordStore& s = Store();
  const TLocalLayout& layout = loaded_.Layout;
  const size_t nf = layout.Fields.size();
  // The row of the file each record was read from (none for a new record).
  constexpr size_t kNone = static_cast<size_t>(-1);
  // fileRow maps a record id to the file row it came from. It is sized all.size() + 1 because ids
  // index it, and ids outside that size are skipped.
  std::vector<size_t> fileRow(s.all.size() + 1, kNone);
  for (size_t r = 0; r < rowIds_.size(); ++r)
    if (rowIds_[r] != 0 && rowIds_[r] < fileRow.size()) fileRow[rowIds_[r]] = r;
  std::vector<ds::Cell> values;
  // A value the record did not change is written as it was read, bit for
  // bit: money beyond the currency's 4 decimals, BCD beyond its range.
  auto rowOf = [&](const ds::Row* rec) {
    rec->v.CopyTo(s.types, values);
    const size_t from = fileRow[rec->id];
    TLocalRow row(nf);
    for (size_t i = 0; i < nf; ++i) {
      const std::uint16_t type = layout.Fields[i].Type;
      // The file's value is turned into a cell and compared. When it matches, the old engine value
      // is kept: money 1.23456 reads as 1.2346, and an unchanged record writes 1.23456 back.
      if (from != kNone && SameCell(values[i], LocalToCell(type, loaded_.Rows[from][i])))
        row[i] = loaded_.Rows[from][i];
      else
        row[i] = CellToLocal(type, values[i]);
    }
    return row;
  };
  TLocalTable out;
  out.Layout = layout;
  out.AutoIncrement = loaded_.AutoIncrement;
  std::vector<std::uint32_t> ids;
  if (IsDbase(path)) {
    // dBase keeps its rows where they are: a deleted record's row stays,
    // marked, until the pack; new records go to the end.
    out.Records = loaded_.Records;
    // live maps id to record for every visible record. The loop over file rows takes each out, so
    // the next loop finds only records with no file row.
    std::vector<const ds::Row*> live(s.all.size() + 1, nullptr);
    for (const ds::Row* rec : s.natural) live[rec->id] = rec;
    for (size_t r = 0; r < loaded_.Rows.size(); ++r) {
      const std::uint32_t id = rowIds_[r];
      const ds::Row* rec = id != 0 ? live[id] : nullptr;
      // Example: rows r0 (id 1) and r1 (id 2), record 2 deleted, new record 3. r0 is rewritten, r1
      // is copied as read and marked deleted, and record 3 is appended.
      out.Rows.push_back(rec ? rowOf(rec) : loaded_.Rows[r]);
      out.Deleted.push_back(rec == nullptr);
      ids.push_back(rec ? id : 0);
      if (rec) live[id] = nullptr;
    }
    for (const ds::Row* rec : s.natural)
      if (live[rec->id]) {
        out.Rows.push_back(rowOf(rec));
        out.Deleted.push_back(false);
        ids.push_back(rec->id);
      }
  } else {
    // Paradox is written in natural order, and deleted records simply leave the file.
    for (const ds::Row* rec : s.natural) {
      out.Rows.push_back(rowOf(rec));
      ids.push_back(rec->id);
    }
  }
  try {
    WriteAny(path, out, WritePassword());
  } catch (...) {
    // the records go back to what the file holds, so that the next save
    // writes its own change and not this one as well
    rtl::RunCleanup("TTable: " + path, [this] { Reopen(); });
    throw;
  }
  // Only after a successful write do loaded_ and rowIds_ describe the new file, so the next save
  // maps records to their new rows. Paradox output has no marks, so they are filled with false.
  if (out.Deleted.empty()) out.Deleted.assign(out.Rows.size(), false);
  loaded_.Rows = std::move(out.Rows);
  loaded_.Deleted = std::move(out.Deleted);
  rowIds_ = std::move(ids);
}

// Every change rewrites the whole file through SaveTable.
void TTable::AfterChange() { SaveTable(); }

// ---- TQuery ----------------------------------------------------------------

TQuery::TQuery(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  // Unlike TADOQuery, every SQL change rebuilds Params without comparing texts. Names still
  // present keep their whole old parameter, and a repeated name gets one parameter.
  SQL.OnChange = [this](rtl::TObject*) {
    ds::TParams fresh;
    for (const auto& name : ParseParamMarkers(SQL.Text()).Names) {
      if (fresh.FindParam(name)) continue;
      ds::TParam& p = fresh.CreateParam(ds::ftUnknown, name, ds::ptInput);
      if (const ds::TParam* old = Params.FindParam(name)) p = *old;
    }
    Params = fresh;
  };
}

TQuery::~TQuery() { rtl::RunCleanup("TQuery::Close", [this] { Close(); }); }

void TQuery::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  ds::TDataSet::Name = NewName;
}

TLocalSqlParams TQuery::ParamList() const {
  TLocalSqlParams out;
  // Pairs are listed in Params order, not in marker order.
  for (int i = 0; i < Params.Count(); ++i) out.emplace_back(Params[i].Name, Params[i].Value);
  return out;
}

long long TQuery::ExecSQL() {
  if (!Database) throw rtl::EDatabaseError(rtl::TComponent::Name() + ": Missing Database");
  return Database->Sql().Execute(SQL.Text(), ParamList());
}

void TQuery::OpenCursor(bool infoQuery) {
  if (!Database) throw rtl::EDatabaseError(rtl::TComponent::Name() + ": Missing Database");
  TLocalSqlResult r = Database->Sql().Query(SQL.Text(), ParamList());
  std::vector<ds::TFieldDef> defs;
  // Each column gets a definition from its declared type, or else from its values in every row.
  for (size_t k = 0; k < r.Columns.size(); ++k) defs.push_back(QueryFieldDef(r.Columns[k], r.Rows, k));
  ds::TRowBatch rows(defs);
  rows.Reserve(r.Rows.size());
  for (const auto& src : r.Rows) {
    rows.Add();
    for (size_t k = 0; k < defs.size(); ++k) rows.Set(k, QueryCell(defs[k].DataType, src[k]));
  }
  ds::InstallRows(*this, defs, std::move(rows));
  ds::TDataSet::OpenCursor(infoQuery);
}

void CloneQuery(const TQuery* source, TQuery* target) {
  // Nothing is copied when either side is null. Params is assigned after SQL, so whatever SQL's
  // change handler builds is replaced by the source's list. The filter text and options are set
  // before Filtered turns filtering on.
  if (!source || !target) return;
  target->Database = source->Database;
  target->SQL.Assign(source->SQL);
  target->Params = source->Params;
  target->SetFilter(source->Filter());
  target->SetFilterOptions(source->FilterOptions());
  target->SetFiltered(source->Filtered());
  target->OnFilterRecord = source->OnFilterRecord;
  target->BeforeOpen = source->BeforeOpen;
  target->AfterOpen = source->AfterOpen;
  target->BeforeClose = source->BeforeClose;
  target->AfterClose = source->AfterClose;
  target->BeforeInsert = source->BeforeInsert;
  target->AfterInsert = source->AfterInsert;
  target->BeforeEdit = source->BeforeEdit;
  target->AfterEdit = source->AfterEdit;
  target->BeforePost = source->BeforePost;
  target->AfterPost = source->AfterPost;
  target->BeforeCancel = source->BeforeCancel;
  target->AfterCancel = source->AfterCancel;
  target->BeforeDelete = source->BeforeDelete;
  target->AfterDelete = source->AfterDelete;
  target->BeforeScroll = source->BeforeScroll;
  target->AfterScroll = source->AfterScroll;
  target->BeforeRefresh = source->BeforeRefresh;
  target->AfterRefresh = source->AfterRefresh;
  target->OnNewRecord = source->OnNewRecord;
}

// ---- TBatchMove --------------------------------------------------------------

void TBatchMove::Execute() {
  // Counts are reset first, so they start at zero even when the checks below throw.
  MovedCount = ProblemCount = KeyViolCount = 0;
  if (!Source || !Destination) throw rtl::EDatabaseError("Batch move needs a source and a destination");
  const std::string dest = Destination->Path();
  const std::vector<std::string>& pw =
      Destination->Database && Destination->Database->Session ? Destination->Database->Session->Passwords()
                                                              : NoPasswords();
  TLocalTable out;
  // A copy starts from the source table's layout with no rows, so the destination's rows are
  // replaced. It needs a TTable source of the same kind. Other modes start from the destination
  // file as it is.
  if (Mode == batCopy) {
    auto* srcTable = dynamic_cast<TTable*>(Source);
    if (!srcTable) throw rtl::EDatabaseError("Batch copy needs a table as source");
    out.Layout = srcTable->Layout();
    if (IsDbase(dest) != IsDbase(srcTable->Path()))
      throw rtl::EDatabaseError(dest + ": a copy keeps the source's kind of table");
  } else {
    out = ReadAny(dest, pw);
  }
  // text copied from a dBase table is that table's, not a client's
  if (auto* srcTable = dynamic_cast<TTable*>(Source); srcTable && IsDbase(srcTable->Path()))
    out.TextDriver = srcTable->Layout().LanguageDriver;
  const size_t nf = out.Layout.Fields.size();
  // from maps each destination field to the source field with the same name; -1 leaves that field
  // at its default value.
  std::vector<int> from(nf, -1);
  bool wasActive = Source->Active();
  if (!wasActive) Source->Open();
  for (size_t i = 0; i < nf; ++i)
    if (ds::TField* f = Source->FindField(out.Layout.Fields[i].Name)) from[i] = f->Index();
  const int keys = out.Layout.KeyFieldCount();
  // The key is the first keys fields, each as I|D|S or "\x01N" for null and ended by "\x02". Two
  // rows match only when every key field agrees in all three parts.
  auto keyOf = [&](const TLocalRow& r) {
    std::string k;
    for (int i = 0; i < keys; ++i) {
      const TLocalValue& v = r[static_cast<size_t>(i)];
      k += v.Null ? std::string("\x01N") : (std::to_string(v.I) + "|" + std::to_string(v.D) + "|" + v.S);
      k += '\x02';
    }
    return k;
  };
  // key -> position in out.Rows, so that an update mode can replace the row
  std::map<std::string, size_t> seen;
  // Only unmarked destination rows are indexed; without key fields nothing is, so no row ever
  // matches.
  if (keys > 0)
    for (size_t i = 0; i < out.Rows.size(); ++i)
      if (out.Deleted.empty() || !out.Deleted[i]) seen.emplace(keyOf(out.Rows[i]), i);
  const bool updates = Mode == batUpdate || Mode == batAppendUpdate;
  Source->First();
  while (!Source->Eof()) {
    TLocalRow row(nf);
    bool ok = true;
    // A value that fails to convert stops this row, and the row is counted as a problem.
    for (size_t i = 0; i < nf && ok; ++i) {
      if (from[i] < 0) continue;
      try {
        row[i] = VariantToLocal(out.Layout.Fields[i], Source->Fields(from[i])->Value());
      } catch (const rtl::Exception&) {
        ok = false;
      }
    }
    // a value that the file cannot hold is refused here, not at the write
    if (ok) ok = IsDbase(dest) ? DbaseRowFits(out.Layout, row) : ParadoxRowFits(out.Layout, row);
    if (!ok) {
      ++ProblemCount;
    } else if (auto at = keys > 0 ? seen.find(keyOf(row)) : seen.end(); at != seen.end()) {
      if (updates) {
        out.Rows[at->second] = std::move(row);
        ++MovedCount;
      } else {
        ++KeyViolCount;
      }
    } else if (Mode == batUpdate) {
      // only rows already there are updated
    } else {
      // The new row's key is indexed at once, so a later source row with the same key replaces it
      // or is counted as a violation.
      if (keys > 0) seen.emplace(keyOf(row), out.Rows.size());
      // Marks stay as long as Rows only when the destination had marks.
      if (!out.Deleted.empty()) out.Deleted.push_back(false);
      out.Rows.push_back(std::move(row));
      ++MovedCount;
    }
    Source->Next();
  }
  // The source is closed again only when this call opened it.
  if (!wasActive) Source->Close();
  // The whole table is written once at the end with the destination's Password; when anything
  // above throws, the file is left untouched.
  WriteAny(dest, out, Destination->Password);
}

}  // namespace db
