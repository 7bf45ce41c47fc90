#include "corvane/service/JournalReplay.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "corvane/framework/XARProvider.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace corvane {

namespace replay {

namespace {

using rtl::Variant;

bool IsNullish(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
bool Blank(const Variant& v) { return IsNullish(v) || (v.IsString() && v.AsString().empty()); }

}  // namespace

Variant AsStored(const Variant& v, ds::TFieldType Type) {
  if (!ds::IsDateType(Type) || Blank(v)) return v;
  try {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeDateTime(v.AsDateTime(), y, mo, d, h, mi, s, ms);
    if (Type == ds::ftDate) return Variant(rtl::EncodeDate(y, mo, d));
    if (Type == ds::ftTime) return Variant(rtl::EncodeTime(h, mi, s, 0));
    return Variant(rtl::EncodeDateTime(y, mo, d, h, mi, s, ms));
  } catch (const std::exception&) {
    return v;
  }
}

bool SameStoredValue(const Variant& A, const Variant& B, bool BlankApart) {
  if (BlankApart ? IsNullish(A) || IsNullish(B) : Blank(A) || Blank(B))
    return BlankApart ? IsNullish(A) && IsNullish(B) : Blank(A) && Blank(B);
  try {
    return rtl::VarCompareValue(A, B) == rtl::TVariantRelationship::vrEqual;
  } catch (const std::exception&) {
    return A.AsString() == B.AsString();
  }
}

namespace {

struct TState {
  bool Present = true;  // a row first met by a modify or a delete was there
  std::map<int, Variant> Values;
  std::size_t Inserted = 0;  // rows inserted at the key since it was last empty
};

bool Shows(const TState& State, const TStoredRow& Row, const std::vector<TFieldUse>& Use, bool BlankApart,
           bool Counted) {
  if (State.Present != Row.Present) return false;
  if (!State.Present) return true;
  if (Counted && State.Inserted > Row.Rows) return false;
  if (Row.Unreadable) return false;
  assert(Row.Values.size() == Use.size());  // a held row has every field of the layout
  for (const auto& [k, v] : State.Values) {
    const TFieldUse use = Use[static_cast<std::size_t>(k)];
    if (use == TFieldUse::Ignored) continue;
    if (use == TFieldUse::Unreadable || !SameStoredValue(v, Row.Values[static_cast<std::size_t>(k)], BlankApart))
      return false;
  }
  return true;
}

}  // namespace

void MarkSaved(const std::vector<TRecord*>& Records, const std::map<std::string, TStoredRow>& Store,
               const std::vector<TFieldUse>& Use, bool BlankApart, bool Counted) {
  std::map<std::string, TState> states;
  const TStoredRow absent;
  std::size_t savedUpTo = 0;
  for (std::size_t i = 0; i < Records.size(); ++i) {
    assert(Records[i] != nullptr);
    const TRecord& r = *Records[i];
    for ([[maybe_unused]] const auto& [k, v] : r.Values) assert(k >= 0 && static_cast<std::size_t>(k) < Use.size());
    bool compares = r.Kind != ds::ukModify || r.NewKey != r.Key;
    if (r.Kind == ds::ukDelete) {
      states[r.Key] = TState{false, {}};
    } else {
      TState s = r.Kind == ds::ukInsert ? TState{} : states[r.Key];
      if (r.Kind == ds::ukInsert) s.Inserted = states[r.Key].Inserted + 1;
      for (const auto& [k, v] : r.Values) {
        s.Values[k] = v;
        if (Use[static_cast<std::size_t>(k)] != TFieldUse::Ignored) compares = true;
      }
      if (r.Kind == ds::ukModify && r.NewKey != r.Key) {
        states[r.Key] = TState{false, {}};
        states[r.NewKey] = std::move(s);
      } else {
        states[r.Key] = std::move(s);
      }
    }
    bool same = compares;
    for (auto it = states.begin(); same && it != states.end(); ++it) {
      auto stored = Store.find(it->first);
      same = Shows(it->second, stored == Store.end() ? absent : stored->second, Use, BlankApart, Counted);
    }
    if (same) savedUpTo = i + 1;
  }
  for (std::size_t i = 0; i < savedUpTo; ++i) Records[i]->Saved = true;
}

}  // namespace replay

namespace {

using replay::AsStored;
using replay::TFieldUse;
using replay::TRecord;
using replay::TStoredRow;
using rtl::Variant;

std::string KeyText(const std::vector<Variant>& values, bool BlankApart) {
  std::string out;
  for (const Variant& v : values) {
    if (v.IsNull() || v.IsEmpty()) {
      out += BlankApart ? "\x01" : "";
    } else if (v.VarType() == rtl::varDate) {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", v.AsDouble());
      out += text;
    } else {
      out += v.AsString();
    }
    out += '\x1F';
  }
  return out;
}

// An entry of the provider being replayed; its records are
// marks_[First, First + Records).
struct TPending {
  const TJournalEntry* Entry = nullptr;
  std::string Failure;  // unreadable
  std::size_t First = 0, Records = 0, Saved = 0;
};

class TProviderReplay {
 public:
  TProviderReplay(TJournalReplay& Owner, xar::TXARProvider& Provider, std::vector<TPending>& Entries)
      : owner_(Owner), p_(Provider), entries_(Entries) {}

