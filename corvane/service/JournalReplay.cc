#include "corvane/service/JournalReplay.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "corvane/framework/XARProvider.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSet.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace corvane {

namespace {

using rtl::Variant;

bool Blank(const Variant& v) { return v.IsNull() || v.IsEmpty() || (v.IsString() && v.AsString().empty()); }

// Null and an empty text are one value here: the store may keep either.
bool SameValue(const Variant& a, const Variant& b) {
  if (Blank(a) || Blank(b)) return Blank(a) && Blank(b);
  try {
    return rtl::VarCompareValue(a, b) == rtl::TVariantRelationship::vrEqual;
  } catch (const std::exception&) {
    return a.AsString() == b.AsString();
  }
}

std::string KeyText(const std::vector<Variant>& values) {
  std::string out;
  for (const Variant& v : values) {
    out += Blank(v) ? std::string() : v.AsString();
    out += '\x1F';
  }
  return out;
}

// One record of an entry.
struct TRecord {
  std::size_t Entry = 0;
  std::uint32_t RowId = 0;
  ds::TUpdateKind Kind = ds::ukModify;
  std::string Key;
  std::vector<std::pair<int, Variant>> Values;  // by field of the entries' layout
  bool Saved = false;
};

// An entry of the provider being replayed.
struct TPending {
  const TJournalEntry* Entry = nullptr;
  std::string Failure;  // unreadable
  std::size_t Records = 0, Saved = 0;
};

// What the database holds for a key: present, and the values of the
// entries' fields (by field).
struct TStored {
  bool Present = false;
  std::vector<Variant> Values;
};

class TProviderReplay {
 public:
  TProviderReplay(TJournalReplay& Owner, xar::TXARProvider& Provider, std::vector<TPending>& Entries)
      : owner_(Owner), p_(Provider), entries_(Entries) {}

  void Run(TReplayCounts& Counts) {
    ReadRecords();
    if (!fields_.empty()) CompareWithStore();
    ApplyLeft(Counts);
  }

 private:
  void ReadRecords() {
    const std::vector<std::string> keys = ds::SplitFieldNames(owner_.KeyFields ? owner_.KeyFields(&p_) : "");
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      TPending& e = entries_[i];
      try {
        ds::TDataPacket pk = ds::ReadDataPacket(e.Entry->Delta);
        if (pk.kind != ds::TPacketKind::Delta) throw rtl::Exception("Invalid data packet: not a delta");
        ds::TDataSet d;
        d.Name = "Delta";
        d.LoadRows(pk.fields, std::move(pk.rows));
        if (fields_.empty()) {
          for (int k = 0; k < d.FieldCount(); ++k) fields_.push_back(d.Fields(k)->FieldName());
        } else if (static_cast<std::size_t>(d.FieldCount()) != fields_.size()) {
          throw rtl::Exception("Invalid data packet: other fields");
        }
        std::vector<ds::TField*> keyFields;
        for (const std::string& k : keys) keyFields.push_back(d.FieldByName(k));
        for (d.First(); !d.Eof(); d.Next()) {
          const ds::Row* r = d.CurrentRow();
          TRecord rec;
          rec.Entry = i;
          rec.RowId = r->SrcId();
          rec.Kind = r->status == ds::usInserted  ? ds::ukInsert
                     : r->status == ds::usDeleted ? ds::ukDelete
                                                  : ds::ukModify;
          std::vector<Variant> key;
          for (ds::TField* f : keyFields) key.push_back(rec.Kind == ds::ukInsert ? f->NewValue() : f->OldValue());
          rec.Key = KeyText(key);
          if (rec.Kind != ds::ukDelete)
            for (int k = 0; k < d.FieldCount(); ++k) {
              Variant v = d.Fields(k)->NewValue();
              if (rec.Kind == ds::ukInsert || !v.IsEmpty()) rec.Values.emplace_back(k, std::move(v));
            }
          records_.push_back(std::move(rec));
          ++e.Records;
        }
      } catch (const std::exception& ex) {
        e.Failure = ex.what();
      }
    }
    if (keys.empty()) fields_.clear();  // nothing to compare by: everything is applied
  }

  // Reads what the store holds for the keys the records touch (one pass
  // over the source), then marks the saved records key by key.
  void CompareWithStore() {
    ds::TDataSet* src = p_.DataSet;
    if (!src) return;
    std::unordered_map<std::string, TStored> stored;
    for (const TRecord& r : records_)
      if (entries_[r.Entry].Failure.empty()) stored.emplace(r.Key, TStored{});
    const std::vector<std::string> keys = ds::SplitFieldNames(owner_.KeyFields(&p_));
    std::vector<ds::TField*> keyFields, valueFields;
    for (const std::string& k : keys) {
      keyFields.push_back(src->FindField(k));
      if (!keyFields.back()) return;
    }
    std::set<std::string> uncompared;
    if (owner_.UncomparedFields)
      for (const std::string& n : ds::SplitFieldNames(owner_.UncomparedFields(p_.Name())))
        uncompared.insert(rtl::UpperCase(n));
    for (const std::string& n : fields_)
      valueFields.push_back(uncompared.count(rtl::UpperCase(n)) ? nullptr : src->FindField(n));
    std::vector<Variant> key(keyFields.size());
    for (src->First(); !src->Eof(); src->Next()) {
      for (std::size_t k = 0; k < keyFields.size(); ++k) key[k] = keyFields[k]->Value();
      auto it = stored.find(KeyText(key));
      if (it == stored.end()) continue;
      it->second.Present = true;
      it->second.Values.clear();
      for (ds::TField* f : valueFields) it->second.Values.push_back(f ? f->Value() : Variant());
    }
    std::unordered_map<std::string, std::vector<TRecord*>> byKey;
    for (TRecord& r : records_)
      if (entries_[r.Entry].Failure.empty()) byKey[r.Key].push_back(&r);
    for (auto& [k, recs] : byKey) MarkSaved(recs, stored[k], valueFields);
    for (const TRecord& r : records_)
      if (r.Saved) ++entries_[r.Entry].Saved;
  }

