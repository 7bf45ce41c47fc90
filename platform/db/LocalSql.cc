/*
 * Runs SQL over local Paradox and dBase table files by exposing each file as a virtual table of
 * the SQLite module "localtable" in an in-memory SQLite database. TLocalSql::Translate rewrites
 * the table references in a statement into temporary virtual tables, which Impl::TableFor creates
 * on first use; Impl::Prepare then binds named parameters from Variants. Each Table holds the
 * whole file's rows in memory, with a parallel mask of deleted rows. Update checks each change and
 * applies it in memory, recording an undo entry; Sync writes the whole file, and Rollback takes
 * unwritten changes back. The Module shared by all tables lists them, so that Execute can undo
 * just the failed statement's changes.
 */
#include "platform/db/LocalSql.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/LocalTable.h"
#include "platform/db/ParadoxCipher.h"
#include "platform/db/ParadoxTable.h"

namespace db {

namespace {

// Timestamps are held as a double of day * kMsPerDay + milliseconds since midnight.
constexpr std::int64_t kMsPerDay = 86400000;

// Converts through unsigned char, because toupper on a negative char is undefined.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && Upper(s.substr(s.size() - suffix.size())) == Upper(suffix);
}

// Turns a day number into the YYYY-MM-DD text that ParseDate reads back.
std::string DateText(std::int64_t day) {
  int y, m, d;
  LocalDecodeDay(day, y, m, d);
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
  return b;
}

// Milliseconds since midnight as HH:MM:SS, with .mmm added only when nonzero: 45296789 gives
// "12:34:56.789" and 45296000 gives "12:34:56".
std::string TimeText(std::int64_t ms) {
  char b[24];
  if (ms % 1000)
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  else
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60));
  return b;
}

// 'YYYY-MM-DD', 'YYYYMMDD', optionally followed by a time.
bool ParseDate(const std::string& t, std::int64_t& day, std::string& rest) {
  // %n records how many characters the date used, so `rest` is the text after it, such as a time.
  int y = 0, m = 0, d = 0, n = 0;
  // The dashed form is tried first; an eight-digit text fails it after the year and then falls to
  // the compact form.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &n) == 3 ||
      (t.size() >= 8 && std::sscanf(t.c_str(), "%4d%2d%2d%n", &y, &m, &d, &n) == 3)) {
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return false;
    day = LocalDayNumber(y, m, d);
    rest = t.substr(static_cast<size_t>(n));
    return true;
  }
  return false;
}

// Skips leading blanks and a 'T', so the rest after a date in either "date time" or "dateTtime"
// form parses. An empty time means midnight. Seconds are optional and may carry a fraction,
// rounded to milliseconds: "10:30:15.5" gives 37800000 + 15500 = 37815500.
bool ParseTime(std::string t, std::int64_t& ms) {
  while (!t.empty() && (t[0] == ' ' || t[0] == 'T')) t.erase(0, 1);
  if (t.empty()) {
    ms = 0;
    return true;
  }
  int h = 0, mi = 0, n = 0;
  double s = 0;
  int got = std::sscanf(t.c_str(), "%2d:%2d%n", &h, &mi, &n);
  if (got != 2) return false;
  if (static_cast<size_t>(n) < t.size() && t[static_cast<size_t>(n)] == ':')
    if (std::sscanf(t.c_str() + n + 1, "%lf", &s) != 1) return false;
  if (h > 23 || mi > 59 || s < 0 || s >= 60) return false;
  ms = (h * 3600 + mi * 60) * 1000LL + std::llround(s * 1000);
  return true;
}

// The SQL type declared for a field's column. Sized types are built in `buf`, so the pointer
// returned stays valid only until the next call with the same buffer. Query passes these names on
// as column types, and types not listed here fall to FLOAT.
const char* DeclaredType(const TLocalField& f, std::string& buf) {
  switch (f.Type) {
    case fldPdxAlpha: case fldDbfChar: buf = "VARCHAR(" + std::to_string(f.Units1) + ")"; return buf.c_str();
    case fldPdxMemo: case fldPdxFmtMemo: return "MEMO";
    case fldPdxBinary: case fldPdxOle: case fldPdxGraphic: return "BLOB";
    case fldPdxBytes: buf = "BYTES(" + std::to_string(f.Units1) + ")"; return buf.c_str();
    case fldPdxShort: return "SMALLINT";
    case fldPdxLong: return "INTEGER";
    case fldPdxAutoInc: return "AUTOINC";
    case fldPdxLogical: case fldDbfLogical: return "BOOLEAN";
    case fldPdxMoney: return "CURRENCY";
    case fldPdxBCD: return "BCD";
    case fldPdxDate: case fldDbfDate: return "DATE";
    case fldPdxTime: return "TIME";
    case fldPdxTimestamp: return "TIMESTAMP";
    default: return "FLOAT";
  }
}

