#include <gtest/gtest.h>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RecordStore.h"
#include "platform/dataset/tests/TestTables.h"

namespace ds {
namespace {

using testing::Column;

// A snapshot of every stored row: values, status and old values, by id.
std::vector<std::string> Snapshot(TDataSet& d) {
  std::vector<std::string> out;
  for (const auto& r : d.Store().all) {
    if (!r) continue;
    std::string line = std::to_string(r->id) + (r->deleted ? " del" : "") + " s" + std::to_string(r->status) + ":";
    for (size_t k = 0; k < r->v.size(); ++k) line += " " + rtl::VarToStr(ViewToVariant(d.Store().types[k], r->v[k])) + "/" + std::to_string(r->v[k].state);
    if (r->HasOld()) line += " old";
    out.push_back(line);
  }
  return out;
}

class ChangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DefinePeople(d);
    d.CreateDataSet();
    testing::FillPeople(d, {{1, "uno", 10}, {2, "dos", 20}, {3, "tres", 30}});
    d.LogChanges = true;
  }
  void EditName(int id, const std::string& name) {
    ASSERT_TRUE(d.Locate("ID", Variant(id), 0));
    d.Edit();
    d.FieldByName("NOMBRE")->SetAsString(name);
    d.Post();
  }
  TDataSet d;
};

TEST_F(ChangeLogTest, OneEntryPerPostOrDelete) {
  EXPECT_EQ(d.ChangeCount(), 0);
  EditName(1, "a");
  EditName(1, "b");
  EXPECT_EQ(d.ChangeCount(), 2);
  d.Append();
  d.FieldByName("ID")->SetAsInteger(4);
  d.Post();
  d.Delete();
  EXPECT_EQ(d.ChangeCount(), 4);
  // the record inserted and deleted carries no change
  auto changed = d.ChangedRows();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->status, usModified);
}

TEST_F(ChangeLogTest, OldAndNewValues) {
  EditName(2, "DOS");
  EXPECT_EQ(d.UpdateStatus(), usModified);
  EXPECT_EQ(rtl::VarToStr(d.FieldByName("NOMBRE")->OldValue()), "dos");
  EXPECT_EQ(rtl::VarToStr(d.FieldByName("NOMBRE")->NewValue()), "DOS");
  EXPECT_TRUE(d.FieldByName("IMPORTE")->NewValue().IsEmpty());  // not changed
  d.Edit();
  d.FieldByName("IMPORTE")->Clear();
  d.Post();
  EXPECT_TRUE(d.FieldByName("IMPORTE")->NewValue().IsNull());  // set to Null
  EXPECT_EQ(d.FieldByName("IMPORTE")->OldValue().AsDouble(), 20.0);
}

TEST_F(ChangeLogTest, SavePointRollbackRestoresExactly) {
  EditName(1, "x");
  const auto atPoint = Snapshot(d);
  const int point = d.SavePoint();
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"edit again", [&] { EditName(1, "y"); }},
      {"edit other", [&] { EditName(2, "z"); }},
      {"delete", [&] {
         ASSERT_TRUE(d.Locate("ID", Variant(3), 0));
         d.Delete();
       }},
      {"insert", [&] {
         d.Append();
         d.FieldByName("ID")->SetAsInteger(9);
         d.Post();
       }},
  };
  for (const auto& s : steps) s.act();
  EXPECT_NE(Snapshot(d), atPoint);
  d.SetSavePoint(point);
  EXPECT_EQ(Snapshot(d), atPoint);
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(d.ChangeCount(), point);
  EXPECT_THROW(d.SetSavePoint(point + 1), EDatabaseError);
}

TEST_F(ChangeLogTest, CancelUpdatesRestoresTheLoadedRows) {
  const auto before = Snapshot(d);
  EditName(2, "q");
  ASSERT_TRUE(d.Locate("ID", Variant(1), 0));
  d.Delete();
  d.CancelUpdates();
  EXPECT_EQ(Snapshot(d), before);
  EXPECT_EQ(Column(d, "NOMBRE"), (std::vector<std::string>{"uno", "dos", "tres"}));
}

TEST_F(ChangeLogTest, MergeChangeLogKeepsValuesAndDropsDeleted) {
  EditName(2, "q");
  ASSERT_TRUE(d.Locate("ID", Variant(1), 0));
  d.Delete();
  d.MergeChangeLog();
  EXPECT_EQ(d.ChangeCount(), 0);
  EXPECT_TRUE(d.ChangedRows().empty());
  EXPECT_EQ(Column(d, "NOMBRE"), (std::vector<std::string>{"q", "tres"}));
  d.First();
  EXPECT_EQ(d.UpdateStatus(), usUnmodified);
  EXPECT_EQ(rtl::VarToStr(d.FieldByName("NOMBRE")->OldValue()), "q");
}

TEST_F(ChangeLogTest, RevertRecordUndoesOnlyThatRecord) {
  EditName(1, "a");
  EditName(2, "b");
  ASSERT_TRUE(d.Locate("ID", Variant(1), 0));
  d.RevertRecord();
  EXPECT_EQ(Column(d, "NOMBRE"), (std::vector<std::string>{"uno", "b", "tres"}));
  EXPECT_EQ(d.ChangeCount(), 1);
}

}  // namespace
}  // namespace ds
