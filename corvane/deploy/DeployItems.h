// The collections and items in which a deployment holds a schema: the
// expected one and the live one read through the catalog object model. They
// decide which objects are the same on both sides, when two are equal, how
// the live side is read, which objects depend on an object, in which order
// objects are handled, which drop script a live object has, and build the
// scripts that bring the live database into line (DeployBuilders.cc).
//
// Not thread safe: a deployment runs on one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/deploy/CarriedSchema.h"
#include "corvane/deploy/SQLDMO_XAR.h"
#include "platform/rtl/StringList.h"

namespace deploy {

// Kinds of objects; bit value = 1 << ordinal.
enum TDeployDatabaseCheck {
  ddcNone,
  ddcDominios,
  ddcStoredProcs,
  ddcTablas,
  ddcUsuarios,
  ddcViews,
  ddcFunciones,
  ddcTriggers,
};
using TDeployDatabaseChecks = unsigned;
constexpr TDeployDatabaseChecks CheckBit(TDeployDatabaseCheck c) { return 1u << c; }

enum TDeployDatabaseState { ddsCheck, ddsClean, ddsConnect, ddsExecute, ddsInfo, ddsInfoDest, ddsModify };

class TDeployItem;
class TDeployCollection;
class TDeployCollectionDominios;

// What the collections need from the deployment that owns them.
class TDeployOwner {
 public:
  virtual ~TDeployOwner() = default;
  // The current catalog database (connecting when needed); nullptr when none.
  virtual TDMODatabase* GetDMODatabase() = 0;
  virtual TDMOServer* GetDMOServer() = 0;
  // Whether loaded items also get their creation scripts from the catalog.
  virtual bool GenerateCreateScripts() const = 0;
  // The owner's domains (expected or live, whichever the owner holds).
  virtual TDeployCollectionDominios* Dominios() = 0;
  // Progress of a collection: state, kind, item (or nullptr), total, position.
  virtual void CollectionProgress(TDeployDatabaseState, TDeployDatabaseCheck, TDeployItem*, int, int) {}
  // A problem a builder found that the run must report.
  virtual void BuildError(const std::string& text) = 0;
};

// Hashing and equality of names ignoring case (as AnsiSameText), for maps
// looked up with any string view.
struct TNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const;
};
struct TNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using TNameCounts = std::unordered_map<std::string, int, TNameHash, TNameEqual>;

// A list of "name=A|M|B" entries with the object attached (not owned); names
// compare ignoring case.
class TListaObjetosAModificar : public rtl::TStringList {
 public:
  TListaObjetosAModificar() { SetCaseSensitive(false); }
  // When the name is present its index is answered and nothing changes.
  int AddEntry(const std::string& name, const std::string& kind, TDeployItem* item = nullptr);
  void AddEntries(const TListaObjetosAModificar& other);
  std::string EntryName(int index) const { return Names(index); }
  std::string EntryKind(const std::string& name) const { return Values(name); }
  TDeployItem* EntryItem(int index) const;
  // Room in the names' tally for `count` names.
  void ReserveNames(int count) { names_.reserve(static_cast<size_t>(count)); }
  // Whether no two entries share a name (nor the text before a "=" in it):
  // AddEntry would then give each entry's name, in order, a new index.
  bool NamesDistinct() const { return Tallied() && names_.size() == static_cast<size_t>(Count()); }

  // Every change of an entry's text passes here, keeping the names' tally.
  void Put(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, rtl::TObject* obj) override;
  int AddObject(const std::string& s, rtl::TObject* obj) override;
  void Delete(int index) override;
  void Clear() override;

 private:
  // Whether the tally answers for IndexOfName (its comparison and separator).
  bool Tallied() const { return !CaseSensitive() && NameValueSeparator == '='; }
  void Tally(const std::string& entry, int delta);
  // Entries per name.
  TNameCounts names_;
};

// "M"-entry sort functions of the builders (CustomSort).
int CompareTablasByDependency(rtl::TStringList* list, int a, int b);
int CompareItemsByDependency(rtl::TStringList* list, int a, int b);

// Trim; then, while at least 2 long and wrapped in "(" ")", unwrap and trim.
std::string NormalizeDefault(const std::string& text);
// Trim; separators normalised as the batch runner does; only the text before
// the first " GO ", trimmed.
std::string NormalizeScript(const std::string& text);
// The name, bracketed (with "]" doubled) when it is not a plain identifier.
std::string SqlName(const std::string& name);
// AddStrings without the intermediate copies: from's lines and objects appended to `to`.
void AppendLines(rtl::TStringList& to, const rtl::TStringList& from);
// Text(): every line followed by CR LF, made in one allocation.
std::string LinesText(const rtl::TStringList& lines);

