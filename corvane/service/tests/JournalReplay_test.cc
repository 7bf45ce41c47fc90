// The replay's fold that decides which journal records the database
// already holds: chains of records against what the store shows; and a
// replay through a real provider over an in-memory table: what one refusal
// costs and how many rows it holds at once.
#include "corvane/service/JournalReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/XARProvider.h"
#include "corvane/service/tests/KeyValueTable.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using replay::TFieldUse;
using replay::TRecord;
using replay::TStoredRow;
using rtl::Variant;

// Fields of the layout: 0 the key, 1 plain text, 2 enciphered, 3 a
// timestamp, 4 one the store lacks.
enum { kKey, kText, kCiphered, kStamp, kExtra };

TRecord Ins(const std::string& Key, std::vector<std::pair<int, Variant>> Values) {
  TRecord r;
  r.Kind = ds::ukInsert;
  r.Key = r.NewKey = Key;
  r.Values = std::move(Values);
  return r;
}
TRecord Mod(const std::string& Key, std::vector<std::pair<int, Variant>> Values, const std::string& NewKey = "") {
  TRecord r;
  r.Kind = ds::ukModify;
  r.Key = Key;
  r.NewKey = NewKey.empty() ? Key : NewKey;
  r.Values = std::move(Values);
  return r;
}
TRecord Del(const std::string& Key) {
  TRecord r;
  r.Kind = ds::ukDelete;
  r.Key = r.NewKey = Key;
  return r;
}
TStoredRow Row(std::vector<Variant> Values) { return TStoredRow{true, false, std::move(Values)}; }

const Variant kNull = Variant::Null();
const Variant kFine = Variant(rtl::TDateTime(45000.123456789));

struct TFoldCase {
  const char* Name;
  std::vector<TRecord> Records;
  std::map<std::string, TStoredRow> Store;
  std::vector<bool> Saved;
  TFieldUse Ciphered = TFieldUse::Compared;
  bool BlankApart = true;
  bool Counted = false;
};

TStoredRow Rows(TStoredRow Row, std::size_t N) {
  Row.Rows = N;
  return Row;
}

