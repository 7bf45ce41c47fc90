/*
 * Connects to databases through the ODBC driver manager, or through the SQLite C interface when
 * the connection string names the native SQLite driver, and runs statements and queries for a
 * TConnection. Connection strings are split into attributes, OLE DB style strings are turned into
 * ODBC ones, password values are masked in error text, and known driver names are swapped for
 * library paths when the manager has no such driver registered. Open must come first; Execute and
 * Query then allocate one statement per call, bind Variant parameters through BoundParam buffers
 * and read rows into a ds::TRowBatch, by bound block fetches or value by value depending on the
 * driver's SQLGetData extensions. BeginTrans, CommitTrans and RollbackTrans switch autocommit and
 * share the inTransaction_ flag with Close, which rolls back a transaction still open.
 */
#include "platform/db/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/db/SqliteNative.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/DateTime.h"

namespace db {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values,
// which it does not accept.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Attributes of an ODBC connection string in order: key, raw value text
// (braces kept) and the value's start and end positions.
struct Attr {
  // Trimmed of surrounding whitespace; callers compare it uppercased.
  std::string key;
  // For a braced value each "}}" is unescaped to one "}"; an unbraced value keeps its blanks as
  // written.
  std::string value;  // braces removed
  // The span covers the value as written, braces included, so MaskConnectionString and
  // ResolveDriver can replace it in place; in "PWD={a}}b}" the span is the six characters "{a}}b}"
  // while value is "a}b".
  size_t valueBegin, valueEnd;
};

// Walks the string one attribute at a time: the key runs up to '=', and the value is either braced
// or runs to the next ';' or the end. Text after a closing brace up to the next ';' is dropped,
// and an unclosed brace takes the rest of the string as its value.
std::vector<Attr> SplitAttributes(const std::string& s) {
  std::vector<Attr> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    size_t semi = s.find(';', i);
    // No '=' left, or this segment ends before its '=': the segment is skipped, and when no ';'
    // follows either, nothing after it can be an attribute, so parsing stops.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (semi == std::string::npos) break;
      i = semi + 1;
      continue;
    }
    Attr a;
    a.key = s.substr(i, eq - i);
    while (!a.key.empty() && std::isspace(static_cast<unsigned char>(a.key.front()))) a.key.erase(0, 1);
    while (!a.key.empty() && std::isspace(static_cast<unsigned char>(a.key.back()))) a.key.pop_back();
    size_t v = eq + 1;
    a.valueBegin = v;
    if (v < s.size() && s[v] == '{') {
      // braced: "}}" stands for "}", the value ends at a single "}"
      size_t k = v + 1;
      while (k < s.size()) {
        if (s[k] == '}') {
          if (k + 1 < s.size() && s[k + 1] == '}') {
            a.value += '}';
            k += 2;
            continue;
          }
          // Steps past the closing brace, so valueEnd includes it.
          ++k;
          break;
        }
        a.value += s[k++];
      }
      a.valueEnd = k;
      // After a braced value any text up to the next ';' is ignored.
      size_t next = s.find(';', k);
      i = next == std::string::npos ? s.size() : next + 1;
    } else {
      size_t end = s.find(';', v);
      if (end == std::string::npos) end = s.size();
      a.value = s.substr(v, end - v);
      a.valueEnd = end;
      // May step past the end, which ends the loop.
      i = end + 1;
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Both key spellings count, in any letter case.
bool IsPasswordKey(const std::string& key) {
  std::string k = Upper(key);
  return k == "PWD" || k == "PASSWORD";
}

// The process's environment handle, ODBC 3.
SQLHENV Env() {
  // A function-local static: the environment is allocated on the first call only, the language
  // running that initialisation once even with concurrent callers, and retrying it on the next
  // call if it throws. The ODBC 3 version is set before any connection handle is allocated from
  // the environment, as the driver manager requires.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      throw EOdbcError("No se pudo iniciar el administrador ODBC", "", 0);
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

// "[SQLSTATE] text" of every diagnostic record of a handle.
struct Diag {
  std::string state;
  int native = 0;
  std::string text;
};

// Reads records 1, 2, ... until SQLGetDiagRec stops succeeding after the last; state and native
// code come from the first record, and every record's text is joined with spaces, e.g. "[08001]
// first [01000] second".
Diag ReadDiag(SQLSMALLINT type, SQLHANDLE h) {
  Diag d;
  for (SQLSMALLINT rec = 1;; ++rec) {
    // Six bytes: a five-character SQLSTATE and its terminator.
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, h, rec, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (rec == 1) {
      d.state = reinterpret_cast<char*>(state);
      d.native = static_cast<int>(native);
    }
    if (!d.text.empty()) d.text += " ";
    d.text += "[" + std::string(reinterpret_cast<char*>(state)) + "] " +
              std::string(reinterpret_cast<char*>(msg), static_cast<size_t>(std::min<int>(len, sizeof msg - 1)));
  }
  return d;
}

// Replaces occurrences of a secret in a text.
std::string MaskSecret(std::string text, const std::string& secret) {
  // Secrets shorter than 3 characters are left in the text.
  if (secret.size() < 3) return text;
  // After each replacement the search resumes 4 characters on, just past the inserted "****", so
  // the mask itself is never searched again.
  for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 4))
    text.replace(p, secret.size(), "****");
  return text;
}

// Builds "<what>: <diagnostics>" from the handle's records, masks the given secret in it and
// throws EOdbcError with the first record's SQLSTATE and native code; the handle must still be
// allocated when this is called.
[[noreturn]] void Raise(const std::string& what, SQLSMALLINT type, SQLHANDLE h, const std::string& secret = "") {
  Diag d = ReadDiag(type, h);
  std::string msg = what + ": " + (d.text.empty() ? std::string("error sin diagn\xF3stico") : d.text);
  throw EOdbcError(MaskSecret(msg, secret), d.state, d.native);
}

// Driver library files by the names the project's connection strings use.
struct KnownDriver {
  const char* name;
  const char* file;
};
// Matched against a Driver value uppercased; one library file may serve several names.
constexpr KnownDriver kKnownDrivers[] = {
    {"SQLITE3", "libsqlite3odbc.so"},         {"SQLITE", "libsqlite3odbc.so"},
    {"FREETDS", "libtdsodbc.so"},             {"POSTGRESQL UNICODE", "psqlodbcw.so"},
    {"POSTGRESQL ANSI", "psqlodbca.so"},      {"POSTGRESQL", "psqlodbcw.so"},
};

// Enumerates the drivers the driver manager has registered by their descriptions, comparing
// without regard to case; true at the first match.
bool DriverInstalled(const std::string& name) {
  SQLCHAR desc[512];
  SQLCHAR attrs[2048];
  SQLSMALLINT dl = 0, al = 0;
  SQLUSMALLINT dir = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(Env(), dir, desc, sizeof desc, &dl, attrs, sizeof attrs, &al))) {
    dir = SQL_FETCH_NEXT;
    if (Upper(reinterpret_cast<char*>(desc)) == Upper(name)) return true;
  }
  return false;
}