// ---- the virtual table ----------------------------------------------------

struct Table;

// Shared by every virtual table of one TLocalSql, as the module's aux pointer. It holds the
// passwords for protected Paradox files and the live tables whose undo lengths Execute marks.
struct Module {
  const std::vector<std::string>* passwords;
  std::vector<Table*> tables;  // every connected table, for statement undo
};

// A change of the open transaction, as it is taken back.
struct TUndo {
  enum Kind : std::uint8_t { Insert, Delete, Update } kind;
  size_t row;
  TLocalRow old;  // Update: the row before
};

// Derives from sqlite3_vtab, so the pointer SQLite hands back can be cast to a Table by T.
struct Table : sqlite3_vtab {
  std::string path;
  bool dbase = false;
  Module* module = nullptr;
  TLocalTable data;
  // Kept the same length as data.Rows; a row marked here keeps its index, so row ids stay valid
  // until Save.
  std::vector<bool> gone;  // rows deleted (and, in dBase, rows marked deleted)
  // Set while the rows held differ from the file; it stops Refresh from discarding them.
  bool dirty = false;
  bool inTxn = false;
  // The changes since the transaction began, in order.
  std::vector<TUndo> undo;
  // The file's modification time and size after the last Load or Save; size stays -1 until a stat
  // succeeds.
  struct timespec stamp {};
  off_t size = -1;
  // Keyed Paradox table: the live rows by key, built at the first change
  // that needs it and dropped when rows are taken back.
  struct KeyLess {
    using is_transparent = void;
    // Compares rows given either as indexes into data.Rows or as a pointer to a row not in the
    // set. is_transparent lets find look up a candidate row without inserting it.
    const Table* t;
    const TLocalRow& Row(size_t r) const { return t->data.Rows[r]; }
    const TLocalRow& Row(const TLocalRow* r) const { return *r; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return t->CompareKeys(Row(a), Row(b)) < 0;
    }
  };
  // Indexes of live rows, ordered by the key fields. Rows with equal keys are equivalent here, so
  // the set holds at most one row per key.
  std::set<size_t, KeyLess> keys{KeyLess{this}};
  bool keysBuilt = false;

