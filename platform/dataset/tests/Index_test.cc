/*
 * Tests ordering and searching of a TDataSet through its indexes. Indexes come from IndexDefs,
 * with options and per-field descending or case-insensitive lists, or from SetIndexFieldNames, and
 * work only once activated. Tests walk the active order with First, Next and Eof, or move the
 * cursor with FindKey, GotoKey, FindNearest, Locate, Lookup or SetRange, then read the row
 * reached. Expected rows come from hand-built tables, plain walks or a std::set of keys, through
 * inserts, deletes, edits and rows loaded from a TRowBatch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RecordStore.h"
#include "platform/dataset/RowBatch.h"
#include "platform/dataset/tests/TestTables.h"

namespace ds {
namespace {

using testing::Column;

// Each test gets a fresh dataset of five rows whose FECHA day numbers, 46000 to 46004, all differ,
// so reading FECHA tells which row the cursor is on; TIPO and PERIODO repeat values to give ties
// and case differences.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.FieldDefs.Add("TIPO", ftString, 10);
    d.FieldDefs.Add("PERIODO", ftInteger);
    d.FieldDefs.Add("FECHA", ftDate);
    d.FieldDefs.Add("CODIGO", ftFixedChar, 4);
    d.CreateDataSet();
    // rows counted by hand below
    d.AppendRecord({"b", 1, Variant::FromDateTime(46000), "AA"});
    d.AppendRecord({"a", 2, Variant::FromDateTime(46002), "ab"});
    d.AppendRecord({"B", 1, Variant::FromDateTime(46003), "Ac"});
    d.AppendRecord({"a", 1, Variant::FromDateTime(46001), "AD"});
    d.AppendRecord({"c", 3, Variant::FromDateTime(46004), "ae"});
  }
  TDataSet d;
};

// Ties keep append order: under plain TIPO both "a" rows come out 46002 then 46001. In the third
// case TIPO ignores case and FECHA descends, giving a 46002, a 46001, B 46003, b 46000, c 46004.
// In the fourth the whole key descends: PERIODO 3, then 2, then the 1s by FECHA 46003, 46001,
// 46000.
TEST_F(IndexTest, OrdersByIndexDefinitions) {
  struct Case {
    std::string fields, desc, caseIns;
    TIndexOptions options;
    std::vector<std::string> fechaOrder;  // the day numbers in cursor order
  };
  const std::vector<Case> cases = {
      {"TIPO", "", "", 0, {"46003", "46002", "46001", "46000", "46004"}},          // "B" < "a" bytewise
      {"TIPO", "", "", ixCaseInsensitive, {"46002", "46001", "46000", "46003", "46004"}},
      {"TIPO;FECHA", "FECHA", "TIPO", 0, {"46002", "46001", "46003", "46000", "46004"}},
      {"PERIODO;FECHA", "", "", ixDescending, {"46004", "46002", "46003", "46001", "46000"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "ix" + std::to_string(n++);
    TIndexDef& def = d.IndexDefs.Add(name, c.fields, c.options);
    def.DescFields = c.desc;
    def.CaseInsFields = c.caseIns;
    d.SetIndexName(name);
    std::vector<std::string> got;
    for (d.First(); !d.Eof(); d.Next()) got.push_back(std::to_string(static_cast<int>(d.FieldByName("FECHA")->AsFloat())));
    EXPECT_EQ(got, c.fechaOrder) << c.fields;
  }
}

// The first row holds ("b", 1, 46000), so repeating those three values makes Post throw. The new
// record stays open after the failure, so changing FECHA lets the second Post succeed. A unique
// index on PERIODO alone can't be activated, since four rows now hold 1.
TEST_F(IndexTest, UniqueIndexRefusesDuplicates) {
  d.IndexDefs.Add("ixTipoPeriodoFecha", "TIPO;PERIODO;FECHA", ixUnique).DescFields = "FECHA";
  d.SetIndexName("ixTipoPeriodoFecha");
  d.Append();
  d.FieldByName("TIPO")->SetAsString("b");
  d.FieldByName("PERIODO")->SetAsInteger(1);
  d.FieldByName("FECHA")->SetAsFloat(46000);
  EXPECT_THROW(d.Post(), EDatabaseError);
  d.FieldByName("FECHA")->SetAsFloat(46009);
  d.Post();
  EXPECT_EQ(d.RecordCount(), 6);
  d.IndexDefs.Add("ixPeriodo", "PERIODO", ixUnique);
  EXPECT_THROW(d.SetIndexName("ixPeriodo"), EDatabaseError);
}

// A definition whose field list equals the request wins over one whose list only starts with it,
// so "TIPO" gives "b", not "a". Names compare without case, blanks and empty entries are dropped,
// and order counts: "fecha" finds "d" through its list FECHA;TIPO, while "PERIODO;TIPO" finds
// nothing. With ciOnly set, "PERIODO" finds nothing because "c" lacks ixCaseInsensitive.
TEST_F(IndexTest, GetIndexForFieldsExactThenPrefix) {
  d.IndexDefs.Add("a", "TIPO;PERIODO", 0);
  d.IndexDefs.Add("b", "tipo", ixCaseInsensitive);
  d.IndexDefs.Add("c", "PERIODO", 0);
  d.IndexDefs.Add("d", " FECHA ; ;TIPO", 0);
  struct Case {
    std::string fields;
    bool ciOnly;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"TIPO", false, "b"},
                                         {"Tipo;Periodo", false, "a"},
                                         {"PERIODO", true, ""},
                                         {"TIPO", true, "b"},
                                         {" tipo ; ;periodo;", false, "a"},
                                         {"fecha", false, "d"},
                                         {"FECHA;TIPO", false, "d"},
                                         {"FECHA;TIPO;PERIODO", false, ""},
                                         {" ; ", false, ""},
                                         {"PERIODO;TIPO", false, ""}}) {
    const TIndexDef* def = d.IndexDefs.GetIndexForFields(c.fields, c.ciOnly);
    EXPECT_EQ(def ? def->Name : "", c.expected) << c.fields;
  }
}

// Compared bytewise, the order is (B,1) 46003, (a,1) 46001, (a,2) 46002, (b,1) 46000, (c,3) 46004.
// A shorter key matches on the leading fields, so {"a"} lands on 46001. The cursor position is
// checked only when the key is found.
TEST_F(IndexTest, FindKeyGotoKeyAndNearest) {
  d.SetIndexFieldNames("TIPO;PERIODO");
  struct Case {
    std::vector<Variant> key;
    bool found;
    double fecha;  // where the cursor stands after the search
  };
  const std::vector<Case> cases = {
      {{"a", 1}, true, 46001}, {{"a"}, true, 46001}, {{"b", 1}, true, 46000},
      {{"a", 9}, false, 46000}, {{"zz"}, false, 46000},
  };
  d.First();
  for (const auto& c : cases) {
    EXPECT_EQ(d.FindKey(c.key), c.found);
    if (c.found) {
      EXPECT_EQ(d.FieldByName("FECHA")->AsFloat(), c.fecha);
    }
  }
  // After SetKey, the value given to TIPO is the key GotoKey looks for; with only TIPO set, the
  // single "c" row, 46004, is found.
  d.SetKey();
  d.FieldByName("TIPO")->SetAsString("c");
  EXPECT_TRUE(d.GotoKey());
  EXPECT_EQ(d.FieldByName("FECHA")->AsFloat(), 46004);
  d.FindNearest({"a", 5});  // after (a,2) comes (b,1)
  EXPECT_EQ(d.FieldByName("FECHA")->AsFloat(), 46000);
  d.SetIndexFieldNames("");
  EXPECT_THROW(d.FindKey({"a"}), EDatabaseError);
}

// Under PERIODO;FECHA the order is b, a, B for period 1, then a for 2, then c for 3. A short bound
// covers every row sharing its leading values, so {1, 46001} to {2} takes a, B, a. Each SetRange
// replaces the last one: {2} to {9} still yields the period-3 row.
TEST_F(IndexTest, Ranges) {
  d.SetIndexFieldNames("PERIODO;FECHA");
  struct Case {
    std::vector<Variant> from, to;
    std::vector<std::string> tipos;
  };
  const std::vector<Case> cases = {
      {{1}, {1}, {"b", "a", "B"}},
      {{1, Variant::FromDateTime(46001)}, {2}, {"a", "B", "a"}},
      {{2}, {9}, {"a", "c"}},
      {{4}, {9}, {}},
  };
  for (const auto& c : cases) {
    d.SetRange(c.from, c.to);
    EXPECT_TRUE(d.RangeActive());
    EXPECT_EQ(Column(d, "TIPO"), c.tipos);
    EXPECT_EQ(d.RecordCount(), static_cast<int>(c.tipos.size()));
  }
  d.CancelRange();
  EXPECT_FALSE(d.RangeActive());
  EXPECT_EQ(d.RecordCount(), 5);
}

// Both passes expect the same rows; the second activates an index and three field lists in turn,
// then clears the list. Ignoring case, TIPO "B" first meets "b" at 46000. CODIGO expects "ab" at
// 46002 even with loCaseInsensitive, though "AA" at 46000 would match if case were ignored there.
TEST_F(IndexTest, LocateOptionsWithAndWithoutIndex) {
  struct Case {
    std::string fields;
    Variant values;
    TLocateOptions options;
    bool found;
    double fecha;
  };
  const std::vector<Case> cases = {
      {"TIPO", Variant("B"), 0, true, 46003},
      {"TIPO", Variant("B"), loCaseInsensitive, true, 46000},
      {"tipo;periodo", rtl::VarArrayOf({"a", 1}), 0, true, 46001},
      {"CODIGO", Variant("a"), loPartialKey, true, 46002},
      {"CODIGO", Variant("a"), loPartialKey | loCaseInsensitive, true, 46002},  // fixed char: case counts
      {"TIPO", Variant("x"), loPartialKey, false, 0},
      {"PERIODO", Variant("3"), 0, true, 46004},
      {"PERIODO", Variant::Null(), 0, false, 0},
  };
  for (bool indexed : {false, true}) {
    if (indexed) {
      d.IndexDefs.Add("ci", "TIPO", ixCaseInsensitive);
      d.SetIndexName("ci");
      d.SetIndexFieldNames("TIPO;PERIODO");
      d.SetIndexFieldNames("CODIGO");
      d.SetIndexFieldNames("TIPO");
      d.SetIndexFieldNames("");
    }
    for (const auto& c : cases) {
      d.First();
      EXPECT_EQ(d.Locate(c.fields, c.values, c.options), c.found) << c.fields << " indexed " << indexed;
      if (c.found) {
        EXPECT_EQ(d.FieldByName("FECHA")->AsFloat(), c.fecha) << c.fields;
      }
    }
  }
  // Giving a single value for two fields, or naming an unknown field, makes Locate throw. Lookup
  // returns the result field of the row found, or Null when none matches.
  EXPECT_THROW(d.Locate("TIPO;PERIODO", Variant("a"), 0), EDatabaseError);
  EXPECT_THROW(d.Locate("NADA", Variant("a"), 0), EDatabaseError);
  EXPECT_EQ(rtl::VarToStr(d.Lookup("PERIODO", Variant(3), "TIPO")), "c");
  EXPECT_TRUE(d.Lookup("PERIODO", Variant(7), "TIPO").IsNull());
}

// The posted edit from 3 to 0 moves the "c" row to the front of the PERIODO order, which both the
// walk and the Locate for 0 show.
TEST_F(IndexTest, IndexFollowsEdits) {
  d.SetIndexFieldNames("PERIODO");
  ASSERT_TRUE(d.FindKey({3}));
  d.Edit();
  d.FieldByName("PERIODO")->SetAsInteger(0);
  d.Post();
  EXPECT_EQ(Column(d, "PERIODO"), (std::vector<std::string>{"0", "1", "1", "1", "2"}));
  EXPECT_TRUE(d.Locate("PERIODO", Variant(0), 0));
  EXPECT_EQ(d.FieldByName("TIPO")->AsString(), "c");
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// Key searches through every kind of index agree with a walk over all records.
TEST(IndexSearch, AgreesWithAFullWalk) {
  // Each type gets two hundred records whose values repeat, with N holding each record's append
  // position. Every search must land on the first of a run of equal keys, as found by a walk. With
  // ftInteger, record 1 holds 7919 % 41 - 20 = 6 - 20 = -14; values cycle every 41 records, so
  // each key occurs four or five times.
  struct Case {
    TFieldType type;
    bool desc;
    std::function<Variant(int)> value;  // value of record k (the same value repeats)
  };
  const std::vector<Case> cases = {
      {ftInteger, false, [](int k) { return Variant((k * 7919) % 41 - 20); }},
      {ftLargeint, true, [](int k) { return Variant(static_cast<long long>((k % 13) - 6) * 4000000000000LL); }},
      {ftFloat, false, [](int k) { return Variant(((k * 31) % 17 - 8) * 0.25); }},
      {ftFloat, true, [](int k) { return k % 9 == 0 ? Variant::Null() : Variant(-1.0 / (k % 5 + 1)); }},
      {ftString, false, [](int k) { return Variant(std::string("prefijo-comun-") + static_cast<char>('a' + k % 7) + (k % 2 ? "\xf1" : "")); }},
      {ftString, true, [](int k) { return Variant(std::string(1, static_cast<char>(0x70 + k % 20))); }},
      {ftCurrency, false, [](int k) { return Variant(rtl::Currency{(k % 11 - 5) * 12345}); }},
  };
  for (const auto& c : cases) {
    TDataSet d;
    d.FieldDefs.Add("K", c.type, 40);
    d.FieldDefs.Add("N", ftInteger);
    d.CreateDataSet();
    for (int k = 0; k < 200; ++k) d.AppendRecord({c.value(k), k});
    d.IndexDefs.Add("ix", "K", c.desc ? ixDescending : 0);
    d.SetIndexName("ix");
    for (int probe = 0; probe < 60; ++probe) {
      // Probes take the values of records 1, 4, 7 up to 178, so each probed key is held and
      // FindKey must succeed.
      Variant key = c.value(probe * 3 + 1);
      if (key.IsNull()) continue;
      // the oracle: the first record in index order whose K equals the key
      int expected = -1;
      for (d.First(); !d.Eof(); d.Next())
        if (d.FieldByName("K")->Value() == key) {
          expected = d.FieldByName("N")->AsInteger();
          break;
        }
      ASSERT_TRUE(d.FindKey({key})) << c.type;
      EXPECT_EQ(d.FieldByName("N")->AsInteger(), expected) << c.type << " " << rtl::VarToStr(key);
      d.First();
      ASSERT_TRUE(d.Locate("K", key, 0));
      EXPECT_EQ(d.FieldByName("N")->AsInteger(), expected) << c.type;
    }
    // every record lies in the range of its own key
    d.First();
    // k0 is the first key in index order and count is how many records hold it; the range k0 to k0
    // must hold exactly those.
    Variant k0 = d.FieldByName("K")->Value();
    int count = 0;
    for (; !d.Eof(); d.Next()) count += d.FieldByName("K")->Value() == k0 ? 1 : 0;
    d.SetRange({k0}, {k0});
    EXPECT_EQ(d.RecordCount(), count) << c.type;
  }
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// Many inserts and deletes between look-ups: every key found exactly while present.
TEST(IndexChurn, LookupsFollowInsertsAndDeletes) {
  // A std::set of held keys is the reference. check probes every integer from -3 to 3*rows+2, so
  // values between the stored multiples of three, and beyond both ends, must be missing.
  struct Case {
    TIndexOptions options;
    int rows;
  };
  const std::vector<Case> cases = {{0, 300}, {ixDescending, 300}, {0, 7}, {ixUnique, 500}};
  for (const auto& c : cases) {
    TDataSet d;
    d.FieldDefs.Add("K", ftInteger);
    d.FieldDefs.Add("T", ftString, 10);
    d.CreateDataSet();
    d.IndexDefs.Add("ixK", "K", c.options);
    d.SetIndexName("ixK");
    std::set<int> present;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    auto check = [&](const char* when) {
      for (int k = -3; k < 3 * c.rows + 3; ++k) {
        bool want = present.count(k) != 0;
        ASSERT_EQ(d.FindKey({k}), want) << when << " key " << k << " rows " << c.rows;
        if (want) {
          EXPECT_EQ(d.FieldByName("T")->AsString(), "t" + std::to_string(k));
        }
      }
    };
    // keys are multiples of 3 inserted in a scrambled order
    for (int n = 0; n < c.rows; ++n) {
      int k = 3 * static_cast<int>(next() % static_cast<unsigned>(c.rows));
      if (present.count(k)) continue;
      d.AppendRecord({k, "t" + std::to_string(k)});
      // the cursor stands on the new row, at its place among the keys held
      const auto below = static_cast<int>(std::distance(present.begin(), present.lower_bound(k)));
      const int before = (c.options & ixDescending) ? static_cast<int>(present.size()) - below : below;
      ASSERT_EQ(d.FieldByName("K")->AsInteger(), k);
      ASSERT_EQ(d.RecNo(), before + 1) << "key " << k << " rows " << c.rows;
      present.insert(k);
    }
    check("after inserts");
    // every other present key goes, then some come back
    int n = 0;
    // Keys at even positions of the ascending set are removed, each found with FindKey first so
    // that Delete takes the row under the cursor.
    for (auto it = present.begin(); it != present.end();) {
      if (n++ % 2 == 0) {
        ASSERT_TRUE(d.FindKey({*it}));
        d.Delete();
        it = present.erase(it);
      } else {
        ++it;
      }
    }
    check("after deletes");
    // Reinserted keys (1, 10, 19 and so on) are never multiples of three, so they repeat no stored
    // key and the unique index accepts them.
    for (int k = 1; k < 3 * c.rows; k += 9) {
      d.AppendRecord({k, "t" + std::to_string(k)});
      present.insert(k);
    }
    check("after reinserts");
  }
}

// Caches of unique keys big enough for the index's tree to search through
// two inner levels (an orders cache keyed by kind and number as text, a
// number alone): every key is found, none between them, through deletes and
// inserts that split and join its nodes.
TEST(IndexChurn, LargeCachesFindEveryKey) {
  // The count is sized from the tree's leaf capacity and fan-out; that the index reaches three
  // levels is asserted once it is built.
  const int rows = static_cast<int>(IndexTree::kLeafCap * IndexTree::kFan * 16) + 4321;
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "kind and number as text" : "number");
    TDataSet d;
    d.FieldDefs.Add("TIPO", ftString, 2);
    d.FieldDefs.Add("NRO", text ? ftString : ftInteger, 12);
    d.FieldDefs.Add("N", ftInteger);
    d.CreateDataSet();
    d.LogChanges = false;
    // key k: kind "A" or "B", number 100000000 + 2k; odd numbers are absent
    auto key = [&](int k) -> std::vector<Variant> {
      const int nro = 100000000 + 2 * k;
      if (!text) return {Variant(nro)};
      return {Variant(k % 3 ? "A" : "B"), Variant(std::to_string(nro))};
    };
    auto append = [&](int k) {
      auto v = key(k);
      if (!text) v.insert(v.begin(), Variant("A"));
      v.emplace_back(k);
      d.AppendRecord(v);
    };
    std::set<int> present;
    for (int n = 0; n < rows; ++n) {
      const int k = static_cast<int>((static_cast<long long>(n) * 7919) % rows);
      append(k);
      present.insert(k);
    }
    d.SetIndexFieldNames(text ? "TIPO;NRO" : "NRO");
    ASSERT_GE(d.ActiveIndex()->tree.Depth(), 3u);
    auto check = [&](const std::string& when) {
      // Stepping up to rows + 1500 also covers the keys appended later, which reach rows + 1495.
      for (int k = 0; k < rows + 1500; k += 13) {
        const bool want = present.count(k) != 0;
        ASSERT_EQ(d.FindKey(key(k)), want) << when << " key " << k;
        if (want) {
          ASSERT_EQ(d.FieldByName("N")->AsInteger(), k) << when;
        }
        auto between = key(k);
        // Only even numbers are stored, so the odd number after each key falls between two keys
        // and must not be found.
        between.back() = text ? Variant(std::to_string(100000000 + 2 * k + 1)) : Variant(100000000 + 2 * k + 1);
        ASSERT_FALSE(d.FindKey(between)) << when << " after key " << k;
      }
    };
    check("after load");
    for (int n = 0; n < 300; ++n) {
      const int k = (n * 211) % rows;
      if (!present.count(k)) continue;
      ASSERT_TRUE(d.FindKey(key(k)));
      d.Delete();
      present.erase(k);
    }
    check("after deletes");
    for (int n = 0; n < 300; ++n) {
      const int k = rows + n * 5;
      append(k);
      present.insert(k);
      if (n % 100 == 0) check("after insert " + std::to_string(n));
    }
    check("after inserts");
  }
}

// Rows that arrive in key order, nearly so or not at all: the index orders
// them by key, equal keys in the order they came.
TEST(IndexOnLoadedRows, OrdersWhateverOrderTheRowsCameIn) {
  // The index is defined before LoadRows, and equal keys keep arrival order even under a
  // descending index: K 1, 2, 2, 3 descending gives SEQ 4, 2, 3, 1. Ignoring case, S values B, C,
  // a, b give SEQ 3, 1, 4, 2.
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> rows;  // K, S; the row's place is its number in SEQ
    std::string fields, desc, caseIns;
    std::vector<int> seqOrder;
  };
  const std::vector<Case> cases = {
      {"in order with ties", {{1, "a"}, {1, "a"}, {2, "b"}, {2, "b"}, {3, "c"}}, "K", "", "", {1, 2, 3, 4, 5}},
      {"in order but the last", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {0, "e"}}, "K", "", "", {5, 1, 2, 3, 4}},
      {"in order but the first", {{9, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}, "K", "", "", {2, 3, 4, 5, 1}},
      {"reversed", {{5, "a"}, {4, "b"}, {3, "c"}, {2, "d"}, {1, "e"}}, "K", "", "", {5, 4, 3, 2, 1}},
      {"in order, index descending", {{1, "a"}, {2, "b"}, {2, "c"}, {3, "d"}}, "K", "K", "", {4, 2, 3, 1}},
      {"in byte order, index ignoring case", {{1, "B"}, {1, "C"}, {1, "a"}, {1, "b"}}, "S", "", "S", {3, 1, 4, 2}},
      {"in order by two fields", {{1, "a"}, {1, "b"}, {2, "a"}, {2, "a"}}, "K;S", "", "", {1, 2, 3, 4}},
      {"first field in order, second not", {{1, "b"}, {1, "a"}, {2, "a"}}, "K;S", "", "", {2, 1, 3}},
      {"all equal", {{7, "x"}, {7, "x"}, {7, "x"}}, "K", "", "", {1, 2, 3}},
      {"one row", {{7, "x"}}, "K", "", "", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TFieldDef> defs(3);
    defs[0].Name = "K";
    defs[0].DataType = ftInteger;
    defs[1].Name = "S";
    defs[1].DataType = ftString;
    defs[1].Size = 10;
    defs[2].Name = "SEQ";
    defs[2].DataType = ftInteger;
    TRowBatch b(defs);
    int seq = 0;
    for (const auto& [k, s] : c.rows) {
      b.Add();
      b.SetInt(0, k);
      b.SetText(1, s);
      b.SetInt(2, ++seq);
    }
    TDataSet d;
    TIndexDef& ix = d.IndexDefs.Add("ix", c.fields, 0);
    ix.DescFields = c.desc;
    ix.CaseInsFields = c.caseIns;
    LoadRows(d, defs, std::move(b));
    d.SetIndexName("ix");
    std::vector<int> got;
    for (d.First(); !d.Eof(); d.Next()) got.push_back(d.FieldByName("SEQ")->AsInteger());
    EXPECT_EQ(got, c.seqOrder);
    // rows added later in order after the ones held keep the index in order
    TRowBatch more(defs);
    more.Add();
    more.SetInt(0, 100);
    more.SetText(1, "zz");
    more.SetInt(2, 100);
    d.AppendRows(more.Take());
    d.Last();
    // The appended row has the largest K and S, so it comes last except under the descending
    // index, where the previous last row stays last.
    EXPECT_EQ(d.FieldByName("SEQ")->AsInteger(), c.desc.empty() ? 100 : c.seqOrder.back());
  }
}

// The unique index, added after loading, throws "Key violation" on activation whenever a key
// repeats, whether the copies are adjacent as in 1, 2, 2, 3 or apart as in 3, 1, 3; rows out of
// order, such as 2, 1, don't clash.
TEST(IndexOnLoadedRows, UniqueIndexOverRowsInOrderStillFindsADuplicate) {
  std::vector<TFieldDef> defs(1);
  defs[0].Name = "K";
  defs[0].DataType = ftInteger;
  struct Case {
    std::vector<int> keys;
    bool clash;
  };
  const std::vector<Case> cases = {
      {{1, 2, 2, 3}, true}, {{1, 1}, true}, {{1, 2, 3, 3}, true}, {{3, 1, 3}, true}, {{1, 2, 3}, false}, {{2, 1}, false},
  };
  for (const auto& c : cases) {
    TRowBatch b(defs);
    for (int k : c.keys) {
      b.Add();
      b.SetInt(0, k);
    }
    TDataSet d;
    LoadRows(d, defs, std::move(b));
    d.IndexDefs.Add("ix", "K", ixUnique);
    if (c.clash) {
      EXPECT_THAT([&] { d.SetIndexName("ix"); },
                  ::testing::ThrowsMessage<EDatabaseError>(::testing::StrEq("Key violation")))
          << c.keys.size();
    } else {
      EXPECT_NO_THROW(d.SetIndexName("ix")) << c.keys.size();
    }
  }
}

}  // namespace
}  // namespace ds
