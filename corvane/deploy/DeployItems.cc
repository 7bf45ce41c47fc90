/*
 * Models a set of database objects (tables with their columns, keys and indexes, users, domains,
 * views, procedures, functions, triggers) as deploy items that can be loaded from a live catalog,
 * compared and ordered. It also provides the text helpers those items use. Collections own their
 * items and load them from the catalog. Compare pairs each expected item with a live one, through
 * name indices once a collection is large, and records differences in a TListaObjetosAModificar as
 * "name=kind" entries tagged "M", "A" or "B". TScriptLines keeps script lines in one CRLF-joined
 * buffer with offsets, so the whole text is available without rejoining.
 */
#include "corvane/deploy/DeployItems.h"

#include <cassert>
#include <cctype>
#include <cstdint>

#include "common/SysTools.h"
#include "corvane/deploy/BatchSplitter.h"
#include "corvane/deploy/SQLDMOTexts.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace deploy {

namespace {
// Applies rtl::Trim to the text. Identity and equality checks trim both sides, so leading or
// trailing blanks never make two names differ.
std::string T(const std::string& s) { return rtl::Trim(s); }
// Case-insensitive comparison; used with T so that neither case nor padding separates two names.
bool SameCi(const std::string& a, const std::string& b) { return rtl::AnsiSameText(a, b); }
}  // namespace

// ---------------------------------------------------------------------------
// Texts

std::string NormalizeDefault(const std::string& text) {
  // Repeatedly strips one pair of outer parentheses and trims again, so catalog defaults wrapped
  // any number of times compare equal. Example: " ((0)) " becomes "((0))", then "(0)", then "0".
  std::string s = T(text);
  while (s.size() >= 2 && s.front() == '(' && s.back() == ')') s = T(s.substr(1, s.size() - 2));
  return s;
}

std::string NormalizeScript(const std::string& text) {
  // Separators are first normalized, then only the text before the first separator that
  // FindSeparator reports is kept, trimmed. With no separator, the whole normalized text is
  // returned.
  TNormalizedScript n = NormalizeSeparators(T(text));
  size_t sep = n.FindSeparator(0);
  return sep == std::string::npos ? n.Text : T(n.Text.substr(0, sep));
}

std::string SqlName(const std::string& name) {
  // A name stays bare only if it is non-empty, starts with a letter, '_', '#' or '@', and every
  // character is alphanumeric or one of _ # @ $. Otherwise it is bracketed after QuoteBracketed.
  // Example: "dbo" stays as it is, while "1abc" and "my table" get brackets.
  bool plain = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_' ||
                                 name[0] == '#' || name[0] == '@');
  for (char c : name) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '@' || c == '$');
  return plain ? name : "[" + QuoteBracketed(name) + "]";
}

void AppendLines(rtl::TStringList& to, const rtl::TStringList& from) {
  // Copies each string together with its attached object, appending after whatever `to` already
  // holds.
  for (int i = 0; i < from.Count(); ++i) to.AddObject(from.Strings(i), from.GetObject(i));
}

size_t LinesTextSize(const rtl::TStringList& lines, const TJoinedLines* joined) {
  // A joined copy already holds the exact text, so its size is used directly. Otherwise each line
  // counts its length plus 2 for the CRLF LinesText adds; lines "ab" and "c" give 4 + 3 = 7.
  if (joined) return joined->Text.size();
  size_t size = 0;
  for (int i = 0; i < lines.Count(); ++i) size += lines.Strings(i).size() + 2;
  return size;
}

TSharedJoinedLines::TSharedJoinedLines(rtl::TStringList& list) {
  // Drops the cached joined text whenever the list is about to change, so a cached copy is only
  // ever read while it still matches the list.
  list.OnChanging = [this](rtl::TObject*) { joined_.reset(); };
}

namespace {
// Whether `joined` holds the lines, without objects.
[[maybe_unused]] bool HoldsLines(const TJoinedLines& joined, const rtl::TStringList& lines) {
  // Checks that there is one start per line, that each line sits at its recorded start followed by
  // CRLF, that no line carries an object, and that nothing trails the last line. AddLines asserts
  // this before trusting a joined copy.
  if (joined.Starts.size() != static_cast<size_t>(lines.Count())) return false;
  size_t at = 0;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& l = lines.Strings(i);
    if (lines.GetObject(i) || joined.Starts[static_cast<size_t>(i)] != at ||
        joined.Text.compare(at, l.size(), l) != 0 || joined.Text.compare(at + l.size(), 2, "\r\n") != 0)
      return false;
    at += l.size() + 2;
  }
  return at == joined.Text.size();
}
}  // namespace

std::string LinesText(const rtl::TStringList& lines) {
  // The size is computed first so the output buffer is allocated once, at its final length.
  const size_t size = LinesTextSize(lines);
  std::string out;
  out.reserve(size);
  for (int i = 0; i < lines.Count(); ++i) out.append(lines.Strings(i)).append("\r\n");
  return out;
}

// ---------------------------------------------------------------------------
// TScriptLines