// Looks in /usr/lib, /usr/local/lib and /usr/lib64, each one's odbc subdirectory before the
// directory itself, then in each subdirectory whose name contains "-linux-" and its odbc
// subdirectory; the first existing file wins, "" when none does. Error codes make a missing
// directory count as empty instead of throwing.
std::string FindDriverLibrary(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (const char* base : {"/usr/lib", "/usr/local/lib", "/usr/lib64"}) {
    dirs.emplace_back(fs::path(base) / "odbc");
    dirs.emplace_back(base);
    for (const auto& e : fs::directory_iterator(base, ec))
      if (e.is_directory(ec) && e.path().filename().string().find("-linux-") != std::string::npos) {
        dirs.push_back(e.path() / "odbc");
        dirs.push_back(e.path());
      }
  }
  for (const auto& d : dirs) {
    fs::path p = d / file;
    if (fs::exists(p, ec)) return p.string();
  }
  return "";
}

// Whether a connection string turns on the SQLite driver's StepAPI option:
// the driver then steps through a forward-only result as it is fetched
// instead of reading it whole as text when the statement runs.
bool SetsSqliteStepping(const std::string& connStr) {
  // Only the first StepAPI attribute decides; 1, yes, true or on in any case turn it on, so
  // "StepAPI=0" or no such key gives false.
  for (const auto& a : SplitAttributes(connStr)) {
    if (Upper(a.key) != "STEPAPI") continue;
    const std::string v = Upper(a.value);
    return v == "1" || v == "YES" || v == "TRUE" || v == "ON";
  }
  return false;
}

// Whether a prepared statement of the SQLite driver has a column without a
// declared type (an expression, an aggregate, a column declared without one):
// stepping, the driver describes it as text of 255 characters, where reading
// the whole result first it types it by the first row's value.
bool HasUndeclaredColumn(SQLHSTMT h) {
  SQLSMALLINT cols = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(h, &cols))) return false;
  for (SQLSMALLINT c = 1; c <= cols; ++c) {
    SQLSMALLINT type = 0, scale = 0, nullable = 0, nameLen = 0;
    SQLULEN size = 0;
    SQLCHAR name[256];
    // A column that cannot be described is skipped, not reported.
    if (!SQL_SUCCEEDED(SQLDescribeCol(h, c, name, sizeof name, &nameLen, &type, &size, &scale, &nullable))) continue;
    // Only a VARCHAR or WVARCHAR column of exactly 255 characters is a candidate, and it is
    // reported only when its type name reads VARCHAR.
    if ((type != SQL_VARCHAR && type != SQL_WVARCHAR) || size != 255) continue;
    SQLCHAR typeName[64] = {0};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLColAttribute(h, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                                      &len, nullptr)) &&
        Upper(reinterpret_cast<char*>(typeName)) == "VARCHAR")
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Parameters

struct BoundParam {
  // The buffers of one input parameter; the driver keeps their addresses from SQLBindParameter
  // until the statement runs, so they must not move in between.
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 1;
  SQLSMALLINT digits = 0;
  // The length of text or binary data, or SQL_NULL_DATA; fixed-size C types leave it 0, which ODBC
  // ignores for them.
  SQLLEN ind = 0;
  std::string bytes;  // text or binary
  union {
    long long i;
    double d;
    unsigned char b;
    SQL_TIMESTAMP_STRUCT ts;
  } u{};
  SQLPOINTER Ptr() {
    // An empty text or byte value still gets a non-null pointer (the union), with length 0.
    if (cType == SQL_C_CHAR || cType == SQL_C_BINARY) return bytes.empty() ? static_cast<SQLPOINTER>(&u) : bytes.data();
    return &u;
  }
  SQLLEN BufLen() const {
    if (cType == SQL_C_CHAR || cType == SQL_C_BINARY) return static_cast<SQLLEN>(bytes.size());
    // Fixed-size C types pass 0; their size comes from the type itself.
    return 0;
  }
};

// Chooses C and SQL types in this order: empty or null first, then byte arrays, then booleans,
// floats, currency and dates by variant type, then any other ordinal as a 64-bit integer, and last
// everything else as text through AsString.
void MakeParam(const Variant& v, BoundParam& p) {
  using rtl::TVarType;
  if (v.IsEmpty() || v.IsNull()) {
    p.cType = SQL_C_CHAR;
    p.sqlType = SQL_VARCHAR;
    // A null is typed as VARCHAR of column size 1; the indicator alone carries the null.
    p.ind = SQL_NULL_DATA;
    return;
  }
  if (v.IsByteArray()) {
    const auto& b = v.Bytes();
    p.bytes.assign(b.begin(), b.end());
    p.cType = SQL_C_BINARY;
    p.sqlType = SQL_VARBINARY;
    // The column size is at least 1, even for an empty array.
    p.columnSize = std::max<SQLULEN>(1, p.bytes.size());
    p.ind = static_cast<SQLLEN>(p.bytes.size());
    return;
  }
  switch (v.VarType()) {
    case rtl::varBoolean:
      p.cType = SQL_C_BIT;
      p.sqlType = SQL_BIT;
      p.u.b = v.AsBoolean() ? 1 : 0;
      return;
    case rtl::varSingle:
    case rtl::varDouble:
      p.cType = SQL_C_DOUBLE;
      p.sqlType = SQL_DOUBLE;
      p.columnSize = 15;
      p.u.d = v.AsDouble();
      return;
    case rtl::varCurrency: {
      // exact: the scaled integer as decimal text
      p.bytes = ScaledDecimalText(v.AsCurrency().Scaled);
      p.cType = SQL_C_CHAR;
      p.sqlType = SQL_DECIMAL;
      p.columnSize = 19;
      // Four decimal digits, matching the currency's scale of 10,000.
      p.digits = 4;
      p.ind = static_cast<SQLLEN>(p.bytes.size());
      return;
    }
    case rtl::varDate: {
      int y, mo, d, h, mi, s, ms;
      rtl::DecodeDateTime(v.AsDateTime(), y, mo, d, h, mi, s, ms);
      p.cType = SQL_C_TYPE_TIMESTAMP;
      p.sqlType = SQL_TYPE_TIMESTAMP;
      p.columnSize = 23;
      p.digits = 3;
      p.u.ts = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                                    static_cast<SQLUSMALLINT>(d),  static_cast<SQLUSMALLINT>(h),
                                    static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
                                    static_cast<SQLUINTEGER>(ms) * 1000000u};
      return;
    }
    default: break;
  }
  if (v.IsOrdinal()) {
    p.cType = SQL_C_SBIGINT;
    p.sqlType = SQL_BIGINT;
    p.columnSize = 19;
    p.u.i = v.AsInt64();
    return;
  }
  p.bytes = v.AsString();
  p.cType = SQL_C_CHAR;
  p.sqlType = SQL_VARCHAR;
  // The text's length serves as both column size (at least 1) and indicator.
  p.columnSize = std::max<SQLULEN>(1, p.bytes.size());
  p.ind = static_cast<SQLLEN>(p.bytes.size());
}

// ---------------------------------------------------------------------------
// Result columns

