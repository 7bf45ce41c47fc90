#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/tests/TestTables.h"

namespace ds {
namespace {

using testing::Column;

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DefinePeople(d);
    d.CreateDataSet();
    testing::FillPeople(d, {{1, "uno", 10}, {2, "dos", 20}, {3, "tres", 30}});
  }
  std::string Name() { return d.FieldByName("NOMBRE")->AsString(); }
  TDataSet d;
};

// While a record is edited its fields show the new values given so far and
// the record's own values for the rest; other cursors see the record as it
// was until the edit is posted; a cancelled edit leaves the record as it was.
TEST_F(EditTest, FieldsWhileEditingThenPostOrCancel) {
  struct Case {
    const char* what;
    bool log;
    bool post;
    std::string nameAfter;
    int changes;
    std::string oldName;
  };
  const std::vector<Case> cases = {
      {"post", false, true, "X", 0, "X"},
      {"cancel", false, false, "dos", 0, "dos"},
      {"post, logged", true, true, "X", 1, "dos"},
      {"cancel, logged", true, false, "dos", 0, "dos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDataSet t;
    testing::DefinePeople(t);
    t.CreateDataSet();
    testing::FillPeople(t, {{1, "uno", 10}, {2, "dos", 20}, {3, "tres", 30}});
    t.LogChanges = c.log;
    TDataSet other;
    other.CloneCursor(&t, true);
    ASSERT_TRUE(t.Locate("ID", Variant(2), 0));
    ASSERT_TRUE(other.Locate("ID", Variant(2), 0));
    t.Edit();
    t.FieldByName("NOMBRE")->SetAsString("X");
    EXPECT_EQ(t.FieldByName("NOMBRE")->AsString(), "X");
    EXPECT_EQ(t.FieldByName("IMPORTE")->AsString(), "20");
    EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(t.FieldByName("NOMBRE")->NewValue().AsString(), "X");
    EXPECT_EQ(other.FieldByName("NOMBRE")->AsString(), "dos");
    if (c.post) t.Post();
    else t.Cancel();
    EXPECT_EQ(t.FieldByName("NOMBRE")->AsString(), c.nameAfter);
    EXPECT_EQ(other.FieldByName("NOMBRE")->AsString(), c.nameAfter);
    EXPECT_EQ(t.FieldByName("IMPORTE")->AsString(), "20");
    EXPECT_EQ(t.ChangeCount(), c.changes);
    EXPECT_EQ(t.FieldByName("NOMBRE")->OldValue().AsString(), c.oldName);
    EXPECT_EQ(Column(t, "NOMBRE"), (std::vector<std::string>{"uno", c.nameAfter, "tres"}));
  }
}

// A value refused by OnValidate leaves the field as it was before the call:
// the value given earlier in the edit, or the record's own.
TEST_F(EditTest, RefusedValueKeepsTheFieldAsItWas) {
  d.FieldByName("NOMBRE")->OnValidate = [](TField* f) {
    if (f->AsString() == "bad") throw EDatabaseError("refused");
  };
  struct Case {
    const char* what;
    std::vector<std::string> given;  // set in turn; "bad" is refused
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"refused first", {"bad"}, "dos"},
      {"refused after a value", {"ok", "bad"}, "ok"},
      {"refused twice", {"bad", "bad"}, "dos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(d.Locate("ID", Variant(2), 0));
    d.Edit();
    for (const auto& v : c.given) {
      if (v == "bad") EXPECT_THROW(d.FieldByName("NOMBRE")->SetAsString(v), EDatabaseError);
      else d.FieldByName("NOMBRE")->SetAsString(v);
    }
    EXPECT_EQ(Name(), c.shown);
    d.Post();
    EXPECT_EQ(Name(), c.shown);
    // put the record back for the next case
    d.Edit();
    d.FieldByName("NOMBRE")->SetAsString("dos");
    d.Post();
  }
}

// An edit that would repeat a key of a unique index is refused and the record
// keeps its values; the edit stays open until it is cancelled.
TEST_F(EditTest, UniqueKeyClashOnEditLeavesTheRecord) {
  d.IndexDefs.Add("ixId", "ID", ixUnique);
  d.SetIndexName("ixId");
  ASSERT_TRUE(d.FindKey({2}));
  d.Edit();
  d.FieldByName("ID")->SetAsInteger(3);
  d.FieldByName("NOMBRE")->SetAsString("X");
  try {
    d.Post();
    FAIL() << "no key violation";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Key violation");
  }
  EXPECT_EQ(d.State(), dsEdit);
  d.Cancel();
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Column(d, "NOMBRE"), (std::vector<std::string>{"uno", "dos", "tres"}));
  // a key that is free moves the record in the index
  ASSERT_TRUE(d.FindKey({2}));
  d.Edit();
  d.FieldByName("ID")->SetAsInteger(9);
  d.Post();
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"1", "3", "9"}));
  EXPECT_TRUE(d.FindKey({9}));
  EXPECT_EQ(Name(), "dos");
  EXPECT_FALSE(d.FindKey({2}));
}