void TScriptLines::CheckIndex(int index) const {
  // Raises the list-style index error for any index outside 0..Count()-1. Get, GetObject,
  // PutObject and Delete all rely on it before touching starts_.
  if (index < 0 || index >= Count())
    throw rtl::EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

size_t TScriptLines::End(int index) const {
  // A line ends two bytes before the next line's start, or before the end of the text for the last
  // line, which excludes its CRLF. For text "ab\r\nc\r\n" with starts {0,4}: End(0) = 2 and End(1)
  // = 5.
  const size_t next = static_cast<size_t>(index) + 1 < starts_.size() ? starts_[static_cast<size_t>(index) + 1]
                                                                      : text_.size();
  return next - 2;
}

std::string TScriptLines::Get(int index) const {
  CheckIndex(index);
  const size_t b = starts_[static_cast<size_t>(index)];
  // Copies the bytes between the line's start and its end, without the CRLF.
  return text_.substr(b, End(index) - b);
}

rtl::TObject* TScriptLines::GetObject(int index) const {
  CheckIndex(index);
  // An empty objects_ means no line has an object, so every index reads as null.
  return objects_.empty() ? nullptr : objects_[static_cast<size_t>(index)];
}

void TScriptLines::PutObject(int index, rtl::TObject* obj) {
  CheckIndex(index);
  // objects_ is allocated only when a non-null object is first stored. Storing null into an empty
  // array does nothing, which keeps the all-null case cheap.
  if (objects_.empty()) {
    if (!obj) return;
    objects_.assign(starts_.size(), nullptr);
  }
  objects_[static_cast<size_t>(index)] = obj;
}

void TScriptLines::Insert(int index, const std::string& s) {
  if (index < 0 || index > Count())
    throw rtl::EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  // Index Count() is allowed and appends at the end of the text; any other index inserts at that
  // line's start.
  const size_t at = static_cast<size_t>(index) < starts_.size() ? starts_[static_cast<size_t>(index)] : text_.size();
  text_.insert(at, s + "\r\n");
  // Offsets after the insertion point move, so any recorded cuts no longer match the text and are
  // dropped.
  cuts_.Clear();
  // Later starts are shifted before the new start is inserted, so the new line's own offset is not
  // moved. Example: inserting "x" before a line at 4 moves it to 7.
  for (size_t k = static_cast<size_t>(index); k < starts_.size(); ++k) starts_[k] += s.size() + 2;
  starts_.insert(starts_.begin() + index, at);
  if (!objects_.empty()) objects_.insert(objects_.begin() + index, nullptr);
}

int TScriptLines::AddObject(const std::string& s, rtl::TObject* obj) {
  const int index = Count();
  // Appending moves no existing offset, so cuts_ is kept. The object slot is added only when
  // objects_ already exists; PutObject then allocates it lazily for a non-null object.
  starts_.push_back(text_.size());
  text_.append(s).append("\r\n");
  if (!objects_.empty()) objects_.push_back(nullptr);
  if (obj) PutObject(index, obj);
  return index;
}

void TScriptLines::AddLines(const rtl::TStringList& from, const TJoinedLines* joined) {
  // Fast path. The joined text is appended in one piece, its starts are rebased by the current
  // text size, and its cuts are recorded at that base. Objects are not copied, which HoldsLines'
  // no-object check makes sure of.
  if (joined) {
    assert(HoldsLines(*joined, from));
    const size_t base = text_.size(), first = starts_.size();
    text_.append(joined->Text);
    starts_.resize(first + joined->Starts.size());
    for (size_t k = 0; k < joined->Starts.size(); ++k) starts_[first + k] = base + joined->Starts[k];
    if (!objects_.empty()) objects_.resize(starts_.size(), nullptr);
    cuts_.Add(base, joined->Text.size(), joined->Cut);
    return;
  }
  const int n = from.Count();
  starts_.reserve(starts_.size() + static_cast<size_t>(n));
  // Line-by-line path. objects_ is created on the first non-null object, sized to include the
  // current line, so earlier lines read as null.
  for (int i = 0; i < n; ++i) {
    const std::string& line = from.Strings(i);
    starts_.push_back(text_.size());
    text_.append(line).append("\r\n", 2);
    rtl::TObject* obj = from.GetObject(i);
    if (!objects_.empty()) {
      objects_.push_back(obj);
    } else if (obj) {
      objects_.assign(starts_.size(), nullptr);
      objects_.back() = obj;
    }
  }
}

void TScriptLines::Delete(int index) {
  CheckIndex(index);
  // n covers the line and its CRLF. Every later start moves back by n, and cuts are dropped
  // because offsets change.
  const size_t b = starts_[static_cast<size_t>(index)], n = End(index) + 2 - b;
  text_.erase(b, n);
  cuts_.Clear();
  starts_.erase(starts_.begin() + index);
  for (size_t k = static_cast<size_t>(index); k < starts_.size(); ++k) starts_[k] -= n;
  if (!objects_.empty()) objects_.erase(objects_.begin() + index);
}

void TScriptLines::ReserveFront(size_t bytes) {
  // Must be called on an empty list: it fills the text with `bytes` spaces, which TextAfter can
  // later overwrite with a prefix.
  assert(starts_.empty());
  text_.assign(bytes, ' ');
  front_ = bytes;
  cuts_.Clear();
}

std::string_view TScriptLines::TextAfter(std::string_view prefix, std::string& spare) {
  // When the prefix fits in the reserved front, it is written just before the lines and a view
  // starting at the prefix is returned, with no copy. Shift records the offset change. Example:
  // front_ = 10 and a 4-byte prefix give at = 6 and Shift = -6.
  if (prefix.size() <= front_) {
    const size_t at = front_ - prefix.size();
    text_.replace(at, prefix.size(), prefix);
    cuts_.Shift = -static_cast<ptrdiff_t>(at);
    return std::string_view(text_).substr(at);
  }
  // When the prefix is longer than the reserve, prefix and lines are copied into `spare`. Shift is
  // the extra length; a 12-byte prefix with front_ = 10 gives Shift = 2. The returned view lives
  // only as long as `spare`.
  cuts_.Shift = static_cast<ptrdiff_t>(prefix.size()) - static_cast<ptrdiff_t>(front_);
  const std::string_view lines = ScriptText();
  spare.clear();
  spare.reserve(prefix.size() + lines.size());
  spare.append(prefix).append(lines);
  return spare;
}

void TScriptLines::Clear() {
  // Resets the reserve too, so ReserveFront may be called again.
  front_ = 0;
  text_.clear();
  starts_.clear();
  objects_.clear();
  cuts_.Clear();
}

// ---------------------------------------------------------------------------
// TListaObjetosAModificar

size_t TNameHash::operator()(std::string_view s) const {
  // 64-bit FNV-1a over upper-cased bytes. Names that differ only in case hash alike, matching
  // TNameEqual's case-insensitive test.
  uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(rtl::AnsiUpperChar(c));
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

bool TNameEqual::operator()(std::string_view a, std::string_view b) const {
  // The size test is a cheap rejection before the case-insensitive compare.
  return a.size() == b.size() && rtl::AnsiSameText(a, b);
}

int TListaObjetosAModificar::AddEntry(const std::string& name, const std::string& kind, TDeployItem* item) {
  // Entries are stored as "name=kind" with the item as the object. A name that is already present
  // keeps its first entry and index; a second AddEntry("T1", "A") after AddEntry("T1", "M")
  // returns the first index, and the entry still reads "M".
  std::string entry;
  entry.reserve(name.size() + 1 + kind.size());
  entry.append(name).append(1, '=').append(kind);
  if (Tallied()) {
    // a name holding "=" is never an entry's name
    if (name.find('=') != std::string::npos) return AddObject(entry, item);
    // the name's tally made at once: one look-up whether it is new or not
    auto [it, added] = names_.try_emplace(name, 0);
    // For a new name, the base AddObject is called directly, bypassing this class's AddObject, so
    // the tally is set here exactly once.
    if (added) {
      int i;
      try {
        i = rtl::TStringList::AddObject(entry, item);
      } catch (...) {
        // If the add throws, the placeholder tally is removed so names_ still mirrors the strings.
        names_.erase(it);
        throw;
      }
      it->second = 1;
      return i;
    }
  }
  // Reached when names are not tallied or the name is already present; the linear IndexOfName
  // finds the existing entry or signals a new one.
  const int i = IndexOfName(name);
  return i >= 0 ? i : AddObject(entry, item);
}

void TListaObjetosAModificar::Tally(const std::string& entry, int delta) {
  // The tally key is the text before the first '='. Strings without '=' are never tallied.
  const size_t p = entry.find('=');
  if (p == std::string::npos) return;
  const std::string_view key = std::string_view(entry).substr(0, p);
  auto it = names_.find(key);
  if (it == names_.end()) {
    if (delta > 0) names_.emplace(std::string(key), delta);
  } else if ((it->second += delta) <= 0) {
    names_.erase(it);
  }
}

void TListaObjetosAModificar::Put(int index, const std::string& s) {
  // The old string is read before the base call replaces it. Tallies change only after the base
  // call succeeds.
  const std::string old = Strings(index);
  rtl::TStringList::Put(index, s);
  Tally(old, -1);
  Tally(s, 1);
}

void TListaObjetosAModificar::InsertObject(int index, const std::string& s, rtl::TObject* obj) {
  // Tallied after the base insert, so a throwing insert leaves names_ unchanged.
  rtl::TStringList::InsertObject(index, s, obj);
  Tally(s, 1);
}

int TListaObjetosAModificar::AddObject(const std::string& s, rtl::TObject* obj) {
  // A tally is made only when the base call really added a line; if it returned without growing
  // the list, no tally is made.
  const int before = Count();
  const int i = rtl::TStringList::AddObject(s, obj);
  if (Count() > before) Tally(s, 1);
  return i;
}

void TListaObjetosAModificar::Delete(int index) {
  // The string is kept so its tally can be removed after the base delete succeeds.
  const std::string old = Strings(index);
  rtl::TStringList::Delete(index);
  Tally(old, -1);
}

void TListaObjetosAModificar::Clear() {
  rtl::TStringList::Clear();
  // The tally map is emptied along with the strings so the two never disagree.
  names_.clear();
}

void TListaObjetosAModificar::AddEntries(const TListaObjetosAModificar& other) {
  // Goes through AddEntry, so names already present keep their existing entry and kind.
  for (int i = 0; i < other.Count(); ++i)
    AddEntry(other.EntryName(i), other.ValueFromIndex(i), other.EntryItem(i));
}

// Returns null when the line has no object or its object is not a TDeployItem.
TDeployItem* TListaObjetosAModificar::EntryItem(int index) const { return dynamic_cast<TDeployItem*>(GetObject(index)); }

// ---------------------------------------------------------------------------
// Items

TDeployItem::TDeployItem(TDeployCollection* collection) : collection_(collection) {}
TDeployItem::~TDeployItem() = default;

// Items built without a collection have no catalog, and every catalog look-up below then yields
// nothing.
TDMODatabase* TDeployItem::Db() const { return collection_ ? collection_->GetDMODatabase() : nullptr; }

void TDeployItem::AssignItem(const TDeployItem& source) {
  // Each subclass calls its base first and then copies its own fields only when the source has the
  // same type, so assigning across types copies only the shared fields.
  Nombre = source.Nombre;
  ScriptCreacion.Assign(source.ScriptCreacion);
}

bool TDeployItem::SameIdentity(const TDeployItem* other) const {
  // Identity is the trimmed name compared case-insensitively; a null other never matches.
  return other && SameCi(T(Nombre), T(other->Nombre));
}

// Without more fields, equality is identity alone.
bool TDeployItem::IsEqual(TDeployItem* other) { return SameIdentity(other); }

std::string TDeployItem::GetDisplayName() const { return Nombre.empty() ? std::string("TDeployItem") : Nombre; }

void TDeployItemConPropietario::AssignItem(const TDeployItem& source) {
  TDeployItem::AssignItem(source);
  // Propietario is copied only from a source that carries one.
  if (auto* s = dynamic_cast<const TDeployItemConPropietario*>(&source)) Propietario = s->Propietario;
}

bool TDeployItemConPropietario::SameIdentity(const TDeployItem* other) const {
  // Adds the trimmed, case-insensitive Propietario to the name test, and requires that the other
  // item also carries a Propietario.
  auto* o = dynamic_cast<const TDeployItemConPropietario*>(other);
  return TDeployItem::SameIdentity(other) && o && SameCi(T(Propietario), T(o->Propietario));
}

void TDeployItemScript::AssignItem(const TDeployItem& source) {
  TDeployItemConPropietario::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployItemScript*>(&source)) ScriptSQL.Assign(s->ScriptSQL);
}

bool TDeployItemScript::IsEqual(TDeployItem* other) {
  // Requires the exact same dynamic type, so a view and a procedure with the same name and
  // Propietario are never equal. Scripts are compared after NormalizeScript and ignore case; on a
  // mismatch both texts are logged.
  auto* o = dynamic_cast<TDeployItemScript*>(other);
  if (!SameIdentity(other) || !o || typeid(*o) != typeid(*this)) return false;
  const std::string a = NormalizeScript(ScriptSQL.Text()), b = NormalizeScript(o->ScriptSQL.Text());
  if (SameCi(a, b)) return true;
  common::DebugMessage("*** SRIPTS DIFERENTES:");
  common::DebugMessage("SCRIPT 1:");
  common::DebugMessage(a);
  common::DebugMessage("SCRIPT 2:");
  common::DebugMessage(b);
  return false;
}

bool TDeployItemScript::GetDependencies(int objectType, TListaObjetosAModificar& list) {
  // Returns false without a catalog object. Otherwise it adds every dependency row whose column 1
  // equals objectType, using the name in column 2 with kind "M" and the collection's item of that
  // name, which may be null.
  TDMOProgrammable* o = CatalogObject();
  if (!o) return false;
  const TDBQueryResults& rows = o->Dependencies(1310720);
  for (int i = 0; i < rows.RowCount(); ++i)
    if (rows.GetInteger(i, 1) == objectType) {
      const std::string name = rows.GetString(i, 2);
      list.AddEntry(name, "M", collection_->FindByName(name));
    }
  // The result reports whether any row came back at all, even when none matched objectType.
  return rows.RowCount() > 0;
}

TDMOProgrammable* TDeployView::CatalogObject() {
  // Looks up by name and Propietario in the catalog's view list; null without a database or when
  // the view is absent.
  TDMODatabase* db = Db();
  return db ? db->Views().Find(Nombre, Propietario) : nullptr;
}
TDMOProgrammable* TDeployStoredProc::CatalogObject() {
  TDMODatabase* db = Db();
  return db ? db->StoredProcedures().Find(Nombre, Propietario) : nullptr;
}
TDMOProgrammable* TDeployFunciones::CatalogObject() {
  TDMODatabase* db = Db();
  return db ? db->UserDefinedFunctions().Find(Nombre, Propietario) : nullptr;
}

std::string TDeployView::GetDropScript() {
  TDMOProgrammable* o = CatalogObject();
  // An object absent from the catalog gives an empty drop text.
  return o ? o->Script(collection_->DropScriptFlags) : std::string();
}
std::string TDeployStoredProc::GetDropScript() {
  TDMOProgrammable* o = CatalogObject();
  // Stored procedures add kScriptQualify to the collection's drop flags.
  return o ? o->Script(collection_->DropScriptFlags + kScriptQualify) : std::string();
}
std::string TDeployFunciones::GetDropScript() {
  TDMOProgrammable* o = CatalogObject();
  return o ? o->Script(collection_->DropScriptFlags) : std::string();
}

void TDeployTriggers::AssignItem(const TDeployItem& source) {
  TDeployItemScript::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployTriggers*>(&source)) Tablename = s->Tablename;
}

