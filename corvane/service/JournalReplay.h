// TJournalReplay: applies the journal's entries at the start, what the
// database lacks and only that.
//
// The entries are taken provider by provider, each provider's in their
// order. Before anything is applied every record is compared with the
// provider's source, opened on the database (the values a record sets are
// read only where its key's records reach a row the database holds; the
// others show through their presence alone): the records of one key are
// followed in order (a key change at its old and new key), and the longest
// run of them from the first whose end state the database already shows (an
// inserted row there with its values, a deleted one gone, a modified one
// holding the new values) counts as saved. Values are compared as the store
// keeps them: enciphered fields deciphered, dates at the store's precision.
// The records left are applied in batches of entries, each one delta in one
// transaction; a batch the database refuses is split where the refused row
// lies (the entries before it, its entry, those after it; in halves when
// the refusal names no row), each part again one transaction, down to the
// entry refused on its own, which alone is handed to KeepUnapplied.
//
// Entries may come without their deltas (ReadDelta reads them): a delta is
// then held only while its records are read and while its batch is applied.
// The records' keys are held for the comparison CompareRows at a time.
//
// Runs on the service thread before the service serves; the providers'
// failure handlers are off meanwhile (a refusal is kept by the replay).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corvane/service/ApplyJournal.h"
#include "platform/dataset/CellTypes.h"
#include "platform/rtl/Variant.h"

namespace ds {
class TDataSet;
class TField;
}  // namespace ds

namespace xar {
class TXARProvider;
}

namespace corvane {

struct TReplayCounts {
  int Saved = 0;    // entries the database already held whole
  int Applied = 0;  // entries written now (in part when the rest was held)
  int Refused = 0;  // entries handed to KeepUnapplied
  int Applies = 0;  // deltas handed to the database, one transaction each
  std::size_t PeakRows = 0;  // the most rows of deltas held at once to apply
  std::size_t RecordsWithValues = 0;  // records whose values were read to compare
  std::size_t PeakCompared = 0;  // the most records whose keys were held at once to compare
};

namespace replay {

// How a field of the entries' layout is compared with the store.
enum class TFieldUse : std::uint8_t {
  Ignored,    // the store has no such field
  Compared,
  Unreadable  // the store has it but its value cannot be compared
};

// One record of an entry, its values as the store keeps them.
struct TRecord {
  std::size_t Entry = 0;
  std::uint32_t RowId = 0;
  ds::TUpdateKind Kind = ds::ukModify;
  std::string Key;     // the row it touches (a delete's and a modify's old key)
  std::string NewKey;  // where a modify leaves the row (Key when the key stays)
  std::vector<std::pair<int, rtl::Variant>> Values;  // the values it sets, by field
  bool Saved = false;
};

// What the store holds at a key.
struct TStoredRow {
  bool Present = false;
  bool Unreadable = false;  // read but not comparable
  std::vector<rtl::Variant> Values;  // by field
  // Rows the store holds at the key: more than one only where the key does
  // not single out a row.
  std::size_t Rows = 1;
};

// A value as a store of the field's type keeps it: a date to the day, a
// time to the second, a timestamp to the millisecond.
rtl::Variant AsStored(const rtl::Variant& V, ds::TFieldType Type);

// Values equal as the store keeps them; NULL and '' are one value unless
// BlankApart.
bool SameStoredValue(const rtl::Variant& A, const rtl::Variant& B, bool BlankApart);

// Records follow each other in order over the keys they touch (a modify
// that changes the key joins its old and new key). The state after each
// record is folded from the first; the last record whose state the store
// shows at every key touched so far ends the saved run, and the records up
// to it are marked Saved. A record shows only through something compared:
// its presence (an insert, a delete, a key change) or a changed field the
// store holds. A value that cannot be compared never matches. With
// Counted (a key that does not single out a row) the store shows the rows
// inserted at a key only while it holds as many rows there.
void MarkSaved(const std::vector<TRecord*>& Records, const std::map<std::string, TStoredRow>& Store,
               const std::vector<TFieldUse>& Use, bool BlankApart, bool Counted = false);

}  // namespace replay

class TJournalReplay {
 public:
  // The provider an entry names, or nullptr.
  std::function<xar::TXARProvider*(const std::string& Name)> FindProvider;
  // The ";"-separated fields that identify a record of the provider; with
  // none every field does.
  std::function<std::string(xar::TXARProvider* Provider)> KeyFields;
  // The ";"-separated fields the provider's table numbers itself on a
  // write, whatever a record sent: they are left out of the comparison
  // (out of the key too, where the rest then may not single out a row).
  // Optional.
  std::function<std::string(xar::TXARProvider* Provider)> SelfAssignedFields;
  // Fields the store keeps enciphered. Optional.
  std::function<std::string(const std::string& Provider)> EncipheredFields;
  // The plain value of an enciphered Field of Source's current record;
  // raises when it cannot be read. Without it such fields are not compared.
  std::function<rtl::Variant(const std::string& Provider, ds::TDataSet& Source, ds::TField& Field)> Deciphered;
  // Whether the store keeps NULL apart from an empty text.
  bool BlankApart = true;
  // An entry (its records not yet in the database) that the database refused.
  std::function<void(const std::string& Provider, const std::string& Delta, const std::string& Reason)> KeepUnapplied;

  // The delta of an entry given without it. Without it the entries carry
  // their deltas.
  std::function<std::string(const TJournalEntry& Entry)> ReadDelta;
  // Rows of deltas applied in one transaction at most (an entry with more
  // is applied alone).
  std::size_t BatchRows = 8192;
  // Records of one provider whose keys are held at once to compare them
  // with the store. Past it the keys fall in groups by their hash (a key
  // change keeps its two keys in one group), each compared on its own
  // with the entries read again: more reads, never more keys held.
  std::size_t CompareRows = 65536;

  TReplayCounts Run(const std::vector<TJournalEntry>& Entries);
};

}  // namespace corvane