// A list's lines as one joined text, shared by where the lines came from
// (the carried schema), and forgotten at the list's first change: the holder
// takes the list's OnChanging for itself.
class TSharedJoinedLines {
 public:
  explicit TSharedJoinedLines(rtl::TStringList& list);
  TSharedJoinedLines(const TSharedJoinedLines&) = delete;
  TSharedJoinedLines& operator=(const TSharedJoinedLines&) = delete;
  // REQUIRES: `joined` holds the list's lines as they stand.
  void Share(std::shared_ptr<const TJoinedLines> joined) { joined_ = std::move(joined); }
  // nullptr when none is shared or the list changed since.
  const TJoinedLines* Get() const { return joined_.get(); }

 private:
  std::shared_ptr<const TJoinedLines> joined_;
};

// The bytes Text() gives for the lines (joined: their joined text, or nullptr).
size_t LinesTextSize(const rtl::TStringList& lines, const TJoinedLines* joined = nullptr);

// ---------------------------------------------------------------------------
// Items

class TDeployItem : public rtl::TObject {
 public:
  explicit TDeployItem(TDeployCollection* collection);
  ~TDeployItem() override;
  TDeployCollection* Collection() const { return collection_; }

  std::string Nombre;
  rtl::TStringList ScriptCreacion;
  TListaObjetosAModificar Dependencies;

  virtual void AssignItem(const TDeployItem& source);
  virtual bool IsEqual(TDeployItem* other);
  // Adds the objects of a catalog type (kType*) that depend on this one as
  // "M" entries; true when the catalog gave any.
  virtual bool GetDependencies(int objectType, TListaObjetosAModificar& list) = 0;
  virtual std::string GetDropScript() = 0;
  virtual bool SameIdentity(const TDeployItem* other) const;
  std::string GetDisplayName() const;

 protected:
  TDMODatabase* Db() const;
  TDeployCollection* collection_;
};

class TDeployItemConPropietario : public TDeployItem {
 public:
  using TDeployItem::TDeployItem;
  std::string Propietario;
  void AssignItem(const TDeployItem& source) override;
  bool SameIdentity(const TDeployItem* other) const override;
};

// Views, procedures, functions and triggers: compared by their source text.
class TDeployItemScript : public TDeployItemConPropietario {
 public:
  using TDeployItemConPropietario::TDeployItemConPropietario;
  rtl::TStringList ScriptSQL;
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int objectType, TListaObjetosAModificar& list) override;

 protected:
  // The catalog object of the same name and owner.
  virtual TDMOProgrammable* CatalogObject() { return nullptr; }
};

class TDeployView : public TDeployItemScript {
 public:
  using TDeployItemScript::TDeployItemScript;
  std::string GetDropScript() override;

 protected:
  TDMOProgrammable* CatalogObject() override;
};
class TDeployStoredProc : public TDeployItemScript {
 public:
  using TDeployItemScript::TDeployItemScript;
  std::string GetDropScript() override;

 protected:
  TDMOProgrammable* CatalogObject() override;
};
class TDeployFunciones : public TDeployItemScript {
 public:
  using TDeployItemScript::TDeployItemScript;
  std::string GetDropScript() override;

 protected:
  TDMOProgrammable* CatalogObject() override;
};
class TDeployTriggers : public TDeployItemScript {
 public:
  using TDeployItemScript::TDeployItemScript;
  std::string Tablename;
  void AssignItem(const TDeployItem& source) override;
  std::string GetDropScript() override { return std::string(); }
};

class TDeployUsuario : public TDeployItem {
 public:
  using TDeployItem::TDeployItem;
  std::string Login;
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int objectType, TListaObjetosAModificar& list) override;
  std::string GetDropScript() override;
};

class TDeployDominio : public TDeployItemConPropietario {
 public:
  using TDeployItemConPropietario::TDeployItemConPropietario;
  int Escala = 0;
  int Longitud = 0;
  bool PermiteNulos = false;
  int Precision = 0;
  std::string TipoBase;
  std::string ValorDefecto;
  std::string Collate;
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int objectType, TListaObjetosAModificar& list) override;
  std::string GetDropScript() override;
  std::string DomainDropText(int version);
  // For version 600 or lower the own ScriptCreacion; otherwise it becomes the CREATE TYPE line.
  const rtl::TStringList& DomainCreateScript(int version);
};