void TDeployUsuario::AssignItem(const TDeployItem& source) {
  TDeployItem::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployUsuario*>(&source)) Login = s->Login;
}

bool TDeployUsuario::IsEqual(TDeployItem* other) {
  // Identity is the name alone, since users are not TDeployItemConPropietario; equality also needs
  // the same trimmed Login, ignoring case.
  auto* o = dynamic_cast<TDeployUsuario*>(other);
  return SameIdentity(other) && o && SameCi(T(Login), T(o->Login));
}

bool TDeployUsuario::GetDependencies(int objectType, TListaObjetosAModificar& list) {
  // Lists every catalog object of objectType owned by the user, as "M" entries without an attached
  // item.
  TDMODatabase* db = Db();
  TDMOUser* u = db ? db->Users().Find(Nombre) : nullptr;
  if (!u) return false;
  const auto& owned = u->ListOwnedObjects(objectType);
  for (TDMODatabaseObject* o : owned) list.AddEntry(o->Name, "M");
  return !owned.empty();
}

std::string TDeployUsuario::GetDropScript() {
  // Empty when the user is not in the catalog.
  TDMODatabase* db = Db();
  TDMOUser* u = db ? db->Users().Find(Nombre) : nullptr;
  return u ? u->Script(collection_->DropScriptFlags) : std::string();
}

