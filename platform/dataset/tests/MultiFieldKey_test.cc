// Indexes of two and three fields against a linear walk: every search lands
// where the walk does, and the prefixes keep rising along the order, through
// loads, inserts, edits that move rows and deletes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RecordStore.h"

namespace ds {
namespace {

using namespace std::string_literals;

Cell Null() {
  Cell c;
  c.state = Cell::kNull;
  return c;
}
Cell Int(std::int64_t v) {
  Cell c;
  c.state = Cell::kValue;
  c.i = v;
  return c;
}
Cell Dbl(double v) {
  Cell c;
  c.state = Cell::kValue;
  c.d = v;
  return c;
}
Cell Text(std::string v) {
  Cell c;
  c.state = Cell::kValue;
  c.s = std::move(v);
  return c;
}

// Values of a type that sit on the edges of a coarse key: nulls, negatives,
// -0, texts that start one another, embedded NULs, bytes above 0x7F, case,
// texts sharing long leading runs (order numbers as text, codes with a stem)
// that part inside and past the next eight bytes.
std::vector<Cell> Pool(TFieldType t) {
  switch (t) {
    case ftInteger:
      return {Null(), Int(-(std::int64_t{1} << 35)), Int(std::numeric_limits<std::int32_t>::min()), Int(-5), Int(-1),
              Int(0),  Int(1), Int(7), Int(std::numeric_limits<std::int32_t>::max()), Int(std::int64_t{1} << 35)};
    case ftLargeint:
      return {Null(), Int(std::numeric_limits<std::int64_t>::min()), Int(-5000000000), Int(-1073741824), Int(-1),
              Int(0), Int(1073741823), Int(1073741824), Int(std::int64_t{1} << 40),
              Int(std::numeric_limits<std::int64_t>::max())};
    case ftFloat:
    case ftDateTime:
      return {Null(), Dbl(-1e300), Dbl(-2.5), Dbl(-0.0), Dbl(0.0), Dbl(1e-300), Dbl(3.25), Dbl(3.2500000001), Dbl(1e300)};
    default:
      return {Null(),        Text(""),        Text("A"),    Text("a"),        Text("A\0"s),  Text("A\0B"s),
              Text("AB"),    Text("ABC"),     Text("ABCD"), Text("ABCDE"),    Text("ABCDF"), Text("ABD"),
              Text("b"),     Text("B"),       Text("\xff"), Text("\xff\xff\xff\xff\xff"), Text("ab\xe1"),
              Text("ABC\0"s),
              Text("100"),   Text("1000"),    Text("10000000"), Text("100000000"), Text("100000001"),
              Text("100000010"), Text("100999999"), Text("1000000000"), Text("100000000\0"s),
              Text("10000000\xff"), Text("100000000000"), Text("100000000000\x01"s), Text("ORDEN-"),
              Text("ORDEN-1"), Text("ORDEN-1000000"), Text("ORDEN-100000000"), Text("ORDEN-100000001"),
              Text("ORDEN-100000000X"), Text("ORDEN-1000000\xff"), Text("ORDEN-100000000000001"),
              Text("ORDEN-100000000000002"), Text("ORDEN-1000000\0\0\0"s), Text("orden-100000001"),
              // equal up to a byte, then the next ones in reverse
              Text("100099999"), Text("100100000"), Text("ORDEA9"), Text("ORDEB0"), Text("ORDEN-109"),
              Text("ORDEN-110")};
  }
}

struct KeyCase {
  std::vector<TFieldType> types;  // of the key fields, in key order
  std::vector<bool> desc;
  std::vector<bool> caseIns;
  bool indexFirst;  // the index is there before the rows come
  bool rest;        // the index keeps the key's next bytes beside its prefix once prefixes repeat
};

class Walk {
 public:
  Walk(const KeyCase& c, unsigned seed) : c_(c), rng_(seed) {
    s_.types.push_back(ftInteger);
    for (TFieldType t : c.types) s_.types.push_back(t);
    for (size_t k = 0; k < c.types.size(); ++k) {
      spec_.fields.push_back(static_cast<int>(k + 1));
      pools_.push_back(Pool(c.types[k]));
    }
    spec_.desc = c.desc;
    spec_.caseIns = c.caseIns;
  }