std::vector<TFoldCase> Cases() {
  const TStoredRow k1{Row({Variant("k1"), Variant("a"), Variant("AAA"), kNull, kNull})};
  return {
      {"InsertHeld", {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}, {kCiphered, Variant("AAA")}})},
       {{"k1", k1}}, {true}},
      {"InsertMissing", {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}})}, {}, {false}},
      {"InsertModifyDeleteAllGone",
       {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}}), Mod("k1", {{kText, Variant("b")}}), Del("k1")},
       {},
       {true, true, true}},
      {"InsertModifyDeleteOnlyInsertHeld",
       {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}}), Mod("k1", {{kText, Variant("b")}}), Del("k1")},
       {{"k1", k1}},
       {true, false, false}},
      {"ValueSetBackHeld", {Mod("k1", {{kText, Variant("b")}}), Mod("k1", {{kText, Variant("a")}})}, {{"k1", k1}},
       {true, true}},
      {"ValueSetBackFirstHeld",
       {Mod("k1", {{kText, Variant("b")}}), Mod("k1", {{kText, Variant("a")}})},
       {{"k1", Row({Variant("k1"), Variant("b"), Variant("AAA"), kNull, kNull})}},
       {true, false}},
      {"NullToEmptyWhereKeptApart", {Mod("k1", {{kText, Variant("")}})},
       {{"k1", Row({Variant("k1"), kNull, kNull, kNull, kNull})}}, {false}},
      {"NullToEmptyWhereOneValue", {Mod("k1", {{kText, Variant("")}})},
       {{"k1", Row({Variant("k1"), kNull, kNull, kNull, kNull})}}, {true}, TFieldUse::Compared, false},
      {"CipheredModifyMissing", {Mod("k1", {{kCiphered, Variant("BBB")}})}, {{"k1", k1}}, {false}},
      {"CipheredModifyHeld", {Mod("k1", {{kCiphered, Variant("AAA")}})}, {{"k1", k1}}, {true}},
      {"CipheredUnreadableNeverHeld", {Mod("k1", {{kCiphered, Variant("AAA")}})}, {{"k1", k1}}, {false},
       TFieldUse::Unreadable},
      {"OnlyAFieldTheStoreLacksIsApplied", {Mod("k1", {{kExtra, Variant("x")}})}, {{"k1", k1}}, {false}},
      {"DeleteReinsertDifferingInCiphered",
       {Del("k1"), Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}, {kCiphered, Variant("BBB")}})},
       {{"k1", k1}},
       {false, false}},
      {"KeyChangeHeldAtItsNewKey", {Mod("k1", {{kKey, Variant("k2")}}, "k2")},
       {{"k2", Row({Variant("k2"), Variant("a"), Variant("AAA"), kNull, kNull})}}, {true}},
      {"KeyChangeMissing", {Mod("k1", {{kKey, Variant("k2")}}, "k2")}, {{"k1", k1}}, {false}},
      {"KeyChangeThenModifyAtNewKey",
       {Mod("k1", {{kKey, Variant("k2")}}, "k2"), Mod("k2", {{kText, Variant("c")}})},
       {{"k2", Row({Variant("k2"), Variant("a"), Variant("AAA"), kNull, kNull})}},
       {true, false}},
      {"DateFinerThanTheStore",
       {Ins("k1", {{kKey, Variant("k1")}, {kStamp, replay::AsStored(kFine, ds::ftDateTime)}})},
       {{"k1", Row({Variant("k1"), kNull, kNull, Variant(rtl::EncodeDateTime(2023, 3, 15, 2, 57, 46, 667)), kNull})}},
       {true}},
      // without key fields every field is the key: a modify moves the row
      {"KeylessInsertHeld", {Ins("k1|a", {{kKey, Variant("k1")}, {kText, Variant("a")}})},
       {{"k1|a", Row({Variant("k1"), Variant("a"), kNull, kNull, kNull})}}, {true}},
      {"KeylessModifyHeld", {Mod("k1|a", {{kText, Variant("b")}}, "k1|b")},
       {{"k1|b", Row({Variant("k1"), Variant("b"), kNull, kNull, kNull})}}, {true}},
      {"KeylessModifyMissing", {Mod("k1|a", {{kText, Variant("b")}}, "k1|b")},
       {{"k1|a", Row({Variant("k1"), Variant("a"), kNull, kNull, kNull})}}, {false}},
      // a key that may stand for several rows: each insert needs its own
      {"CountedTwoInsertsOneHeld",
       {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}}), Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}})},
       {{"k1", k1}}, {true, false}, TFieldUse::Compared, true, true},
      {"CountedTwoInsertsBothHeld",
       {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}}), Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}})},
       {{"k1", Rows(k1, 2)}}, {true, true}, TFieldUse::Compared, true, true},
      {"CountedInsertAfterDeleteHeld",
       {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}}), Del("k1"), Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}})},
       {{"k1", k1}}, {true, true, true}, TFieldUse::Compared, true, true},
      {"UncountedTwoInsertsOneRowHeld",
       {Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}}), Ins("k1", {{kKey, Variant("k1")}, {kText, Variant("a")}})},
       {{"k1", k1}}, {true, true}},
  };
}

class MarkSaved : public testing::TestWithParam<TFoldCase> {};

TEST_P(MarkSaved, MarksTheRunTheStoreShows) {
  TFoldCase c = GetParam();
  std::vector<TRecord*> recs;
  for (TRecord& r : c.Records) recs.push_back(&r);
  const std::vector<TFieldUse> use{TFieldUse::Compared, TFieldUse::Compared, c.Ciphered, TFieldUse::Compared,
                                   TFieldUse::Ignored};
  replay::MarkSaved(recs, c.Store, use, c.BlankApart, c.Counted);
  std::vector<bool> saved;
  for (const TRecord& r : c.Records) saved.push_back(r.Saved);
  EXPECT_EQ(saved, c.Saved);
}

INSTANTIATE_TEST_SUITE_P(Chains, MarkSaved, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TFoldCase>& i) { return std::string(i.param.Name); });

// A record setting a field the layout lacks is a caller's fault, caught
// where the test build checks it.
TEST(MarkSavedDeathTest, AFieldOutsideTheLayoutIsCaught) {
  TRecord r = Ins("k1", {{kExtra + 1, Variant("x")}});
  const std::vector<TFieldUse> use(kExtra + 1, TFieldUse::Compared);
  EXPECT_DEBUG_DEATH(replay::MarkSaved({&r}, {}, use, true), "Use.size");
}