void TDeployDominio::AssignItem(const TDeployItem& source) {
  TDeployItemConPropietario::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployDominio*>(&source)) {
    Escala = s->Escala;
    Longitud = s->Longitud;
    PermiteNulos = s->PermiteNulos;
    Precision = s->Precision;
    TipoBase = s->TipoBase;
    ValorDefecto = s->ValorDefecto;
    Collate = s->Collate;
  }
}

bool TDeployDominio::IsEqual(TDeployItem* other) {
  // Compares base type, length, precision, scale, normalized default and nullability, on top of
  // name and Propietario identity.
  auto* o = dynamic_cast<TDeployDominio*>(other);
  return SameIdentity(other) && o && SameCi(T(TipoBase), T(o->TipoBase)) && Longitud == o->Longitud &&
         Precision == o->Precision && Escala == o->Escala &&
         SameCi(NormalizeDefault(ValorDefecto), NormalizeDefault(o->ValorDefecto)) && PermiteNulos == o->PermiteNulos;
}

bool TDeployDominio::GetDependencies(int objectType, TListaObjetosAModificar& list) {
  TDMODatabase* db = Db();
  TDMOUserDefinedDatatype* t = db ? db->UserDefinedDatatypes().Find(Nombre, Propietario) : nullptr;
  if (!t) return false;
  // Maps the object type to a one-letter code for the query; any other type gives an empty letter.
  const char* letter = objectType == kTypeView        ? "V"
                       : objectType == kTypeTable     ? "U"
                       : objectType == kTypeProcedure ? "P"
                       : objectType == kTypeTrigger   ? "T"
                       : objectType == kTypeFunction  ? "F"
                                                      : "";
  // The query text comes from kMsSQLTexts with the domain's user type id and the letter. Column 0
  // of each row is a dependent name, added as "M".
  auto rows = db->Query(rtl::Format(kMsSQLTexts[sqlDomainDependents], t->UserTypeId, letter));
  for (int i = 0; i < rows->RowCount(); ++i) list.AddEntry(rows->GetString(i, 0), "M");
  return rows->RowCount() > 0;
}

std::string TDeployDominio::GetDropScript() {
  TDMODatabase* db = Db();
  // Without a database, version 0 is used, which takes the catalog-script branch.
  return DomainDropText(db ? db->Version : 0);
}

std::string TDeployDominio::DomainDropText(int version) {
  std::string text;
  // Above version 600, the drop text is built directly from SqlName-formatted parts; Propietario
  // "dbo" and Nombre "Fecha" give "DROP TYPE dbo.Fecha ". Otherwise, up to the first three lines
  // of the catalog's script are used.
  if (version > 600) {
    text = rtl::Format("DROP TYPE %s.%s ", SqlName(Propietario), SqlName(Nombre));
  } else {
    // the first three lines of the catalog type's script, which is empty
    TDMODatabase* db = Db();
    TDMOUserDefinedDatatype* t = db ? db->UserDefinedDatatypes().Find(Nombre, Propietario) : nullptr;
    rtl::TStringList lines;
    lines.SetText(t ? t->Script(collection_->DropScriptFlags) : std::string());
    for (int i = 0; i < lines.Count() && i < 3; ++i) text += lines[i] + "\r\n";
  }
  common::DebugMessage(text);
  return text;
}

const rtl::TStringList& TDeployDominio::DomainCreateScript(int version) {
  // At version 600 or below the loaded script is returned unchanged. Above it, ScriptCreacion is
  // replaced by one CREATE TYPE line, so the item's stored script changes.
  if (version <= 600) return ScriptCreacion;
  ScriptCreacion.Clear();
  const std::string nullWord = PermiteNulos ? "" : "NOT";
  const std::string o = SqlName(Propietario), n = SqlName(Nombre);
  // The base-type test is case-sensitive. numeric with Precision 10, Escala 2 and nulls not
  // allowed gives "CREATE TYPE dbo.X from numeric (10,2) NOT NULL "; varchar with Longitud 50 and
  // nulls allowed gives "from varchar(50)  NULL", with two spaces because nullWord is empty.
  if (TipoBase == "numeric" || TipoBase == "decimal")
    ScriptCreacion.Add(
        rtl::Format("CREATE TYPE %s.%s from %s (%d,%d) %s NULL ", o, n, TipoBase, Precision, Escala, nullWord));
  else if (Longitud > 0)
    ScriptCreacion.Add(rtl::Format("CREATE TYPE %s.%s from %s(%d) %s NULL", o, n, TipoBase, Longitud, nullWord));
  else
    ScriptCreacion.Add("CREATE TYPE " + o + "." + n + " from " + TipoBase + " " + nullWord + " NULL");
  return ScriptCreacion;
}

void TDeployColumna::AssignItem(const TDeployItem& source) {
  TDeployItem::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployColumna*>(&source)) {
    Collate = s->Collate;
    Escala = s->Escala;
    EsDominio = s->EsDominio;
    Identity = s->Identity;
    Longitud = s->Longitud;
    PermiteNulos = s->PermiteNulos;
    Precision = s->Precision;
    TipoBase = s->TipoBase;
    ValorDefecto = s->ValorDefecto;
  }
}

bool TDeployColumna::IsEqual(TDeployItem* other) {
  auto* o = dynamic_cast<TDeployColumna*>(other);
  if (!SameIdentity(other) || !o) return false;
  // Defaults match when their normalized forms match, or when this column has no default and the
  // other's is exactly "(' ')"; the reverse case is not accepted.
  const bool defaults = SameCi(NormalizeDefault(ValorDefecto), NormalizeDefault(o->ValorDefecto)) ||
                        (T(ValorDefecto).empty() && T(o->ValorDefecto) == "(' ')");
  return EsDominio == o->EsDominio && SameCi(T(TipoBase), T(o->TipoBase)) && Longitud == o->Longitud &&
         Precision == o->Precision && Escala == o->Escala && defaults && PermiteNulos == o->PermiteNulos &&
         SameCi(T(Collate), T(o->Collate)) && Identity == o->Identity;
}

bool TDeployColumna::CanCopyColumn(TDeployColumna* live) const {
  // `this` is the expected column and `live` the existing one. A domain column needs the same base
  // type name. Other columns also accept the listed pairs where the expected type is the wider
  // one. Expected bigint with live int is copyable; expected int with live bigint is not.
  if (!SameIdentity(live)) return false;
  const std::string e = T(TipoBase), l = T(live->TipoBase);
  if (EsDominio) return SameCi(e, l);
  if (SameCi(e, l)) return true;
  static const std::pair<const char*, const char*> widen[] = {
      {"bigint", "int"},       {"bigint", "smallint"}, {"bigint", "tinyint"},        {"int", "smallint"},
      {"int", "tinyint"},      {"smallint", "tinyint"}, {"datetime", "smalldatetime"}, {"money", "smallmoney"}};
  // The widening table is matched against the untrimmed type names, case-sensitively.
  for (const auto& [to, from] : widen)
    if (TipoBase == to && live->TipoBase == from) return true;
  return false;
}

void TDeployKey::AssignItem(const TDeployItem& source) {
  TDeployItem::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployKey*>(&source)) {
    Tipo = s->Tipo;
    Clustered = s->Clustered;
    KeyColumns.Assign(s->KeyColumns);
    ReferencedTable = s->ReferencedTable;
    ReferencedColumns.Assign(s->ReferencedColumns);
  }
}