  void Run(TReplayCounts& Counts) {
    ReadRecords();
    if (comparable_) {
      if (held_) {
        CompareWithStore(Counts);
      } else {
        for (const std::vector<bool>& group : Groups()) {
          ReadGroup(group);
          CompareWithStore(Counts);
        }
      }
    }
    Counts.RecordsWithValues += valued_;
    ApplyLeft(Counts);
  }

 private:
  // How the layout's fields meet the source's; comparable_ when every key
  // field is in both.
  void MatchFields(ds::TDataSet& d) {
    for (int k = 0; k < d.FieldCount(); ++k) fields_.push_back(d.Fields(k)->FieldName());
    ds::TDataSet* src = p_.DataSet;
    std::vector<std::string> enciphered, assigned;
    if (owner_.EncipheredFields) enciphered = ds::SplitFieldNames(owner_.EncipheredFields(p_.Name()));
    if (owner_.SelfAssignedFields) assigned = ds::SplitFieldNames(owner_.SelfAssignedFields(&p_));
    auto named = [](const std::vector<std::string>& Names, const std::string& n) {
      return std::any_of(Names.begin(), Names.end(), [&n](const std::string& e) { return rtl::SameText(e, n); });
    };
    std::vector<bool> selfAssigned;
    for (const std::string& n : fields_) {
      ds::TField* f = src ? src->FindField(n) : nullptr;
      const bool ciphered = named(enciphered, n);
      selfAssigned.push_back(named(assigned, n));
      srcFields_.push_back(f);
      types_.push_back(f ? f->DataType() : ds::ftUnknown);
      ciphered_.push_back(f && ciphered);
      // the store's own number never matches the record's: as if it lacked it
      use_.push_back(!f || selfAssigned.back() ? TFieldUse::Ignored
                     : ciphered && !owner_.Deciphered ? TFieldUse::Unreadable
                                                       : TFieldUse::Compared);
    }
    std::vector<std::string> keys = ds::SplitFieldNames(owner_.KeyFields ? owner_.KeyFields(&p_) : "");
    comparable_ = src != nullptr;
    std::vector<int> given;  // the key fields as the provider names them
    for (const std::string& n : keys) {
      const ds::TField* f = d.FindField(n);
      if (!f || !srcFields_[static_cast<std::size_t>(f->Index())]) comparable_ = false;
      else given.push_back(f->Index());
    }
    for (int k : given)
      if (!selfAssigned[static_cast<std::size_t>(k)]) keys_.push_back(k);
    const bool leftOut = std::find(selfAssigned.begin(), selfAssigned.end(), true) != selfAssigned.end();
    if (keys.empty() || keys_.size() < given.size()) {
      // no key (the whole row is one), or one the table numbers: without
      // the fields the table numbers the rest may stand for several rows
      counted_ = leftOut;
      keys_.clear();
      for (std::size_t k = 0; k < fields_.size(); ++k)
        if (use_[k] != TFieldUse::Ignored) keys_.push_back(static_cast<int>(k));
    }
    if (keys_.empty()) comparable_ = false;
    // A record is found as the live save finds it: by the provider's key and
    // the source's key fields, whatever the client's delta marks.
    inKey_.assign(fields_.size(), false);
    for (int k : given) inKey_[static_cast<std::size_t>(k)] = true;
    for (std::size_t k = 0; k < fields_.size(); ++k)
      if (srcFields_[k] && (srcFields_[k]->ProviderFlags & ds::pfInKey)) inKey_[k] = true;
  }