TEST(JournalReplayValues, DatesAreComparedAtTheStoresPrecision) {
  struct {
    ds::TFieldType Type;
    rtl::TDateTime Stored;
  } cases[] = {
      {ds::ftDateTime, rtl::EncodeDateTime(2023, 3, 15, 2, 57, 46, 667)},
      {ds::ftDate, rtl::EncodeDate(2023, 3, 15)},
      {ds::ftTime, rtl::EncodeTime(2, 57, 46, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(replay::SameStoredValue(replay::AsStored(kFine, c.Type), Variant(c.Stored), true)) << c.Type;
    EXPECT_FALSE(replay::SameStoredValue(kFine, Variant(c.Stored), true)) << c.Type;
  }
}

// A table of the database, Clave (key) and Valor, with its provider.
class ReplayThroughProvider : public testing::Test {
 protected:
  ReplayThroughProvider()
      : table_(testsupport::NewKeyValueTable("quOrdenes")), cache_(testsupport::NewKeyValueTable("cdOrdenes")) {
    provider_.SetName("prOrdenesSrc");
    provider_.Exported = false;
    provider_.DataSet = table_.get();
    provider_.ResolveToDataSet = true;
    provider_.UpdateMode = ds::upWhereKeyOnly;
    replay_.FindProvider = [this](const std::string& n) { return n == "prOrdenesSrc" ? &provider_ : nullptr; };
    replay_.KeyFields = [](xar::TXARProvider*) { return std::string("Clave"); };
    replay_.KeepUnapplied = [this](const std::string&, const std::string& Delta, const std::string&) {
      kept_.push_back(Delta);
    };
  }

  // One entry of the journal: the cache's change as a delta.
  void Journal() {
    entries_.push_back(TJournalEntry{entries_.size() + 1, "prOrdenesSrc", cache_->Delta()});
    cache_->MergeChangeLog();
  }
  void Insert(const std::string& Key) {
    cache_->AppendRecord({Variant(Key), Variant("v" + Key)});
    Journal();
  }
  // A modify of a row the table lacks: the database refuses it.
  void ModifyMissing(const std::string& Key) {
    cache_->AppendRecord({Variant(Key), Variant("a")});
    cache_->MergeChangeLog();
    cache_->Edit();
    cache_->FieldByName("Valor")->SetAsString("b");
    cache_->Post();
    Journal();
  }
  std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (table_->First(); !table_->Eof(); table_->Next()) out.push_back(table_->FieldByName("Clave")->AsString());
    return out;
  }
  static std::string Key(int i) { return "k" + std::to_string(100 + i); }
  // An empty table and cache, no entries, nothing kept: a case of its own.
  void Reset() {
    table_ = testsupport::NewKeyValueTable("quOrdenes");
    cache_ = testsupport::NewKeyValueTable("cdOrdenes");
    provider_.DataSet = table_.get();
    entries_.clear();
    kept_.clear();
  }

  std::unique_ptr<ds::TClientDataSet> table_, cache_;
  xar::TXARProvider provider_{nullptr};
  TJournalReplay replay_;
  std::vector<TJournalEntry> entries_;
  std::vector<std::string> kept_;
};

// One refused entry among many: the others are written, the refused one
// alone kept, in a few transactions, not one per entry.
TEST_F(ReplayThroughProvider, ARefusalAmongManyCostsAFewTransactionsNotOnePerEntry) {
  constexpr int kEntries = 64;
  std::vector<std::string> expected;
  for (int i = 0; i < kEntries; ++i) {
    if (i == 37) ModifyMissing("gone");
    Insert(Key(i));
    expected.push_back(Key(i));
  }
  const TReplayCounts counts = replay_.Run(entries_);
  EXPECT_EQ(counts.Applied, kEntries);
  EXPECT_EQ(counts.Refused, 1);
  EXPECT_EQ(Keys(), expected);
  ASSERT_EQ(kept_.size(), 1u);
  EXPECT_NE(kept_[0].find("gone"), std::string::npos);
  // the whole, then those before the refused row, its entry, those after it
  EXPECT_EQ(counts.Applies, 4);
}

// Entries given without their deltas are read as the replay goes; the
// rows applied at once stay within the batch, and values are read only for
// the row the table already holds.
TEST_F(ReplayThroughProvider, RowsAreHeldAndAppliedInBoundedBatches) {
  constexpr int kEntries = 40;
  for (int i = 0; i < kEntries; ++i) Insert(Key(i));
  table_->AppendRecord({Variant(Key(0)), Variant("v" + Key(0))});  // saved before the end
  table_->MergeChangeLog();
  std::vector<TJournalEntry> index = entries_;
  for (TJournalEntry& e : index) e.Delta.clear();
  int reads = 0;
  replay_.ReadDelta = [&](const TJournalEntry& e) {
    ++reads;
    return entries_[e.Sequence - 1].Delta;
  };
  replay_.BatchRows = 8;
  const TReplayCounts counts = replay_.Run(index);
  EXPECT_EQ(counts.Saved, 1);
  EXPECT_EQ(counts.Applied, kEntries - 1);
  EXPECT_EQ(Keys().size(), static_cast<std::size_t>(kEntries));
  EXPECT_GE(reads, kEntries);
  EXPECT_EQ(counts.Applies, 5);  // 39 rows, 8 at most at once
  EXPECT_LE(counts.PeakRows, 8u);
  EXPECT_EQ(counts.RecordsWithValues, 1u);
  EXPECT_TRUE(kept_.empty());
}

// The same journal replayed with its keys held all at once and a few at a
// time: the records the table already holds (one insert; an insert and a
// modify in entries far apart; an insert, a key change and a modify at the
// new key) are found alike, and no more keys are held at once than allowed.
TEST_F(ReplayThroughProvider, KeysHeldAFewAtATimeFindTheSameSavedRecords) {
  struct TCase {
    std::size_t CompareRows;
    bool AllHeld;
  };
  for (const TCase& c : {TCase{1000, true}, TCase{4, false}}) {
    SCOPED_TRACE(c.CompareRows);
    Reset();
    constexpr int kEntries = 40;
    auto modify = [&](const std::string& Key, const char* Field, const std::string& Value) {
      ASSERT_TRUE(cache_->Locate("Clave", Variant(Key), {}));
      cache_->Edit();
      cache_->FieldByName(Field)->SetAsString(Value);
      cache_->Post();
      Journal();
    };
    for (int i = 0; i < kEntries; ++i) {
      Insert(Key(i));
      if (i == 30) modify(Key(5), "Valor", "b");
      if (i == 35) modify(Key(20), "Clave", "renamed");
      if (i == 38) modify("renamed", "Valor", "c");
    }
    // saved before the end: those five records
    for (const auto& [k, v] : {std::pair{Key(0), "v" + Key(0)}, std::pair{Key(5), std::string("b")},
                               std::pair{std::string("renamed"), std::string("c")}}) {
      table_->AppendRecord({Variant(k), Variant(v)});
      table_->MergeChangeLog();
    }
    replay_.CompareRows = c.CompareRows;
    const TReplayCounts counts = replay_.Run(entries_);
    EXPECT_EQ(counts.Saved, 6);
    EXPECT_EQ(counts.Applied, kEntries + 3 - 6);
    EXPECT_TRUE(kept_.empty());
    std::vector<std::string> keys = Keys();
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i)
      if (i != 20) expected.push_back(Key(i));
    expected.push_back("renamed");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    if (c.AllHeld) EXPECT_EQ(counts.PeakCompared, static_cast<std::size_t>(kEntries + 3));
    else EXPECT_LE(counts.PeakCompared, c.CompareRows);
  }
}