  std::vector<Cell> RandomValues() {
    std::vector<Cell> v{Int(next_++)};
    for (const auto& p : pools_) v.push_back(p[rng_() % p.size()]);
    return v;
  }

  void Load(int rows) {
    if (c_.indexFirst) ix_ = s_.AddIndex(spec_);
    for (int k = 0; k < rows; ++k) s_.Link(s_.NewRow(RandomValues()));
    if (!c_.indexFirst) ix_ = s_.AddIndex(spec_);
  }

  Row* AnyLive() {
    if (s_.natural.empty()) return nullptr;
    return s_.natural[rng_() % s_.natural.size()];
  }

  void Edit() {
    Row* r = AnyLive();
    if (!r) return;
    std::vector<Cell> before = r->v.Cells(s_.types);
    std::vector<Cell> now = RandomValues();
    now[0] = before[0];
    // often only one key field changes
    if (rng_() % 2) {
      size_t keep = 1 + rng_() % pools_.size();
      now[keep] = before[keep];
    }
    r->v.Assign(s_.types, now);
    s_.Reindex(r, before);
  }

  void Delete() {
    Row* r = AnyLive();
    if (!r) return;
    s_.Unlink(r, r->v);
    r->deleted = true;
  }

  void Insert() { s_.Link(s_.NewRow(RandomValues())); }

  bool KeepsRest() const { return ix_->hasRest; }
  const StoreIndex& Index() const { return *ix_; }

  // The order, the prefixes and every kind of search against a walk.
  void Check(const std::string& when, int probes = 150) {
    const StoreIndex& ix = *ix_;
    const size_t nf = spec_.fields.size();
    // the entries as the tree holds them, in order
    std::vector<const Row*> order;
    std::vector<std::uint64_t> prefix, rest;
    for (IndexTree::Iter it = ix.tree.Begin(); !it.AtEnd(); it.Next()) {
      order.push_back(it.row());
      prefix.push_back(it.prefix());
      rest.push_back(it.rest());
    }
    ASSERT_EQ(order.size(), s_.natural.size()) << when;
    ASSERT_EQ(ix.size(), order.size()) << when;
    if (!c_.rest) {
      ASSERT_FALSE(ix.hasRest) << when;
    }
    ASSERT_EQ(ix.tree.KeepsRest(), ix.hasRest) << when;
    for (size_t k = 0; k < order.size(); ++k) {
      ASSERT_EQ(prefix[k], s_.Prefix(spec_, order[k]->v)) << when << " at " << k;
      if (ix.hasRest) {
        ASSERT_EQ(rest[k], s_.Rest(spec_, order[k]->v)) << when << " rest at " << k;
      }
      if (k == 0) continue;
      const Row* a = order[k - 1];
      const Row* b = order[k];
      int c = s_.CompareKeys(spec_, a->v, b->v, nf);
      ASSERT_TRUE(c < 0 || (c == 0 && a->id < b->id)) << when << " order at " << k;
      ASSERT_LE(prefix[k - 1], prefix[k]) << when << " prefix falls at " << k;
      if (ix.hasRest && prefix[k - 1] == prefix[k]) {
        ASSERT_LE(rest[k - 1], rest[k]) << when << " rest falls at " << k;
      }
    }
    for (int probe = 0; probe < probes; ++probe) {
      std::vector<Cell> key = RandomValues();
      for (size_t n = 1; n <= nf; ++n) {
        const bool textLast = IsTextType(c_.types[n - 1]);
        for (bool partial : {false, true}) {
          if (partial && !textLast) continue;
          size_t want = order.size();
          for (size_t q = 0; q < order.size(); ++q)
            if (s_.CompareKeys(spec_, order[q]->v, key, n, partial) >= 0) {
              want = q;
              break;
            }
          size_t got = s_.LowerBound(ix, key, n, partial);
          ASSERT_EQ(got, want) << when << " lower bound, n " << n << " partial " << partial << " probe " << probe;
          if (got < order.size()) {
            ASSERT_EQ(s_.KeyEquals(ix, got, key, n, partial),
                      s_.CompareKeys(spec_, order[got]->v, key, n, partial) == 0)
                << when << " key equals, n " << n << " partial " << partial;
          }
          if (partial) continue;
          size_t above = order.size();
          for (size_t q = want; q < order.size(); ++q)
            if (s_.CompareKeys(spec_, order[q]->v, key, n) > 0) {
              above = q;
              break;
            }
          ASSERT_EQ(s_.UpperBound(ix, key, n), above) << when << " upper bound, n " << n;
        }
      }
    }
  }