  // Delta with the key fields marked in key, as the cache's delta has them.
  std::string Keyed(const std::string& Delta) const {
    ds::TDataPacket pk = ds::ReadDataPacket(Delta);
    bool marked = false;
    for (std::size_t k = 0; k < pk.fields.size() && k < inKey_.size(); ++k) {
      if (!inKey_[k] || (pk.fields[k].ProviderFlags & ds::pfInKey)) continue;
      pk.fields[k].ProviderFlags = static_cast<ds::TProviderFlags>(pk.fields[k].ProviderFlags | ds::pfInKey);
      marked = true;
    }
    if (!marked) return Delta;
    ds::TDataSet d;
    d.Name = "Delta";
    d.LoadRows(pk.fields, std::move(pk.rows));
    return ds::WriteDeltaPacket(d);
  }

  // Reads every entry's records. Their keys are held for the comparison
  // while they number CompareRows at most; past it only the records' marks
  // are, and the keys' buckets joined by key changes, for Groups.
  void ReadRecords() {
    bucketParent_.resize(kBuckets);
    for (std::size_t b = 0; b < kBuckets; ++b) bucketParent_[b] = b;
    bucketRows_.assign(kBuckets, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      TPending& e = entries_[i];
      e.First = marks_.size();
      try {
        EachRecord(i, [&](ds::TDataSet& d, std::size_t) {
          TRecord rec = RecordOf(d, i);
          Join(Bucket(rec.Key), Bucket(rec.NewKey));
          ++bucketRows_[Root(Bucket(rec.Key))];
          marks_.push_back(TMark{rec.RowId, false});
          ++e.Records;
          if (!held_) return;
          at_.push_back(marks_.size() - 1);
          records_.push_back(std::move(rec));
          if (records_.size() > owner_.CompareRows) Release();
        });
      } catch (const std::exception& ex) {
        e.Failure = ex.what();
        marks_.resize(e.First);
        e.Records = 0;
        DropRecordsOf(i);
      }
    }
  }

  // Lets go of the records' keys: the comparison goes group by group.
  void Release() {
    held_ = false;
    std::vector<TRecord>().swap(records_);
    std::vector<std::size_t>().swap(at_);
  }

  void DropRecordsOf(std::size_t Entry) {
    while (!records_.empty() && records_.back().Entry == Entry) {
      records_.pop_back();
      at_.pop_back();
    }
  }

  static std::size_t Bucket(const std::string& Key) { return std::hash<std::string>()(Key) % kBuckets; }
  std::size_t Root(std::size_t b) {
    while (bucketParent_[b] != b) b = bucketParent_[b] = bucketParent_[bucketParent_[b]];
    return b;
  }
  // Buckets A and B hold keys of one chain: they are compared together.
  void Join(std::size_t A, std::size_t B) {
    const std::size_t a = Root(A), b = Root(B);
    if (a == b) return;
    const std::size_t to = std::min(a, b), from = std::max(a, b);
    bucketRows_[to] += bucketRows_[from];
    bucketRows_[from] = 0;
    bucketParent_[from] = to;
  }

  // Sets of buckets compared at once: a key change never crosses two
  // sets, so a chain lies whole in one; each set holds CompareRows records
  // at most unless one joined bucket alone has more.
  std::vector<std::vector<bool>> Groups() {
    std::vector<std::vector<bool>> out;
    std::size_t rows = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      if (Root(b) != b || bucketRows_[b] == 0) continue;
      if (out.empty() || (rows > 0 && rows + bucketRows_[b] > owner_.CompareRows)) {
        out.emplace_back(kBuckets, false);
        rows = 0;
      }
      rows += bucketRows_[b];
      for (std::size_t k = 0; k < kBuckets; ++k)
        if (Root(k) == b) out.back()[k] = true;
    }
    return out;
  }

