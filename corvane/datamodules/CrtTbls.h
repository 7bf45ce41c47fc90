// Expected layouts of the local (Paradox/dBase) tables and the run that
// checks each table file against its layout and rebuilds the ones that
// differ, keeping their rows.
//
// A layout travels as a "TD01" record (little-endian, no padding; see
// docs/formats/table-layouts.md); a component's layouts as the TableDefs
// stream: per table its counted name, its counted scrambled password and
// its TD01 record.
//
// Thread safety: one thread at a time per TDatabaseDef and TTableDef.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DBTables.h"
#include "platform/db/LocalTable.h"
#include "platform/rtl/Component.h"

namespace corvane {

struct TTableFieldDesc {
  std::uint16_t Number = 0;  // from 1
  std::string Name;
  std::uint16_t Type = 0;  // physical type code (db::TLocalFieldType)
  std::uint16_t SubType = 0;
  std::int16_t Units1 = 0;  // size or precision
  std::int16_t Units2 = 0;  // decimals
  bool operator==(const TTableFieldDesc&) const = default;
};

struct TTableIndexDesc {
  std::string Name;  // "" for the Paradox primary index; the tag name in dBase
  std::uint8_t Flags = 0;  // db::TLocalIndexFlag
  std::vector<std::uint16_t> KeyFields;  // at most 16; {0} for an expression
  std::string Expression;
  bool operator==(const TTableIndexDesc&) const = default;
};

// One table's layout.
struct TTableLayout {
  std::uint8_t TableType = db::lttDefault;
  std::int32_t Level = 0;  // 0: not given
  std::vector<TTableFieldDesc> Fields;
  std::vector<TTableIndexDesc> Indexes;
  // Without fields only the table's type and level are known: such a table
  // is checked and reported, never created or rebuilt.
  bool Partial() const { return Fields.empty(); }

  bool operator==(const TTableLayout&) const = default;
  // The engine's form (field numbers are positions; subtypes are dropped).
  db::TLocalLayout ToLocal() const;
  static TTableLayout FromLocal(const db::TLocalLayout& l);
};

// Counted strings longer than this are refused as damaged.
inline constexpr std::int32_t kMaxCountedString = 1 << 20;
inline constexpr std::size_t kMaxKeyFields = 16;

// The TD01 record of a layout.
std::string WriteLayoutRecord(const TTableLayout& layout);

// Reads a record at `pos` (advanced past it): "TD01" and the level word, or
// the older form without both (level 0). Raises rtl::EReadError naming what
// is damaged: a record cut short, a counted length that is negative or past
// the end, more than 16 key fields.
TTableLayout ReadLayoutRecord(std::string_view bytes, std::size_t& pos);

// The table's layout as the file holds it; none when the table is missing or
// cannot be read (a Paradox table's records and index are read too).
// Passwords open a protected Paradox table.
std::optional<TTableLayout> ReadTableStructure(const std::string& path, const std::vector<std::string>& passwords = {});
std::optional<TTableLayout> ReadTableStructure(db::TTable& table);

// True when the actual layout is what is expected: same type; same level
// unless either is 0; same field and index counts; fields alike in order
// (names compared exactly; a dBase float field as a numeric one); every
// expected index found by exact name with the same flags, key fields in
// order and expression.
bool SameStructure(const TTableLayout& expected, const TTableLayout& actual);

// Creates the table from the layout in the database, replacing a file of the
// same name; protected when `password` is not empty. A dBase table is
// written with `languageDriver` (-1: Windows-1252). Partial layouts are
// refused.
void CreateTable(db::TDatabase& database, const std::string& tableName, const TTableLayout& layout,
                 const std::string& password, int languageDriver = -1);

// A restructure that copies a table's rows back records, beside the table,
// where it moved the table's files ("<table>.rebuild~", paths relative to
// its folder) until the copy is done. One cut short (a crash or a failed
// create) is undone: the new table's files go and the old ones come back,
// for the next restructure to do again. Answers the line for the log (""
// when there was none). Raises rtl::EDatabaseError naming the marker when
// the old files cannot be found or the marker's phase is not known: the
// table is refused, the marker and every file kept. A copy that failed
// keeps the old files for the operator: the next restructure sets them
// aside under a time-stamped name instead of removing them.
std::string UndoCutRestructure(const std::string& folder, const std::string& tableName);

// The same for every table of a folder: at a program's start, before its
// tables are read or written. Answers the lines for the log, a refused
// table's error among them.
std::vector<std::string> UndoCutRestructures(const std::string& folder);

enum TTableDefOption : unsigned {
  tdoMakeBackup = 1,
  tdoCopyRecords = 2,
  tdoRestructureAllways = 4,
  tdoShowCopyProgress = 8,
};
using TTableDefOptions = unsigned;

enum TTableDefState {
  tdsChecking = 0,
  tdsRestructuring = 1,
  tdsBackingup = 2,
  tdsCreating = 3,
  tdsCopying = 4,
  tdsDone = 5,
  tdsError = 6,
};

class TTableDef;
using TTableDefEvent = std::function<void(TTableDef& Table, TTableDefState State)>;

// One table's check and rebuild.
class TTableDef {
 public:
  std::string TableName;  // with its extension: "Numerad.DB", "cierre.DBF"
  std::string DatabaseName;
  std::string Password;  // never logged
  std::optional<TTableLayout> Layout;
  std::string BackupDir;
  TTableDefOptions Options = tdoMakeBackup | tdoCopyRecords;
  std::string ErrorText;
  long CopyPosition = 0;
  long CopyMaximum = 0;
  TTableDefEvent OnProgress;
  TTableDefEvent OnError;
  // The database the run works on (observed); its session receives the
  // password for the time of the run.
  db::TDatabase* Database = nullptr;
  // The clock of the time-stamped names under which unreadable tables are
  // set aside ("yyyymmddhhnnsszzz").
  std::function<std::string()> Stamp;