ds::TFieldType FieldTypeOf(SQLSMALLINT t, SQLULEN size, SQLSMALLINT scale, const TFetchOptions& o) {
  // Maps a described SQL type to a dataset field type using its size and scale; types not listed
  // become ftString.
  switch (t) {
    case SQL_CHAR:
    case SQL_WCHAR: return ds::ftFixedChar;
    case SQL_VARCHAR:
    // A size of 0 (unknown) or over 8000 makes a VARCHAR a memo.
    case SQL_WVARCHAR: return size == 0 || size > 8000 ? ds::ftMemo : ds::ftString;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return ds::ftMemo;
    case SQL_TINYINT:
    case SQL_SMALLINT: return ds::ftSmallint;
    case SQL_INTEGER: return ds::ftInteger;
    case SQL_BIGINT: return ds::ftLargeint;
    case SQL_BIT: return ds::ftBoolean;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return ds::ftFloat;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // NUMERIC(5,0) with SmallDecimalsAsInteger becomes ftInteger; NUMERIC(10,2) with EnableBCD
      // becomes ftBCD; NUMERIC(20,2) falls through to ftFloat because 20 exceeds 18.
      if (o.SmallDecimalsAsInteger && scale == 0 && size >= 3 && size <= 7) return ds::ftInteger;
      if (o.EnableBCD && scale >= 0 && scale <= 4 && size <= 18) return ds::ftBCD;
      return ds::ftFloat;
    case SQL_TYPE_DATE:
    case SQL_DATE: return ds::ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME: return ds::ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return ds::ftDateTime;
    case SQL_BINARY:
    case SQL_VARBINARY: return ds::ftVarBytes;
    case SQL_LONGVARBINARY: return ds::ftBlob;
    default: return ds::ftString;
  }
}

// Decimal text to a currency scaled by 10000, exactly.
long long ScaledFromText(std::string_view t, const std::string& field) {
  // Skips leading spaces, takes one sign, the integer digits and up to four fraction digits
  // (further ones are dropped, not rounded), then pads the fraction to four digits; anything after
  // the digits is ignored. "-12.5" gives whole 12 and frac 5 padded to 5000, so -125000; "1.23456"
  // gives 12345. Text without a single digit throws EConvertError.
  size_t i = 0;
  bool neg = false;
  while (i < t.size() && t[i] == ' ') ++i;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  long long whole = 0, frac = 0;
  int fracDigits = 0;
  bool any = false;
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, any = true) {
    if (whole > 922337203685476LL) throw rtl::EConvertError("Valor fuera de rango en " + field + ": " + std::string(t));
    whole = whole * 10 + (t[i] - '0');
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, any = true) {
      if (fracDigits < 4) {
        frac = frac * 10 + (t[i] - '0');
        ++fracDigits;
      }
    }
  }
  if (!any) throw rtl::EConvertError("Valor no num\xE9rico en " + field + ": " + std::string(t));
  while (fracDigits++ < 4) frac *= 10;
  long long s = whole * 10000 + frac;
  return neg ? -s : s;
}

// A date, time or timestamp as the engine's day number and fraction.
double TimestampValue(ds::TFieldType t, const SQL_TIMESTAMP_STRUCT& ts) {
  // Date types contribute the day number from EncodeDate, time types the day fraction from
  // EncodeTime with nanoseconds cut to milliseconds; a timestamp adds both.
  double v = 0;
  if (t != ds::ftTime) v = rtl::EncodeDate(ts.year, ts.month, ts.day).Value;
  if (t != ds::ftDate)
    v += (v < 0 ? -1 : 1) * rtl::EncodeTime(ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction / 1000000u)).Value;
  return v;
}

// Types read as a 64-bit integer; booleans are then stored as 0 or 1.
bool IsIntegerLike(ds::TFieldType t) {
  return t == ds::ftSmallint || t == ds::ftInteger || t == ds::ftLargeint || t == ds::ftBoolean;
}

// The whole value of a column of the current row, read in pieces with
// SQLGetData; false for Null.
bool ReadPieces(SQLHSTMT h, SQLUSMALLINT col, bool binary, std::string& value, std::string& buf,
                const std::function<void()>& fail) {
  // Reads through a 4096-byte buffer until the driver returns SQL_SUCCESS (the last piece) or
  // SQL_NO_DATA; each SQL_SUCCESS_WITH_INFO piece fills the buffer. A text piece holds one byte
  // less, for the terminator the driver writes, so 10,000 bytes of text arrive as 4095, 4095 and
  // 1810. fail is called on an error; each caller makes it throw through Raise.
  const SQLSMALLINT ctype = binary ? SQL_C_BINARY : SQL_C_CHAR;
  value.clear();
  buf.resize(4096);
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN g = SQLGetData(h, col, ctype, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
    if (g == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(g)) fail();
    if (ind == SQL_NULL_DATA) return false;
    size_t room = binary ? buf.size() : buf.size() - 1;
    // ind gives the length still to come, or SQL_NO_TOTAL; either way only what fits in the buffer
    // was written.
    size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
    value.append(buf.data(), got);
    if (g == SQL_SUCCESS) break;
  }
  return true;
}

// Bytes of a text buffer of a bound column: a declared size up to 1,000
// characters fits whole (4 bytes a character and the terminator); longer and
// unsized values are read with SQLGetData when they do not fit.
SQLLEN TextWidth(const ds::TFieldDef& f, SQLULEN declared) {
  // BCD columns arrive as decimal text and get a fixed 48 bytes. Otherwise a declared 10
  // characters gives 41, rounded up to 48, and a declared 0 or 5000 gives 256. The rounding to a
  // multiple of 8 lets a column's uint64 buffer hold width times rows bytes exactly and keeps each
  // row's slot 8-byte aligned.
  if (f.DataType == ds::ftBCD) return 48;
  SQLULEN w = declared > 0 && declared <= 1000 ? declared * 4 + 1 : 256;
  return static_cast<SQLLEN>((w + 7) / 8 * 8);
}