// The logged old values of a record are its values before the first change,
// whatever edits follow; undoing the changes brings every value back.
TEST_F(EditTest, LoggedOldValuesAfterSeveralEdits) {
  d.LogChanges = true;
  ASSERT_TRUE(d.Locate("ID", Variant(2), 0));
  const std::vector<std::pair<const char*, double>> edits = {{"a", 21}, {"b", 22}, {"c", 23}};
  for (const auto& [name, importe] : edits) {
    d.Edit();
    d.FieldByName("NOMBRE")->SetAsString(name);
    d.FieldByName("IMPORTE")->SetAsFloat(importe);
    d.Post();
    EXPECT_EQ(d.FieldByName("NOMBRE")->OldValue().AsString(), "dos");
    EXPECT_EQ(d.FieldByName("IMPORTE")->OldValue().AsDouble(), 20.0);
  }
  EXPECT_EQ(Name(), "c");
  d.SetSavePoint(1);
  EXPECT_EQ(Name(), "a");
  EXPECT_EQ(d.FieldByName("IMPORTE")->AsFloat(), 21.0);
  d.RevertRecord();
  EXPECT_EQ(Name(), "dos");
  EXPECT_EQ(d.FieldByName("IMPORTE")->AsFloat(), 20.0);
  EXPECT_EQ(d.UpdateStatus(), usUnmodified);
}

// Emptying the dataset starts record numbering over: the cursor shows the
// new records, never the ones that were dropped.
TEST_F(EditTest, CursorAfterEmptyDataSetShowsTheNewRecords) {
  ASSERT_TRUE(d.Locate("ID", Variant(1), 0));
  EXPECT_EQ(Name(), "uno");
  d.EmptyDataSet();
  EXPECT_TRUE(d.IsEmpty());
  d.AppendRecord({7, "siete", 70});
  EXPECT_EQ(Name(), "siete");
  d.Edit();
  d.FieldByName("NOMBRE")->SetAsString("SIETE");
  d.Post();
  EXPECT_EQ(Column(d, "NOMBRE"), (std::vector<std::string>{"SIETE"}));
}

// Locate on one integer field with an index on it alone: with equal keys the
// first record in the cursor's own order is found; filters still apply.
TEST(LocateByIndexedInteger, FirstInTheCursorsOrder) {
  struct Case {
    const char* what;
    std::string order;   // index field names of the cursor, "" for the natural order
    std::string filter;  // "" for none
    int id;
    std::string found;  // NOMBRE of the record found, "" when none
  };
  const std::vector<Case> cases = {
      {"natural order", "", "", 2, "c"},
      {"by ID, ties in insertion order", "ID", "", 2, "c"},
      {"by NOMBRE", "NOMBRE", "", 2, "a"},
      {"single match", "NOMBRE", "", 3, "d"},
      {"missing", "ID", "", 5, ""},
      {"filtered", "ID", "NOMBRE <> 'c'", 2, "a"},
      {"filtered out", "ID", "ID <> 2", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDataSet d;
    testing::DefinePeople(d);
    d.CreateDataSet();
    testing::FillPeople(d, {{1, "b", 1}, {2, "c", 2}, {2, "a", 3}, {3, "d", 4}});
    d.SetIndexFieldNames("ID");  // stays in the store for the searches below
    d.SetIndexFieldNames(c.order);
    if (!c.filter.empty()) {
      d.SetFilter(c.filter);
      d.SetFiltered(true);
    }
    d.First();
    bool found = d.Locate("ID", Variant(c.id), 0);
    EXPECT_EQ(found, !c.found.empty());
    if (found) {
      EXPECT_EQ(d.FieldByName("NOMBRE")->AsString(), c.found);
      // the cursor stands on it: the next record follows in the cursor's order
      int before = d.RecNo();
      d.Next();
      EXPECT_TRUE(d.Eof() || d.RecNo() == before + 1);
    }
  }
}

}  // namespace
}  // namespace ds