class TDeployColumna : public TDeployItem {
 public:
  using TDeployItem::TDeployItem;
  std::string Collate;
  int Escala = 0;
  bool EsDominio = false;
  bool Identity = false;
  int Longitud = 0;
  bool PermiteNulos = false;
  int Precision = 0;
  std::string TipoBase;
  std::string ValorDefecto;
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int, TListaObjetosAModificar&) override { return false; }
  std::string GetDropScript() override { return std::string(); }
  // Whether this (expected) column can receive the data of the live one.
  bool CanCopyColumn(TDeployColumna* live) const;
};

enum TDeployKeyType { dktPrimaryKey, dktForeignKey };

class TDeployKey : public TDeployItem {
 public:
  using TDeployItem::TDeployItem;
  TDeployKeyType Tipo = dktPrimaryKey;
  bool Clustered = false;
  rtl::TStringList KeyColumns;
  std::string ReferencedTable;
  rtl::TStringList ReferencedColumns;
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int, TListaObjetosAModificar&) override { return false; }
  std::string GetDropScript() override { return std::string(); }
};

class TDeployIndice : public TDeployItem {
 public:
  using TDeployItem::TDeployItem;
  bool Unico = false;
  rtl::TStringList Columnas;
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int, TListaObjetosAModificar&) override { return false; }
  std::string GetDropScript() override { return std::string(); }
};

class TDeployCollectionColumnas;
class TDeployCollectionIndices;
class TDeployCollectionKeys;

class TDeployTabla : public TDeployItemConPropietario {
 public:
  explicit TDeployTabla(TDeployCollection* collection);
  ~TDeployTabla() override;
  TDeployCollectionColumnas& Columnas() { return *columnas_; }
  TDeployCollectionIndices& Indices() { return *indices_; }
  TDeployCollectionKeys& Keys() { return *keys_; }
  rtl::TStringList ScriptCreacionKeys;
  rtl::TStringList ScriptCreacionIndexes;
  // The three scripts' joined texts, when shared with them (the carried
  // schema's); each is forgotten when its list changes.
  TSharedJoinedLines JoinedCreacion{ScriptCreacion};
  TSharedJoinedLines JoinedKeys{ScriptCreacionKeys};
  TSharedJoinedLines JoinedIndexes{ScriptCreacionIndexes};
  void AssignItem(const TDeployItem& source) override;
  bool IsEqual(TDeployItem* other) override;
  bool GetDependencies(int objectType, TListaObjetosAModificar& list) override;
  std::string GetDropScript() override;
  // Reads name, owner, columns, indexes, keys (and scripts) of a catalog
  // table; whether the columns loaded. Catalog errors pass on.
  bool LoadFromTable(TDMOTable* table);
  // "[owner].[name]" as the table's statements name it.
  std::string QualifiedName() const;
  TDMOTable* CatalogTable() const;
  // The expected columns, in order, that can take the live table's data, joined with commas.
  std::string CopyColumnList(TDeployTabla* live);
  bool HasIdentityColumn();

 private:
  std::unique_ptr<TDeployCollectionKeys> keys_;
  std::unique_ptr<TDeployCollectionColumnas> columnas_;
  std::unique_ptr<TDeployCollectionIndices> indices_;
};

// ---------------------------------------------------------------------------
// Collections

using TProgressCallback =
    std::function<void(TDeployDatabaseState, TDeployDatabaseCheck, TDeployItem*, int total, int position)>;

class TDeployCollection {
 public:
  virtual ~TDeployCollection();
  TProgressCallback Progress;
  int CreateScriptFlags = 6;
  int DropScriptFlags = 0x20001;
  int SecondScriptFlags = 128;
  bool DropExtra = true;

  int Count() const { return static_cast<int>(items_.size()); }
  TDeployItem* Items(int index) const { return items_.at(static_cast<size_t>(index)).get(); }
  TDeployItem* Add();
  void Clear() { items_.clear(); }
  void Move(int from, int to);

  void DoItemProgress(TDeployDatabaseState state, int total, int position, TDeployDatabaseCheck kind,
                      TDeployItem* item);
  virtual TDeployDatabaseCheck GetCheck() const = 0;
  virtual bool GetGenerateScripts() const = 0;
  TDeployItem* FindByName(const std::string& name) const;
  TDeployItem* FindMatching(const TDeployItem* item) const;
  int IndexByName(const std::string& name) const;
  int IndexOfMatch(const TDeployItem* item) const;
  // True when nothing differs; differences go to the list when one is given.
  bool Compare(TDeployCollection& other, TListaObjetosAModificar* list);
  virtual TDMODatabase* GetDMODatabase() const = 0;
  virtual TDMOServer* GetDMOServer() const = 0;
  virtual TDeployOwner* Owner() const = 0;