// The records of a result set read into a batch: every column bound to a
// buffer for a block of rows (one row when the driver cannot read a value of
// a bound column with SQLGetData in a block), values written straight into
// the records.
void FetchBound(SQLHSTMT h, const std::string& sql, const std::vector<ds::TFieldDef>& fields,
                const std::vector<SQLULEN>& declared, bool block, ds::TRowBatch& out) {
  // Columns are bound column-wise: data holds one slot of width bytes per row of the block, ind
  // one indicator per row.
  struct Column {
    SQLSMALLINT ctype;
    SQLLEN width;
    std::unique_ptr<std::uint64_t[]> data;  // width bytes a row
    std::unique_ptr<SQLLEN[]> ind;
  };
  const size_t nf = fields.size();
  std::vector<Column> cols(nf);
  SQLLEN rowBytes = 0;
  for (size_t k = 0; k < nf; ++k) {
    const ds::TFieldType t = fields[k].DataType;
    Column& c = cols[k];
    // Eight bytes for a 64-bit integer or a double, 16 for an SQL_TIMESTAMP_STRUCT.
    if (IsIntegerLike(t)) c.ctype = SQL_C_SBIGINT, c.width = 8;
    else if (t == ds::ftFloat) c.ctype = SQL_C_DOUBLE, c.width = 8;
    else if (ds::IsDateType(t)) c.ctype = SQL_C_TYPE_TIMESTAMP, c.width = 16;
    else c.ctype = ds::IsBytesType(t) ? SQL_C_BINARY : SQL_C_CHAR, c.width = TextWidth(fields[k], declared[k]);
    // rowBytes counts each value buffer and its indicator.
    rowBytes += c.width + static_cast<SQLLEN>(sizeof(SQLLEN));
  }
  // As many rows as fit in 256 KiB, held between 1 and 512: a row of 96 bytes gives 2730, held to
  // 512. Without block support each fetch reads one row.
  SQLULEN rows = block ? std::clamp<SQLULEN>(static_cast<SQLULEN>(256 * 1024 / std::max<SQLLEN>(rowBytes, 1)), 1, 512) : 1;
  // A driver that refuses the array size keeps single-row fetches.
  if (rows > 1 &&
      !SQL_SUCCEEDED(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)))
    rows = 1;
  if (rows > 1) {
    // a driver may lower the size it was given
    SQLULEN got = 0;
    if (SQL_SUCCEEDED(SQLGetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, &got, 0, nullptr)) && got >= 1) rows = got;
  }
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> status(rows, SQL_ROW_SUCCESS);
  // The statement keeps the addresses of these locals; they stay valid through the fetch loop
  // below, and the caller frees the statement after this returns.
  SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
  for (size_t k = 0; k < nf; ++k) {
    Column& c = cols[k];
    // width is a multiple of 8, so width times rows divided by 8 words hold every slot.
    c.data = std::make_unique<std::uint64_t[]>(static_cast<size_t>(c.width) * rows / 8);
    c.ind = std::make_unique<SQLLEN[]>(rows);
    if (!SQL_SUCCEEDED(SQLBindCol(h, static_cast<SQLUSMALLINT>(k + 1), c.ctype, c.data.get(), c.width, c.ind.get())))
      Raise("Columna " + std::to_string(k + 1) + " de " + sql, SQL_HANDLE_STMT, h);
  }
  std::string value, buf;
  for (;;) {
    fetched = 0;
    SQLRETURN rc = SQLFetch(h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Raise("Error leyendo " + sql, SQL_HANDLE_STMT, h);
    // With one row per fetch a successful SQLFetch means exactly one row, so the count is set
    // here.
    if (rows == 1) fetched = 1;
    for (SQLULEN r = 0; r < fetched; ++r) {
      if (status[r] == SQL_ROW_ERROR) Raise("Error leyendo " + sql, SQL_HANDLE_STMT, h);
      // SQL_ROW_NOROW marks slots past the last row of a short final block.
      if (status[r] == SQL_ROW_NOROW) continue;
      out.Add();
      for (size_t k = 0; k < nf; ++k) {
        const Column& c = cols[k];
        const SQLLEN ind = c.ind[r];
        if (ind == SQL_NULL_DATA) {
          out.SetNull(k);
          continue;
        }
        // Row r's slot starts r widths into the column's buffer.
        const char* p = reinterpret_cast<const char*>(c.data.get()) + static_cast<size_t>(c.width) * r;
        const ds::TFieldDef& f = fields[k];
        switch (c.ctype) {
          case SQL_C_SBIGINT: {
            std::int64_t v;
            std::memcpy(&v, p, sizeof v);
            // A boolean becomes 0 or 1 whatever non-zero value the driver returned.
            out.SetInt(k, f.DataType == ds::ftBoolean ? (v != 0) : v);
            break;
          }
          case SQL_C_DOUBLE: {
            double v;
            std::memcpy(&v, p, sizeof v);
            out.SetFloat(k, v);
            break;
          }
          case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT ts;
            std::memcpy(&ts, p, sizeof ts);
            out.SetFloat(k, TimestampValue(f.DataType, ts));
            break;
          }
          default: {
            const bool binary = c.ctype == SQL_C_BINARY;
            const SQLLEN room = binary ? c.width : c.width - 1;
            std::string_view text;
            // The value fits when its length is known and no larger than the buffer, less the
            // terminator for text; otherwise the buffer holds only its start.
            if (ind != SQL_NO_TOTAL && ind <= room) {
              text = std::string_view(p, static_cast<size_t>(ind));
            } else {
              // longer than the buffer: the whole value again, from the driver
              auto fail = [&] { Raise("Error leyendo " + f.Name + " de " + sql, SQL_HANDLE_STMT, h); };
              // Within a block SQLSetPos moves the cursor to row r + 1 so that SQLGetData reads
              // that row; rereading inside a block is what SQL_GD_BLOCK allows.
              if (rows > 1 && !SQL_SUCCEEDED(SQLSetPos(h, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION,
                                                       SQL_LOCK_NO_CHANGE)))
                fail();
              if (!ReadPieces(h, static_cast<SQLUSMALLINT>(k + 1), binary, value, buf, fail)) {
                out.SetNull(k);
                break;
              }
              text = value;
            }
            // BCD text becomes a currency scaled by 10,000 (see ScaledFromText); other columns
            // keep their text or bytes.
            if (f.DataType == ds::ftBCD) out.SetInt(k, ScaledFromText(text, f.Name));
            else out.SetText(k, text);
            break;
          }
        }
      }
    }
  }
}