 private:
  KeyCase c_;
  std::mt19937 rng_;
  TRecordStore s_;
  IndexSpec spec_;
  std::vector<std::vector<Cell>> pools_;
  StoreIndex* ix_ = nullptr;
  std::int64_t next_ = 1;
};

TEST(MultiFieldKey, SearchesAgreeWithAWalkThroughChanges) {
  const std::vector<KeyCase> cases = {
      {{ftString, ftInteger}, {false, false}, {false, false}, true, true},
      {{ftString, ftInteger}, {true, false}, {false, false}, false, true},
      {{ftString, ftInteger}, {false, true}, {false, false}, true, true},
      {{ftString, ftString, ftInteger}, {false, false, true}, {false, true, false}, false, true},
      {{ftString, ftString}, {true, true}, {false, false}, true, true},
      {{ftString, ftInteger}, {false, false}, {true, false}, true, false},
      {{ftInteger, ftFloat}, {false, true}, {false, false}, true, false},
      {{ftInteger, ftFloat, ftString}, {true, false, false}, {false, false, false}, false, false},
      {{ftInteger, ftLargeint}, {false, false}, {false, false}, false, false},
      {{ftInteger, ftString}, {true, true}, {false, true}, true, false},
      {{ftString, ftDateTime}, {false, false}, {false, false}, false, true},
      {{ftFloat, ftInteger}, {false, false}, {false, false}, true, false},
      {{ftLargeint, ftString}, {true, false}, {false, false}, true, false},
      // texts whose prefix holds only their start
      {{ftString, ftString}, {false, false}, {false, false}, false, true},
      {{ftString, ftString}, {false, true}, {false, false}, true, true},
      {{ftString, ftString, ftString}, {true, false, false}, {false, false, false}, true, true},
      {{ftInteger, ftString}, {false, false}, {false, false}, false, true},
      {{ftInteger, ftString, ftInteger}, {true, true, false}, {false, false, false}, true, true},
      {{ftString}, {false}, {false}, true, true},
      {{ftString}, {true}, {false}, false, true},
      {{ftString}, {false}, {true}, true, false},
      {{ftString, ftString}, {false, false}, {true, false}, false, false},
      {{ftVarBytes, ftString}, {false, false}, {false, false}, true, true},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    Walk w(cases[k], static_cast<unsigned>(17 + k));
    w.Load(400);
    w.Check("after load");
    for (int round = 0; round < 3; ++round) {
      for (int step = 0; step < 150; ++step) {
        switch (step % 5) {
          case 0:
          case 1: w.Edit(); break;
          case 2: w.Delete(); break;
          default: w.Insert(); break;
        }
      }
      w.Check("after round " + std::to_string(round));
      if (::testing::Test::HasFatalFailure()) return;
    }
    // the pool's shared runs are long enough for the rests to be searched
    EXPECT_EQ(w.KeepsRest(), cases[k].rest);
  }
}

// Indexes big enough for their tree to search through two inner levels,
// with and without rests, through churn that splits and joins its nodes.
TEST(MultiFieldKey, LargeIndexesSearchThroughInnerLevels) {
  const std::vector<KeyCase> cases = {
      {{ftString, ftString}, {false, false}, {false, false}, false, true},
      {{ftInteger, ftFloat}, {false, true}, {false, false}, false, false},
      {{ftString}, {true}, {false}, false, true},
  };
  const int rows = static_cast<int>(IndexTree::kLeafCap * IndexTree::kFan * 16) + 999;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    Walk w(cases[k], static_cast<unsigned>(71 + k));
    w.Load(rows);
    ASSERT_GE(w.Index().tree.Depth(), 3u);
    w.Check("after load", 20);
    for (int step = 0; step < 200; ++step) {
      switch (step % 4) {
        case 0: w.Edit(); break;
        case 1: w.Delete(); break;
        default: w.Insert(); break;
      }
      if (step % 50 == 49) w.Check("after step " + std::to_string(step), 10);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(w.KeepsRest(), cases[k].rest);
  }
}

// An index of texts that differ early keeps no rests; once many rows share a
// prefix it keeps one for every row, and searches find every key throughout.
TEST(MultiFieldKey, RestsAreKeptOncePrefixesRepeat) {
  TDataSet d;
  d.FieldDefs.Add("CODIGO", ftString, 24);
  d.FieldDefs.Add("N", ftInteger);
  d.CreateDataSet();
  d.LogChanges = false;
  std::mt19937 rng(5);
  std::vector<std::string> codes;
  for (int k = 0; k < 300; ++k) {
    std::string c(12, 'a');
    for (char& ch : c) ch = static_cast<char>('a' + rng() % 26);
    codes.push_back(c);
    d.AppendRecord({c, k});
  }
  d.SetIndexFieldNames("CODIGO");
  const StoreIndex* ix = d.ActiveIndex();
  ASSERT_NE(ix, nullptr);
  auto findsAll = [&] {
    for (size_t k = 0; k < codes.size(); ++k) {
      ASSERT_TRUE(d.FindKey({codes[k]})) << codes[k];
      ASSERT_EQ(d.FieldByName("N")->AsInteger(), static_cast<int>(k)) << codes[k];
      ASSERT_FALSE(d.FindKey({codes[k] + "\x01"})) << codes[k];
    }
  };
  findsAll();
  EXPECT_FALSE(ix->hasRest);
  EXPECT_FALSE(ix->tree.KeepsRest());
  // codes with one stem, appended in no order: the switch happens among them
  for (int k = 0; k < 60; ++k) {
    std::string c = "ORDEN-10000" + std::to_string((k * 37) % 60);
    codes.push_back(c);
    d.AppendRecord({c, 300 + k});
    if (k % 10 == 0) findsAll();
  }
  EXPECT_TRUE(ix->hasRest);
  EXPECT_TRUE(ix->tree.KeepsRest());
  EXPECT_EQ(ix->size(), codes.size());
  findsAll();
  ASSERT_TRUE(d.FindKey({"ORDEN-1000059"}));
  d.FindNearest({"ORDEN-10000599"});
  EXPECT_EQ(d.FieldByName("CODIGO")->AsString(), "ORDEN-100006");
}

// A descending index puts the texts that start with the key before the key.
TEST(MultiFieldKey, PartialLocateThroughADescendingIndex) {
  TDataSet d;
  d.FieldDefs.Add("K", ftString, 10);
  d.FieldDefs.Add("N", ftInteger);
  d.CreateDataSet();
  const char* keys[] = {"C", "AB", "B", "AA", "BA"};
  for (int k = 0; k < 5; ++k) d.AppendRecord({keys[k], k});
  d.IndexDefs.Add("ixd", "K", ixDescending);
  d.SetIndexName("ixd");
  ASSERT_TRUE(d.Locate("K", Variant("A"), loPartialKey));
  EXPECT_EQ(d.FieldByName("K")->AsString(), "AB");
  ASSERT_TRUE(d.Locate("K", Variant("B"), loPartialKey));
  EXPECT_EQ(d.FieldByName("K")->AsString(), "BA");
  EXPECT_FALSE(d.Locate("K", Variant("D"), loPartialKey));
}

}  // namespace
}  // namespace ds