  // Reads the records whose key lies in the group's buckets.
  void ReadGroup(const std::vector<bool>& Group) {
    std::vector<TRecord>().swap(records_);
    std::vector<std::size_t>().swap(at_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const TPending& e = entries_[i];
      if (!e.Failure.empty()) continue;
      try {
        EachRecord(i, [&](ds::TDataSet& d, std::size_t Pos) {
          if (Pos >= e.Records) throw rtl::Exception("Invalid data packet: other records");
          TRecord rec = RecordOf(d, i);
          if (!Group[Bucket(rec.Key)]) return;
          at_.push_back(e.First + Pos);
          records_.push_back(std::move(rec));
        });
      } catch (const std::exception& ex) {
        entries_[i].Failure = ex.what();
        DropRecordsOf(i);
      }
    }
  }

  // Calls Each for entry I's records in order, the delta on the record
  // and its position in the entry.
  void EachRecord(std::size_t i, const std::function<void(ds::TDataSet&, std::size_t)>& Each) {
    ds::TDataPacket pk = ds::ReadDataPacket(DeltaOf(i));
    if (pk.kind != ds::TPacketKind::Delta) throw rtl::Exception("Invalid data packet: not a delta");
    ds::TDataSet d;
    d.Name = "Delta";
    d.LoadRows(pk.fields, std::move(pk.rows));
    if (fields_.empty()) {
      MatchFields(d);
    } else if (static_cast<std::size_t>(d.FieldCount()) != fields_.size()) {
      throw rtl::Exception("Invalid data packet: other fields");
    }
    std::size_t pos = 0;
    for (d.First(); !d.Eof(); d.Next()) Each(d, pos++);
  }

  // The delta's current record of entry I, without its values.
  TRecord RecordOf(ds::TDataSet& d, std::size_t i) const {
    const bool apart = owner_.BlankApart;
    const ds::Row* r = d.CurrentRow();
    TRecord rec;
    rec.Entry = i;
    rec.RowId = r->SrcId();
    rec.Kind = r->status == ds::usInserted  ? ds::ukInsert
               : r->status == ds::usDeleted ? ds::ukDelete
                                            : ds::ukModify;
    std::vector<Variant> key, newKey;
    for (int k : keys_) {
      ds::TField* f = d.Fields(k);
      const ds::TFieldType t = types_[static_cast<std::size_t>(k)];
      const Variant old = rec.Kind == ds::ukInsert ? f->NewValue() : f->OldValue();
      const Variant changed = rec.Kind == ds::ukModify ? f->NewValue() : Variant();
      key.push_back(AsStored(old, t));
      newKey.push_back(AsStored(changed.IsEmpty() ? old : changed, t));
    }
    rec.Key = KeyText(key, apart);
    rec.NewKey = rec.Kind == ds::ukModify ? KeyText(newKey, apart) : rec.Key;
    return rec;
  }

  // The values the record sets, from the delta's current record.
  void ReadValues(ds::TDataSet& d, TRecord& rec) {
    if (rec.Kind == ds::ukDelete) return;
    for (int k = 0; k < d.FieldCount(); ++k) {
      Variant v = d.Fields(k)->NewValue();
      if (rec.Kind != ds::ukInsert && v.IsEmpty()) continue;
      // a field the store lacks only says the record compares
      const bool ignored = use_[static_cast<std::size_t>(k)] == TFieldUse::Ignored;
      rec.Values.emplace_back(k, ignored ? Variant() : AsStored(v, types_[static_cast<std::size_t>(k)]));
    }
    ++valued_;
  }

  // A field of the source's current record as the cache holds it.
  Variant StoredValue(std::size_t k) {
    ds::TField* f = srcFields_[k];
    Variant v = f->Value();
    if (ciphered_[k] && owner_.Deciphered && !v.IsNull() && !v.IsEmpty())
      v = owner_.Deciphered(p_.Name(), *p_.DataSet, *f);
    return AsStored(v, types_[k]);
  }