// The same one value at a time with SQLGetData, for drivers that cannot
// read a bound column's value again.
void FetchByValue(SQLHSTMT h, const std::string& sql, const std::vector<ds::TFieldDef>& fields, ds::TRowBatch& out) {
  // Fetches one row at a time and reads its columns in order 1, 2, ... with SQLGetData, the order
  // ODBC requires of drivers without SQL_GD_ANY_ORDER; fixed-size types go straight into a local,
  // text and bytes through ReadPieces, and BCD text into a scaled currency.
  std::string value, buf;
  for (;;) {
    SQLRETURN rc = SQLFetch(h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Raise("Error leyendo " + sql, SQL_HANDLE_STMT, h);
    out.Add();
    for (size_t k = 0; k < fields.size(); ++k) {
      const SQLUSMALLINT col = static_cast<SQLUSMALLINT>(k + 1);
      const ds::TFieldDef& f = fields[k];
      SQLLEN ind = 0;
      auto fail = [&] { Raise("Error leyendo " + f.Name + " de " + sql, SQL_HANDLE_STMT, h); };
      if (IsIntegerLike(f.DataType)) {
        std::int64_t v = 0;
        // A buffer length of 0 is ignored by ODBC for fixed-size C types.
        if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_SBIGINT, &v, 0, &ind))) fail();
        if (ind == SQL_NULL_DATA) out.SetNull(k);
        else out.SetInt(k, f.DataType == ds::ftBoolean ? (v != 0) : v);
      } else if (f.DataType == ds::ftFloat) {
        double v = 0;
        if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_DOUBLE, &v, 0, &ind))) fail();
        if (ind == SQL_NULL_DATA) out.SetNull(k);
        else out.SetFloat(k, v);
      } else if (ds::IsDateType(f.DataType)) {
        SQL_TIMESTAMP_STRUCT ts{};
        if (!SQL_SUCCEEDED(SQLGetData(h, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind))) fail();
        if (ind == SQL_NULL_DATA) out.SetNull(k);
        else out.SetFloat(k, TimestampValue(f.DataType, ts));
      } else if (!ReadPieces(h, col, ds::IsBytesType(f.DataType), value, buf, fail)) {
        out.SetNull(k);
      } else if (f.DataType == ds::ftBCD) {
        out.SetInt(k, ScaledFromText(value, f.Name));
      } else {
        out.SetText(k, value);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Connection-string helpers

std::string MaskConnectionString(const std::string& connStr) {
  // Replaces each PWD or PASSWORD value, braces included, with "****", from the last attribute
  // back, so that earlier spans still point at the right bytes after a replacement changes the
  // length: "UID=a;PWD={x;y}" becomes "UID=a;PWD=****".
  std::string out = connStr;
  auto attrs = SplitAttributes(connStr);
  for (auto it = attrs.rbegin(); it != attrs.rend(); ++it)
    if (IsPasswordKey(it->key)) out.replace(it->valueBegin, it->valueEnd - it->valueBegin, "****");
  return out;
}

// The first attribute whose key matches in any case, braces removed; a missing key gives "", the
// same as an empty value.
std::string ConnStrAttribute(const std::string& connStr, const std::string& key) {
  for (const auto& a : SplitAttributes(connStr))
    if (Upper(a.key) == Upper(key)) return a.value;
  return "";
}

// "a}b" becomes "{a}}b}", which SplitAttributes reads back as "a}b".
std::string BraceValue(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// Braces only a value that needs them: some drivers take braces as part of a
// value (the SQLite driver would open a file named "{:memory:}").
static std::string BraceIfNeeded(const std::string& value) {
  // A value holding ';', a brace, '=', a space or a tab is braced; ":memory:" stays as it is.
  return value.find_first_of(";{}= \t") == std::string::npos ? value : BraceValue(value);
}

namespace {
// Keys come back uppercased, cut of leading blanks and semicolons and of trailing blanks; an
// unquoted value loses leading and trailing spaces, a quoted one keeps everything between its
// quotes with doubled quotes unescaped, and text after the closing quote up to ';' is dropped.
// "Password='a''b';" gives ("PASSWORD", "a'b"). Parsing stops at the first segment without '='.
std::vector<std::pair<std::string, std::string>> OleDbAttributes(const std::string& connStr) {
  // keys ignore case and surrounding blanks; a value may be quoted with ' or ",
  // the quote doubled inside
  std::vector<std::pair<std::string, std::string>> kv;
  for (size_t i = 0; i < connStr.size();) {
    size_t eq = connStr.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = connStr.substr(i, eq - i);
    size_t a = key.find_first_not_of(" \t;");
    key = a == std::string::npos ? "" : key.substr(a);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    size_t v = eq + 1;
    while (v < connStr.size() && connStr[v] == ' ') ++v;
    std::string value;
    if (v < connStr.size() && (connStr[v] == '"' || connStr[v] == '\'')) {
      const char q = connStr[v];
      size_t k = v + 1;
      while (k < connStr.size()) {
        if (connStr[k] == q) {
          if (k + 1 < connStr.size() && connStr[k + 1] == q) {
            value += q;
            k += 2;
            continue;
          }
          break;
        }
        value += connStr[k++];
      }
      size_t semi = connStr.find(';', k);
      i = semi == std::string::npos ? connStr.size() : semi + 1;
    } else {
      size_t semi = connStr.find(';', v);
      if (semi == std::string::npos) semi = connStr.size();
      value = connStr.substr(v, semi - v);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      i = semi + 1;
    }
    kv.emplace_back(Upper(key), value);
  }
  return kv;
}
}  // namespace

// A string that already names a Driver or DSN is returned untouched. Otherwise the provider picks
// the target: SQLite opens an in-memory main database with the Data Source file attached through
// the attach key, PostgreSQL builds a PostgreSQL Unicode string, an empty provider or one starting
// SQLOLEDB, MSOLEDBSQL or SQLNCLI builds a FreeTDS string, and any other provider throws. Each
// second key (Server, Database, UID, PWD) is used only when the first is empty.
std::string OleDbToOdbc(const std::string& connStr) {
  const auto kv = OleDbAttributes(connStr);
  auto get = [&](const char* key) {
    for (const auto& [k, v] : kv)
      if (k == key) return v;
    return std::string();
  };
  auto first = [&](const char* a, const char* b) {
    std::string v = get(a);
    return v.empty() ? get(b) : v;
  };
  if (!get("DRIVER").empty() || !get("DSN").empty()) return connStr;
  const std::string provider = Upper(get("PROVIDER"));
  const std::string server = first("DATA SOURCE", "SERVER");
  const std::string database = first("INITIAL CATALOG", "DATABASE");
  const std::string user = first("USER ID", "UID");
  const std::string password = first("PASSWORD", "PWD");
  if (provider == "SQLITE") {
    if (server.empty()) throw EOdbcError("Falta el archivo de datos (Data Source) de SQLite", "IM002", 0);
    return "Driver=" + std::string(kNativeSqliteDriver) + ";Database=:memory:;" + std::string(kAttachOwnerKey) + "=" +
           BraceValue(server);
  }
  // integrated (operating-system) login: there is no such login here
  const std::string integrated = Upper(first("INTEGRATED SECURITY", "TRUSTED_CONNECTION"));
  // Integrated login is refused only when no user is given; with a user the flag is ignored.
  if (user.empty() && (integrated == "SSPI" || integrated == "TRUE" || integrated == "YES"))
    throw EOdbcError("Seguridad integrada no soportada: indique usuario y contrase\xF1" "a", "28000", 0);
  std::string host = server, port;
  // "host,port": "db1,1433" gives host db1 and port 1433.
  if (size_t comma = host.find(','); comma != std::string::npos) {
    port = host.substr(comma + 1);
    host.erase(comma);
  }
  if (provider == "POSTGRESQL") {
    // psqlODBC reads some values (the port) only unbraced: brace what needs it
    auto value = BraceIfNeeded;
    // The local-machine aliases, and an empty server, become 127.0.0.1.
    if (host.empty() || host == "(local)" || host == ".") host = "127.0.0.1";
    std::string out = "Driver=PostgreSQL Unicode;Server=" + value(host);
    if (!port.empty()) out += ";Port=" + value(port);
    if (!database.empty()) out += ";Database=" + value(database);
    if (!user.empty()) out += ";UID=" + value(user);
    if (!password.empty()) out += ";PWD=" + value(password);
    return out;
  }
  if (!provider.empty() && provider.rfind("SQLOLEDB", 0) != 0 && provider.rfind("MSOLEDBSQL", 0) != 0 &&
      provider.rfind("SQLNCLI", 0) != 0)
    throw EOdbcError("Proveedor no soportado: " + get("PROVIDER"), "IM002", 0);
  std::string instance;
  if (size_t bs = host.find('\\'); bs != std::string::npos) {
    instance = host.substr(bs + 1);
    host.erase(bs);
  }
  if (host == "(local)" || host == "." || host == "(localdb)" || host.empty()) host = "127.0.0.1";
  std::string out = "Driver=FreeTDS;Server=" + BraceValue(instance.empty() ? host : host + "\\" + instance);
  if (!port.empty()) out += ";Port=" + BraceValue(port);
  if (!database.empty()) out += ";Database=" + BraceValue(database);
  if (!user.empty()) out += ";UID=" + BraceValue(user);
  if (!password.empty()) out += ";PWD=" + BraceValue(password);
  // The protocol version and client character set are the same for every SQL Server string built
  // here.
  return out + ";TDS_Version=7.4;ClientCharset=CP1252";
}

// Only the first Driver attribute is looked at. An empty value, an absolute path or a name the
// driver manager has registered leaves the string as it is; a name in kKnownDrivers whose library
// file is found has its value span replaced by the braced path, so the manager loads that library
// directly; anything else comes back unchanged.
std::string ResolveDriver(const std::string& connStr) {
  for (const auto& a : SplitAttributes(connStr)) {
    if (Upper(a.key) != "DRIVER") continue;
    if (a.value.empty() || a.value.front() == '/' || DriverInstalled(a.value)) return connStr;
    for (const auto& k : kKnownDrivers) {
      if (Upper(a.value) != k.name) continue;
      std::string path = FindDriverLibrary(k.file);
      if (path.empty()) return connStr;
      std::string out = connStr;
      out.replace(a.valueBegin, a.valueEnd - a.valueBegin, BraceValue(path));
      return out;
    }
    return connStr;
  }
  return connStr;
}

namespace {
// The end of a quoted name or literal, or of a comment, that starts at i; i when none starts there.
size_t SkipQuotedOrComment(const std::string& sql, size_t i) {
  const size_t n = sql.size();
  char c = sql[i];
  if (c == '\'' || c == '"' || c == '[') {
    size_t j = sql.find(c == '[' ? ']' : c, i + 1);
    return j == std::string::npos ? n : j + 1;
  }
  if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
    size_t j = sql.find('\n', i);
    return j == std::string::npos ? n : j;
  }
  if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
    size_t j = sql.find("*/", i + 2);
    return j == std::string::npos ? n : j + 2;
  }
  return i;
}
}  // namespace