  // Leaves the module's list, so Execute never marks a table that has been freed.
  ~Table() {
    auto& all = module->tables;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
  // dBase tables have no key, so no key checks are made for them.
  int KeyCount() const { return dbase ? 0 : data.Layout.KeyFieldCount(); }
  // Compares the leading key fields in order; the first field that differs decides.
  int CompareKeys(const TLocalRow& a, const TLocalRow& b) const {
    for (int i = 0, k = KeyCount(); i < k; ++i)
      if (int c = CompareLocalValues(data.Layout.Fields[static_cast<size_t>(i)].Type, a[static_cast<size_t>(i)],
                                     b[static_cast<size_t>(i)]))
        return c;
    return 0;
  }
  // Built lazily. When two rows already share a key, only the first one enters the set.
  void BuildKeys() {
    if (keysBuilt) return;
    keys.clear();
    for (size_t r = 0; r < data.Rows.size(); ++r)
      if (!gone[r]) keys.insert(r);
    keysBuilt = true;
  }
  // Raises what the table's write would raise for `row` at `at` (a new row
  // when at is past the end): a value that does not fit, a key another row has.
  void CheckRow(const TLocalRow& row, size_t at) {
    if (dbase) {
      CheckDbaseRow(path, data.Layout, row);
      return;
    }
    CheckParadoxRow(path, data.Layout, row);
    if (KeyCount() == 0) return;
    BuildKeys();
    // Looks up by pointer through KeyLess's pointer overload.
    auto found = keys.find(&row);
    if (found != keys.end() && *found != at) LocalTableError(path, "Key violation");
  }
  void KeyErase(size_t r) {
    if (keysBuilt) keys.erase(r);
  }
  void KeyInsert(size_t r) {
    if (keysBuilt) keys.insert(r);
  }

  // The reader's Deleted mask is used when it has one (dBase deletion marks); otherwise every row
  // is live. The key index is dropped because row indexes change.
  void Load() {
    data = dbase ? ReadDbaseTable(path) : ReadParadoxTable(path, *module->passwords);
    gone = data.Deleted.empty() ? std::vector<bool>(data.Rows.size(), false) : data.Deleted;
    keys.clear();
    keysBuilt = false;
    Stamp();
  }
  void Stamp() {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      stamp = st.st_mtim;
      size = st.st_size;
    }
  }
  // Reads the file again when it changed outside a transaction of ours.
  void Refresh() {
    if (inTxn || dirty) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (st.st_size != size || st.st_mtim.tv_sec != stamp.tv_sec || st.st_mtim.tv_nsec != stamp.tv_nsec) Load();
  }
  // Writes the table whole; the rows held become those written.
  void Save() {
    TLocalTable out;
    out.Layout = data.Layout;
    out.AutoIncrement = data.AutoIncrement;
    out.Records = data.Records;  // dBase rows keep their places
    // the rows are lent to the write, and given back when it fails
    std::vector<size_t> from;
    for (size_t r = 0; r < data.Rows.size(); ++r) {
      if (gone[r] && !dbase) continue;
      from.push_back(r);
      out.Rows.push_back(std::move(data.Rows[r]));
      if (dbase) out.Deleted.push_back(gone[r]);
    }
    try {
      if (dbase)
        WriteDbaseTable(path, out);
      else
        WriteParadoxTable(path, out, CurrentPassword());
    } catch (...) {
      for (size_t i = 0; i < from.size(); ++i) data.Rows[from[i]] = std::move(out.Rows[i]);
      throw;
    }
    dirty = false;
    undo.clear();  // what is written is not taken back
    // the new rows as the write numbered them; the files are not read
    // again, as a decided write may still be pending there
    if (!dbase) data.AutoIncrement = NumberAutoIncrements(out, &out.Rows);
    data.Rows = std::move(out.Rows);
    gone = dbase ? out.Deleted : std::vector<bool>(data.Rows.size(), false);
    keys.clear();
    keysBuilt = false;
    Stamp();
  }
  // Takes back the changes past the first `mark` of the transaction.
  void UndoTo(size_t mark) {
    if (undo.size() <= mark) return;
    while (undo.size() > mark) {
      TUndo& u = undo.back();
      switch (u.kind) {
        case TUndo::Insert:
          data.Rows.pop_back();
          gone.pop_back();
          break;
        case TUndo::Delete: gone[u.row] = false; break;
        case TUndo::Update: data.Rows[u.row] = std::move(u.old); break;
      }
      undo.pop_back();
    }
    keys.clear();
    keysBuilt = false;
    dirty = !undo.empty();
  }
  // A protected table is written again with the password that opened it.
  std::string CurrentPassword() const {
    if (dbase) return "";
    std::uint32_t key = ParadoxTableKey(path);
    if (key == 0) return "";
    for (const std::string& p : *module->passwords)
      if (PdxPasswordKey(p) == key) return p;
    LocalTableError(path, "protected table: no valid password");
  }
};

// `row` is both the index into data.Rows and the row id SQLite sees.
struct Cursor : sqlite3_vtab_cursor {
  size_t row = 0;
};

Table* T(sqlite3_vtab* v) { return static_cast<Table*>(v); }

// Replaces any earlier message; SQLite reports zErrMsg for the failing call.
int Fail(sqlite3_vtab* v, const std::string& msg, int rc = SQLITE_ERROR) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
  return rc;
}

// Drops the first and last characters when the first is a quote, leaving the path as it was
// written in the USING argument list.
std::string Unquote(const char* a) {
  std::string s(a);
  if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"')) s = s.substr(1, s.size() - 2);
  return s;
}

// Following SQLite's argument order, argv[3] is the first module argument, the file's path. The
// declared columns follow the file's fields in order, with their names quoted and any '"' doubled;
// declare_vtab ignores the table name "x". The unique_ptr frees the Table on each early return.
int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  if (argc < 4) {
    *err = sqlite3_mprintf("localtable needs the file's path");
    return SQLITE_ERROR;
  }
  auto t = std::make_unique<Table>();
  t->path = Unquote(argv[3]);
  t->dbase = EndsWithNoCase(t->path, ".DBF");
  t->module = static_cast<Module*>(aux);
  try {
    t->Load();
  } catch (const std::exception& e) {
    *err = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
  std::string ddl = "CREATE TABLE x(", buf;
  for (size_t i = 0; i < t->data.Layout.Fields.size(); ++i) {
    const TLocalField& f = t->data.Layout.Fields[i];
    if (i) ddl += ", ";
    std::string name;
    for (char c : f.Name) name += c == '"' ? std::string("\"\"") : std::string(1, c);
    ddl += "\"" + name + "\" " + DeclaredType(f, buf);
  }
  ddl += ")";
  int rc = sqlite3_declare_vtab(db, ddl.c_str());
  if (rc != SQLITE_OK) {
    *err = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return rc;
  }
  // Zeroes the sqlite3_vtab base, so zErrMsg starts as null for Fail.
  std::memset(static_cast<sqlite3_vtab*>(t.get()), 0, sizeof(sqlite3_vtab));
  t->module->tables.push_back(t.get());
  *out = t.release();
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* v) {
  delete T(v);
  return SQLITE_OK;
}