  // Reads what the store holds for the keys the records touch (one pass
  // over the source), then marks the saved records chain by chain.
  void CompareWithStore(TReplayCounts& Counts) {
    Counts.PeakCompared = std::max(Counts.PeakCompared, records_.size());
    ds::TDataSet* src = p_.DataSet;
    std::map<std::string, TStoredRow> stored;
    std::map<std::string, std::string> chainOf;  // key -> a key of its chain
    std::function<std::string(const std::string&)> chain = [&](const std::string& k) -> std::string {
      auto it = chainOf.find(k);
      if (it == chainOf.end() || it->second == k) return k;
      return it->second = chain(it->second);
    };
    for (const TRecord& r : records_) {
      if (!entries_[r.Entry].Failure.empty()) continue;
      stored.emplace(r.Key, TStoredRow{});
      stored.emplace(r.NewKey, TStoredRow{});
      chainOf.emplace(r.Key, r.Key);
      chainOf.emplace(r.NewKey, r.NewKey);
      const std::string a = chain(r.Key), b = chain(r.NewKey);
      if (a != b) chainOf[b] = a;
    }
    std::vector<Variant> key(keys_.size());
    for (src->First(); !src->Eof(); src->Next()) {
      TStoredRow row;
      row.Present = true;
      try {
        for (std::size_t k = 0; k < keys_.size(); ++k) key[k] = StoredValue(static_cast<std::size_t>(keys_[k]));
      } catch (const std::exception&) {
        continue;  // a key it cannot read is none the records touch
      }
      auto it = stored.find(KeyText(key, owner_.BlankApart));
      if (it == stored.end()) continue;
      if (counted_ && it->second.Present) {
        ++it->second.Rows;  // rows alike on every field compared
        continue;
      }
      try {
        for (std::size_t k = 0; k < fields_.size(); ++k)
          row.Values.push_back(use_[k] == TFieldUse::Compared ? StoredValue(k) : Variant());
      } catch (const std::exception&) {
        row.Unreadable = true;
      }
      it->second = std::move(row);
    }
    // Values matter only in a chain that reaches a row the store holds: a
    // chain of rows it lacks shows through their presence alone. Only those
    // records' values are read, once the store was.
    std::set<std::string> held;
    for (const auto& [k, row] : stored)
      if (row.Present) held.insert(chain(k));
    std::vector<bool> wanted(records_.size());
    std::vector<bool> entryWanted(entries_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const TRecord& r = records_[i];
      wanted[i] = entries_[r.Entry].Failure.empty() && held.count(chain(r.Key)) != 0;
      if (wanted[i]) entryWanted[r.Entry] = true;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entryWanted[i]) continue;
      const TPending& e = entries_[i];
      // at_ rises with the records: the entry's held records start here
      std::size_t k = static_cast<std::size_t>(std::lower_bound(at_.begin(), at_.end(), e.First) - at_.begin());
      try {
        EachRecord(i, [&](ds::TDataSet& d, std::size_t Pos) {
          if (k < at_.size() && at_[k] == e.First + Pos) {
            if (wanted[k]) ReadValues(d, records_[k]);
            ++k;
          }
        });
      } catch (const std::exception& ex) {
        entries_[i].Failure = ex.what();
      }
    }
    std::map<std::string, std::vector<TRecord*>> byChain;
    for (TRecord& r : records_)
      if (entries_[r.Entry].Failure.empty()) byChain[chain(r.Key)].push_back(&r);
    for (auto& [k, recs] : byChain) replay::MarkSaved(recs, stored, use_, owner_.BlankApart, counted_);
    for (std::size_t i = 0; i < records_.size(); ++i) {
      if (!records_[i].Saved) continue;
      marks_[at_[i]].Saved = true;
      ++entries_[records_[i].Entry].Saved;
    }
    // the keys and values served the comparison only: the applies need none
    std::vector<TRecord>().swap(records_);
    std::vector<std::size_t>().swap(at_);
  }

  const std::string& DeltaOf(std::size_t Entry) const {
    const TJournalEntry& e = *entries_[Entry].Entry;
    if (!owner_.ReadDelta) return e.Delta;
    if (readEntry_ != Entry) {
      readDelta_ = owner_.ReadDelta(e);
      readEntry_ = Entry;
    }
    return readDelta_;
  }

  // The entry's records not saved, as a delta of their own.
  std::string LeftOf(std::size_t Entry) const {
    const TPending& e = entries_[Entry];
    std::set<std::uint32_t> keep;
    for (std::size_t r = e.First; r < e.First + e.Records; ++r)
      if (!marks_[r].Saved) keep.insert(marks_[r].RowId);
    return ds::SelectDeltaRows(DeltaOf(Entry), [&](std::uint32_t id) { return keep.count(id) != 0; });
  }