  // The records of one key, in order: the state after each is folded from
  // the first, and the last whose state the store shows ends the saved run.
  static void MarkSaved(const std::vector<TRecord*>& Recs, const TStored& Store,
                        const std::vector<ds::TField*>& Compared) {
    bool present = Recs.front()->Kind != ds::ukInsert;
    std::map<int, Variant> values;
    std::size_t savedUpTo = 0;
    for (std::size_t i = 0; i < Recs.size(); ++i) {
      const TRecord& r = *Recs[i];
      if (r.Kind == ds::ukDelete) {
        present = false;
        values.clear();
      } else {
        if (r.Kind == ds::ukInsert) values.clear();
        present = true;
        for (const auto& [k, v] : r.Values) values[k] = v;
      }
      bool same = present == Store.Present;
      if (same && present)
        for (const auto& [k, v] : values)
          if (Compared[static_cast<std::size_t>(k)] && !SameValue(v, Store.Values[static_cast<std::size_t>(k)])) {
            same = false;
            break;
          }
      if (same) savedUpTo = i + 1;
    }
    for (std::size_t i = 0; i < savedUpTo; ++i) Recs[i]->Saved = true;
  }

  // The entry's records not saved, as a delta of their own.
  std::string LeftOf(std::size_t Entry) const {
    std::set<std::uint32_t> keep;
    for (const TRecord& r : records_)
      if (r.Entry == Entry && !r.Saved) keep.insert(r.RowId);
    return ds::SelectDeltaRows(entries_[Entry].Entry->Delta, [&](std::uint32_t id) { return keep.count(id) != 0; });
  }

  // Answers the first refusal's text; empty when the delta was written.
  std::string Apply(const std::string& Delta) {
    try {
      int errors = 0;
      Variant owner;
      Variant result = p_.ApplyUpdates(ds::PacketToVariant(Delta), 0, errors, owner);
      if (errors == 0) return "";
      for (const auto& rr : ds::ReadDataPacket(ds::VariantToPacket(result)).results)
        if (rr.failed) return rr.errorMessage.empty() ? "registros rechazados" : rr.errorMessage;
      return "registros rechazados";
    } catch (const std::exception& ex) {
      return std::string(ex.what()).empty() ? "registros rechazados" : ex.what();
    }
  }

  void ApplyLeft(TReplayCounts& Counts) {
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const TPending& e = entries_[i];
      if (!e.Failure.empty()) {
        owner_.KeepUnapplied(e.Entry->Provider, e.Entry->Delta, e.Failure);
        ++Counts.Refused;
      } else if (e.Saved == e.Records) {
        ++Counts.Saved;
      } else {
        left.push_back(i);
      }
    }
    if (left.empty()) return;
    if (left.size() > 1 && Apply(Combined(left)).empty()) {
      Counts.Applied += static_cast<int>(left.size());
      return;
    }
    // one by one: only what the database refuses on its own is kept
    for (std::size_t i : left) {
      const std::string delta = LeftOf(i);
      const std::string failure = Apply(delta);
      if (failure.empty()) {
        ++Counts.Applied;
      } else {
        owner_.KeepUnapplied(entries_[i].Entry->Provider, delta, failure);
        ++Counts.Refused;
      }
    }
  }

  // The records left of the entries, in order, as one delta.
  std::string Combined(const std::vector<std::size_t>& Left) const {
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
    }
    ds::TDataSet all;
    all.Name = "Delta";
    all.LoadRows(defs, std::move(rows));
    return ds::WriteDeltaPacket(all);
  }

  TJournalReplay& owner_;
  xar::TXARProvider& p_;
  std::vector<TPending>& entries_;
  std::vector<std::string> fields_;
  std::vector<TRecord> records_;
};

}  // namespace

TReplayCounts TJournalReplay::Run(const std::vector<TJournalEntry>& Entries) {
  TReplayCounts counts;
  std::vector<std::string> order;
  std::map<std::string, std::vector<TPending>> byProvider;
  for (const TJournalEntry& e : Entries) {
    auto& list = byProvider[e.Provider];
    if (list.empty()) order.push_back(e.Provider);
    list.push_back(TPending{&e, "", 0, 0});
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
      for (const TPending& e : entries) KeepUnapplied(name, e.Entry->Delta, failure);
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
