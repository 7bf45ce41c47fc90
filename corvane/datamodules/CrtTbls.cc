/*
 * Keeps the tables of a folder in step with stored layouts. Each table is created when missing,
 * set aside and created again when unreadable, or restructured when its fields or indexes differ.
 * A restructure moves the old files away, creates the new table and copies the rows back. A
 * ".rebuild~" marker beside the table records each stage of that, so that the next run can undo a
 * restructure that was cut short. Layouts are written to and read from a little-endian record that
 * starts with the TD01 tag. TDatabaseDef keeps one definition line per table and runs a single
 * reused TTableDef over the lines in their order.
 */
#include "corvane/datamodules/CrtTbls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "common/StrTools.h"
#include "common/SysTools.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxCipher.h"
#include "platform/db/ParadoxTable.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Leads each layout record. ReadLayoutRecord also accepts records without it, and gives them level
// 0.
constexpr char kMagic[] = "TD01";
// The base name that a table's files take in their own folder while their rows are copied back
// without a backup.
constexpr char kTempTable[] = "TEMPTBL";

// Every file of a table's family, by the extension of its main file.
const std::vector<std::string>& FamilyPatterns(const std::string& path) {
  // Extensions with '?' are passed as wildcard patterns to SiblingFilesLike and MatchNoCase.
  static const std::vector<std::string> paradox = {".DB", ".PX", ".MB", ".X??", ".Y??", ".XG?", ".YG?", ".VAL"};
  static const std::vector<std::string> dbase = {".DBF", ".MDX", ".DBT"};
  // Any main-file extension other than .DBF, in any case, is treated as a Paradox family, and so
  // is a file with no extension.
  return rtl::AnsiSameText(fs::path(path).extension().string(), ".DBF") ? dbase : paradox;
}

// Gives lttDefault for any other extension. ReadStructure then keeps the layout's own type, and
// CreateTable derives the type from the table name.
std::uint8_t TypeOfName(const std::string& name) {
  std::string ext = rtl::AnsiUpperCase(fs::path(name).extension().string());
  if (ext == ".DBF") return db::lttDBase;
  if (ext == ".DB") return db::lttParadox;
  return db::lttDefault;
}

// ---- little-endian writer and bounded reader of the TD01 record -------------

void Put16(std::string& s, std::uint16_t v) {
  // Low byte first. For example, 0x1234 is written as 0x34 then 0x12.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
  // The low half goes first, so the four bytes run from least to most significant.
  Put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(s, static_cast<std::uint16_t>(v >> 16));
}
void PutCounted(std::string& s, const std::string& text) {
  // A 4-byte length followed by the raw bytes, with no terminator. TRecordReader::Counted reads it
  // back.
  Put32(s, static_cast<std::uint32_t>(text.size()));
  s += text;
}