  struct TRefusal {
    std::string Text;  // empty when the delta was written
    std::uint32_t Row = 0;  // the delta's row refused first, when the result names it
  };

  TRefusal Apply(const std::string& Delta, TReplayCounts& Counts) {
    ++Counts.Applies;
    try {
      int errors = 0;
      Variant owner;
      Variant result = p_.ApplyUpdates(ds::PacketToVariant(Keyed(Delta)), 0, errors, owner);
      if (errors == 0) return {};
      for (const auto& rr : ds::ReadDataPacket(ds::VariantToPacket(result)).results)
        if (rr.failed) return {rr.errorMessage.empty() ? "registros rechazados" : rr.errorMessage, rr.rowId};
      return {"registros rechazados"};
    } catch (const std::exception& ex) {
      return {std::string(ex.what()).empty() ? "registros rechazados" : ex.what()};
    }
  }

  void ApplyLeft(TReplayCounts& Counts) {
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const TPending& e = entries_[i];
      if (!e.Failure.empty()) {
        owner_.KeepUnapplied(e.Entry->Provider, DeltaOf(i), e.Failure);
        ++Counts.Refused;
      } else if (e.Saved == e.Records) {
        ++Counts.Saved;
      } else {
        left.push_back(i);
      }
    }
    // batches of whole entries, BatchRows rows at most unless one entry has more
    for (std::size_t from = 0; from < left.size();) {
      std::size_t to = from, rows = 0;
      while (to < left.size()) {
        const TPending& e = entries_[left[to]];
        const std::size_t n = e.Records - e.Saved;
        if (to > from && rows + n > owner_.BatchRows) break;
        rows += n;
        ++to;
      }
      Counts.PeakRows = std::max(Counts.PeakRows, rows);
      ApplyHalving(std::vector<std::size_t>(left.begin() + static_cast<std::ptrdiff_t>(from),
                                            left.begin() + static_cast<std::ptrdiff_t>(to)),
                   Counts);
      from = to;
    }
  }

  // Applies the entries as one transaction. Refused, the entries are split
  // where the refused row lies (those before it, its entry alone, those
  // after it) or, when the database does not say, in halves; each part is
  // one transaction, down to the entries refused on their own, which are
  // kept.
  void ApplyHalving(const std::vector<std::size_t>& Left, TReplayCounts& Counts) {
    if (Left.empty()) return;
    if (Left.size() == 1) {
      const std::string delta = LeftOf(Left[0]);
      const TRefusal refusal = Apply(delta, Counts);
      if (refusal.Text.empty()) {
        ++Counts.Applied;
      } else {
        owner_.KeepUnapplied(entries_[Left[0]].Entry->Provider, delta, refusal.Text);
        ++Counts.Refused;
      }
      return;
    }
    std::vector<std::uint32_t> lastRow;  // by entry, the last row id of the combined delta
    const TRefusal refusal = Apply(Combined(Left, lastRow), Counts);
    if (refusal.Text.empty()) {
      Counts.Applied += static_cast<int>(Left.size());
      return;
    }
    const auto at = static_cast<std::ptrdiff_t>(
        refusal.Row == 0 ? lastRow.size()
                         : std::lower_bound(lastRow.begin(), lastRow.end(), refusal.Row) - lastRow.begin());
    if (at >= static_cast<std::ptrdiff_t>(Left.size())) {
      const auto half = Left.begin() + static_cast<std::ptrdiff_t>(Left.size() / 2);
      ApplyHalving(std::vector<std::size_t>(Left.begin(), half), Counts);
      ApplyHalving(std::vector<std::size_t>(half, Left.end()), Counts);
      return;
    }
    ApplyHalving(std::vector<std::size_t>(Left.begin(), Left.begin() + at), Counts);
    ApplyHalving(std::vector<std::size_t>{Left[static_cast<std::size_t>(at)]}, Counts);
    ApplyHalving(std::vector<std::size_t>(Left.begin() + at + 1, Left.end()), Counts);
  }

  // The records left of the entries, in order, as one delta; LastRow gets
  // the last row id of each entry's rows in it.
  std::string Combined(const std::vector<std::size_t>& Left, std::vector<std::uint32_t>& LastRow) const {
    std::vector<ds::TFieldDef> defs;
    std::vector<std::unique_ptr<ds::Row>> rows;
    std::vector<std::string> packets;  // the rows' bytes stay until they are written
    packets.reserve(Left.size());
    std::uint32_t id = 0;
    for (std::size_t i : Left) {
      packets.push_back(LeftOf(i));
      ds::TDataPacket pk = ds::ReadDataPacket(packets.back());
      if (defs.empty()) defs = pk.fields;
      for (auto& r : pk.rows) {
        r->SetSrcId(++id);
        rows.push_back(std::move(r));
      }
      LastRow.push_back(id);
    }
    ds::TDataSet all;
    all.Name = "Delta";
    all.LoadRows(defs, std::move(rows));
    return ds::WriteDeltaPacket(all);
  }

  TJournalReplay& owner_;
  xar::TXARProvider& p_;
  std::vector<TPending>& entries_;
  std::vector<std::string> fields_;  // the entries' layout
  std::vector<ds::TField*> srcFields_;  // by field of the layout; nullptr where the source lacks it
  std::vector<ds::TFieldType> types_;
  std::vector<bool> ciphered_;
  std::vector<TFieldUse> use_;
  std::vector<int> keys_;  // the layout's key fields
  std::vector<bool> inKey_;  // by field of the layout: marked in key when applied
  bool comparable_ = false;
  bool counted_ = false;  // keys_ may stand for several rows
  // One mark by record of every entry read, entry by entry (TPending's
  // First and Records): whether the store holds it.
  struct TMark {
    std::uint32_t RowId = 0;
    bool Saved = false;
  };
  std::vector<TMark> marks_;
  // The records being compared, in order, and where their marks are.
  std::vector<TRecord> records_;
  std::vector<std::size_t> at_;
  bool held_ = true;  // records_ holds every record read
  // Keys fall in buckets by their hash; a key change joins its two.
  static constexpr std::size_t kBuckets = 256;
  std::vector<std::size_t> bucketParent_;
  std::vector<std::size_t> bucketRows_;  // records by joined bucket (at its root)
  std::size_t valued_ = 0;  // records whose values were read
  // the last delta read through ReadDelta
  mutable std::size_t readEntry_ = static_cast<std::size_t>(-1);
  mutable std::string readDelta_;
};

}  // namespace

