// The store's orders and records checked where they change: a change the
// orders were not told of, or a record of other types, stops a build with
// asserts at the change that meets it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/RecordStore.h"

namespace ds {
namespace {

Cell Int(std::int64_t v) {
  Cell c;
  c.state = Cell::kValue;
  c.i = v;
  return c;
}

Cell Text(const std::string& s) {
  Cell c;
  c.state = Cell::kValue;
  c.s = s;
  return c;
}

// Rows keyed 10, 20, 30 on an index of the first field.
struct Keyed {
  Keyed() {
    s.types = {ftInteger, ftString};
    IndexSpec spec;
    spec.fields = {0};
    spec.desc = {false};
    spec.caseIns = {false};
    s.AddIndex(spec);
    for (int k : {10, 20, 30}) rows.push_back(s.NewRow({Int(k), Text("r" + std::to_string(k))}));
    for (Row* r : rows) s.Link(r);
  }
  std::vector<int> Keys() const {
    std::vector<int> out;
    for (IndexTree::Iter it = s.indexes[0]->tree.Begin(); !it.AtEnd(); it.Next())
      out.push_back(static_cast<int>(it.row()->v[0].i));
    return out;
  }
  TRecordStore s;
  std::vector<Row*> rows;
};

TEST(RecordStore, ChangesTheOrdersAreToldOfKeepThemInOrder) {
  Keyed k;
  Row* r = k.rows[1];
  const std::vector<Cell> before = r->v.Cells(k.s.types);
  r->v.Set(k.s.types, 0, Int(40));
  k.s.Reindex(r, before);
  EXPECT_EQ(k.Keys(), (std::vector<int>{10, 30, 40}));
  k.s.Link(k.s.NewRow({Int(15), Text("n")}));
  EXPECT_EQ(k.Keys(), (std::vector<int>{10, 15, 30, 40}));
  k.s.Unlink(r, r->v);
  EXPECT_EQ(k.Keys(), (std::vector<int>{10, 15, 30}));
  EXPECT_EQ(k.s.natural.size(), 3u);
}

// Rows linked at the end or before another row, and unlinked anywhere: the
// natural order stays the order they were put in, against a plain list of
// the same rows; an erasure moves at most a leaf's entries and a join's.
TEST(RecordStore, NaturalOrderKeepsInsertionOrderThroughErasuresAnywhere) {
  struct Case {
    size_t rows;      // appended first
    size_t changes;   // then links before a random row and unlinks of one, alternated
  };
  const Case cases[] = {{1, 4}, {IndexTree::kLeafCap, 200}, {IndexTree::kLeafCap + 1, 200}, {20000, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    TRecordStore s;
    s.types = {ftInteger};
    std::vector<Row*> ref;
    for (size_t k = 0; k < c.rows; ++k) {
      Row* r = s.NewRow({Int(static_cast<std::int64_t>(k))});
      s.Link(r);
      ref.push_back(r);
    }
    std::mt19937 rng(static_cast<unsigned>(c.rows));
    const std::uint64_t movesBefore = s.natural.Tree().Moves();
    size_t erased = 0;
    for (size_t k = 0; k < c.changes; ++k) {
      if (ref.empty()) break;
      const size_t at = rng() % ref.size();
      if (k % 2 == 0) {
        Row* r = s.NewRow({Int(-static_cast<std::int64_t>(k))});
        s.Link(r, ref[at]);
        ref.insert(ref.begin() + static_cast<long>(at), r);
      } else {
        s.Unlink(ref[at], ref[at]->v);
        ref.erase(ref.begin() + static_cast<long>(at));
        ++erased;
      }
    }
    ASSERT_EQ(s.natural.size(), ref.size());
    size_t k = 0;
    for (Row* r : s.natural) {
      ASSERT_EQ(r, ref[k]) << "at " << k;
      ++k;
    }
    for (size_t p = 0; p < ref.size(); p += 97) EXPECT_EQ(s.natural[p], ref[p]) << p;
    // an insertion shifts at most a leaf and a split moves half of one; an
    // erasure shifts at most a leaf and a join moves at most a leaf more.
    // A list moves a quarter of the rows per change: 10,000 changes over
    // 20,000 rows would move 50 million
    const double bound = static_cast<double>(c.changes) * 2 * IndexTree::kLeafCap;
    EXPECT_LE(static_cast<double>(s.natural.Tree().Moves() - movesBefore), bound) << erased << " erased";
  }
}

#ifndef NDEBUG
TEST(RecordStoreDeathTest, AChangeTheOrdersWereNotToldOfIsCaughtWhereItIsMet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(Keyed&)> act;
    const char* assertion;
  };
  const Case cases[] = {
      {"a key changed behind the index, then a row linked beside it",
       [](Keyed& k) {
         k.rows[1]->v.Set(k.s.types, 0, Int(40));
         k.s.Link(k.s.NewRow({Int(15), Text("n")}));
       },
       "InOrder"},
      {"a row unlinked by values it was not linked with",
       [](Keyed& k) { k.s.Unlink(k.rows[1], std::vector<Cell>{Int(25), Text("r20")}); }, "q.row\\(\\) == r"},
      {"a row moved from values it did not have",
       [](Keyed& k) {
         k.rows[1]->v.Set(k.s.types, 0, Int(40));
         k.s.Reindex(k.rows[1], std::vector<Cell>{Int(25), Text("r20")});
       },
       "q.row\\(\\) == r"},
      {"a record of other types linked",
       [](Keyed& k) {
         Row* r = k.s.NewRow({Int(15), Text("n")});
         r->v.Assign(std::vector<TFieldType>{ftString, ftInteger}, std::vector<Cell>{Text("n"), Int(15)});
         k.s.Link(r);
       },
       "LaidOut"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          Keyed k;
          c.act(k);
        },
        c.assertion)
        << c.what;
  }
}
#endif

}  // namespace
}  // namespace ds