// Uses no constraints: every scan reads all rows through Filter, so the cost is a constant.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1e6;
  return SQLITE_OK;
}

// Rereads the file when it changed since it was last read, unless this connection holds unsaved
// changes.
int Open(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  try {
    T(v)->Refresh();
  } catch (const std::exception& e) {
    return Fail(v, e.what());
  }
  *out = new Cursor();
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* c) {
  delete static_cast<Cursor*>(c);
  return SQLITE_OK;
}

// Moves the cursor past rows marked gone, stopping at the end.
void Skip(Cursor* c) {
  Table* t = T(c->pVtab);
  while (c->row < t->data.Rows.size() && t->gone[c->row]) ++c->row;
}

// Ignores the index arguments, since BestIndex chose none, and starts each scan at row 0.
int Filter(sqlite3_vtab_cursor* c, int, const char*, int, sqlite3_value**) {
  auto* k = static_cast<Cursor*>(c);
  k->row = 0;
  Skip(k);
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* c) {
  auto* k = static_cast<Cursor*>(c);
  ++k->row;
  Skip(k);
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* c) {
  auto* k = static_cast<Cursor*>(c);
  return k->row >= T(c->pVtab)->data.Rows.size();
}

// Dates and times are given as text in the forms ToLocal accepts, so values read can be written
// back. A timestamp of 3 * 86400000 + 45296000 ms becomes the text of day 3 followed by
// "12:34:56". BCD text is given as a double.
int Column(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
  auto* k = static_cast<Cursor*>(c);
  Table* t = T(c->pVtab);
  const TLocalField& f = t->data.Layout.Fields[static_cast<size_t>(i)];
  const TLocalValue& v = t->data.Rows[k->row][static_cast<size_t>(i)];
  if (v.Null) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  switch (f.Type) {
    case fldPdxDate: case fldDbfDate: {
      std::string s = DateText(v.I);
      sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case fldPdxTime: {
      std::string s = TimeText(v.I);
      sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case fldPdxTimestamp: {
      auto ms = static_cast<std::int64_t>(std::llround(v.D));
      std::string s = DateText(ms / kMsPerDay) + " " + TimeText(ms % kMsPerDay);
      sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case fldPdxBCD: sqlite3_result_double(ctx, std::strtod(v.S.c_str(), nullptr)); break;
    case fldPdxBinary: case fldPdxOle: case fldPdxGraphic: case fldPdxBytes:
      sqlite3_result_blob(ctx, v.S.data(), static_cast<int>(v.S.size()), SQLITE_TRANSIENT);
      break;
    default:
      switch (ReprOfLocalType(f.Type)) {
        case TValueRepr::Int: sqlite3_result_int64(ctx, v.I); break;
        case TValueRepr::Dbl: sqlite3_result_double(ctx, v.D); break;
        default: sqlite3_result_text(ctx, v.S.data(), static_cast<int>(v.S.size()), SQLITE_TRANSIENT);
      }
  }
  return SQLITE_OK;
}

// Row ids are positions in data.Rows, so they hold only until Save renumbers the rows.
int RowId(sqlite3_vtab_cursor* c, sqlite3_int64* id) {
  *id = static_cast<sqlite3_int64>(static_cast<Cursor*>(c)->row);
  return SQLITE_OK;
}

// Reads the raw bytes with their length, so embedded zeros are kept; an empty value can give a
// null pointer, which becomes "".
std::string Text(sqlite3_value* v) {
  const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
}

// The SQL value as a value of the field; false when it does not convert.
bool ToLocal(const TLocalField& f, sqlite3_value* v, TLocalValue& out) {
  out = {};
  int kind = sqlite3_value_type(v);
  if (kind == SQLITE_NULL) return true;
  std::string text = kind == SQLITE_TEXT || kind == SQLITE_BLOB ? Text(v) : std::string();
  switch (f.Type) {
    case fldPdxDate: case fldDbfDate: {
      std::int64_t day;
      std::string rest;
      if (kind != SQLITE_TEXT || !ParseDate(text, day, rest)) return false;
      out = TLocalValue::Int(day);
      return true;
    }
    case fldPdxTime: {
      std::int64_t ms;
      if (kind != SQLITE_TEXT || !ParseTime(text, ms)) return false;
      out = TLocalValue::Int(ms);
      return true;
    }
    case fldPdxTimestamp: {
      std::int64_t day, ms;
      std::string rest;
      if (kind != SQLITE_TEXT || !ParseDate(text, day, rest) || !ParseTime(rest, ms)) return false;
      out = TLocalValue::Dbl(static_cast<double>(day * kMsPerDay + ms));
      return true;
    }
    case fldPdxBCD: {
      if (kind == SQLITE_TEXT) {
        out = TLocalValue::Str(text);
        return true;
      }
      char b[64];
      std::snprintf(b, sizeof b, "%.*f", f.Units2, sqlite3_value_double(v));
      out = TLocalValue::Str(b);
      return true;
    }
    default:
      break;
  }
  switch (ReprOfLocalType(f.Type)) {
    case TValueRepr::Int:
      if (kind == SQLITE_INTEGER) out = TLocalValue::Int(sqlite3_value_int64(v));
      else if (kind == SQLITE_FLOAT && std::trunc(sqlite3_value_double(v)) == sqlite3_value_double(v))
        out = TLocalValue::Int(static_cast<std::int64_t>(sqlite3_value_double(v)));
      else return false;
      return true;
    case TValueRepr::Dbl:
      if (kind != SQLITE_INTEGER && kind != SQLITE_FLOAT) return false;
      out = TLocalValue::Dbl(sqlite3_value_double(v));
      return true;
    default:
      if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) text = Text(v);
      out = TLocalValue::Str(text);
      return true;
  }
}

// By SQLite's convention, argv[0] is the old row id (NULL for an insert), argc == 1 means a
// delete, argv[1] is the new row id and argv[2..] are the columns. A delete only marks the row
// gone, so row ids of the others stay put.
int Update(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  Table* t = T(v);
  const size_t nf = t->data.Layout.Fields.size();
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    auto id = static_cast<size_t>(sqlite3_value_int64(argv[0]));
    if (id >= t->data.Rows.size() || t->gone[id]) return Fail(v, "row not found");
    if (argc == 1) {
      t->KeyErase(id);
      t->gone[id] = true;
      t->undo.push_back({TUndo::Delete, id, {}});
      t->dirty = true;
      return SQLITE_OK;
    }
    // Row ids are positions, so moving a row to another id is refused.
    if (sqlite3_value_int64(argv[1]) != sqlite3_value_int64(argv[0])) return Fail(v, "row ids cannot change");
  }
  // Inserts and updates must supply one value for every field.
  if (static_cast<size_t>(argc) != nf + 2) return Fail(v, "wrong value count");
  const bool insert = sqlite3_value_type(argv[0]) == SQLITE_NULL;
  const size_t at = insert ? t->data.Rows.size() : static_cast<size_t>(sqlite3_value_int64(argv[0]));
  TLocalRow row(nf);
  for (size_t i = 0; i < nf; ++i) {
    const TLocalField& f = t->data.Layout.Fields[i];
    sqlite3_value* in = argv[i + 2];
    // A BCD value is seen as a double: one the statement left as it was
    // keeps its digits.
    if (!insert && f.Type == fldPdxBCD && sqlite3_value_type(in) == SQLITE_FLOAT) {
      const TLocalValue& old = t->data.Rows[at][i];
      if (!old.Null && std::strtod(old.S.c_str(), nullptr) == sqlite3_value_double(in)) {
        row[i] = old;
        continue;
      }
    }
    if (!ToLocal(f, in, row[i]))
      return Fail(v, t->path + ": field " + f.Name + ": value of a wrong type", SQLITE_MISMATCH);
  }
  // each row is checked as the write will check it, so that one row's
  // fault fails its own statement and not the transaction's write
  try {
    t->CheckRow(row, at);
  } catch (const std::exception& e) {
    return Fail(v, e.what());
  }
  // An insert goes at the end, so its row id is the old row count: with 10 rows it gets 10.
  if (insert) {
    t->data.Rows.push_back(std::move(row));
    t->gone.push_back(false);
    t->KeyInsert(at);
    t->undo.push_back({TUndo::Insert, at, {}});
    *rowid = static_cast<sqlite3_int64>(at);
  } else {
    // The row leaves the key set before its content changes, since the set is ordered by that
    // content. exchange puts the old row into the undo entry.
    t->KeyErase(at);
    t->undo.push_back({TUndo::Update, at, std::exchange(t->data.Rows[at], std::move(row))});
    t->KeyInsert(at);
  }
  t->dirty = true;
  return SQLITE_OK;
}

// Reloads a file changed outside before the transaction starts, so changes apply to its current
// rows; undo starts empty.
int Begin(sqlite3_vtab* v) {
  Table* t = T(v);
  try {
    t->Refresh();
  } catch (const std::exception& e) {
    return Fail(v, e.what());
  }
  t->undo.clear();
  t->inTxn = true;
  return SQLITE_OK;
}

// SQLite calls this before Commit for each table written in a transaction, including a single
// statement outside BEGIN. Only tables with changes are written, and a failure here fails the
// commit.
int Sync(sqlite3_vtab* v) {
  Table* t = T(v);
  if (!t->dirty) return SQLITE_OK;
  try {
    t->Save();
  } catch (const std::exception& e) {
    return Fail(v, e.what());
  }
  return SQLITE_OK;
}

// The file was already written in Sync, so committing only ends the transaction.
int Commit(sqlite3_vtab* v) {
  Table* t = T(v);
  t->inTxn = false;
  t->undo.clear();
  return SQLITE_OK;
}

// Takes back the changes made since Begin that have not been written; a Save already done cleared
// undo, so its rows stay written.
int Rollback(sqlite3_vtab* v) {
  Table* t = T(v);
  if (t->inTxn) t->UndoTo(0);
  t->undo.clear();
  t->inTxn = false;
  t->dirty = false;
  return SQLITE_OK;
}

// xCreate is the same as xConnect, so both CREATE VIRTUAL TABLE and a reconnect load the file.
// xDestroy frees only the in-memory table and leaves the file in place.
sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 1;
  m.xCreate = Connect;
  m.xConnect = Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = Column;
  m.xRowid = RowId;
  m.xUpdate = Update;
  m.xBegin = Begin;
  m.xSync = Sync;
  m.xCommit = Commit;
  m.xRollback = Rollback;
  return m;
}