bool TDeployKey::IsEqual(TDeployItem* other) {
  auto* o = dynamic_cast<TDeployKey*>(other);
  // Type and clustering must match before the column lists are looked at.
  if (!SameIdentity(other) || !o || Tipo != o->Tipo || Clustered != o->Clustered) return false;
  // CommaText keeps order, so the same columns in a different order count as a different key.
  // Referenced table and columns are compared only for foreign keys.
  if (!SameCi(KeyColumns.CommaText(), o->KeyColumns.CommaText())) return false;
  if (Tipo == dktForeignKey)
    return SameCi(ReferencedTable, o->ReferencedTable) &&
           SameCi(ReferencedColumns.CommaText(), o->ReferencedColumns.CommaText());
  return true;
}

void TDeployIndice::AssignItem(const TDeployItem& source) {
  TDeployItem::AssignItem(source);
  if (auto* s = dynamic_cast<const TDeployIndice*>(&source)) {
    Unico = s->Unico;
    Columnas.Assign(s->Columnas);
  }
}

bool TDeployIndice::IsEqual(TDeployItem* other) {
  auto* o = dynamic_cast<TDeployIndice*>(other);
  // The uniqueness flag and the ordered column list, compared case-insensitively, decide equality.
  return SameIdentity(other) && o && Unico == o->Unico && SameCi(Columnas.CommaText(), o->Columnas.CommaText());
}

// ---------------------------------------------------------------------------
// Tables

TDeployTabla::TDeployTabla(TDeployCollection* collection)
    : TDeployItemConPropietario(collection),
      keys_(std::make_unique<TDeployCollectionKeys>(this)),
      columnas_(std::make_unique<TDeployCollectionColumnas>(this)),
      indices_(std::make_unique<TDeployCollectionIndices>(this)) {}

TDeployTabla::~TDeployTabla() = default;

namespace {
void CopyCollection(TDeployCollection& to, const TDeployCollection& from) {
  // Clears the target and adds a fresh item for each source item, so the table owns its own copies
  // rather than sharing them.
  to.Clear();
  for (int i = 0; i < from.Count(); ++i) to.Add()->AssignItem(*from.Items(i));
}
}  // namespace

void TDeployTabla::AssignItem(const TDeployItem& source) {
  TDeployItemConPropietario::AssignItem(source);
  // Deep-copies keys, columns and indexes, and the separate key and index scripts.
  if (auto* s = dynamic_cast<const TDeployTabla*>(&source)) {
    CopyCollection(*keys_, *s->keys_);
    CopyCollection(*columnas_, *s->columnas_);
    CopyCollection(*indices_, *s->indices_);
    ScriptCreacionKeys.Assign(s->ScriptCreacionKeys);
    ScriptCreacionIndexes.Assign(s->ScriptCreacionIndexes);
  }
}

std::string TDeployTabla::QualifiedName() const {
  // Both parts are always bracketed, unlike SqlName.
  return "[" + QuoteBracketed(Propietario) + "].[" + QuoteBracketed(Nombre) + "]";
}

bool TDeployTabla::IsEqual(TDeployItem* other) {
  auto* o = dynamic_cast<TDeployTabla*>(other);
  // Checks run in order: columns, primary-key presence, primary key, foreign-key presence, foreign
  // keys, index presence, indexes. The first difference returns false.
  common::DebugMessage(rtl::Format(">>>>>>>>>>>> Comparando tabla %s", rtl::Format("[%s].[%s]", Propietario, Nombre)));
  if (!SameIdentity(other) || !o) return false;
  common::DebugMessage("Comparando campos");
  TListaObjetosAModificar scratch;
  // scratch collects the differing column names only for the debug message.
  if (!columnas_->Compare(*o->columnas_, &scratch)) {
    common::DebugMessage(rtl::Format("*** Campos diferentes: %s", scratch.CommaText()));
    return false;
  }
  auto firstOf = [](TDeployCollectionKeys& keys, TDeployKeyType type) -> TDeployKey* {
    for (int i = 0; i < keys.Count(); ++i)
      if (keys.Get(i)->Tipo == type) return keys.Get(i);
    return nullptr;
  };
  common::DebugMessage("Comparando si hay primary keys");
  TDeployKey* pk = firstOf(*keys_, dktPrimaryKey);
  TDeployKey* livePk = firstOf(*o->keys_, dktPrimaryKey);
  // Only one side having a primary key is a difference. When both have one, the first of each is
  // compared.
  if ((pk == nullptr) != (livePk == nullptr)) return false;
  common::DebugMessage("Comparando primary keys");
  if (livePk && !pk->IsEqual(livePk)) return false;
  common::DebugMessage("Comparando si hay foreign keys");
  const bool fk = firstOf(*keys_, dktForeignKey) != nullptr, liveFk = firstOf(*o->keys_, dktForeignKey) != nullptr;
  if (fk != liveFk) return false;
  common::DebugMessage("Comparando foreign keys");
  if (liveFk) {
    // Only the foreign keys are copied into temporary collections, so Compare matches them without
    // primary keys getting in the way.
    TDeployCollectionKeys mine(this), theirs(o);
    for (int i = 0; i < keys_->Count(); ++i)
      if (keys_->Get(i)->Tipo == dktForeignKey) mine.Add()->AssignItem(*keys_->Get(i));
    for (int i = 0; i < o->keys_->Count(); ++i)
      if (o->keys_->Get(i)->Tipo == dktForeignKey) theirs.Add()->AssignItem(*o->keys_->Get(i));
    if (!mine.Compare(theirs, nullptr)) return false;
  }
  common::DebugMessage("Comparando si hay Indices");
  // Only one side having indexes is a difference; when both have some, the collections are
  // compared.
  if ((indices_->Count() > 0) != (o->indices_->Count() > 0)) return false;
  common::DebugMessage("Comparando Indices");
  if (o->indices_->Count() > 0 && !indices_->Compare(*o->indices_, nullptr)) return false;
  common::DebugMessage(">>>>>>>>>>>> tabla OK !!!!!!!!!!!!!!!!!!!!!!!!!");
  return true;
}

TDMOTable* TDeployTabla::CatalogTable() const {
  TDMODatabase* db = Db();
  // Looked up by name and Propietario; null without a database.
  return db ? db->Tables().Find(Nombre, Propietario) : nullptr;
}

bool TDeployTabla::GetDependencies(int objectType, TListaObjetosAModificar& list) {
  TDMOTable* t = CatalogTable();
  if (!t) return false;
  // Rows come from the catalog's dependency query for the offset type value; column 2 names are
  // added as "M" without items.
  const TDBQueryResults& rows = t->Dependencies(objectType + 1048576);
  for (int i = 0; i < rows.RowCount(); ++i) list.AddEntry(rows.GetString(i, 2), "M");
  return rows.RowCount() > 0;
}

std::string TDeployTabla::GetDropScript() {
  TDMOTable* t = CatalogTable();
  return t ? t->Script(collection_->DropScriptFlags) : std::string();
}