// Splits at ';' outside quotes, brackets and comments, which are copied whole; statements keep
// their own spacing and lose the ';'. Pieces of blanks only are dropped, so "a; ;b;" gives "a" and
// "b", and empty text gives no statement at all.
std::vector<std::string> SplitStatements(const std::string& sql) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < sql.size();) {
    size_t j = SkipQuotedOrComment(sql, i);
    if (j != i) {
      cur.append(sql, i, j - i);
      i = j;
    } else if (sql[i] == ';') {
      out.push_back(cur);
      cur.clear();
      ++i;
    } else {
      cur += sql[i++];
    }
  }
  out.push_back(cur);
  std::vector<std::string> kept;
  for (auto& st : out)
    if (st.find_first_not_of(" \t\r\n") != std::string::npos) kept.push_back(std::move(st));
  return kept;
}

// Replaces each ":name" outside quotes and comments with '?' and lists the names in order of use,
// a repeated name once per use. "::" is kept, and a colon right after a letter, digit or '_' is no
// marker. "WHERE id = :id AND d::date > :d" gives "WHERE id = ? AND d::date > ?" with names id and
// d.
TParsedSql ParseParamMarkers(const std::string& sql) {
  TParsedSql r;
  const size_t n = sql.size();
  size_t i = 0;
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (i < n) {
    char c = sql[i];
    if (size_t j = SkipQuotedOrComment(sql, i); j != i) {
      r.Text.append(sql, i, j - i);
      i = j;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      r.Text += "::";
      i += 2;
    } else if (c == ':' && i + 1 < n && isName(sql[i + 1]) && (i == 0 || !isName(sql[i - 1]))) {
      size_t j = i + 1;
      while (j < n && isName(sql[j])) ++j;
      r.Names.push_back(sql.substr(i + 1, j - i - 1));
      r.Text += '?';
      i = j;
    } else {
      r.Text += c;
      ++i;
    }
  }
  return r;
}

// Hands the rows to the dataset by move, so this is meant to be called once per result set.
void TResultSet::LoadInto(ds::TDataSet& d) { ds::LoadRows(d, Fields, std::move(Rows)); }

// ---------------------------------------------------------------------------
// TConnection

struct TConnection::Impl {
  // The ODBC connection handle; stays SQL_NULL_HDBC while the native SQLite database is in use.
  // connected is true for either kind once Open succeeds.
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  // the driver takes one statement per call: batches are split here
  bool oneStatementOnly = false;
  // the SQLite driver told to step through results (see SetsSqliteStepping)
  bool sqliteStepping = false;
  // The string as given to Open, kept for masking secrets in error text and for
  // MaskedConnectionString.
  std::string connStr;
  // SQLite through its C interface in place of the driver manager
  std::unique_ptr<TSqliteDatabase> native;

  // The secret masked in error text: the PWD value, else the Password value, keys matching in any
  // case.
  std::string MaskedSecret() const {
    std::string p = ConnStrAttribute(connStr, "PWD");
    return p.empty() ? ConnStrAttribute(connStr, "Password") : p;
  }

  std::string InfoText(SQLUSMALLINT what) const {
    // The native database answers without a handle: "SQLite" for the DBMS name and a double quote
    // for anything else asked.
    if (native) return what == SQL_DBMS_NAME ? "SQLite" : "\"";
    if (!connected) throw EOdbcError("No hay conexi\xF3n abierta", "08003", 0);
    SQLCHAR buf[256];
    SQLSMALLINT len = 0;
    // A reply longer than the 256-byte buffer is cut to what fits.
    Check(SQLGetInfo(dbc, what, buf, sizeof buf, &len), "SQLGetInfo");
    return std::string(reinterpret_cast<char*>(buf));
  }

  void Check(SQLRETURN rc, const std::string& what) const {
    if (!SQL_SUCCEEDED(rc)) Raise(what, SQL_HANDLE_DBC, dbc, MaskedSecret());
  }

  // A statement handle freed on every path.
  struct Stmt {
    // SQL_NULL_HSTMT until Prepare allocates it; RunQuery may free it and take a new handle.
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~Stmt() {
      if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
  };

  // Allocates a statement on the open connection, sets a non-default cursor type and a positive
  // timeout, then binds every parameter in order as input. bound is resized before any binding so
  // the buffers whose addresses the driver keeps do not move; the caller keeps bound alive until
  // the statement has run.
  void Prepare(Stmt& st, const std::string& sql, std::vector<BoundParam>& bound, const std::vector<Variant>& params,
               int timeout, SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY) {
    if (!connected) throw EOdbcError("No hay conexi\xF3n abierta", "08003", 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st.h))) Raise("SQLAllocHandle", SQL_HANDLE_DBC, dbc);
    if (cursor != SQL_CURSOR_FORWARD_ONLY)
      SQLSetStmtAttr(st.h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
    if (timeout > 0)
      SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeout)), 0);
    bound.resize(params.size());
    for (size_t k = 0; k < params.size(); ++k) {
      MakeParam(params[k], bound[k]);
      BoundParam& p = bound[k];
      SQLRETURN rc = SQLBindParameter(st.h, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, p.cType, p.sqlType,
                                      p.columnSize, p.digits, p.Ptr(), p.BufLen(), &p.ind);
      if (!SQL_SUCCEEDED(rc)) Raise("Par\xE1metro " + std::to_string(k + 1) + " de " + sql, SQL_HANDLE_STMT, st.h);
    }
  }

  // SQL_NO_DATA, as from an update or delete that touches no row, counts as success.
  void Run(Stmt& st, const std::string& sql) {
    SQLRETURN rc = SQLExecDirect(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Raise("Error ejecutando " + sql, SQL_HANDLE_STMT, st.h, MaskedSecret());
  }

  // A query on the SQLite driver stepping through results: stepped through
  // as it is fetched, unless a column has no declared type; then on a static
  // cursor, which the driver reads whole and types by value.
  void RunQuery(Stmt& st, const std::string& sql, std::vector<BoundParam>& bound, const std::vector<Variant>& params,
                int timeout) {
    // Without stepping the statement runs directly with SQLExecDirect.
    if (!sqliteStepping) return Run(st, sql);
    SQLRETURN rc = SQLPrepare(st.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                              static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(rc)) Raise("Error ejecutando " + sql, SQL_HANDLE_STMT, st.h, MaskedSecret());
    // The column test needs a described statement, hence SQLPrepare here before SQLExecute.
    if (HasUndeclaredColumn(st.h)) {
      SQLFreeHandle(SQL_HANDLE_STMT, st.h);
      st.h = SQL_NULL_HSTMT;
      // The new handle gets the parameters bound again into the same vector and runs on a static
      // cursor.
      Prepare(st, sql, bound, params, timeout, SQL_CURSOR_STATIC);
      return Run(st, sql);
    }
    rc = SQLExecute(st.h);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Raise("Error ejecutando " + sql, SQL_HANDLE_STMT, st.h, MaskedSecret());
  }
};