// A file-scope object, so it outlives every connection it is registered with.
const sqlite3_module kModule = MakeModule();

// Bytes of 0x80 and above count as name characters, so names in non-ASCII encodings stay whole.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// The module is passed to each Connect by address, so Impl lives on the heap behind impl_ and
// never moves.
struct TLocalSql::Impl {
  sqlite3* db = nullptr;
  Module module;
  std::vector<std::string> passwords;
  std::map<std::string, std::string> aliases;  // upper-case alias -> folder; "" the default
  // One virtual table per file and alias, so a file named twice in a statement is loaded once.
  // "Customer" and "customer.db" in the default folder both become "\CUSTOMER.DB" when the .DB
  // file is found.
  std::map<std::string, std::string> tables;   // upper-case reference -> virtual table name

  [[noreturn]] void Error(const std::string& what) const { throw rtl::EDatabaseError(what); }

  // The virtual table of a reference, or "" when it names no table file.
  std::string TableFor(const std::string& ref, bool bareAllowed) {
    std::string alias, name = ref;
    size_t bs = ref.find('\\');
    if (bs != std::string::npos) {
      alias = Upper(ref.substr(0, bs));
      name = ref.substr(bs + 1);
      if (!aliases.count(alias)) return "";
    }
    // The default alias "" is always present, set by the constructor.
    const std::string folder = aliases[alias];
    std::string file;
    if (EndsWithNoCase(name, ".DB") || EndsWithNoCase(name, ".DBF")) {
      file = FindFileNoCase(folder, name);
      if (file.empty()) Error("Table does not exist: " + ref);
    } else if (bareAllowed || !alias.empty()) {
      file = FindFileNoCase(folder, name + ".DB");
      if (file.empty()) file = FindFileNoCase(folder, name + ".DBF");
      if (file.empty()) return "";
    } else {
      return "";
    }
    std::string key = Upper(alias + "\\" + name);
    if (!EndsWithNoCase(key, ".DB") && !EndsWithNoCase(key, ".DBF"))
      key += EndsWithNoCase(file, ".DBF") ? ".DBF" : ".DB";
    auto it = tables.find(key);
    if (it != tables.end()) return it->second;
    // Names are numbered by the cache's size, so each new table gets the next number: lt1, lt2 and
    // so on.
    std::string vt = "lt" + std::to_string(tables.size() + 1);
    std::string path;
    // Doubles single quotes so the path fits inside the quoted module argument.
    for (char c : file) path += c == '\'' ? std::string("\'\'") : std::string(1, c);
    std::string ddl = "CREATE VIRTUAL TABLE temp." + vt + " USING localtable('" + path + "')";
    char* err = nullptr;
    if (sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "cannot open the table";
      sqlite3_free(err);
      Error(m);
    }
    tables[key] = vt;
    return vt;
  }