bool TDeployTabla::LoadFromTable(TDMOTable* table) {
  // `table` must not be null. Columns must load or the whole load fails. Indexes are read only
  // when the table reports any; keys are always read.
  Nombre = table->Name;
  Propietario = table->Owner;
  if (!columnas_->LoadFromTable(table)) return false;
  if (table->HasIndexes()) indices_->LoadFromTable(table);
  keys_->LoadFromTable(table);
  // Creation, key and index scripts are fetched only when the collection asks for scripts.
  if (collection_->GetGenerateScripts()) {
    ScriptCreacion.SetText(table->Script(collection_->CreateScriptFlags));
    ScriptCreacionKeys.SetText(table->Script(kKeyScriptFlags));
    ScriptCreacionIndexes.SetText(table->Script(kIndexScriptFlags));
  }
  return true;
}

std::string TDeployTabla::CopyColumnList(TDeployTabla* live) {
  // Builds a comma-separated list, in this table's column order, of the expected columns that have
  // a matching, copyable live column. Columns Id, Nombre and Extra against a live table without
  // Extra give "Id,Nombre".
  std::string out;
  for (int i = 0; i < columnas_->Count(); ++i) {
    TDeployColumna* c = columnas_->Get(i);
    // The live table's columns are TDeployColumna items, so the cast follows from the collection
    // type.
    auto* l = static_cast<TDeployColumna*>(live->columnas_->FindMatching(c));
    if (!l || !c->CanCopyColumn(l)) continue;
    if (!out.empty()) out += ',';
    out += SqlName(c->Nombre);
  }
  return out;
}

bool TDeployTabla::HasIdentityColumn() {
  // True as soon as any column is an identity column.
  for (int i = 0; i < columnas_->Count(); ++i)
    if (columnas_->Get(i)->Identity) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Collections

TDeployCollection::~TDeployCollection() = default;

TDeployItem* TDeployCollection::Add() {
  // The collection owns each item through items_; the returned pointer stays valid while the item
  // is in the collection.
  items_.push_back(NewItem());
  return items_.back().get();
}

void TDeployCollection::Move(int from, int to) {
  // `to` is taken as a position after removal. For A,B,C, Move(0,2) gives B,C,A. A bad `from`
  // throws through at().
  if (from == to) return;
  auto item = std::move(items_.at(static_cast<size_t>(from)));
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
}

void TDeployCollection::DoItemProgress(TDeployDatabaseState state, int total, int position,
                                       TDeployDatabaseCheck kind, TDeployItem* item) {
  // Only called when a progress handler is set; the handler receives its arguments in a different
  // order.
  if (Progress) Progress(state, kind, item, total, position);
}

int TDeployCollection::IndexByName(const std::string& name) const {
  // First item whose untrimmed name matches, ignoring case; -1 when none.
  for (int i = 0; i < Count(); ++i)
    if (SameCi(items_[i]->Nombre, name)) return i;
  return -1;
}

TDeployItem* TDeployCollection::FindByName(const std::string& name) const {
  int i = IndexByName(name);
  return i < 0 ? nullptr : items_[i].get();
}

int TDeployCollection::IndexOfMatch(const TDeployItem* item) const {
  // Uses each stored item's SameIdentity, so the stored item's type decides which fields must
  // match.
  for (int i = 0; i < Count(); ++i)
    if (items_[i]->SameIdentity(item)) return i;
  return -1;
}

TDeployItem* TDeployCollection::FindMatching(const TDeployItem* item) const {
  int i = IndexOfMatch(item);
  return i < 0 ? nullptr : items_[i].get();
}

namespace {
// Below this many items a look-up searches the items as they are.
constexpr int kIndexedFrom = 16;

// What T gives, as a view of the text.
std::string_view TrimmedView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}
}  // namespace

void TDeployNameIndex::Build(TChains& chains, bool trimmed) const {
  // First maps each name to its lowest index, and Next chains later items with the same key. Names
  // A, B, A give First {A:0, B:1} and Next[0] = 2. Keys view the items' own names, so the chains
  // hold only while those names and items are unchanged.
  chains.Built = true;
  const int n = c_.Count();
  chains.Next.assign(static_cast<size_t>(n), -1);
  chains.First.reserve(static_cast<size_t>(n));
  std::vector<int> last(static_cast<size_t>(n), -1);  // per chain head: its last index
  for (int i = 0; i < n; ++i) {
    const std::string& name = c_.Items(i)->Nombre;
    auto [it, added] = chains.First.emplace(trimmed ? TrimmedView(name) : std::string_view(name), i);
    if (added) {
      last[static_cast<size_t>(i)] = i;
    } else {
      // last is indexed by the chain head and tracks each chain's tail, so appending stays O(1).
      int& tail = last[static_cast<size_t>(it->second)];
      chains.Next[static_cast<size_t>(tail)] = i;
      tail = i;
    }
  }
}

TDeployItem* TDeployNameIndex::FindByName(const std::string& name) const {
  // Small collections are searched directly. Otherwise the untrimmed chain is built on first use,
  // and the first item of the chain is returned.
  if (c_.Count() < kIndexedFrom) return c_.FindByName(name);
  if (!names_.Built) Build(names_, false);
  auto it = names_.First.find(std::string_view(name));
  return it == names_.First.end() ? nullptr : c_.Items(it->second);
}

TDeployItem* TDeployNameIndex::FindMatching(const TDeployItem* item) const {
  // The trimmed name narrows the candidates. Each item in the chain is then checked with
  // SameIdentity, because identity may also need Propietario.
  if (c_.Count() < kIndexedFrom || !item) return c_.FindMatching(item);
  if (!trimmed_.Built) Build(trimmed_, true);
  auto it = trimmed_.First.find(TrimmedView(item->Nombre));
  if (it == trimmed_.First.end()) return nullptr;
  for (int i = it->second; i >= 0; i = trimmed_.Next[static_cast<size_t>(i)])
    if (c_.Items(i)->SameIdentity(item)) return c_.Items(i);
  return nullptr;
}

bool TDeployCollection::Compare(TDeployCollection& other, TListaObjetosAModificar* list) {
  // Each own item without an equal match in `other` becomes "M" (with the live item) or "A". With
  // DropExtra, each item of `other` that matches nothing here becomes "B". The result is true only
  // when nothing was found.
  bool same = true;
  const TDeployNameIndex theirs(other), mine(*this);
  // Names are reserved for the largest number of entries this call can add.
  if (list) list->ReserveNames(list->Count() + Count() + (DropExtra ? other.Count() : 0));
  for (int i = 0; i < Count(); ++i) {
    TDeployItem* item = Items(i);
    DoItemProgress(ddsCheck, Count(), i + 1, GetCheck(), item);
    TDeployItem* match = theirs.FindMatching(item);
    // An equal match means no change is needed for that item.
    if (match && item->IsEqual(match)) continue;
    if (list) list->AddEntry(item->Nombre, match ? "M" : "A", match);
    same = false;
  }
  if (DropExtra)
    for (int j = 0; j < other.Count(); ++j) {
      TDeployItem* o = other.Items(j);
      DoItemProgress(ddsCheck, other.Count(), j, GetCheck(), o);
      if (!mine.FindMatching(o)) {
        if (list) list->AddEntry(o->Nombre, "B", o);
        same = false;
      }
    }
  return same;
}