// A table that numbers a field itself (here Valor) after a crash: the row
// was written with the table's number, the journal holds the client's
// value. A match on the other fields counts the insert as saved; where
// those do not single out a row, an insert is applied only while the
// table holds fewer such rows than the journal inserts.
TEST_F(ReplayThroughProvider, AFieldTheTableNumbersItselfIsLeftOut) {
  struct TCase {
    const char* Name;
    const char* KeyFields;
    const char* Assigned;
    int Held;      // rows k1 the table holds, numbered by it
    int Inserts;   // journal entries inserting k1
    int Rows;      // rows k1 after the replay
    int Saved;
  };
  const TCase cases[] = {
      {"keyed, held", "Clave", "Valor", 1, 1, 1, 1},
      {"keyed, missing", "Clave", "Valor", 0, 1, 1, 0},
      {"keyed on the number, held", "Valor", "Valor", 1, 1, 1, 1},
      {"keyless, held", "", "Valor", 1, 1, 1, 1},
      {"keyless, one of two held", "", "Valor", 1, 2, 2, 1},
      {"keyless, both held", "", "Valor", 2, 2, 2, 2},
      {"keyless, missing", "", "Valor", 0, 2, 2, 0},
      // nothing left to compare: applied, never counted as saved
      {"keyless, all numbered", "", "Clave;Valor", 1, 1, 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    const std::string keyFields = c.KeyFields, assigned = c.Assigned;
    replay_.KeyFields = [keyFields](xar::TXARProvider*) { return keyFields; };
    replay_.SelfAssignedFields = [assigned](xar::TXARProvider*) { return assigned; };
    for (int i = 0; i < c.Held; ++i) {
      table_->AppendRecord({Variant("k1"), Variant(std::to_string(i + 1))});
      table_->MergeChangeLog();
    }
    for (int i = 0; i < c.Inserts; ++i) {
      cache_->AppendRecord({Variant("k1"), Variant("v0")});
      Journal();
    }
    const TReplayCounts counts = replay_.Run(entries_);
    EXPECT_EQ(Keys(), std::vector<std::string>(static_cast<std::size_t>(c.Rows), "k1"));
    EXPECT_EQ(counts.Saved, c.Saved);
    EXPECT_EQ(counts.Applied, c.Inserts - c.Saved);
    EXPECT_TRUE(kept_.empty());
  }
}

}  // namespace
}  // namespace corvane