// Holds a reference to the caller's position, so every read advances it. ReadTableDefs and
// ReadLayoutRecord each build a reader over one shared position.
class TRecordReader {
 public:
  TRecordReader(std::string_view bytes, std::size_t& pos) : bytes_(bytes), pos_(pos) {}
  void Need(std::size_t n, const char* what) {
    // The check is written so that a position past the end throws instead of making the
    // subtraction wrap around.
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < n)
      throw rtl::EReadError(std::string("Table layout damaged: ") + what + " cut short at byte " + std::to_string(pos_));
  }
  std::uint8_t U8(const char* what) {
    Need(1, what);
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  std::uint16_t U16(const char* what) {
    Need(2, what);
    // Little-endian. For example, the bytes 0x34 0x12 give 0x1234.
    std::uint16_t v = static_cast<std::uint8_t>(bytes_[pos_]) | (static_cast<std::uint8_t>(bytes_[pos_ + 1]) << 8);
    pos_ += 2;
    return v;
  }
  std::uint32_t U32(const char* what) {
    std::uint32_t lo = U16(what);
    return lo | (static_cast<std::uint32_t>(U16(what)) << 16);
  }
  std::string Counted(const char* what) {
    std::size_t at = pos_;
    // Read as signed, so a length with its top bit set is negative and refused. It must also fit
    // kMaxCountedString and the bytes that remain.
    std::int32_t n = static_cast<std::int32_t>(U32(what));
    if (n < 0 || n > kMaxCountedString || static_cast<std::size_t>(n) > bytes_.size() - pos_)
      throw rtl::EReadError(std::string("Table layout damaged: ") + what + " has length " + std::to_string(n) +
                            " at byte " + std::to_string(at));
    std::string s(bytes_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return s;
  }
  bool AtEnd() const { return pos_ >= bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t& pos_;
};

enum class TReadResult { Ok, Missing, Unreadable, NoPassword };

// `driver`, when given, receives a dBase table's language driver.
TReadResult ReadStructure(const std::string& path, const std::vector<std::string>& passwords, TTableLayout& out,
                          std::string& fault, int* driver = nullptr) {
  std::error_code ec;
  // The error_code keeps a failing exists check from throwing; such a path counts as Missing.
  if (path.empty() || !fs::exists(path, ec)) return TReadResult::Missing;
  try {
    db::TLocalLayout l;
    const std::uint8_t type = TypeOfName(path);
    if (type == db::lttDBase) {
      l = db::ReadDbaseTable(path).Layout;
      if (driver) *driver = l.LanguageDriver;
    } else {
      l = db::ReadParadoxLayout(path);
      const std::uint32_t key = db::ParadoxTableKey(path);
      // A key of 0 means the table has no password. Otherwise one of the session passwords must
      // produce the same key.
      if (key != 0 && std::none_of(passwords.begin(), passwords.end(),
                                   [&](const std::string& p) { return db::PdxPasswordKey(p) == key; })) {
        fault = path + ": protected table: no valid password";
        return TReadResult::NoPassword;
      }
      // a header that reads says nothing of the records behind it
      db::ReadParadoxTable(path, passwords);
    }
    // The table type comes from the file name when it gives one. Only files with other extensions
    // keep the type read from the layout.
    out = TTableLayout::FromLocal(l);
    out.TableType = type == db::lttDefault ? l.TableType : type;
    return TReadResult::Ok;
  } catch (const std::exception& e) {
    // Any exception from the readers, including the full Paradox read, becomes Unreadable, with
    // its message in fault.
    fault = e.what();
    return TReadResult::Unreadable;
  }
}

// A stamp of 17 digits running from the year down to milliseconds, so that set-aside names sort by
// time.
std::string DefaultStamp() { return rtl::FormatDateTime("yyyymmddhhnnsszzz", rtl::Now()); }

void RenameFile(const std::string& from, const std::string& to) {
  if (const std::string fault = db::RenameFileSynced(from, to); !fault.empty())
    throw rtl::EInOutError("Cannot rename " + from + " to " + to + ": " + fault);
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  // A file that does not exist gives no error_code, so it does not throw.
  fs::remove(path, ec);
  if (ec) throw rtl::EInOutError("Cannot delete " + path + ": " + ec.message());
}

// Moves every file of the table's family to `folder` as `base` + its
// extension.
void MoveFamily(const std::string& livePath, const std::string& folder, const std::string& base) {
  // Each file keeps its own extension. For example, T.DB and T.PX become folder/base.DB and
  // folder/base.PX.
  for (const std::string& f : db::SiblingFilesLike(livePath, FamilyPatterns(livePath)))
    RenameFile(f, (fs::path(folder) / (base + fs::path(f).extension().string())).string());
}

void RemoveFamily(const std::string& folder, const std::string& tableName) {
  // The table name's extension picks which family of files is removed.
  const std::string like = (fs::path(folder) / tableName).string();
  for (const std::string& f : db::SiblingFilesLike(like, FamilyPatterns(like))) RemoveFile(f);
}

// ---- a restructure cut short -------------------------------------------------------

// Beside a table whose files a restructure moves away to copy its rows
// back: "<table>.rebuild~", naming the table's main file, where its old
// files went and how far the restructure got: "move" (moving them),
// "copy" (the table being created and filled) or "kept" (the copy failed;
// the old files are kept for the operator). Paths are relative to the
// marker's folder, so that a folder moved or copied whole keeps its
// marker's meaning.
constexpr char kMarkerSuffix[] = ".rebuild~";
constexpr char kMarkerMagic[] = "restructure 2\n";
// The earlier form, with absolute paths.
constexpr char kMarkerMagicV1[] = "restructure 1\n";

// Paths as used: `live` and `old` in the marker's folder.
struct TRebuildMarker {
  // After ReadMarker these are full paths: the live table's main file and where its old main file
  // went.
  std::string live, old, phase;
};

std::string MarkerPath(const std::string& folder, const std::string& tableName) {
  return (fs::path(folder) / (tableName + kMarkerSuffix)).string();
}

std::string RelativeTo(const fs::path& folder, const std::string& path) {
  // Uses generic form, so the separators are '/'. A path outside the folder comes out with "..".
  return fs::path(path).lexically_relative(folder).generic_string();
}

void WriteMarker(const std::string& marker, const TRebuildMarker& m) {
  const fs::path folder = fs::path(marker).parent_path();
  // Always four lines, in the order that ReadMarker reads them: magic, live, old, phase.
  db::ReplaceFileSynced(marker, std::string(kMarkerMagic) + "live " + RelativeTo(folder, m.live) + "\nold " +
                                    RelativeTo(folder, m.old) + "\nphase " + m.phase + "\n");
}

// A path of an earlier marker, absolute: taken in the marker's folder as
// it stood under the live table's folder, so that a moved folder is found.
std::string FromEarlierMarker(const fs::path& folder, const fs::path& liveFolder, const std::string& path) {
  const fs::path rel = fs::path(path).lexically_relative(liveFolder);
  // A path not under the old live folder is kept as it was. For example, with live /a/x/T.DB, old
  // /a/x/bak/T.DB and the marker now in /b, old becomes /b/bak/T.DB.
  if (rel.empty() || *rel.begin() == "..") return path;
  return (folder / rel).lexically_normal().string();
}

std::optional<TRebuildMarker> ReadMarker(const std::string& marker) {
  std::error_code ec;
  // No marker means there is no restructure to undo.
  if (!fs::exists(marker, ec)) return std::nullopt;
  std::istringstream in(db::ReadLocalFile(marker));
  std::string magic, live, old, phase;
  std::getline(in, magic);
  std::getline(in, live);
  std::getline(in, old);
  std::getline(in, phase);
  // getline drops the newline, so it is added back before comparing with the magic constants.
  const bool earlier = magic + "\n" == kMarkerMagicV1;
  if ((magic + "\n" != kMarkerMagic && !earlier) || live.rfind("live ", 0) != 0 || old.rfind("old ", 0) != 0 ||
      phase.rfind("phase ", 0) != 0)
    throw rtl::EDatabaseError(marker + ": damaged");
  const fs::path folder = fs::path(marker).parent_path();
  // The offsets skip "live ", "old " and "phase ", whose prefixes were checked above.
  TRebuildMarker m{live.substr(5), old.substr(4), phase.substr(6)};
  if (earlier) {
    const fs::path liveFolder = fs::path(m.live).parent_path();
    m.live = FromEarlierMarker(folder, liveFolder, m.live);
    m.old = FromEarlierMarker(folder, liveFolder, m.old);
  } else {
    m.live = (folder / m.live).lexically_normal().string();
    m.old = (folder / m.old).lexically_normal().string();
  }
  // Any other phase throws, and the caller reports the table as refused.
  if (m.phase != "move" && m.phase != "copy" && m.phase != "kept")
    throw rtl::EDatabaseError(marker + ": a restructure in an unknown phase (" + m.phase +
                              "); the table is refused, its files are kept as they are");
  return m;
}

// Removes the files of the table a cut restructure was creating, with the
// temporaries and intent of a write of it.
void RemoveNewTable(const std::string& live) {
  // Stems are compared without case. A name ending in .tmp~ or .commit~ is matched after stripping
  // that suffix, so "T.DB.tmp~" counts as part of T.DB.
  const std::string stem = fs::path(live).stem().string();
  std::error_code ec;
  // An error reading the folder silently ends the scan.
  for (fs::directory_iterator it(fs::path(live).parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string f = it->path().filename().string();
    for (const std::string suffix : {".tmp~", ".commit~"})
      if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
        f.resize(f.size() - suffix.size());
    const fs::path name(f);
    if (!rtl::AnsiSameText(name.stem().string(), stem)) continue;
    const std::string ext = name.extension().string();
    const std::vector<std::string>& family = FamilyPatterns(live);
    if (std::any_of(family.begin(), family.end(), [&](const std::string& p) { return db::MatchNoCase(p, ext); }))
      RemoveFile(it->path().string());
  }
}

}  // namespace

// Returns "" when there is no marker or the phase is "kept". It throws when the old files cannot
// be found. Otherwise it brings the old files back under the live name, removes the marker and
// returns a line describing what was done.
std::string UndoCutRestructure(const std::string& folder, const std::string& tableName) {
  const std::string marker = MarkerPath(folder, tableName);
  const std::optional<TRebuildMarker> m = ReadMarker(marker);
  if (!m || m->phase == "kept") return "";
  std::error_code ec;
  // The old files count as moved when any file of their family exists at the old path.
  const bool moved = !db::SiblingFilesLike(m->old, FamilyPatterns(m->old)).empty();
  // the old files are where the marker says, or (cut before the first
  // move) still in place; else they cannot be found and nothing is
  // created over the table
  if (m->phase == "copy" ? !fs::exists(m->old, ec) : !moved && !fs::exists(m->live, ec))
    throw rtl::EDatabaseError(marker + ": a restructure cut short cannot be undone: " + m->old +
                              " is missing; the table is refused, its files are kept as they are");
  // In the "copy" phase a new table exists and is removed before the old files return. In "move",
  // only the files already moved come back.
  if (m->phase == "copy") RemoveNewTable(m->live);
  MoveFamily(m->old, fs::path(m->live).parent_path().string(), fs::path(m->live).stem().string());
  // The marker goes only after the files are back, so a failure on the way leaves it for the next
  // run.
  db::RemoveFileSynced(marker);
  return tableName + ": a restructure cut short was undone; " +
         (moved ? "its files are back from " + m->old : std::string("its files had not been moved"));
}

// Each marker's name, minus its suffix, names a table. The names are sorted, so tables are undone
// in a fixed order.
std::vector<std::string> UndoCutRestructures(const std::string& folder) {
  std::vector<std::string> tables, lines;
  const std::string suffix = kMarkerSuffix;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
      tables.push_back(f.substr(0, f.size() - suffix.size()));
  }
  std::sort(tables.begin(), tables.end());
  // a table refused does not keep the others from being undone
  for (const std::string& t : tables) {
    try {
      if (std::string line = UndoCutRestructure(folder, t); !line.empty()) lines.push_back(std::move(line));
    } catch (const std::exception& e) {
      lines.push_back(e.what());
    }
  }
  return lines;
}

// ---- TTableLayout --------------------------------------------------------------

db::TLocalLayout TTableLayout::ToLocal() const {
  db::TLocalLayout l;
  l.TableType = TableType;
  l.Level = Level;
  // Copies name, type and both sizes. Field numbers and subtypes are left out.
  for (const TTableFieldDesc& f : Fields) l.Fields.push_back({f.Name, f.Type, f.Units1, f.Units2});
  for (const TTableIndexDesc& ix : Indexes) l.Indexes.push_back({ix.Name, ix.Flags, ix.KeyFields, ix.Expression});
  return l;
}

TTableLayout TTableLayout::FromLocal(const db::TLocalLayout& l) {
  TTableLayout t;
  t.TableType = l.TableType;
  t.Level = l.Level;
  for (std::size_t i = 0; i < l.Fields.size(); ++i) {
    const db::TLocalField& f = l.Fields[i];
    // Fields are numbered from 1 by position and get subtype 0.
    t.Fields.push_back({static_cast<std::uint16_t>(i + 1), f.Name, f.Type, 0, static_cast<std::int16_t>(f.Units1),
                        static_cast<std::int16_t>(f.Units2)});
  }
  for (const db::TLocalIndex& ix : l.Indexes) {
    TTableIndexDesc d{ix.Name, ix.Flags, ix.KeyFields, ix.Expression};
    // Key fields are cut to kMaxKeyFields, and the expression is kept only for expression indexes.
    // This keeps a layout read from disk comparable with a stored one.
    if (d.KeyFields.size() > kMaxKeyFields) d.KeyFields.resize(kMaxKeyFields);
    if (!(d.Flags & db::lixExpression)) d.Expression.clear();
    t.Indexes.push_back(std::move(d));
  }
  return t;
}

// ---- TD01 ------------------------------------------------------------------------

std::string WriteLayoutRecord(const TTableLayout& layout) {
  // Tag, one type byte, a 32-bit level and a 16-bit field count. Then each field's number, counted
  // name, type, subtype and two sizes. Then the index count and each index's counted name, flag
  // byte, key count, keys and counted expression.
  std::string s = kMagic;
  s += static_cast<char>(layout.TableType);
  Put32(s, static_cast<std::uint32_t>(layout.Level));
  Put16(s, static_cast<std::uint16_t>(layout.Fields.size()));
  for (const TTableFieldDesc& f : layout.Fields) {
    Put16(s, f.Number);
    PutCounted(s, f.Name);
    Put16(s, f.Type);
    Put16(s, f.SubType);
    Put16(s, static_cast<std::uint16_t>(f.Units1));
    Put16(s, static_cast<std::uint16_t>(f.Units2));
  }
  Put16(s, static_cast<std::uint16_t>(layout.Indexes.size()));
  for (const TTableIndexDesc& ix : layout.Indexes) {
    // Refuses to write a key count that ReadLayoutRecord would reject.
    if (ix.KeyFields.size() > kMaxKeyFields) throw rtl::EWriteError("Index " + ix.Name + " has more than 16 key fields");
    PutCounted(s, ix.Name);
    s += static_cast<char>(ix.Flags);
    Put16(s, static_cast<std::uint16_t>(ix.KeyFields.size()));
    for (std::uint16_t k : ix.KeyFields) Put16(s, k);
    PutCounted(s, ix.Expression);
  }
  return s;
}

TTableLayout ReadLayoutRecord(std::string_view bytes, std::size_t& pos) {
  TRecordReader r(bytes, pos);
  TTableLayout t;
  // An untagged record starts directly with its type byte and has no level field.
  const bool tagged = pos <= bytes.size() && bytes.substr(pos, 4) == kMagic;
  if (tagged) pos += 4;
  t.TableType = r.U8("table type");
  t.Level = tagged ? static_cast<std::int32_t>(r.U32("table level")) : 0;
  const std::uint16_t nf = r.U16("field count");
  for (std::uint16_t i = 0; i < nf; ++i) {
    TTableFieldDesc f;
    f.Number = r.U16("field number");
    f.Name = r.Counted("field name");
    f.Type = r.U16("field type");
    f.SubType = r.U16("field subtype");
    f.Units1 = static_cast<std::int16_t>(r.U16("field size"));
    f.Units2 = static_cast<std::int16_t>(r.U16("field decimals"));
    t.Fields.push_back(std::move(f));
  }
  const std::uint16_t ni = r.U16("index count");
  for (std::uint16_t i = 0; i < ni; ++i) {
    TTableIndexDesc ix;
    ix.Name = r.Counted("index name");
    ix.Flags = r.U8("index flags");
    const std::uint16_t nk = r.U16("key field count");
    // The same bound the writer enforces. A larger count means the record is damaged.
    if (nk > kMaxKeyFields)
      throw rtl::EReadError("Table layout damaged: index " + ix.Name + " has " + std::to_string(nk) + " key fields");
    for (std::uint16_t k = 0; k < nk; ++k) ix.KeyFields.push_back(r.U16("key field"));
    ix.Expression = r.Counted("key expression");
    t.Indexes.push_back(std::move(ix));
  }
  return t;
}

// ---- reading and comparing ------------------------------------------------------

std::optional<TTableLayout> ReadTableStructure(const std::string& path, const std::vector<std::string>& passwords) {
  TTableLayout l;
  std::string fault;
  // Any result other than Ok gives nullopt, and the fault text is dropped.
  if (ReadStructure(path, passwords, l, fault) != TReadResult::Ok) return std::nullopt;
  return l;
}

std::optional<TTableLayout> ReadTableStructure(db::TTable& table) {
  try {
    const std::vector<std::string> none;
    // Without a database or session, no passwords are offered.
    const db::TSession* s = table.Database ? table.Database->Session : nullptr;
    return ReadTableStructure(table.Path(), s ? s->Passwords() : none);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SameStructure(const TTableLayout& expected, const TTableLayout& actual) {
  if (expected.TableType != actual.TableType) return false;
  // A level of 0 on either side matches any level.
  if (expected.Level != 0 && actual.Level != 0 && expected.Level != actual.Level) return false;
  if (expected.Fields.size() != actual.Fields.size() || expected.Indexes.size() != actual.Indexes.size()) return false;
  // Fields are compared by position. Indexes are matched by name, whatever their order.
  for (std::size_t i = 0; i < expected.Fields.size(); ++i) {
    const TTableFieldDesc& e = expected.Fields[i];
    const TTableFieldDesc& a = actual.Fields[i];
    // a dBase IV float holds what a numeric field of its size does
    const auto type = [](std::uint16_t t) { return t == db::fldDbfFloat ? std::uint16_t{db::fldDbfNumeric} : t; };
    if (e.Name != a.Name || type(e.Type) != type(a.Type) || e.SubType != a.SubType || e.Units1 != a.Units1 ||
        e.Units2 != a.Units2)
      return false;
  }
  for (const TTableIndexDesc& e : expected.Indexes) {
    auto it = std::find_if(actual.Indexes.begin(), actual.Indexes.end(),
                           [&](const TTableIndexDesc& a) { return a.Name == e.Name; });
    if (it == actual.Indexes.end() || it->Flags != e.Flags || it->KeyFields != e.KeyFields ||
        it->Expression != e.Expression)
      return false;
  }
  return true;
}

void CreateTable(db::TDatabase& database, const std::string& tableName, const TTableLayout& layout,
                 const std::string& password, int languageDriver) {
  // Refuses a partial layout before anything is created.
  if (layout.Partial()) throw rtl::EDatabaseError(tableName + ": its layout is not carried in full");
  db::TLocalLayout l = layout.ToLocal();
  // A default type is taken from the table name's extension.
  if (l.TableType == db::lttDefault) l.TableType = TypeOfName(tableName);
  if (l.TableType == db::lttDBase) {
    std::reverse(l.Indexes.begin(), l.Indexes.end());
    l.LanguageDriver = languageDriver;
  } else {
    // A Paradox table may only get an unnamed primary index. Anything else throws before any file
    // is created.
    for (const db::TLocalIndex& ix : l.Indexes)
      if (!ix.Name.empty() || !(ix.Flags & db::lixPrimary))
        throw rtl::EDatabaseError(tableName + ": secondary index " + ix.Name + " cannot be created");
  }
  db::TTable t(nullptr);
  t.Database = &database;
  t.TableName = tableName;
  t.Password = password;
  t.CreateTable(l);
}

// ---- TTableDef ----------------------------------------------------------------------

void TTableDef::Progress(TTableDefState state) {
  if (OnProgress) OnProgress(*this, state);
}

// Turns an exception from the step into Fail, with `after` appended to its message. The false
// return lets callers skip the steps that depend on this one.
bool TTableDef::Attempt(TTableDefState state, const std::function<void()>& step, const std::string& after) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    Fail(state, e.what() + after);
    return false;
  }
}

void TTableDef::Fail(TTableDefState state, const std::string& message) {
  ErrorText = message;
  Progress(tdsError);
  // With no OnError handler the failure propagates. Execute then stops and its remaining steps,
  // tdsDone included, do not run.
  if (!OnError) throw rtl::EDatabaseError(message);
  OnError(*this, state);
}

std::string TTableDef::Folder() const {
  // Every path helper goes through here, so a definition with no database fails at the first path
  // it needs.
  if (!Database) throw rtl::EDatabaseError(TableName + ": no database");
  return Database->Folder();
}

std::string TTableDef::BackupFolder() const { return (fs::path(Folder()) / BackupDir).string(); }

std::string TTableDef::LivePath() const { return Database->TablePath(TableName); }

// Creates the backup folder if needed, then moves the table there under its own stem.
void TTableDef::MoveToBackup(const std::string& marker) {
  Progress(tdsBackingup);
  const std::string folder = BackupFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw rtl::EInOutError("Cannot create " + folder + ": " + ec.message());
  MoveAway(folder, fs::path(TableName).stem().string(), marker);
}

void TTableDef::RenameToTemp(const std::string& marker) {
  Progress(tdsBackingup);
  MoveAway(Folder(), kTempTable, marker);
}

// Steps run in this order. First, old files kept by an earlier failed copy are set aside. Next,
// stale files at the target are removed. Then a "move" marker is written, the files are moved, and
// the marker becomes "copy". A cut between those steps leaves a marker that UndoCutRestructure can
// act on.
void TTableDef::MoveAway(const std::string& folder, const std::string& base, const std::string& marker) {
  const std::string live = LivePath();
  const std::string old = (fs::path(folder) / (base + fs::path(live).extension().string())).string();
  // the old files a failed copy kept are the only copy of some rows: they
  // go aside, never away
  const std::optional<TRebuildMarker> kept = ReadMarker(MarkerPath(Folder(), TableName));
  if (kept && kept->phase == "kept") {
    const fs::path k(kept->old);
    // The kept files stay in their folder under a stamped name, for example T_<stamp>.DB, so the
    // coming move cannot overwrite them.
    MoveFamily(kept->old, k.parent_path().string(), k.stem().string() + "_" + (Stamp ? Stamp() : DefaultStamp()));
    db::RemoveFileSynced(MarkerPath(Folder(), TableName));
  }
  // Clears what an earlier run left at the target, so the move does not meet existing files.
  RemoveFamily(folder, fs::path(old).filename().string());
  if (!marker.empty()) WriteMarker(marker, {live, old, "move"});
  MoveFamily(live, folder, base);
  if (!marker.empty()) WriteMarker(marker, {live, old, "copy"});
}

void TTableDef::SetAside() {
  Progress(tdsBackingup);
  const std::string folder = BackupFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw rtl::EInOutError("Cannot create " + folder + ": " + ec.message());
  // The stamp keeps each set-aside copy apart from earlier ones.
  MoveFamily(LivePath(), folder, fs::path(TableName).stem().string() + "_" + (Stamp ? Stamp() : DefaultStamp()));
}

// Opens the old table through a TDatabase of its own aimed at oldFolder, sharing this session and
// so its passwords. The rows are appended to the new table.
void TTableDef::CopyRecords(const std::string& oldFolder, const std::string& oldName) {
  Progress(tdsCopying);
  db::TDatabase old(nullptr);
  old.Directory = oldFolder;
  old.Session = Database->Session;
  db::TTable source(nullptr);
  source.Database = &old;
  source.TableName = oldName;
  db::TTable target(nullptr);
  target.Database = Database;
  target.TableName = TableName;
  target.Password = Password;
  source.Open();
  // The row count of the old table is the target that the moved count is checked against.
  CopyMaximum = source.RecordCount();
  CopyPosition = 0;
  db::TBatchMove move(nullptr);
  move.Source = &source;
  move.Destination = &target;
  move.Mode = db::batAppend;
  move.Execute();
  source.Close();
  CopyPosition = move.MovedCount;
  // Reported only with tdoShowCopyProgress, once the move has ended.
  if (Options & tdoShowCopyProgress) Progress(tdsCopying);
  // Throws unless every row arrived. The caller then marks the old files "kept".
  if (move.MovedCount != CopyMaximum)
    throw rtl::EDatabaseError(TableName + ": " + std::to_string(move.MovedCount) + " of " + std::to_string(CopyMaximum) +
                              " rows copied (" + std::to_string(move.ProblemCount) + " not convertible, " +
                              std::to_string(move.KeyViolCount) + " key violations); the old rows are kept in " +
                              (fs::path(oldFolder) / oldName).string());
}

// Checks only the type and the level. The table itself is never changed here.
void TTableDef::CheckPartial(const std::optional<TTableLayout>& actual) {
  const TTableLayout& e = *Layout;
  if (actual->TableType != e.TableType || (e.Level != 0 && actual->Level != 0 && e.Level != actual->Level))
    Fail(tdsChecking, TableName + ": the table's type or level differs from its layout, which is not carried in full;"
                                  " it is not restructured");
}

void TTableDef::Execute() {
  if (!Layout) return;
  Progress(tdsChecking);
  db::TSession* session = Database ? Database->Session : nullptr;
  // The password is added for this run only. The guard removes it on every exit, including a
  // throw.
  if (session && !Password.empty()) session->AddPassword(Password);
  struct TPasswordGuard {
    db::TSession* s;
    const std::string& p;
    ~TPasswordGuard() {
      if (s && !p.empty()) s->RemovePassword(p);
    }
  } guard{session, Password};

  std::string path, fault;
  TTableLayout actual;
  TReadResult read = TReadResult::Missing;
  // Only the dBase read fills it in. -1 is what CreateTable receives otherwise.
  int driver = -1;  // a dBase table's, kept by its restructure
  try {
    // An earlier cut restructure is undone first, so the read below sees the restored files.
    if (const std::string undone = UndoCutRestructure(Folder(), TableName); !undone.empty())
      common::DebugMessage(undone);
    path = LivePath();
    read = ReadStructure(path, session ? session->Passwords() : std::vector<std::string>{}, actual, fault, &driver);
  } catch (const std::exception& e) {
    // A refused undo or any other throw here ends the run for this table.
    Fail(tdsChecking, e.what());
    Progress(tdsDone);
    return;
  }
  // A table protected by an unknown password is never moved or created over.
  if (read == TReadResult::NoPassword) {
    Fail(tdsChecking, fault + "; the table is left as it is");
  } else if (Layout->Partial()) {
    if (read != TReadResult::Ok)
      Fail(tdsChecking, TableName + ": the table cannot be read (" + (fault.empty() ? "missing" : fault) +
                            ") and its layout is not carried in full; it is not created");
    else
      CheckPartial(actual);
  } else if (read != TReadResult::Ok) {
    // an unreadable table's files go aside first; nothing is created over them
    const bool unreadable = read == TReadResult::Unreadable;
    // A missing table is simply created. An unreadable one is first set aside, and is not created
    // if that fails.
    if (!unreadable || Attempt(tdsBackingup, [&] { SetAside(); }, "; " + TableName + " is not created")) {
      const bool created = Attempt(tdsCreating, [&] {
        Progress(tdsCreating);
        CreateTable(*Database, TableName, *Layout, Password);
      });
      // Even a successful creation is reported as a failure, so that the lost rows get noticed.
      if (created && unreadable)
        Fail(tdsChecking, TableName + " could not be read (" + fault + "); its files were moved to " + BackupFolder() +
                              " and the table created empty");
    }
  } else if ((Options & tdoRestructureAllways) || !SameStructure(*Layout, actual)) {
    // A restructure runs when every restructure is asked for or when the layouts differ.
    Progress(tdsRestructuring);
    std::string oldFolder, oldName;
    // a restructure that copies rows back can be undone until it has
    const std::string marker = (Options & tdoCopyRecords) ? MarkerPath(Folder(), TableName) : "";
    // With neither tdoMakeBackup nor tdoCopyRecords nothing is moved, oldName stays empty and no
    // copy follows.
    const bool moved = Attempt(tdsBackingup, [&] {
      if (Options & tdoMakeBackup) {
        MoveToBackup(marker);
        oldFolder = BackupFolder();
        oldName = fs::path(TableName).stem().string() + fs::path(path).extension().string();
      } else if (Options & tdoCopyRecords) {
        RenameToTemp(marker);
        oldFolder = Folder();
        oldName = kTempTable + fs::path(path).extension().string();
      }
    }, "; " + TableName + " is not restructured");
    // a table that could not be moved away is not created over
    const bool created = moved && Attempt(tdsCreating, [&] {
      Progress(tdsCreating);
      CreateTable(*Database, TableName, *Layout, Password, driver);
    });
    // The creation failed after the move, so the old files are brought straight back.
    if (moved && !created && !marker.empty()) {
      Attempt(tdsCreating, [&] { common::DebugMessage(UndoCutRestructure(Folder(), TableName)); });
    } else if (created && !oldName.empty() && (Options & tdoCopyRecords)) {
      // After a good copy the marker is removed, and the temporary files are removed too unless a
      // backup was requested. After a failed copy the marker becomes "kept", which keeps
      // UndoCutRestructure away and makes the next MoveAway set the old files aside.
      if (Attempt(tdsCopying, [&] { CopyRecords(oldFolder, oldName); })) {
        Attempt(tdsCopying, [&] {
          db::RemoveFileSynced(marker);
          if (!(Options & tdoMakeBackup)) RemoveFamily(oldFolder, oldName);
        });
      } else {
        Attempt(tdsCopying, [&] {
          WriteMarker(marker, {LivePath(), (fs::path(oldFolder) / oldName).string(), "kept"});
        });
      }
    }
  }
  // Not reached when Fail throws for want of an OnError handler.
  Progress(tdsDone);
}

// ---- TDatabaseDef ------------------------------------------------------------------

std::function<std::unique_ptr<TDatabaseDefProgress>()> TDatabaseDef::ProgressFormFactory;

// The text before the first ';', or the whole line when there is none.
std::string TDefinitionLine::TableName() const { return Line.substr(0, Line.find(';')); }

std::string TDefinitionLine::Password() const {
  std::size_t semi = Line.find(';');
  // Empty when the line has no ';'. Otherwise the text after it, run through XorPosStr.
  return semi == std::string::npos ? std::string() : common::XorPosStr(std::string_view(Line).substr(semi + 1));
}

TDatabaseDef::TDatabaseDef(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TDatabaseDef::~TDatabaseDef() = default;

// The default form and a handler exclude each other: setting one clears the other.
void TDatabaseDef::SetDefaultProgressForm(bool value) {
  defaultProgressForm_ = value;
  if (value) onProgress_ = nullptr;
}

void TDatabaseDef::SetOnProgress(TDatabaseDefEvent handler) {
  // The default form and a handler exclude each other: setting one clears the other.
  onProgress_ = std::move(handler);
  if (onProgress_) defaultProgressForm_ = false;
}

std::string TDatabaseDef::Password() const { return common::XorPosStr(scrambledPassword_); }

void TDatabaseDef::SetPassword(const std::string& password) { scrambledPassword_ = common::XorPosStr(password); }

void TDatabaseDef::AddDefinition(const std::string& tableName, const std::string& password,
                                 std::optional<TTableLayout> layout) {
  TDefinitionLine line;
  // The password is stored in the line after a ';', run through XorPosStr. An empty password gives
  // a line with no ';' at all.
  line.Line = password.empty() ? tableName : tableName + ";" + common::XorPosStr(password);
  line.Layout = std::move(layout);
  definitions_.push_back(std::move(line));
}

// A database found through DatabaseLookup wins. Otherwise an own session and database are created
// once and kept. Directory is set only for a name starting with '/', and the Session property is
// used before the own session.
db::TDatabase& TDatabaseDef::Database() {
  if (DatabaseLookup)
    if (db::TDatabase* d = DatabaseLookup(DatabaseName)) return *d;
  if (!ownSession_) ownSession_ = std::make_unique<db::TSession>(nullptr);
  if (!ownDatabase_) ownDatabase_ = std::make_unique<db::TDatabase>(nullptr);
  ownDatabase_->DatabaseName = DatabaseName;
  ownDatabase_->AliasName = DatabaseName;
  ownDatabase_->Directory = !DatabaseName.empty() && DatabaseName[0] == '/' ? DatabaseName : "";
  ownDatabase_->Session = Session ? Session : ownSession_.get();
  return *ownDatabase_;
}

// A line with no layout has its layout read from disk. The session passwords are tried together
// with the line's own password, or the definition's password when the line has none. A table that
// cannot be read is dropped, with a debug message.
void TDatabaseDef::SetDefinitions(const std::vector<TDefinitionLine>& lines) {
  std::vector<TDefinitionLine> out;
  for (const TDefinitionLine& l : lines) {
    TDefinitionLine copy = l;
    if (!copy.Layout) {
      try {
        db::TDatabase& d = Database();
        std::vector<std::string> pw = d.Session ? d.Session->Passwords() : std::vector<std::string>{};
        std::string own = copy.Password().empty() ? Password() : copy.Password();
        if (!own.empty()) pw.push_back(own);
        copy.Layout = ReadTableStructure(d.TablePath(copy.TableName()), pw);
      } catch (const std::exception& e) {
        common::DebugMsg(copy.TableName() + " dropped from the definitions: " + e.what());
      }
      if (!copy.Layout) continue;
    }
    out.push_back(std::move(copy));
  }
  definitions_ = std::move(out);
}

// For each definition with a layout: the counted name, then the counted password text exactly as
// the line holds it, then the layout record.
std::string TDatabaseDef::WriteTableDefs() const {
  std::string s;
  for (const TDefinitionLine& l : definitions_) {
    if (!l.Layout) continue;
    PutCounted(s, l.TableName());
    std::size_t semi = l.Line.find(';');
    PutCounted(s, semi == std::string::npos ? std::string() : l.Line.substr(semi + 1));
    s += WriteLayoutRecord(*l.Layout);
  }
  return s;
}

// definitions_ is replaced only after every record has been read, so a damaged stream throws and
// leaves the old definitions in place.
void TDatabaseDef::ReadTableDefs(std::string_view bytes) {
  std::vector<TDefinitionLine> out;
  std::size_t pos = 0;
  TRecordReader r(bytes, pos);
  while (!r.AtEnd()) {
    TDefinitionLine l;
    l.Line = r.Counted("table name");
    std::string scrambled = r.Counted("table password");
    if (!scrambled.empty()) l.Line += ";" + scrambled;
    // Shares pos with r, so the next name is read just after this layout.
    l.Layout = ReadLayoutRecord(bytes, pos);
    out.push_back(std::move(l));
  }
  definitions_ = std::move(out);
}

void TDatabaseDef::Execute() {
  std::unique_ptr<TDatabaseDefProgress> form;
  if (defaultProgressForm_ && ProgressFormFactory) {
    form = ProgressFormFactory();
    if (form) form->Attach(*this);
  }
  struct TFormGuard {
    std::unique_ptr<TDatabaseDefProgress>& f;
    // Finish runs on every exit, a throw included.
    ~TFormGuard() {
      if (f) f->Finish();
    }
  } formGuard{form};
  // Captured by reference, so the handlers always report the index of the table being run.
  int index = 0;
  // One TTableDef serves every line. Its per-table fields are reset below before each run.
  TTableDef run;
  run.OnProgress = [&](TTableDef& t, TTableDefState state) {
    // LastError keeps the most recent error of the whole run.
    if (state == tdsError) LastError = t.ErrorText;
    if (form)
      form->Report(*this, t, index, state);
    else if (onProgress_)
      onProgress_(*this, t, index, state);
  };
  if (OnError) run.OnError = [&](TTableDef& t, TTableDefState state) { OnError(*this, t, index, state); };
  run.BackupDir = BackupDir;
  run.Options = Options;
  run.Stamp = Stamp;
  db::TDatabase& database = Database();
  for (std::size_t i = 0; i < definitions_.size(); ++i) {
    index = static_cast<int>(i);
    const TDefinitionLine& l = definitions_[i];
    run.Database = &database;
    run.DatabaseName = DatabaseName;
    run.TableName = l.TableName();
    // A line's own password wins over the definition's password.
    run.Password = l.Password().empty() ? Password() : l.Password();
    run.Layout = l.Layout;
    run.ErrorText.clear();
    run.CopyPosition = run.CopyMaximum = 0;
    // With no OnError handler, a failure throws out of this loop and the remaining tables are not
    // run.
    run.Execute();
  }
}

}  // namespace corvane