TReplayCounts TJournalReplay::Run(const std::vector<TJournalEntry>& Entries) {
  TReplayCounts counts;
  std::vector<std::string> order;
  std::map<std::string, std::vector<TPending>> byProvider;
  for (const TJournalEntry& e : Entries) {
    auto& list = byProvider[e.Provider];
    if (list.empty()) order.push_back(e.Provider);
    list.push_back(TPending{&e, "", 0, 0, 0});
  }
  // The sources opened here (their connection with them) are closed again:
  // the caches read their records afresh.
  std::vector<ds::TDataSet*> opened;
  rtl::TScopeExit closeOpened([&opened] {
    for (ds::TDataSet* d : opened) rtl::RunCleanup("replay: cerrar " + d->Name, [d] { d->Close(); });
  });
  for (const std::string& name : order) {
    std::vector<TPending>& entries = byProvider[name];
    xar::TXARProvider* p = FindProvider(name);
    std::string failure;
    if (!p) failure = "No existe el provider " + name;
    if (p && p->DataSet && !p->DataSet->Active()) {
      try {
        p->DataSet->Open();
        opened.push_back(p->DataSet);
      } catch (const std::exception& ex) {
        failure = ex.what();
      }
    }
    if (!failure.empty()) {
      for (const TPending& e : entries) KeepUnapplied(name, ReadDelta ? ReadDelta(*e.Entry) : e.Entry->Delta, failure);
      counts.Refused += static_cast<int>(entries.size());
      continue;
    }
    // a refusal here is kept by the replay itself, not by the provider's handler
    auto onFailed = std::exchange(p->OnApplyFailed, nullptr);
    rtl::TScopeExit restore([&] { p->OnApplyFailed = std::move(onFailed); });
    TProviderReplay(*this, *p, entries).Run(counts);
  }
  return counts;
}

}  // namespace corvane
