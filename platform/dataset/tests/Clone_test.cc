#include <gtest/gtest.h>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RowBatch.h"
#include "platform/dataset/tests/TestTables.h"

namespace ds {
namespace {

using testing::Column;

class CloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DefinePeople(d);
    d.CreateDataSet();
    testing::FillPeople(d, {{3, "c", 1}, {1, "a", 2}, {2, "b", 3}});
    d.FieldByName("ID")->ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    d.FieldByName("NOMBRE")->SetDisplayLabel("Nombre");
    d.SetIndexFieldNames("ID");
    d.SetFilter("ID > 1");
    d.SetFiltered(true);
  }
  TDataSet d;
};

TEST_F(CloneTest, ResetAndKeepSettings) {
  struct Case {
    bool reset, keep;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{true, false, {"3", "1", "2"}}, {false, true, {"2", "3"}}}) {
    TDataSet clone;
    clone.CloneCursor(&d, c.reset, c.keep);
    EXPECT_EQ(Column(clone, "ID"), c.ids);
    EXPECT_EQ(clone.FieldByName("ID")->ProviderFlags, pfInKey | pfInWhere | pfInUpdate);
    EXPECT_EQ(clone.FieldByName("NOMBRE")->DisplayLabel(), "Nombre");
  }
}

TEST_F(CloneTest, SharesRecordsButNotCursorIndexFilterOrRange) {
  TDataSet clone;
  clone.CloneCursor(&d, true);
  clone.SetIndexFieldNames("NOMBRE");
  clone.SetRange({"b"}, {"c"});
  EXPECT_EQ(Column(clone, "ID"), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"2", "3"}));  // the source keeps its own
  // a change through the clone shows in the source
  ASSERT_TRUE(clone.Locate("NOMBRE", Variant("c"), 0));
  clone.Edit();
  clone.FieldByName("ID")->SetAsInteger(0);
  clone.Post();
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"2"}));
  d.SetFiltered(false);
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"0", "1", "2"}));
  // a record appended to the source shows in the clone's range
  d.AppendRecord({7, "bb", 0});
  EXPECT_EQ(Column(clone, "NOMBRE"), (std::vector<std::string>{"b", "bb", "c"}));
  // deleting the clone's current record through the source leaves the clone usable
  ASSERT_TRUE(clone.Locate("NOMBRE", Variant("bb"), 0));
  ASSERT_TRUE(d.Locate("ID", Variant(7), 0));
  d.Delete();
  clone.Next();
  EXPECT_EQ(clone.FieldByName("NOMBRE")->AsString(), "c");
}

TEST_F(CloneTest, RecordFreedThroughAnotherCursorInNaturalOrder) {
  TDataSet clone;
  clone.CloneCursor(&d, true);  // natural order: 3, 1, 2
  struct Case {
    int freed;
    bool forward;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{1, true, 2}, {3, false, 2}}) {
    d.SetFiltered(false);
    if (!d.Locate("ID", Variant(c.freed), 0)) d.AppendRecord({c.freed, "x", 0});
    ASSERT_TRUE(clone.Locate("ID", Variant(c.freed), 0));
    ASSERT_TRUE(d.Locate("ID", Variant(c.freed), 0));
    d.Delete();
    if (c.forward) clone.Next();
    else clone.Prior();
    EXPECT_EQ(clone.FieldByName("ID")->AsInteger(), c.expected) << c.freed;
  }
}

TEST_F(CloneTest, NotifyCallbackTellsOfChangesMadeUnderTheDataSet) {
  TDataSet clone;
  clone.CloneCursor(&d, true);
  d.SetFiltered(false);
  std::vector<std::string> told;
  d.SetNotifyCallback([&](TDataSet* s) { told.push_back(s == &d ? "d" : "other"); });
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> told;
  } cases[] = {
      {"its own post", [&] { d.AppendRecord({9, "i", 0}); }, {}},
      {"its own delete", [&] { d.Delete(); }, {}},
      {"a clone's post",
       [&] {
         clone.First();
         clone.Edit();
         clone.FieldByName("NOMBRE")->SetAsString("z");
         clone.Post();
       },
       {"d"}},
      {"a clone's delete", [&] { clone.Delete(); }, {"d"}},
      {"a cancelled edit of the clone", [&] {
         clone.Edit();
         clone.Cancel();
       }, {}},
  };
  for (const Case& c : cases) {
    told.clear();
    c.change();
    EXPECT_EQ(told, c.told) << c.what;
  }
  // rows loaded into it: its new records, the callback with them; the clone
  // keeps the old ones and its changes are no longer told
  told.clear();
  const std::vector<TFieldDef> defs = d.FieldDefs.Items();
  TRowBatch rows(defs);
  rows.Add();
  rows.SetInt(0, 5);
  LoadRows(d, defs, std::move(rows));
  EXPECT_EQ(told, std::vector<std::string>{"d"});
  told.clear();
  clone.First();
  clone.Delete();
  EXPECT_TRUE(told.empty());
  // a clone of it is told of d's changes once it has a callback of its own
  TDataSet second;
  second.CloneCursor(&d, true);
  int secondTold = 0;
  second.SetNotifyCallback([&](TDataSet*) { ++secondTold; });
  d.AppendRecord({6, "f", 0});
  EXPECT_EQ(secondTold, 1);
  EXPECT_TRUE(told.empty());
  // removed: nothing more
  d.SetNotifyCallback(nullptr);
  second.Delete();
  EXPECT_TRUE(told.empty());
}

TEST_F(CloneTest, CloneOutlivesClosedSource) {
  TDataSet clone;
  clone.CloneCursor(&d, true);
  d.Close();
  EXPECT_EQ(clone.RecordCount(), 3);
}

}  // namespace
}  // namespace ds