  sqlite3_stmt* Prepare(const std::string& sql, const TLocalSqlParams& params, std::string translated);
};

// The module reads the passwords through a pointer to Impl's own vector; the constructor's folder
// becomes the default alias "".
TLocalSql::TLocalSql(std::string folder, std::vector<std::string> passwords) : impl_(std::make_unique<Impl>()) {
  impl_->passwords = std::move(passwords);
  impl_->module.passwords = &impl_->passwords;
  impl_->aliases[""] = std::move(folder);
  if (sqlite3_open_v2(":memory:", &impl_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw rtl::EDatabaseError("cannot start the SQL engine");
  sqlite3_create_module(impl_->db, "localtable", &kModule, &impl_->module);
}

TLocalSql::~TLocalSql() { sqlite3_close_v2(impl_->db); }

void TLocalSql::SetAlias(const std::string& alias, const std::string& folder) { impl_->aliases[Upper(alias)] = folder; }

// Copies the statement, passing string literals and comments through untouched and replacing table
// references with virtual table names. `prevWord` holds the last word seen, so a name right after
// FROM, JOIN, INTO, UPDATE or TABLE may be bare: "SELECT * FROM Customer c" becomes "SELECT * FROM
// lt1 c". Comments do not clear prevWord, so a comment between FROM and a name does not stop the
// lookup.
std::string TLocalSql::Translate(const std::string& sql) {
  std::string out;
  const size_t n = sql.size();
  std::string prevWord;
  for (size_t i = 0; i < n;) {
    char c = sql[i];
    if (c == '\'') {  // literal
      size_t j = i + 1;
      while (j < n && !(sql[j] == '\'' && (j + 1 >= n || sql[j + 1] != '\''))) j += sql[j] == '\'' ? 2 : 1;
      j = std::min(n, j + 1);
      out += sql.substr(i, j - i);
      i = j;
      prevWord.clear();
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t j = sql.find('\n', i);
      j = j == std::string::npos ? n : j;
      out += sql.substr(i, j - i);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t j = sql.find("*/", i + 2);
      j = j == std::string::npos ? n : j + 2;
      out += sql.substr(i, j - i);
      i = j;
    } else if (c == '"' || c == '[') {
      size_t j = sql.find(c == '"' ? '"' : ']', i + 1);
      j = j == std::string::npos ? n : j;
      std::string name = sql.substr(i + 1, j - i - 1);
      // A quoted name that is no table file is copied back with its quotes.
      std::string vt = impl_->TableFor(name, IsTableWord(prevWord));
      out += vt.empty() ? sql.substr(i, std::min(n, j + 1) - i) : vt;
      i = std::min(n, j + 1);
      prevWord.clear();
    } else if (IsNameChar(c) && !(std::isdigit(static_cast<unsigned char>(c)) && (out.empty() || !IsNameChar(out.back())))) {
      size_t j = i;
      while (j < n && (IsNameChar(sql[j]) || sql[j] == '.' || sql[j] == '\\')) ++j;
      std::string word = sql.substr(i, j - i);
      std::string vt;
      bool fileLike = EndsWithNoCase(word, ".DB") || EndsWithNoCase(word, ".DBF") || word.find('\\') != std::string::npos;
      // After a table keyword, a word with a dot is looked up only when it ends in .DB or .DBF, so
      // names like t.col are left alone.
      if (fileLike || (IsTableWord(prevWord) && word.find('.') == std::string::npos))
        vt = impl_->TableFor(word, IsTableWord(prevWord));
      out += vt.empty() ? word : vt;
      prevWord = Upper(word);
      i = j;
    } else {
      // Only whitespace keeps prevWord, so in "FROM (" the next word is not taken as a table.
      if (!std::isspace(static_cast<unsigned char>(c))) prevWord.clear();
      out += c;
      ++i;
    }
  }
  return out;
}

// Words are compared in upper case, as Translate stores prevWord.
bool TLocalSql::IsTableWord(const std::string& w) {
  return w == "FROM" || w == "JOIN" || w == "INTO" || w == "UPDATE" || w == "TABLE";
}

// Errors quote the untranslated `sql`. A parameter's name drops its first character (the ':', '@'
// or '$'), and the name is matched without regard to letter case. When several values match, the
// last one wins.
sqlite3_stmt* TLocalSql::Impl::Prepare(const std::string& sql, const TLocalSqlParams& params, std::string translated) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, translated.c_str(), static_cast<int>(translated.size()), &st, nullptr) != SQLITE_OK) {
    std::string m = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    Error(m + " in: " + sql);
  }
  for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
    const char* pn = sqlite3_bind_parameter_name(st, i);
    std::string name = pn ? pn + 1 : "";
    const rtl::Variant* value = nullptr;
    for (const auto& [n, v] : params)
      if (rtl::AnsiSameText(n, name)) value = &v;
    if (!value) {
      sqlite3_finalize(st);
      Error("Parameter '" + name + "' has no value");
    }
    const rtl::Variant& v = *value;
    int rc;
    switch (v.VarType()) {
      case rtl::varEmpty: case rtl::varNull: rc = sqlite3_bind_null(st, i); break;
      case rtl::varBoolean: rc = sqlite3_bind_int(st, i, v.AsBoolean() ? 1 : 0); break;
      case rtl::varDate: {
        double d = v.AsDouble();
        // days since 1899-12-30; day 1 of the engine is 1 January of year 1
        std::int64_t day = static_cast<std::int64_t>(std::floor(d)) + 693594;
        std::int64_t ms = std::llround((d - std::floor(d)) * kMsPerDay);
        std::string s = DateText(day) + (ms ? " " + TimeText(ms) : std::string());
        rc = sqlite3_bind_text(st, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
      }
      case rtl::varSingle: case rtl::varDouble: case rtl::varCurrency:
        rc = sqlite3_bind_double(st, i, v.AsDouble());
        break;
      case rtl::varString: case rtl::varOleStr: {
        std::string s = v.AsString();
        rc = sqlite3_bind_text(st, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
      }
      default:
        if (v.IsByteArray()) {
          const auto& b = v.Bytes();
          rc = sqlite3_bind_blob(st, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        } else {
          rc = sqlite3_bind_int64(st, i, v.AsInt64());
        }
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      Error("Parameter '" + name + "' cannot be bound");
    }
  }
  return st;
}

// Translation may connect new tables, so the marks are taken after Prepare and include them.
// Returned rows are stepped through and discarded.
long long TLocalSql::Execute(const std::string& sql, const TLocalSqlParams& params) {
  sqlite3_stmt* st = impl_->Prepare(sql, params, Translate(sql));
  // inside a transaction a failed statement takes back its own changes only
  std::vector<std::pair<Table*, size_t>> marks;
  for (Table* t : impl_->module.tables) marks.emplace_back(t, t->undo.size());
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(impl_->db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    // Outside a transaction, SQLite's own rollback of the failed statement reaches each table's
    // Rollback.
    if (InTransaction())
      for (auto& [t, mark] : marks) t->UndoTo(mark);
    impl_->Error(error);
  }
  return sqlite3_changes64(impl_->db);
}

void TLocalSql::Begin() {
  if (sqlite3_exec(impl_->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) impl_->Error(sqlite3_errmsg(impl_->db));
}

// When COMMIT fails, for example because a table's write in Sync failed, a transaction still open
// is rolled back before raising, so the connection is not left inside it.
void TLocalSql::Commit() {
  if (sqlite3_exec(impl_->db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  const std::string error = sqlite3_errmsg(impl_->db);
  if (InTransaction()) sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  impl_->Error(error);
}

void TLocalSql::Rollback() {
  if (InTransaction()) sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// SQLite leaves autocommit mode only while a BEGIN is open.
bool TLocalSql::InTransaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

// Columns of a virtual table report the types from DeclaredType, while expressions report "". Text
// is copied with its byte length, so embedded zeros are kept.
TLocalSqlResult TLocalSql::Query(const std::string& sql, const TLocalSqlParams& params) {
  sqlite3_stmt* st = impl_->Prepare(sql, params, Translate(sql));
  TLocalSqlResult r;
  const int nc = sqlite3_column_count(st);
  for (int i = 0; i < nc; ++i) {
    const char* dt = sqlite3_column_decltype(st, i);
    r.Columns.push_back({sqlite3_column_name(st, i), dt ? dt : ""});
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<rtl::Variant> row;
    row.reserve(static_cast<size_t>(nc));
    for (int i = 0; i < nc; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: row.push_back(rtl::Variant::Null()); break;
        case SQLITE_INTEGER: row.emplace_back(static_cast<long long>(sqlite3_column_int64(st, i))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(st, i)); break;
        case SQLITE_BLOB:
          row.push_back(rtl::Variant::FromBytes(sqlite3_column_blob(st, i),
                                                static_cast<size_t>(sqlite3_column_bytes(st, i))));
          break;
        default:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                       static_cast<size_t>(sqlite3_column_bytes(st, i))));
      }
    }
    r.Rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) impl_->Error(sqlite3_errmsg(impl_->db));
  return r;
}

}  // namespace db