TConnection::TConnection() : impl_(std::make_unique<Impl>()) {}

TConnection::~TConnection() { rtl::RunCleanup("TConnection::Close", [this] { Close(); }); }

// Any earlier connection is closed first. A string naming the native SQLite driver opens its
// Database (":memory:" when empty) through TSqliteDatabase with a Timeout of 100000 when none is
// given; any other string goes to the driver manager without the attach key and with its driver
// name resolved. Either way the attach key's file, when one is given, is attached last.
void TConnection::Open(const std::string& connStr) {
  Close();
  Impl& m = *impl_;
  m.connStr = connStr;
  connStr_ = connStr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Env(), &m.dbc)))
    Raise("SQLAllocHandle", SQL_HANDLE_ENV, Env());
  // Only a positive LoginTimeout is passed on, and it also sets the connection timeout.
  if (LoginTimeout > 0) {
    SQLSetConnectAttr(m.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LoginTimeout)), 0);
    SQLSetConnectAttr(m.dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LoginTimeout)), 0);
  }
  // an SQLite file to attach as vorten_owner: the driver never sees the key
  std::string attach, driverStr = connStr;
  // No break: with the key given twice the last value wins.
  for (const auto& a : SplitAttributes(connStr))
    if (Upper(a.key) == Upper(kAttachOwnerKey)) attach = a.value;
  if (Upper(ConnStrAttribute(connStr, "Driver")) == Upper(kNativeSqliteDriver)) {
    std::string file = ConnStrAttribute(connStr, "Database");
    const std::string timeout = ConnStrAttribute(connStr, "Timeout");
    auto native = std::make_unique<TSqliteDatabase>();
    native->Open(file.empty() ? ":memory:" : file, timeout.empty() ? 100000 : std::atoi(timeout.c_str()));
    m.native = std::move(native);
    m.connected = true;
    inTransaction_ = false;
    AttachOwner(attach);
    return;
  }
  if (!attach.empty()) {
    driverStr.clear();
    for (const auto& a : SplitAttributes(connStr))
      if (Upper(a.key) != Upper(kAttachOwnerKey)) driverStr += a.key + "=" + BraceIfNeeded(a.value) + ";";
  }
  std::string resolved = ResolveDriver(driverStr);
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  SQLRETURN rc = SQLDriverConnect(m.dbc, nullptr, reinterpret_cast<SQLCHAR*>(resolved.data()),
                                  static_cast<SQLSMALLINT>(resolved.size()), out, sizeof out, &outLen,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // Diagnostics belong to the handle, so they are read before it is freed.
    Diag d = ReadDiag(SQL_HANDLE_DBC, m.dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, m.dbc);
    m.dbc = SQL_NULL_HDBC;
    // The message shows the connection string with passwords masked, and the password is masked
    // once more in the driver's own text.
    std::string msg = "No se pudo conectar con [" + MaskConnectionString(connStr) + "]: " +
                      (d.text.empty() ? std::string("error sin diagn\xF3stico") : d.text);
    throw EOdbcError(MaskSecret(msg, m.MaskedSecret()), d.state, d.native);
  }
  m.connected = true;
  inTransaction_ = false;
  // DbmsName goes through InfoText, which throws unless connected is set, so this must come after
  // the line above.
  m.oneStatementOnly = DbmsName() == "SQLite";
  // Stepping is read from driverStr, the string the driver actually received.
  m.sqliteStepping = m.oneStatementOnly && SetsSqliteStepping(driverStr);
  AttachOwner(attach);
}

// The file goes in as an SQL literal with each single quote doubled, so it's.db becomes
// 'it''s.db'. A failed attach closes the connection before rethrowing, so Open leaves no
// connection half set up.
void TConnection::AttachOwner(const std::string& file) {
  if (file.empty()) return;
  std::string quoted = "'";
  for (char c : file) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  try {
    Execute("ATTACH DATABASE " + quoted + "' AS vorten_owner");
  } catch (...) {
    Close();
    throw;
  }
}

// The native database is closed by releasing it. On ODBC an open transaction is rolled back before
// disconnecting and the handle is freed; with no handle allocated the call returns at once, so
// closing twice does nothing more.
void TConnection::Close() {
  Impl& m = *impl_;
  if (m.native) {
    // closing rolls back what is open
    m.native.reset();
    m.connected = false;
    inTransaction_ = false;
    return;
  }
  if (m.dbc == SQL_NULL_HDBC) return;
  if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, m.dbc, SQL_ROLLBACK);
  inTransaction_ = false;
  if (m.connected) SQLDisconnect(m.dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, m.dbc);
  m.dbc = SQL_NULL_HDBC;
  m.connected = false;
}

bool TConnection::Connected() const { return impl_->connected; }

std::string TConnection::MaskedConnectionString() const { return MaskConnectionString(impl_->connStr); }