void TDeployCollectionDatabaseItem::SortByDependencies(const rtl::TStringListSortCompare& compare) {
  // Only items that have dependencies are sorted. Each is then moved, in sorted order, to the
  // front at position k, so items without dependencies end up after them in their old order.
  TListaObjetosAModificar scratch;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Dependencies.Count() > 0) scratch.AddEntry(Items(i)->Nombre, "M", Items(i));
  scratch.CustomSort(compare);
  for (int k = 0; k < scratch.Count(); ++k) {
    TDeployItem* item = scratch.EntryItem(k);
    for (int i = 0; i < Count(); ++i)
      if (Items(i) == item) {
        Move(i, k);
        break;
      }
    // Dependencies are cleared once used for ordering.
    item->Dependencies.Clear();
  }
}

void TDeployCollectionDatabaseItem::Pair(TDeployCollectionDatabaseItem& reader, const std::string& name,
                                         const std::string& kind, TDeployItem*& expected,
                                         TDeployItem*& live) const {
  // Resolves an entry into its expected item (from this collection) and its live item (from
  // `reader`). "B" finds only the live item by name, "M" finds both, and any other kind finds only
  // the expected item.
  expected = live = nullptr;
  if (kind == "B") {
    live = reader.FindByName(name);
    return;
  }
  expected = FindByName(name);
  if (kind == "M" && expected) live = reader.FindMatching(expected);
}

void TDeployCollectionDatabaseItem::Pair(const TDeployNameIndex& own, const TDeployNameIndex& reader,
                                         const std::string& name, const std::string& kind, TDeployItem*& expected,
                                         TDeployItem*& live) {
  // Same resolution as above, through prebuilt name indices so repeated look-ups on large
  // collections are hashed.
  expected = live = nullptr;
  if (kind == "B") {
    live = reader.FindByName(name);
    return;
  }
  expected = own.FindByName(name);
  if (kind == "M" && expected) live = reader.FindMatching(expected);
}

// Column, key and index collections take these settings from the collection of the table that owns
// them.
bool TDeployCollectionTablaItem::GetGenerateScripts() const { return table_->Collection()->GetGenerateScripts(); }
TDMODatabase* TDeployCollectionTablaItem::GetDMODatabase() const { return table_->Collection()->GetDMODatabase(); }
TDMOServer* TDeployCollectionTablaItem::GetDMOServer() const { return table_->Collection()->GetDMOServer(); }
TDeployOwner* TDeployCollectionTablaItem::Owner() const { return table_->Collection()->Owner(); }

// ---- loading -----------------------------------------------------------------

TDeployCollectionUsuarios::TDeployCollectionUsuarios(TDeployOwner* owner) : TDeployCollectionDatabaseItem(owner) {
  // The user collection starts from the inherited flags with 2 taken off its create flags.
  CreateScriptFlags -= 2;
}
TDeployCollectionDominios::TDeployCollectionDominios(TDeployOwner* owner) : TDeployCollectionDatabaseItem(owner) {
  DropScriptFlags = 5;
}
TDeployCollectionTablas::TDeployCollectionTablas(TDeployOwner* owner) : TDeployCollectionDatabaseItem(owner) {
  CreateScriptFlags += 0x37C40000;
  DropScriptFlags += 0x40000;
}
TDeployCollectionViews::TDeployCollectionViews(TDeployOwner* owner) : TDeployCollectionDatabaseItem(owner) {}
TDeployCollectionStoredProcs::TDeployCollectionStoredProcs(TDeployOwner* owner)
    : TDeployCollectionDatabaseItem(owner) {}
TDeployCollectionFunctions::TDeployCollectionFunctions(TDeployOwner* owner) : TDeployCollectionDatabaseItem(owner) {}
TDeployCollectionTriggers::TDeployCollectionTriggers(TDeployOwner* owner) : TDeployCollectionDatabaseItem(owner) {}

bool TDeployCollectionUsuarios::LoadFromDatabase(TDMODatabase* db) {
  // Skips system users and users without a login, still reporting progress for them with a null
  // item. Positions passed to progress are 0-based.
  if (!db) return false;
  auto& users = db->Users();
  for (int i = 0; i < users.Count(); ++i) {
    TDMOUser* u = users[i];
    common::DebugMessage(rtl::Format("Usuario %s login %s", u->Name, u->LoginName));
    if (u->SystemUser || u->LoginName.empty()) {
      common::DebugMessage(rtl::Format("Usuario no aceptado %s", u->Name));
      DoItemProgress(ddsInfo, users.Count(), i, GetCheck(), nullptr);
      continue;
    }
    common::DebugMessage(rtl::Format("Usuario aceptado %s login %s", u->Name, u->LoginName));
    auto* item = static_cast<TDeployUsuario*>(Add());
    item->Nombre = u->Name;
    item->Login = u->LoginName;
    if (GetGenerateScripts()) {
      // the catalog finds no login and lists no roles
      TDMOLogin* login = db->Server->Logins().ByName(u->LoginName);
      std::string text = (login ? std::string() : std::string()) + "\r\n" + u->Script(CreateScriptFlags);
      item->ScriptCreacion.SetText(text);
      // Each role except public adds an sp_addrolemember line after the user's script.
      if (const auto* roles = u->Roles())
        for (const auto& r : *roles)
          if (r != "public") item->ScriptCreacion.Add(rtl::Format("exec sp_addrolemember N'%s', N'%s'", r, u->Name));
    }
    DoItemProgress(ddsInfo, users.Count(), i, GetCheck(), item);
  }
  return true;
}

bool TDeployCollectionDominios::LoadFromDatabase(TDMODatabase* db) {
  // Every user-defined type is loaded; there is no filter here.
  if (!db) return false;
  auto& types = db->UserDefinedDatatypes();
  for (int i = 0; i < types.Count(); ++i) {
    TDMOUserDefinedDatatype* t = types[i];
    auto* item = static_cast<TDeployDominio*>(Add());
    item->Nombre = t->Name;
    item->TipoBase = t->BaseType;
    item->ValorDefecto = t->Default;
    item->Longitud = t->Length;
    item->Precision = t->Precision;
    item->Escala = t->Scale;
    item->Collate = t->Collation;
    item->PermiteNulos = t->AllowNulls;
    item->Propietario = t->Owner;
    if (GetGenerateScripts()) item->ScriptCreacion.SetText(t->Script(CreateScriptFlags));
    DoItemProgress(ddsInfo, types.Count(), i, GetCheck(), item);
  }
  return true;
}

bool TDeployCollectionTablas::LoadFromDatabase(TDMODatabase* db) {
  // System tables are skipped; each other table loads its columns, keys and indexes through
  // LoadFromTable.
  if (!db) return false;
  auto& tables = db->Tables();
  for (int i = 0; i < tables.Count(); ++i) {
    TDMOTable* t = tables[i];
    if (t->SystemObject) {
      DoItemProgress(ddsInfo, tables.Count(), i, GetCheck(), nullptr);
      continue;
    }
    auto* item = static_cast<TDeployTabla*>(Add());
    item->LoadFromTable(t);
    DoItemProgress(ddsInfo, tables.Count(), i, GetCheck(), item);
  }
  return true;
}

namespace {
template <class Item, class List>
void LoadProgrammables(TDeployCollectionDatabaseItem& c, List& list, bool leadingLf) {
  // Shared loader for views, procedures and functions. It skips system objects and stores the
  // object's text as ScriptSQL, optionally preceded by "\n".
  for (int i = 0; i < list.Count(); ++i) {
    auto* o = list[i];
    if (o->SystemObject) {
      c.DoItemProgress(ddsInfo, list.Count(), i, c.GetCheck(), nullptr);
      continue;
    }
    auto* item = static_cast<Item*>(c.Add());
    item->Nombre = o->Name;
    item->Propietario = o->Owner;
    item->ScriptSQL.SetText((leadingLf ? "\n" : "") + o->Text());
    if (c.GetGenerateScripts()) item->ScriptCreacion.SetText(o->Script(c.CreateScriptFlags));
    c.DoItemProgress(ddsInfo, list.Count(), i, c.GetCheck(), item);
  }
}
}  // namespace

