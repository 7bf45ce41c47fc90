/*
 * Wraps one SQLite connection that runs SQL text with Variant parameters, statement by statement,
 * and returns the first result set as typed rows. Each parameter is bound by its variant type. A
 * marker that WrittenColumns and the table metadata tie to an exact decimal column is bound as
 * rounded text instead, and Open registers the "decimal" collation such columns declare. Execute
 * keeps a text that is one row-changing statement prepared in kept_, with its scales, for
 * ExecuteKept to reuse. An entry leaves when it is evicted as least recently used, or when
 * DropKept empties kept_ because a statement may change the schema.
 */
#include "platform/db/SqliteNative.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/db/SqliteDecimal.h"
#include "platform/rtl/DateTime.h"

namespace db {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The first number in parentheses of a declared type ("varchar(15)": 15); 0 when none.
int DeclaredSize(const std::string& t) {
  // Blanks after "(" are skipped: "varchar( 15)" gives 15 and "decimal text(19,4)" gives 19.
  size_t p = t.find('(');
  if (p == std::string::npos) return 0;
  int n = 0;
  for (++p; p < t.size() && t[p] == ' '; ++p) {
  }
  for (; p < t.size() && std::isdigit(static_cast<unsigned char>(t[p])); ++p) n = n * 10 + (t[p] - '0');
  return n;
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  const int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
  // The primary code is the low byte of the extended one. Busy or locked maps to HYT00 and
  // anything else to HY000; with no connection the code is SQLITE_ERROR.
  const std::string state = (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED ? "HYT00" : "HY000";
  throw EOdbcError(what + ": [" + state + "] " + (db ? sqlite3_errmsg(db) : "sin memoria"), state, code);
}

// A prepared statement finalized on every path.
struct Stmt {
  // Owns h. Finalizing a null handle does nothing, so a Stmt whose prepare gave no statement needs
  // no care, and setting h to null hands the statement elsewhere.
  sqlite3_stmt* h = nullptr;
  ~Stmt() { sqlite3_finalize(h); }
};

// A number bound to a column of the exact decimal form, as the text that
// column keeps: rounded to `scale`; nullopt for a value that is no number
// (bound as any other value is).
std::optional<std::string> ExactDecimalParam(const Variant& v, int scale) {
  // Null, empty, byte, boolean and date values are never rounded; they bind as Bind does for them.
  if (v.IsEmpty() || v.IsNull() || v.IsByteArray() || v.VarType() == rtl::varBoolean || v.VarType() == rtl::varDate)
    return std::nullopt;
  // A currency holds its value times 10000. It is written with four decimals, then rounded: scaled
  // 12345 at scale 2 gives "1.2345", then "1.23".
  if (v.VarType() == rtl::varCurrency) return RoundedDecimalText(ScaledDecimalText(v.AsCurrency().Scaled), scale);
  if (v.VarType() == rtl::varSingle || v.VarType() == rtl::varDouble) {
    const double d = v.AsDouble();
    // NaN and infinities are no number, so they bind as a double.
    if (!std::isfinite(d)) return std::nullopt;
    // the shortest text that reads back as the same double
    char buf[64];
    // std::to_chars may write an exponent, as in "1e+20", which ParseDecimal reads.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return RoundedDecimalText(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), scale);
  }
  if (v.IsOrdinal()) return RoundedDecimalText(std::to_string(v.AsInt64()), scale);
  return RoundedDecimalText(v.AsString(), scale);
}

// Per marker of a prepared statement, the scale of the exact decimal column
// it writes; -1 for the others.
std::vector<int> DecimalScales(sqlite3* db, sqlite3_stmt* st, int marks) {
  // Without a written table, or when the marker count does not match, every marker keeps -1 and
  // binds plainly.
  std::vector<int> scales(static_cast<size_t>(marks), -1);
  if (marks == 0) return scales;
  const TWrittenColumns w = WrittenColumns(sqlite3_sql(st));
  if (w.Table.empty() || w.Columns.size() != scales.size()) return scales;
  for (size_t k = 0; k < scales.size(); ++k) {
    if (w.Columns[k].empty()) continue;
    const char* decl = nullptr;
    // A column the metadata call cannot find keeps -1.
    if (sqlite3_table_column_metadata(db, w.Schema.empty() ? nullptr : w.Schema.c_str(), w.Table.c_str(),
                                      w.Columns[k].c_str(), &decl, nullptr, nullptr, nullptr, nullptr) == SQLITE_OK &&
        decl)
      scales[k] = ExactDecimalScale(decl);
  }
  return scales;
}

void Bind(sqlite3* db, sqlite3_stmt* st, int k, const Variant& v, int decimalScale, const std::string& sql) {
  int rc;
  std::optional<std::string> exact;
  // The exact form is tried first. When the value is no number, it falls through to the plain
  // bindings below, which are checked in order, the first match winning.
  if (decimalScale >= 0) exact = ExactDecimalParam(v, decimalScale);
  if (exact) {
    rc = sqlite3_bind_text64(st, k, exact->data(), exact->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (v.IsEmpty() || v.IsNull()) {
    rc = sqlite3_bind_null(st, k);
  } else if (v.IsByteArray()) {
    const auto& b = v.Bytes();
    // an empty array is an empty value, not Null
    rc = sqlite3_bind_blob64(st, k, b.empty() ? static_cast<const void*>("") : b.data(), b.size(), SQLITE_TRANSIENT);
  } else if (v.VarType() == rtl::varBoolean) {
    rc = sqlite3_bind_int(st, k, v.AsBoolean() ? 1 : 0);
  } else if (v.VarType() == rtl::varSingle || v.VarType() == rtl::varDouble) {
    rc = sqlite3_bind_double(st, k, v.AsDouble());
  } else if (v.VarType() == rtl::varCurrency) {
    const std::string t = ScaledDecimalText(v.AsCurrency().Scaled);
    // Outside the exact form, a currency is also bound as four-decimal text.
    rc = sqlite3_bind_text64(st, k, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (v.VarType() == rtl::varDate) {
    const std::string t = SqliteTimestampText(v.AsDateTime());
    rc = sqlite3_bind_text64(st, k, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (v.IsOrdinal()) {
    rc = sqlite3_bind_int64(st, k, v.AsInt64());
  } else {
    const std::string t = v.AsString();
    rc = sqlite3_bind_text64(st, k, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  // k is the 1-based marker number SQLite uses.
  if (rc != SQLITE_OK) Fail(db, "Par\xE1metro " + std::to_string(k) + " de " + sql);
}

// Digits at p (at most `max`), advancing p; -1 when there are none.
int Digits(const char*& p, const char* end, int max) {
  int n = 0, got = 0;
  while (p < end && got < max && *p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0'), ++got;
  return got ? n : -1;
}

// A date, time or timestamp text ("2024-01-02", "2024-01-02 10:20:30.123",
// "10:20:30", 'T' between date and time) as the engine's day number and
// fraction: a date column keeps the date, a time column the time to the
// second; false for any other text and for a date or time that does not exist.
bool TimestampFromText(ds::TFieldType t, const char* p, const char* end, double& out) {
  while (p < end && *p == ' ') ++p;
  // A first number followed by "-" starts a date; otherwise it is the hour of a time.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  bool hasDate = false, hasTime = true;
  int first = Digits(p, end, 9);
  if (first < 0) return false;
  if (p < end && *p == '-') {
    y = first;
    ++p;
    mo = Digits(p, end, 2);
    if (mo < 0 || p >= end || *p != '-') return false;
    ++p;
    if ((d = Digits(p, end, 2)) < 0) return false;
    hasDate = true;
    // After a date, a blank or "T" may lead into the time; a date with nothing after it has no
    // time.
    if (p < end && (*p == ' ' || *p == 'T')) ++p;
    hasTime = p < end;
    if (hasTime && (h = Digits(p, end, 2)) < 0) return false;
  } else {
    h = first;
  }
  if (hasTime) {
    // A time needs hours and minutes; the seconds and fraction are optional, and text after the
    // last field is not examined.
    if (p >= end || *p != ':') return false;
    ++p;
    if ((mi = Digits(p, end, 2)) < 0) return false;
    if (p < end && *p == ':') {
      ++p;
      if ((s = Digits(p, end, 2)) < 0) return false;
      if (p < end && *p == '.') {
        // ".123456" adds 100, 20 and 3, so ms is 123.
        ++p;
        // to the millisecond, further digits dropped
        for (int scale = 100; p < end && *p >= '0' && *p <= '9'; scale /= 10) ms += (*p++ - '0') * scale;
      }
    }
  }
  rtl::TDateTime date, time;
  if (hasDate && !rtl::TryEncodeDate(y, mo, d, date)) return false;
  // A time column drops the date and the milliseconds; a date column does not encode the time.
  if (t == ds::ftTime) date = 0;
  if (t != ds::ftDate && !rtl::TryEncodeTime(h, mi, s, t == ds::ftTime ? 0 : ms, time)) return false;
  // For a negative day number the time fraction is subtracted, so its size still counts the time
  // of day.
  out = date.Value + (date.Value < 0 ? -1 : 1) * time.Value;
  return true;
}

// The value is read through the column's own sqlite3_value: one call into
// the library for each access instead of a column look-up and an error
// check (the connection serves one thread, so the unprotected value is safe).
void ReadCell(sqlite3_stmt* st, int k, const ds::TFieldDef& f, ds::TRowBatch& out) {
  const size_t col = static_cast<size_t>(k);
  sqlite3_value* v = sqlite3_column_value(st, k);
  const int type = sqlite3_value_type(v);
  // A NULL reads as null whatever the column type.
  if (type == SQLITE_NULL) return out.SetNull(col);
  switch (ds::ReprOf(f.DataType)) {
    case ds::CellRepr::Int: {
      const std::int64_t n = sqlite3_value_int64(v);
      // A boolean column reads any nonzero integer as 1.
      return out.SetInt(col, f.DataType == ds::ftBoolean ? (n != 0) : n);
    }
    case ds::CellRepr::Dbl: {
      if (f.DataType == ds::ftFloat) return out.SetFloat(col, sqlite3_value_double(v));
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      double d = 0;
      // Date and time columns parse their text; a value that does not parse as a date or time
      // reads as null.
      if (p && TimestampFromText(f.DataType, p, p + sqlite3_value_bytes(v), d)) return out.SetFloat(col, d);
      return out.SetNull(col);
    }
    case ds::CellRepr::Str: {
      if (ds::IsBytesType(f.DataType)) {
        const void* b = sqlite3_value_blob(v);
        // A zero-length blob gives a null pointer, which is read as empty text.
        return out.SetText(col, std::string_view(static_cast<const char*>(b), b ? sqlite3_value_bytes(v) : 0));
      }
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return out.SetText(col, std::string_view(p ? p : "", p ? sqlite3_value_bytes(v) : 0));
    }
  }
}

// Whether a statement changes rows (its count is then the rows changed).
bool ChangesRows(sqlite3_stmt* st) {
  const char* p = sqlite3_sql(st);
  while (p && *p && (std::isspace(static_cast<unsigned char>(*p)) || *p == '(')) ++p;
  const std::string head = Lower(std::string(p ? p : "", p ? std::strcspn(p, " \t\r\n(") : 0));
  return head == "insert" || head == "update" || head == "delete" || head == "replace";
}

// Whether a statement that changes no rows may change what a kept
// statement writes: anything but a query or a transaction's control (an
// attachment changes what a schema's name stands for).
bool MayChangeSchema(sqlite3_stmt* st) {
  // sqlite3_stmt_readonly is true for ATTACH and DETACH, so those two are matched by their first
  // word; BEGIN and COMMIT are read-only too and give false.
  if (!sqlite3_stmt_readonly(st)) return true;
  const char* p = sqlite3_sql(st);
  while (p && *p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  const std::string head = Lower(std::string(p ? p : "", p ? std::strcspn(p, " \t\r\n") : 0));
  return head == "attach" || head == "detach";
}

// Whether nothing but blanks is left from p to end.
bool OnlyBlanks(const char* p, const char* end) {
  for (; p < end; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  return true;
}

// Interrupts a statement that runs past its deadline.
struct Deadline {
  Deadline(sqlite3* db, int seconds) : db_(db) {
    // A timeout of 0 or less sets no handler and leaves at_ empty, so the destructor does nothing.
    if (seconds <= 0) return;
    at_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The handler runs every 10000 virtual machine steps. Returning 1 interrupts the statement,
    // whose step then fails and reaches Fail. A connection has one progress handler, and the
    // destructor removes it.
    sqlite3_progress_handler(db_, 10000, &Deadline::Check, this);
  }
  ~Deadline() {
    if (at_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  static int Check(void* self) {
    auto* d = static_cast<Deadline*>(self);
    return std::chrono::steady_clock::now() > *d->at_ ? 1 : 0;
  }
  sqlite3* db_;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

int CompareDecimalCollation(void*, int an, const void* a, int bn, const void* b) {
  return CompareDecimalTexts(std::string_view(static_cast<const char*>(a), static_cast<size_t>(an)),
                             std::string_view(static_cast<const char*>(b), static_cast<size_t>(bn)));
}

}  // namespace

std::string ScaledDecimalText(std::int64_t s) {
  // Negating through unsigned also covers the lowest int64: -12345 gives "-1.2345" and 5 gives
  // "0.0005".
  const unsigned long long a = s < 0 ? 0ULL - static_cast<unsigned long long>(s) : static_cast<unsigned long long>(s);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", s < 0 ? "-" : "", a / 10000, a % 10000);
  return buf;
}

std::string SqliteTimestampText(rtl::TDateTime v) {
  int y, mo, d, h, mi, s, ms;
  rtl::DecodeDateTime(v, y, mo, d, h, mi, s, ms);
  char buf[48];
  // Writes text such as "2024-01-02 10:20:30.123", which TimestampFromText reads back.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
  return buf;
}

ds::TFieldDef SqliteFieldOf(const std::string& name, const std::string& declType) {
  ds::TFieldDef f;
  f.Name = name;
  const std::string t = Lower(declType);
  const int size = DeclaredSize(t);
  auto text = [&] {
    // Texts up to 8000 characters are strings of their declared size, or 255 without one; longer
    // ones are memos.
    f.DataType = size > 8000 ? ds::ftMemo : ds::ftString;
    if (f.DataType == ds::ftString) f.Size = size > 0 ? size : 255;
  };
  // Order matters: "inter" is checked before "int", so "interval" is text, and
  // "timestamp"/"datetime" before "time" and "date". A type matching none, such as "decimal
  // text(19,4)" or an empty one, is text: a string of 19 or of 255.
  if (StartsWith(t, "inter")) text();
  else if (StartsWith(t, "int") || StartsWith(t, "mediumint")) f.DataType = ds::ftInteger;
  else if (StartsWith(t, "numeric")) f.DataType = ds::ftFloat;
  else if (StartsWith(t, "tinyint") || StartsWith(t, "smallint")) f.DataType = ds::ftSmallint;
  else if (StartsWith(t, "float") || StartsWith(t, "double") || StartsWith(t, "real")) f.DataType = ds::ftFloat;
  else if (StartsWith(t, "timestamp") || StartsWith(t, "datetime")) f.DataType = ds::ftDateTime;
  else if (StartsWith(t, "time")) f.DataType = ds::ftTime;
  else if (StartsWith(t, "date")) f.DataType = ds::ftDate;
  else if (StartsWith(t, "text") || StartsWith(t, "memo") || StartsWith(t, "longvarchar")) f.DataType = ds::ftMemo;
  else if (StartsWith(t, "bool") || StartsWith(t, "bit")) f.DataType = ds::ftBoolean;
  else if (StartsWith(t, "bigint")) f.DataType = ds::ftLargeint;
  else if (StartsWith(t, "longvarbinary")) f.DataType = ds::ftBlob;
  else if (StartsWith(t, "blob") || StartsWith(t, "varbinary")) {
    // A blob or varbinary keeps a byte size, 255 without one; only "longvarbinary" becomes ftBlob.
    f.DataType = ds::ftVarBytes;
    f.Size = size > 0 ? size : 255;
  } else {
    text();
  }
  return f;
}

TSqliteDatabase::~TSqliteDatabase() { Close(); }

void TSqliteDatabase::Open(const std::string& file, int busyMs) {
  // Reopening first closes the current connection and its kept statements.
  Close();
  sqlite3* db = nullptr;
  // Opened without the connection's own mutex, for use from one thread at a time.
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open may still return a handle, which is closed after its message is read.
    sqlite3_close(db);
    throw EOdbcError("No se pudo abrir " + file + ": [08001] " + text, "08001", rc);
  }
  sqlite3_busy_timeout(db, busyMs);
  // Registered on each connection so that columns declared COLLATE decimal prepare and order by
  // value.
  sqlite3_create_collation_v2(db, kDecimalCollation, SQLITE_UTF8, nullptr, &CompareDecimalCollation, nullptr);
  db_ = db;
}

void TSqliteDatabase::BindAll(sqlite3_stmt* st, int marks, const std::vector<Variant>& params, size_t& next,
                              const std::string& sql) {
  // The scales found here serve this run only.
  BindAll(st, DecimalScales(db_, st, marks), params, next, sql);
}

void TSqliteDatabase::BindAll(sqlite3_stmt* st, const std::vector<int>& scales, const std::vector<Variant>& params,
                              size_t& next, const std::string& sql) {
  // Takes one parameter per marker from next on, so the statements of one text share params in
  // order; callers check there are enough.
  for (size_t k = 0; k < scales.size(); ++k) Bind(db_, st, static_cast<int>(k + 1), params[next++], scales[k], sql);
}

sqlite3_stmt* TSqliteDatabase::Prepare(const char*& tail, const char* end, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  // tail moves past the compiled statement, and st is null for blank text or a comment; prepares_
  // counts only real compilations.
  if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st, &tail) != SQLITE_OK)
    Fail(db_, "Error ejecutando " + sql);
  if (st) ++prepares_;
  return st;
}

bool TSqliteDatabase::ExecuteKept(const std::string& sql, const std::vector<Variant>& params, long long& changed) {
  const auto it = kept_.find(sql);
  if (it == kept_.end()) return false;
  TKept& k = it->second;
  k.LastUse = ++uses_;
  // Scales has one entry per marker, so this is Execute's parameter check for the kept statement;
  // extra parameters are ignored.
  if (k.Scales.size() > params.size()) throw EOdbcError("Faltan par\xE1metros para " + sql, "07002", 0);
  // reset after the run whatever happens: a statement left stepping holds its transaction
  struct TReset {
    sqlite3_stmt* St;
    ~TReset() { sqlite3_reset(St); }
  } reset{k.St};
  size_t next = 0;
  BindAll(k.St, k.Scales, params, next, sql);
  int rc;
  while ((rc = sqlite3_step(k.St)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) Fail(db_, "Error ejecutando " + sql);
  changed = sqlite3_changes64(db_);
  // prepared anew for a schema that another connection changed: its scales are read again
  if (const int n = sqlite3_stmt_status(k.St, SQLITE_STMTSTATUS_REPREPARE, 0); n != k.Reprepares) {
    k.Scales = DecimalScales(db_, k.St, static_cast<int>(k.Scales.size()));
    k.Reprepares = n;
  }
  return true;
}

void TSqliteDatabase::Keep(const std::string& sql, sqlite3_stmt* st, std::vector<int> scales) {
  // Reset so the kept statement holds no transaction until its next run.
  sqlite3_reset(st);
  // When full, the entry with the smallest LastUse, the least recently used, is finalized and
  // dropped.
  if (kept_.size() >= kKeptStatements) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.LastUse < oldest->second.LastUse) oldest = it;
    sqlite3_finalize(oldest->second.St);
    kept_.erase(oldest);
  }
  // The reprepare count taken now is what ExecuteKept compares against.
  kept_[sql] = TKept{st, std::move(scales), sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0), ++uses_};
}

void TSqliteDatabase::DropKept() {
  for (auto& [sql, k] : kept_) sqlite3_finalize(k.St);
  kept_.clear();
}

// SQLite leaves autocommit mode while a transaction is open.
bool TSqliteDatabase::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

void TSqliteDatabase::Close() {
  if (!db_) return;
  // Kept statements are finalized before the connection closes.
  DropKept();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

long long TSqliteDatabase::Execute(const std::string& sql, const std::vector<Variant>& params, int timeoutSec) {
  if (!db_) throw EOdbcError("No hay conexi\xF3n abierta", "08003", 0);
  // The deadline covers every statement of the text, the kept path included.
  Deadline deadline(db_, timeoutSec);
  // -1 remains for a text with no statement; otherwise this sums the rows changed by row-changing
  // statements.
  long long total = -1;
  if (ExecuteKept(sql, params, total)) return total;
  size_t next = 0;
  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  while (tail < end) {
    const bool first = tail == sql.c_str();
    Stmt st;
    st.h = Prepare(tail, end, sql);
    // Prepare has already moved tail, so the loop goes on with the rest.
    if (!st.h) continue;  // blank or a comment
    const bool changes = ChangesRows(st.h);
    // Kept statements are dropped before this statement runs, since they may write through names
    // it changes.
    if (!changes && MayChangeSchema(st.h)) DropKept();
    const int marks = sqlite3_bind_parameter_count(st.h);
    if (next + static_cast<size_t>(marks) > params.size())
      throw EOdbcError("Faltan par\xE1metros para " + sql, "07002", 0);
    std::vector<int> scales = DecimalScales(db_, st.h, marks);
    BindAll(st.h, scales, params, next, sql);
    int rc;
    while ((rc = sqlite3_step(st.h)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail(db_, "Error ejecutando " + sql);
    // Statements that change no rows add 0, so any text with a statement returns at least 0.
    // Below, std::exchange moves the handle out of st so its destructor does not finalize the kept
    // statement; a trailing comment counts as more text and prevents keeping.
    total = (total < 0 ? 0 : total) + (changes ? sqlite3_changes64(db_) : 0);
    // one statement that writes rows, the whole text: kept for the next run of it
    if (first && changes && OnlyBlanks(tail, end)) Keep(sql, std::exchange(st.h, nullptr), std::move(scales));
  }
  return total;
}

TResultSet TSqliteDatabase::Query(const std::string& sql, const std::vector<Variant>& params, int timeoutSec) {
  if (!db_) throw EOdbcError("No hay conexi\xF3n abierta", "08003", 0);
  Deadline deadline(db_, timeoutSec);
  size_t next = 0;
  const char* tail = sql.c_str();
  const char* end = tail + sql.size();
  TResultSet rs;
  while (tail < end) {
    Stmt st;
    st.h = Prepare(tail, end, sql);
    if (!st.h) continue;
    // Schema changes drop kept statements here too, though Query keeps none.
    if (!ChangesRows(st.h) && MayChangeSchema(st.h)) DropKept();
    const int marks = sqlite3_bind_parameter_count(st.h);
    if (next + static_cast<size_t>(marks) > params.size())
      throw EOdbcError("Faltan par\xE1metros para " + sql, "07002", 0);
    BindAll(st.h, marks, params, next, sql);
    const int cols = sqlite3_column_count(st.h);
    int rc = sqlite3_step(st.h);
    // A statement without result columns runs to completion, and the loop moves on.
    if (cols == 0) {
      while (rc == SQLITE_ROW) rc = sqlite3_step(st.h);
      if (rc != SQLITE_DONE) Fail(db_, "Error ejecutando " + sql);
      continue;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(db_, "Error ejecutando " + sql);
    // a column without a declared type (an expression) is typed by its first value
    for (int k = 0; k < cols; ++k) {
      const char* decl = sqlite3_column_decltype(st.h, k);
      const char* name = sqlite3_column_name(st.h, k);
      std::string type = decl ? decl : "";
      // With no first row, type stays empty, and the field becomes a 255-character string.
      if (!decl && rc == SQLITE_ROW) {
        const int v = sqlite3_column_type(st.h, k);
        type = v == SQLITE_INTEGER ? "integer" : v == SQLITE_FLOAT ? "double" : v == SQLITE_BLOB ? "blob" : "";
      }
      rs.Fields.push_back(SqliteFieldOf(name ? name : "", type));
    }
    // The row batch is built for the fields just found.
    rs.Rows = ds::TRowBatch(rs.Fields);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.h)) {
      rs.Rows.Add();
      for (int k = 0; k < cols; ++k) ReadCell(st.h, k, rs.Fields[static_cast<size_t>(k)], rs.Rows);
    }
    if (rc != SQLITE_DONE) Fail(db_, "Error leyendo " + sql);
    // The first statement with result columns gives the result; statements after it in the text
    // are neither prepared nor run.
    return rs;
  }
  // A text with no statement returning columns gives an empty result set.
  return rs;
}

}  // namespace db