// The native database takes the call directly. On a driver that takes one statement per call a
// batch is split and each part run with its own slice of params, sized by its '?' marks outside
// quotes and comments. Otherwise the statement runs once and the row counts of all its results are
// summed; -1 when none reports one.
long long TConnection::Execute(const std::string& sql, const std::vector<Variant>& params) {
  Impl& m = *impl_;
  if (m.native) return m.native->Execute(sql, params, CommandTimeout);
  if (m.oneStatementOnly) {
    std::vector<std::string> parts = SplitStatements(sql);
    if (parts.size() > 1) {
      long long total = -1;
      size_t next = 0;
      for (const auto& part : parts) {
        size_t marks = 0;
        for (size_t i = 0; i < part.size();) {
          size_t j = SkipQuotedOrComment(part, i);
          if (j != i) {
            i = j;
            continue;
          }
          // "INSERT ... VALUES (?, ?); DELETE ... WHERE id = ?" with params {a, b, c} runs the
          // insert with {a, b} and the delete with {c}; counts of 1 and 1 give 2.
          if (part[i++] == '?') ++marks;
        }
        // A part with too few parameters throws with SQLSTATE 07002 before it runs; earlier parts
        // have already run.
        if (next + marks > params.size()) throw EOdbcError("Faltan par\xE1metros para " + sql, "07002", 0);
        std::vector<Variant> own(params.begin() + static_cast<long>(next), params.begin() + static_cast<long>(next + marks));
        next += marks;
        // A single part splits into one statement and so runs directly in the recursive call.
        long long n = Execute(part, own);
        // A part that reports no count (-1) leaves the total as it is.
        if (n >= 0) total = (total < 0 ? 0 : total) + n;
      }
      return total;
    }
  }
  Impl::Stmt st;
  std::vector<BoundParam> bound;
  // the SQLite driver stepping through results runs a statement that returns
  // rows (a pragma, a SELECT) only as far as its rows are fetched: here it
  // runs whole
  m.Prepare(st, sql, bound, params, CommandTimeout,
            m.sqliteStepping ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY);
  m.Run(st, sql);
  long long total = -1;
  for (;;) {
    SQLLEN n = -1;
    // A result without a count adds nothing.
    if (SQL_SUCCEEDED(SQLRowCount(st.h, &n)) && n >= 0) total = (total < 0 ? 0 : total) + n;
    SQLRETURN rc = SQLMoreResults(st.h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Raise("Error ejecutando " + sql, SQL_HANDLE_STMT, st.h, m.MaskedSecret());
  }
  return total;
}

// The native database takes the call directly. Otherwise the statement is prepared and run,
// skipped forward to its first result with columns, described into field definitions, and fetched
// by FetchBound or FetchByValue as the driver's SQLGetData extensions allow.
TResultSet TConnection::Query(const std::string& sql, const std::vector<Variant>& params,
                              const TFetchOptions& options) {
  Impl& m = *impl_;
  if (m.native) return m.native->Query(sql, params, CommandTimeout);
  Impl::Stmt st;
  std::vector<BoundParam> bound;
  m.Prepare(st, sql, bound, params, CommandTimeout);
  m.RunQuery(st, sql, bound, params, CommandTimeout);
  // the first statement of a batch that returns columns
  SQLSMALLINT cols = 0;
  for (;;) {
    // When no result of a batch has columns, cols stays 0 and the result set has no fields and no
    // rows.
    SQLNumResultCols(st.h, &cols);
    if (cols > 0) break;
    SQLRETURN rc = SQLMoreResults(st.h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) Raise("Error ejecutando " + sql, SQL_HANDLE_STMT, st.h);
  }
  TResultSet rs;
  std::vector<SQLULEN> declared;
  for (SQLSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(st.h, c, name, sizeof name, &nameLen, &type, &size, &scale, &nullable)))
      Raise("Columna " + std::to_string(c) + " de " + sql, SQL_HANDLE_STMT, st.h);
    ds::TFieldDef def;
    // Names longer than 255 bytes are cut.
    def.Name = std::string(reinterpret_cast<char*>(name), static_cast<size_t>(std::min<int>(nameLen, 255)));
    def.DataType = FieldTypeOf(type, size, scale, options);
    // Sizes are capped at 8000; an unknown size stays 0.
    if (def.DataType == ds::ftString || def.DataType == ds::ftFixedChar || def.DataType == ds::ftVarBytes)
      def.Size = static_cast<int>(std::min<SQLULEN>(size, 8000));
    if (def.DataType == ds::ftBCD) {
      // For BCD, Size holds the scale and Precision the declared digits: DECIMAL(10,2) gives Size
      // 2 and Precision 10.
      def.Size = scale;
      def.Precision = static_cast<int>(size);
    }
    def.Required = nullable == SQL_NO_NULLS;
    rs.Fields.push_back(def);
    // The uncapped size, for TextWidth.
    declared.push_back(size);
  }
  rs.Rows = ds::TRowBatch(rs.Fields);
  SQLUINTEGER getData = 0;
  // getData stays 0 when the driver does not answer, which selects FetchByValue.
  SQLGetInfo(m.dbc, SQL_GETDATA_EXTENSIONS, &getData, sizeof getData, nullptr);
  // SQL_GD_BOUND lets FetchBound reread a bound column with SQLGetData when its buffer was too
  // small; SQL_GD_BLOCK lets it do so inside a block of rows.
  if (getData & SQL_GD_BOUND) FetchBound(st.h, sql, rs.Fields, declared, (getData & SQL_GD_BLOCK) != 0, rs.Rows);
  else FetchByValue(st.h, sql, rs.Fields, rs.Rows);
  return rs;
}

// Throws without a connection or with a transaction already open. The native database runs BEGIN;
// on ODBC autocommit is turned off, so the statements that follow form one transaction until
// CommitTrans or RollbackTrans.
void TConnection::BeginTrans() {
  Impl& m = *impl_;
  if (!m.connected) throw EOdbcError("No hay conexi\xF3n abierta", "08003", 0);
  if (inTransaction_) throw EOdbcError("Ya hay una transacci\xF3n abierta", "25000", 0);
  if (m.native) {
    m.native->Execute("BEGIN", {}, 0);
    inTransaction_ = true;
    return;
  }
  // When the attribute cannot be set Check throws and the flag stays false.
  m.Check(SQLSetConnectAttr(m.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          "Inicio de transacci\xF3n");
  inTransaction_ = true;
}

void TConnection::CommitTrans() {
  Impl& m = *impl_;
  if (!inTransaction_) throw EOdbcError("No hay transacci\xF3n abierta", "25000", 0);
  if (m.native) {
    // a failed commit leaves the transaction open so that the caller can roll it back
    m.native->Execute("COMMIT", {}, 0);
    inTransaction_ = false;
    return;
  }
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m.dbc, SQL_COMMIT);
  if (!SQL_SUCCEEDED(rc)) {
    // the transaction stays open so that the caller can roll it back
    m.Check(rc, "Confirmaci\xF3n de transacci\xF3n");
  }
  // Reached only after a successful commit; a failure turning autocommit back on then throws with
  // the flag already cleared.
  inTransaction_ = false;
  m.Check(SQLSetConnectAttr(m.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
          "Fin de transacci\xF3n");
}

// The flag is cleared and autocommit restored before the rollback's result is checked, so even a
// failed rollback leaves no transaction open on this side before the error is thrown.
void TConnection::RollbackTrans() {
  Impl& m = *impl_;
  if (!inTransaction_) throw EOdbcError("No hay transacci\xF3n abierta", "25000", 0);
  if (m.native) {
    inTransaction_ = false;
    // an error may have rolled the transaction back already
    if (m.native->InTransaction()) m.native->Execute("ROLLBACK", {}, 0);
    return;
  }
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m.dbc, SQL_ROLLBACK);
  inTransaction_ = false;
  SQLSetConnectAttr(m.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  m.Check(rc, "Deshacer transacci\xF3n");
}

// Throws EOdbcError with SQLSTATE 08003 without a connection.
std::string TConnection::DbmsName() { return impl_->InfoText(SQL_DBMS_NAME); }

std::string TConnection::IdentifierQuoteChar() {
  std::string q = impl_->InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
  // ODBC reports a space when the data source does not support quoted identifiers; that becomes
  // "".
  return q == " " ? "" : q;
}

}  // namespace db