  // Checks the table and rebuilds it when it differs. A failing step sets
  // ErrorText and reports tdsError; with OnError set, OnError is called and
  // the run goes on, otherwise the error reaches the caller. A table that
  // cannot be read is set aside in the backup folder under a time-stamped
  // name before it is created; when a table could not be moved away nothing
  // is created over it; when a copy drops rows the old rows are kept (the
  // backup or TEMPTBL) and the table reported.
  void Execute();

 private:
  void Progress(TTableDefState state);
  // Reports the failure; raises when no OnError is set.
  void Fail(TTableDefState state, const std::string& message);
  // Runs a step; a failure is reported as the step's state (with `after`
  // added to its text) and answers false.
  bool Attempt(TTableDefState state, const std::function<void()>& step, const std::string& after = "");
  std::string Folder() const;
  std::string BackupFolder() const;
  std::string LivePath() const;
  // Move the table's files away for a restructure; with `marker` the move
  // is recorded there (UndoCutRestructure).
  void MoveToBackup(const std::string& marker);
  void RenameToTemp(const std::string& marker);
  void MoveAway(const std::string& folder, const std::string& base, const std::string& marker);
  void SetAside();
  void CopyRecords(const std::string& oldFolder, const std::string& oldName);
  void CheckPartial(const std::optional<TTableLayout>& actual);
};

struct TDefinitionLine {
  std::string Line;  // the table name, or name + ";" + the scrambled password
  std::optional<TTableLayout> Layout;
  std::string TableName() const;
  std::string Password() const;  // unscrambled
};

class TDatabaseDef;
using TDatabaseDefEvent = std::function<void(TDatabaseDef& Sender, TTableDef& Table, int Index, TTableDefState State)>;

// What shows a run's progress in a window (a program with windows supplies
// it; see ProgressFormFactory).
class TDatabaseDefProgress {
 public:
  virtual ~TDatabaseDefProgress() = default;
  virtual void Attach(TDatabaseDef& def) = 0;
  virtual void Report(TDatabaseDef& def, TTableDef& table, int index, TTableDefState state) = 0;
  virtual void Finish() = 0;
};

class TDatabaseDef : public rtl::TComponent {
 public:
  explicit TDatabaseDef(rtl::TComponent* AOwner);
  ~TDatabaseDef() override;

  std::string BackupDir;
  std::string DatabaseName;
  TTableDefOptions Options = tdoMakeBackup | tdoCopyRecords;
  TDatabaseDefEvent OnError;

  bool DefaultProgressForm() const { return defaultProgressForm_; }
  // Setting it true clears OnProgress.
  void SetDefaultProgressForm(bool value);
  const TDatabaseDefEvent& OnProgress() const { return onProgress_; }
  // Assigning a handler clears DefaultProgressForm.
  void SetOnProgress(TDatabaseDefEvent handler);

  // The default password, held scrambled; never logged.
  std::string Password() const;
  void SetPassword(const std::string& password);

  // One line per table: "name" or "name;password" with its layout. The
  // password part is held scrambled (XorPosStr) and never logged.
  const std::vector<TDefinitionLine>& Definitions() const { return definitions_; }
  // Copies the lines and their layouts; a line without a layout gets the
  // layout of the live table, and is dropped when that cannot be read.
  void SetDefinitions(const std::vector<TDefinitionLine>& lines);
  // Adds a table with its layout and its own password ("" for the default).
  void AddDefinition(const std::string& tableName, const std::string& password,
                     std::optional<TTableLayout> layout);

  std::string LastError;

  // The database a run works on: found through DatabaseLookup, else an own
  // one for DatabaseName (an alias, or a folder when it starts with "/").
  std::function<db::TDatabase*(const std::string& name)> DatabaseLookup;
  db::TSession* Session = nullptr;  // observed; gets the table passwords during a run
  std::function<std::string()> Stamp;  // see TTableDef::Stamp

  void Execute();

  // The TableDefs stream and the Psswrd property's value (the default
  // password scrambled). Reading replaces the lines; raises rtl::EReadError
  // for damaged bytes, leaving the lines as they were.
  std::string WriteTableDefs() const;
  void ReadTableDefs(std::string_view bytes);
  std::string Psswrd() const { return scrambledPassword_; }
  void SetPsswrd(const std::string& scrambled) { scrambledPassword_ = scrambled; }

  // Makes the window of DefaultProgressForm; none in the service, set by a
  // program with windows.
  static std::function<std::unique_ptr<TDatabaseDefProgress>()> ProgressFormFactory;

 private:
  db::TDatabase& Database();

  bool defaultProgressForm_ = false;
  TDatabaseDefEvent onProgress_;
  std::string scrambledPassword_;
  std::vector<TDefinitionLine> definitions_;
  std::unique_ptr<db::TDatabase> ownDatabase_;
  std::unique_ptr<db::TSession> ownSession_;
};

}  // namespace corvane
