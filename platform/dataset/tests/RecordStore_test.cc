// The store's orders and records checked where they change: a change the
// orders were not told of, or a record of other types, stops a build with
// asserts at the change that meets it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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