bool TDeployCollectionViews::LoadFromDatabase(TDMODatabase* db) {
  if (!db) return false;
  LoadProgrammables<TDeployView>(*this, db->Views(), false);
  // Dependencies are gathered for every view before sorting, because the comparator reads each
  // item's list.
  for (int i = 0; i < Count(); ++i) Items(i)->GetDependencies(kTypeView, Items(i)->Dependencies);
  SortByDependencies(CompareItemsByDependency);
  return true;
}

bool TDeployCollectionStoredProcs::LoadFromDatabase(TDMODatabase* db) {
  if (!db) return false;
  LoadProgrammables<TDeployStoredProc>(*this, db->StoredProcedures(), false);
  return true;
}

bool TDeployCollectionFunctions::LoadFromDatabase(TDMODatabase* db) {
  if (!db) return false;
  // Functions get the leading line feed in ScriptSQL; views and procedures do not.
  LoadProgrammables<TDeployFunciones>(*this, db->UserDefinedFunctions(), true);
  return true;
}

bool TDeployCollectionTriggers::LoadFromDatabase(TDMODatabase* db) {
  if (!db) return false;
  // Triggers of every non-system table are loaded, skipping system triggers, with the table name
  // kept in Tablename. No progress is reported here.
  auto& tables = db->Tables();
  for (int i = 0; i < tables.Count(); ++i) {
    TDMOTable* t = tables[i];
    if (t->SystemObject) continue;
    auto& triggers = t->Triggers();
    for (int k = 0; k < triggers.Count(); ++k) {
      TDMOTrigger* tr = triggers[k];
      if (tr->SystemObject) continue;
      auto* item = static_cast<TDeployTriggers*>(Add());
      item->Nombre = tr->Name;
      item->Propietario = tr->Owner;
      item->Tablename = t->Name;
      if (GetGenerateScripts()) item->ScriptCreacion.SetText(tr->Script(CreateScriptFlags));
    }
  }
  return true;
}

bool TDeployCollectionColumnas::LoadFromTable(TDMOTable* table) {
  // The owner's domain collection must already be loaded for EsDominio to be set, since it is
  // found by looking up the column type among the domains.
  if (!table) return false;
  auto& cols = table->Columns();
  TDeployOwner* owner = Owner();
  for (int i = 0; i < cols.Count(); ++i) {
    TDMOColumn* c = cols[i];
    auto* item = static_cast<TDeployColumna*>(Add());
    item->Nombre = c->Name;
    item->TipoBase = c->Type;
    item->EsDominio = owner && owner->Dominios() && owner->Dominios()->FindByName(c->Type) != nullptr;
    item->ValorDefecto = c->Default;
    if (!c->Default.empty())
      common::DebugMessage(rtl::Format("******* VALOR DEFAULT tabla %s columna %s = \"%s\"", table->Name, c->Name,
                                       c->Default));
    item->Longitud = c->Length;
    item->Precision = c->Precision;
    item->Escala = c->Scale;
    item->PermiteNulos = c->AllowNulls;
    item->Collate = c->Collation;
    item->Identity = c->Identity;
  }
  return true;
}

bool TDeployCollectionIndices::LoadFromTable(TDMOTable* table) {
  if (!table) return false;
  auto& idx = table->Indexes();
  for (int i = 0; i < idx.Count(); ++i) {
    auto* item = static_cast<TDeployIndice*>(Add());
    item->Nombre = idx[i]->Name;
    item->Unico = (idx[i]->Status & 2) != 0;
    for (const auto& c : idx[i]->Columns) item->Columnas.Add(c);
  }
  return true;
}

bool TDeployCollectionKeys::LoadFromTable(TDMOTable* table) {
  if (!table) return false;
  auto& keys = table->Keys();
  for (int i = 0; i < keys.Count(); ++i) {
    TDMOKey* k = keys[i];
    auto* item = static_cast<TDeployKey*>(Add());
    item->Nombre = k->Name;
    // A key Type of 3 is stored as a foreign key; any other value is stored as a primary key.
    item->Tipo = k->Type == 3 ? dktForeignKey : dktPrimaryKey;
    for (const auto& c : k->Columns) item->KeyColumns.Add(c);
    if (item->Tipo == dktForeignKey) {
      item->ReferencedTable = k->ReferencedTable;
      for (const auto& c : k->ReferencedColumns) item->ReferencedColumns.Add(c);
    }
    item->Clustered = k->Clustered;
  }
  return true;
}

// ---- ordering -----------------------------------------------------------------

int CompareTablasByDependency(rtl::TStringList* list, int a, int b) {
  // Comparator for CustomSort over TListaObjetosAModificar entries. Entries whose items are not
  // tables sort last. Dependencies are fetched from the catalog on every comparison.
  auto* l = static_cast<TListaObjetosAModificar*>(list);
  auto* x = dynamic_cast<TDeployTabla*>(l->EntryItem(a));
  auto* y = dynamic_cast<TDeployTabla*>(l->EntryItem(b));
  if (x == y) return 0;
  if (!x) return 1;
  if (!y) return -1;
  TListaObjetosAModificar dx, dy;
  x->GetDependencies(0, dx);
  y->GetDependencies(0, dy);
  // Tables with no dependency rows sort before those with some.
  if (dx.Count() == 0 && dy.Count() == 0) return 0;
  if (dx.Count() == 0) return -1;
  if (dy.Count() == 0) return 1;
  // If x's list names y and y's does not name x, x comes first. If only y's list names x, x comes
  // after. Otherwise the two rank equal.
  const bool r1 = dx.IndexOfName(y->Nombre) >= 0, r2 = dy.IndexOfName(x->Nombre) >= 0;
  if (!r1 && !r2) return 0;
  if (!r1) return 1;
  if (!r2) return -1;
  return 0;
}

int CompareItemsByDependency(rtl::TStringList* list, int a, int b) {
  // Ties fall back to the entry index, so unrelated items keep their relative order. Null items
  // sort after non-null ones.
  const int d = a == b ? 0 : a < b ? -1 : 1;
  auto* l = static_cast<TListaObjetosAModificar*>(list);
  TDeployItem* x = l->EntryItem(a);
  TDeployItem* y = l->EntryItem(b);
  if (x == y) return d;
  if (!y) return -1;
  if (!x) return 1;
  // Items without dependencies sort after those with some, using the lists filled during loading.
  const int cx = x->Dependencies.Count(), cy = y->Dependencies.Count();
  if (cx == 0 && cy == 0) return d;
  if (cx == 0) return 1;
  if (cy == 0) return -1;
  // If y's list names x and x's does not name y, x comes first. If only x's list names y, x comes
  // after. Mutual references rank equal.
  const bool r1 = x->Dependencies.IndexOfName(y->Nombre) >= 0, r2 = y->Dependencies.IndexOfName(x->Nombre) >= 0;
  if (!r1 && !r2) return d;
  if (!r1) return -1;
  if (!r2) return 1;
  return 0;
}

}  // namespace deploy