 protected:
  virtual std::unique_ptr<TDeployItem> NewItem() = 0;
  std::vector<std::unique_ptr<TDeployItem>> items_;
};

// FindByName and FindMatching of a collection through an index made at the
// first look-up of each kind (small collections are searched as they are).
// Neither the collection nor its items' names may change while it is used;
// an item's SameIdentity holds only for items of the same trimmed name.
class TDeployNameIndex {
 public:
  explicit TDeployNameIndex(const TDeployCollection& collection) : c_(collection) {}
  TDeployItem* FindByName(const std::string& name) const;
  TDeployItem* FindMatching(const TDeployItem* item) const;

 private:
  struct TChains {
    bool Built = false;
    // name (a view of the item's) -> its first index
    std::unordered_map<std::string_view, int, TNameHash, TNameEqual> First;
    std::vector<int> Next;                       // the next index of the same name, -1 at the end
  };
  void Build(TChains& chains, bool trimmed) const;
  const TDeployCollection& c_;
  mutable TChains names_, trimmed_;
};

// A list of script lines held as the text Text() gives (every line followed
// by CR LF) with where each line starts: appending a line copies it once into
// that text, and the whole text is taken without joining the lines.
class TScriptLines : public rtl::TStrings {
 public:
  int Count() const override { return static_cast<int>(starts_.size()); }
  std::string Get(int index) const override;
  rtl::TObject* GetObject(int index) const override;
  void PutObject(int index, rtl::TObject* obj) override;
  void Insert(int index, const std::string& s) override;
  int AddObject(const std::string& s, rtl::TObject* obj) override;
  void Delete(int index) override;
  void Clear() override;
  // Appends every line of `from` (and its object); given `joined` (from's
  // lines joined, none with an object), its text in one piece.
  void AddLines(const rtl::TStringList& from, const TJoinedLines* joined = nullptr);
  // Room for `bytes` more of text.
  void Reserve(size_t bytes) { text_.reserve(text_.size() + bytes); }
  // Room for `bytes` of text before the lines, that TextAfter fills.
  // REQUIRES: the list is empty.
  void ReserveFront(size_t bytes);
  // What Text() gives, without a copy.
  std::string_view ScriptText() const { return std::string_view(text_).substr(front_); }
  // `prefix` followed by what Text() gives: written into the room before the
  // lines when it fits there (valid until the list changes), else made in
  // `spare`.
  std::string_view TextAfter(std::string_view prefix, std::string& spare);
  // The batches of the joined texts appended whole (their cuts made once),
  // placed in the text TextAfter gave last; forgotten when a line is
  // inserted or deleted.
  const TBatchCuts& KnownBatches() const { return cuts_; }

 private:
  void CheckIndex(int index) const;
  size_t End(int index) const;  // where the line's CR LF starts
  std::string text_;            // front_ bytes of room, then the lines
  size_t front_ = 0;
  std::vector<size_t> starts_;
  std::vector<rtl::TObject*> objects_;  // empty while no line has an object
  TBatchCuts cuts_;                     // offsets in text_
};

// The four lists the builders fill.
struct TDeployScripts {
  TScriptLines Create;
  rtl::TStringList Drop, LoginCreate, LoginDrop;
};

// What a builder works with: the kinds found different (builders may add
// some), the live database's version, the lists, one modification list per kind.
struct TBuildContext {
  TDeployDatabaseChecks* Out = nullptr;
  int Version = 0;
  TDeployScripts* Scripts = nullptr;
  TListaObjetosAModificar* Mods[8] = {};
  // The live views, for views over rebuilt tables.
  TDeployCollection* ReaderViews = nullptr;
};

class TDeployCollectionDatabaseItem : public TDeployCollection {
 public:
  explicit TDeployCollectionDatabaseItem(TDeployOwner* owner) : owner_(owner) {}
  void SortByDependencies(const rtl::TStringListSortCompare& compare);
  // Reads the live objects of the kind; false when no database is given.
  // Catalog errors pass on as exceptions (the run stops on them).
  virtual bool LoadFromDatabase(TDMODatabase* database) = 0;
  // Turns the kind's modification list into scripts (see DeployBuilders.cc).
  virtual bool BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) = 0;
  bool GetGenerateScripts() const override { return owner_ && owner_->GenerateCreateScripts(); }
  TDMODatabase* GetDMODatabase() const override { return owner_ ? owner_->GetDMODatabase() : nullptr; }
  TDMOServer* GetDMOServer() const override { return owner_ ? owner_->GetDMOServer() : nullptr; }
  TDeployOwner* Owner() const override { return owner_; }

 // Pairs an entry: the expected item ("A", "M") and the live one ("M", "B").
  void Pair(TDeployCollectionDatabaseItem& reader, const std::string& name, const std::string& kind,
            TDeployItem*& expected, TDeployItem*& live) const;
  // The same through indexes of this collection and the reader's.
  static void Pair(const TDeployNameIndex& own, const TDeployNameIndex& reader, const std::string& name,
                   const std::string& kind, TDeployItem*& expected, TDeployItem*& live);

 protected:
  TDeployOwner* owner_;
};

class TDeployCollectionTablaItem : public TDeployCollection {
 public:
  explicit TDeployCollectionTablaItem(TDeployTabla* table) : table_(table) {}
  virtual bool LoadFromTable(TDMOTable* table) = 0;
  TDeployDatabaseCheck GetCheck() const override { return ddcTablas; }
  bool GetGenerateScripts() const override;
  TDMODatabase* GetDMODatabase() const override;
  TDMOServer* GetDMOServer() const override;
  TDeployOwner* Owner() const override;
  TDeployTabla* Table() const { return table_; }

 protected:
  TDeployTabla* table_;
};

#define XAR_DEPLOY_DB_COLLECTION(Name, Item, Check)                                          \
  class Name : public TDeployCollectionDatabaseItem {                                       \
   public:                                                                                  \
    explicit Name(TDeployOwner* owner);                                                     \
    TDeployDatabaseCheck GetCheck() const override { return Check; }                        \
    bool LoadFromDatabase(TDMODatabase* database) override;                                 \
    bool BuildScripts(TDeployCollectionDatabaseItem& reader, TBuildContext& ctx) override; \
    Item* Get(int index) const { return static_cast<Item*>(Items(index)); }                 \
                                                                                            \
   protected:                                                                               \
    std::unique_ptr<TDeployItem> NewItem() override { return std::make_unique<Item>(this); } \
  }

XAR_DEPLOY_DB_COLLECTION(TDeployCollectionUsuarios, TDeployUsuario, ddcUsuarios);
XAR_DEPLOY_DB_COLLECTION(TDeployCollectionDominios, TDeployDominio, ddcDominios);
XAR_DEPLOY_DB_COLLECTION(TDeployCollectionTablas, TDeployTabla, ddcTablas);
XAR_DEPLOY_DB_COLLECTION(TDeployCollectionViews, TDeployView, ddcViews);
XAR_DEPLOY_DB_COLLECTION(TDeployCollectionStoredProcs, TDeployStoredProc, ddcStoredProcs);
XAR_DEPLOY_DB_COLLECTION(TDeployCollectionFunctions, TDeployFunciones, ddcFunciones);
XAR_DEPLOY_DB_COLLECTION(TDeployCollectionTriggers, TDeployTriggers, ddcTriggers);
#undef XAR_DEPLOY_DB_COLLECTION

// Table-level flags of the tables' collection.
constexpr int kIndexScriptFlags = 0x42008;
constexpr int kForeignKeyDropFlags = 0x40001;
constexpr int kKeyScriptFlags = 0x28040000;

#define XAR_DEPLOY_TABLE_COLLECTION(Name, Item)                                              \
  class Name : public TDeployCollectionTablaItem {                                          \
   public:                                                                                  \
    using TDeployCollectionTablaItem::TDeployCollectionTablaItem;                           \
    bool LoadFromTable(TDMOTable* table) override;                                          \
    Item* Get(int index) const { return static_cast<Item*>(Items(index)); }                 \
                                                                                            \
   protected:                                                                               \
    std::unique_ptr<TDeployItem> NewItem() override { return std::make_unique<Item>(this); } \
  }

XAR_DEPLOY_TABLE_COLLECTION(TDeployCollectionColumnas, TDeployColumna);
XAR_DEPLOY_TABLE_COLLECTION(TDeployCollectionIndices, TDeployIndice);
XAR_DEPLOY_TABLE_COLLECTION(TDeployCollectionKeys, TDeployKey);
#undef XAR_DEPLOY_TABLE_COLLECTION

}  // namespace deploy
