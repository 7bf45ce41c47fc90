/*
 * Tests the dataset against a small people table that shared test helpers define and fill. The
 * areas covered are field lookup by position and by name in any case, text views of current and
 * edited values, and cursor navigation with its Bof and Eof flags. Other tests cover the order of
 * event callbacks, value conversions and refusals, where insert, append and delete leave records
 * and the cursor, bookmarks, and the counted disabling of controls. Each test sets up its data in
 * the same order: define fields, call CreateDataSet, then append or read records. Table-driven
 * cases stream the case name into each expectation so a failure names its row.
 */
#include "platform/dataset/DataSet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dataset/tests/TestTables.h"

namespace ds {
namespace {

using testing::Column;
using testing::DefinePeople;
using testing::FillPeople;

// Each test starts with three records: IDs 1 to 3, names uno, dos and tres, amounts 10, 20 and 30.
class PeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DefinePeople(d);
    d.CreateDataSet();
    FillPeople(d, {{1, "uno", 10}, {2, "dos", 20}, {3, "tres", 30}});
  }
  TDataSet d;
};

TEST_F(PeopleTest, FieldsByPositionAndNameIgnoringCase) {
  struct Case {
    std::string name;
    int index;
  };
  // Mixed-case names show that lookup ignores case, and FECHA at index 3 is a fourth field that
  // FillPeople leaves unset.
  for (const Case& c : std::vector<Case>{{"ID", 0}, {"nombre", 1}, {"Importe", 2}, {"fEcHa", 3}}) {
    ASSERT_NE(d.FindField(c.name), nullptr) << c.name;
    EXPECT_EQ(d.FindField(c.name)->Index(), c.index) << c.name;
    EXPECT_EQ(d.Fields(c.index), d.FieldByName(c.name));
  }
  EXPECT_EQ(d.FindField("NADA"), nullptr);
  // Index 4 is one past the last field and -1 is below the first, so both throw the list error. An
  // unknown name gives nullptr from FindField but an exception from FieldByName.
  EXPECT_THROW(d.Fields(4), rtl::EListError);
  EXPECT_THROW(d.Fields(-1), rtl::EListError);
  try {
    d.FieldByName("Nada");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nada' not found");
  }
}

TEST(FieldNames, ManyFieldsFoundByNameInAnyCase) {
  TDataSet d;
  // The twenty fields run from Campo0 to Campo19, so Campo20 is one past the last and must not be
  // found.
  for (int k = 0; k < 20; ++k) d.FieldDefs.Add("Campo" + std::to_string(k), ftInteger);
  d.CreateDataSet();
  for (const std::string name : {"Campo17", "CAMPO17", "campo17"}) {
    ASSERT_NE(d.FindField(name), nullptr) << name;
    EXPECT_EQ(d.FindField(name)->Index(), 17) << name;
  }
  EXPECT_EQ(d.FindField("Campo20"), nullptr);
}

TEST_F(PeopleTest, TextViewOfTheCurrentValue) {
  d.AppendRecord({4, Variant::Null(), 40});
  struct Case {
    int id;
    std::string field;
    bool has;
    std::string text;
  };
  // Record 4 has a null NOMBRE, so TextView reports false; ID and IMPORTE report false even though
  // they hold values. On false the output view is left alone, which the "unchanged" starting text
  // checks.
  const std::vector<Case> cases = {
      {2, "NOMBRE", true, "dos"}, {4, "NOMBRE", false, ""}, {2, "ID", false, ""}, {2, "IMPORTE", false, ""}};
  for (const Case& c : cases) {
    ASSERT_TRUE(d.Locate("ID", Variant(c.id), 0));
    std::string_view text = "unchanged";
    EXPECT_EQ(d.FieldByName(c.field)->TextView(text), c.has) << c.id << c.field;
    EXPECT_EQ(text, c.has ? c.text : "unchanged") << c.id << c.field;
  }
  // while editing: the edited value
  ASSERT_TRUE(d.Locate("ID", Variant(2), 0));
  d.Edit();
  d.FieldByName("NOMBRE")->SetValue(Variant("otro"));
  std::string_view text;
  ASSERT_TRUE(d.FieldByName("NOMBRE")->TextView(text));
  EXPECT_EQ(text, "otro");
  // After Cancel the same call yields dos again, so the edited value was dropped rather than
  // written.
  d.Cancel();
  ASSERT_TRUE(d.FieldByName("NOMBRE")->TextView(text));
  EXPECT_EQ(text, "dos");
}

TEST_F(PeopleTest, NavigationTable) {
  struct Step {
    const char* op;
    int id;
    bool bof, eof;
  };
  // The walk goes off both ends: the third Next stays on ID 3 and sets Eof, and the third Prior
  // stays on ID 1 and sets Bof. First sets Bof and Last sets Eof at once, without needing another
  // step.
  const std::vector<Step> steps = {
      {"First", 1, true, false}, {"Next", 2, false, false},  {"Next", 3, false, false},
      {"Next", 3, false, true},  {"Prior", 2, false, false}, {"Prior", 1, false, false},
      {"Prior", 1, true, false}, {"Last", 3, false, true},   {"First", 1, true, false},
  };
  for (const Step& s : steps) {
    std::string op = s.op;
    if (op == "First") d.First();
    else if (op == "Next") d.Next();
    else if (op == "Prior") d.Prior();
    else d.Last();
    EXPECT_EQ(d.FieldByName("ID")->AsInteger(), s.id) << op;
    EXPECT_EQ(d.Bof(), s.bof) << op;
    EXPECT_EQ(d.Eof(), s.eof) << op;
  }
  EXPECT_EQ(d.RecordCount(), 3);
  d.First();
  // From record 1, asking for 5 moves only 2 records before reaching the last. MoveBy returns the
  // distance actually moved and sets Eof, and RecNo counts from 1.
  EXPECT_EQ(d.MoveBy(5), 2);
  EXPECT_TRUE(d.Eof());
  EXPECT_EQ(d.RecNo(), 3);
}

TEST(DataSetEmpty, EmptyDataSetIsBofAndEof) {
  TDataSet d;
  DefinePeople(d);
  d.CreateDataSet();
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_TRUE(d.Bof());
  EXPECT_TRUE(d.Eof());
  EXPECT_EQ(d.RecordCount(), 0);
  // With no current record the field value is empty (unassigned), not null.
  EXPECT_TRUE(d.FieldByName("ID")->Value().IsEmpty());
  EXPECT_THROW(d.Delete(), EDatabaseError);
  // Edit on an empty dataset inserts
  d.Edit();
  EXPECT_EQ(d.State(), dsInsert);
  d.Cancel();
}

TEST(DataSetEvents, FireInOrder) {
  TDataSet d;
  DefinePeople(d);
  std::vector<std::string> log;
  // ev builds a handler that appends its event name. Every handler captures log by reference, so
  // all of them write to the one vector; name points at a string literal, which outlives the
  // handlers.
  auto ev = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  d.BeforeOpen = ev("BeforeOpen");
  d.AfterOpen = ev("AfterOpen");
  d.BeforeClose = ev("BeforeClose");
  d.AfterClose = ev("AfterClose");
  d.BeforeInsert = ev("BeforeInsert");
  d.AfterInsert = ev("AfterInsert");
  d.BeforeEdit = ev("BeforeEdit");
  d.AfterEdit = ev("AfterEdit");
  d.BeforePost = ev("BeforePost");
  d.AfterPost = ev("AfterPost");
  d.BeforeCancel = ev("BeforeCancel");
  d.AfterCancel = ev("AfterCancel");
  d.BeforeDelete = ev("BeforeDelete");
  d.AfterDelete = ev("AfterDelete");
  d.BeforeScroll = ev("BeforeScroll");
  d.AfterScroll = ev("AfterScroll");
  d.BeforeRefresh = ev("BeforeRefresh");
  d.AfterRefresh = ev("AfterRefresh");
  d.OnNewRecord = ev("OnNewRecord");

  struct Case {
    std::string what;
    std::function<void()> act;
    std::vector<std::string> expected;
  };
  // The cases run in order on one shared dataset, each starting from the state the last one left.
  // Append makes the record that post fills, and delete removes the record that First returned to.
  // Leaving an edit by scrolling posts it before BeforeScroll fires.
  const std::vector<Case> cases = {
      {"open empty", [&] { d.CreateDataSet(); }, {"BeforeOpen", "AfterOpen"}},
      {"append",
       [&] { d.Append(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"post",
       [&] {
         // ID is set first because Post refuses a record whose ID is empty, as RequiredAndReadOnly
         // shows.
         d.FieldByName("ID")->SetAsInteger(1);
         d.Post();
       },
       {"BeforePost", "AfterPost"}},
      {"edit", [&] { d.Edit(); }, {"BeforeEdit", "AfterEdit"}},
      {"cancel", [&] { d.Cancel(); }, {"BeforeCancel", "AfterCancel"}},
      {"next", [&] { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"edit then scroll posts",
       [&] {
         d.Edit();
         d.First();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"refresh", [&] { d.Refresh(); }, {"BeforeRefresh", "AfterRefresh"}},
      {"delete", [&] { d.Delete(); }, {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"close", [&] { d.Close(); }, {"BeforeClose", "AfterClose"}},
  };
  for (const auto& c : cases) {
    log.clear();
    c.act();
    EXPECT_EQ(log, c.expected) << c.what;
  }
}

TEST(DataSetValues, NullIsDistinctFromUnassigned) {
  TDataSet d;
  DefinePeople(d);
  d.CreateDataSet();
  d.Append();
  TField* nombre = d.FieldByName("NOMBRE");
  // Append leaves fields unassigned (empty), while Clear sets an explicit null; IsNull is true in
  // both cases.
  EXPECT_TRUE(nombre->Value().IsEmpty());
  nombre->Clear();
  EXPECT_TRUE(nombre->Value().IsNull());
  EXPECT_TRUE(nombre->IsNull());
  d.FieldByName("ID")->SetAsInteger(5);
  d.Post();
  EXPECT_TRUE(d.FieldByName("NOMBRE")->Value().IsNull());
  // IMPORTE was never assigned, so the posted record keeps it empty, while NOMBRE keeps the null
  // that Clear set.
  EXPECT_TRUE(d.FieldByName("IMPORTE")->Value().IsEmpty());
  EXPECT_TRUE(d.FieldByName("IMPORTE")->IsNull());
}

TEST(DataSetValues, ConversionsPerType) {
  TDataSet d;
  d.FieldDefs.Add("S", ftString, 10);
  d.FieldDefs.Add("I", ftSmallint);
  d.FieldDefs.Add("W", ftWord);
  d.FieldDefs.Add("C", ftCurrency);
  d.FieldDefs.Add("B", ftBoolean);
  d.FieldDefs.Add("D", ftDateTime);
  d.CreateDataSet();
  d.Append();
  struct Case {
    const char* field;
    Variant in;
    std::string asString;
  };
  // Each value sits at an edge of its type: -32768 is the smallest smallint and 65535 the largest
  // word. A string of digits converts to an integer, and the boolean prints as True.
  const std::vector<Case> ok = {
      {"S", Variant("abc"), "abc"},     {"I", Variant(-32768), "-32768"}, {"W", Variant(65535), "65535"},
      {"C", Variant(12.3456), "12.3456"}, {"B", Variant(true), "True"},    {"I", Variant("42"), "42"},
  };
  for (const auto& c : ok) {
    d.FieldByName(c.field)->SetValue(c.in);
    EXPECT_EQ(d.FieldByName(c.field)->AsString(), c.asString) << c.field;
  }
  struct Refusal {
    const char* field;
    Variant in;
    const char* error;
  };
  // One past each limit is refused, 32768 above smallint and -1 below word, and the message names
  // the field. A non-numeric string gets a conversion message instead.
  const std::vector<Refusal> bad = {
      {"I", Variant(32768), "32768 is not a valid value for field 'I'. The allowed range is exceeded"},
      {"W", Variant(-1), "-1 is not a valid value for field 'W'. The allowed range is exceeded"},
      {"I", Variant("x1"), "'x1' is not a valid integer value"},
  };
  for (const auto& c : bad) {
    EXPECT_THAT([&] { d.FieldByName(c.field)->SetValue(c.in); },
                ::testing::ThrowsMessage<rtl::Exception>(::testing::StrEq(c.error)))
        << c.field;
  }
  // The time 10:30 adds 10.5/24 of a day to the whole-day part of the date-time value.
  d.FieldByName("D")->SetAsString("2026-01-13 10:30");
  EXPECT_DOUBLE_EQ(d.FieldByName("D")->AsDateTime(), 46035.0 + 10.5 / 24);
  d.Cancel();
}

TEST(DataSetValues, RequiredAndReadOnly) {
  TDataSet d;
  DefinePeople(d);
  d.CreateDataSet();
  d.Append();
  try {
    d.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  // A failed Post keeps the dataset in insert state, so the record can still be completed or
  // cancelled.
  EXPECT_EQ(d.State(), dsInsert);
  d.FieldByName("NOMBRE")->ReadOnly = true;
  EXPECT_THROW(d.FieldByName("NOMBRE")->SetAsString("x"), EDatabaseError);
  d.Cancel();
  EXPECT_THROW(d.FieldByName("ID")->SetAsInteger(1), EDatabaseError);  // not editing
}

TEST_F(PeopleTest, InsertGoesBeforeCurrentAppendAtEnd) {
  d.First();
  d.Next();  // on 2
  // Insert places the new record before the current one (ID 2), giving 1, 9, 2, 3. Append adds at
  // the end and leaves the cursor on the new record.
  d.Insert();
  d.FieldByName("ID")->SetAsInteger(9);
  d.Post();
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"1", "9", "2", "3"}));
  d.Append();
  d.FieldByName("ID")->SetAsInteger(7);
  d.Post();
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"1", "9", "2", "3", "7"}));
  EXPECT_EQ(d.FieldByName("ID")->AsInteger(), 7);
}

TEST_F(PeopleTest, DeleteMovesToNextOrNewLast) {
  d.First();
  // Deleting the first record moves to the next one, ID 2. Deleting the last, ID 3, moves to the
  // new last, again ID 2, and the third delete empties the table with Eof set.
  d.Delete();
  EXPECT_EQ(d.FieldByName("ID")->AsInteger(), 2);
  d.Last();
  d.Delete();
  EXPECT_EQ(d.FieldByName("ID")->AsInteger(), 2);
  d.Delete();
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_TRUE(d.Eof());
}

TEST_F(PeopleTest, BookmarksSurviveMovesAndCompareByPosition) {
  d.First();
  TBookmark b1 = d.GetBookmark();
  d.Last();
  TBookmark b3 = d.GetBookmark();
  EXPECT_LT(d.CompareBookmarks(b1, b3), 0);
  EXPECT_GT(d.CompareBookmarks(b3, b1), 0);
  EXPECT_EQ(d.CompareBookmarks(b1, b1), 0);
  d.SetIndexFieldNames("NOMBRE");  // dos, tres, uno
  // Under the NOMBRE order uno sorts after tres, so the sign flips: bookmarks compare by position
  // in the current order.
  EXPECT_GT(d.CompareBookmarks(b1, b3), 0);
  d.GotoBookmark(b1);
  EXPECT_EQ(d.FieldByName("NOMBRE")->AsString(), "uno");
  d.Delete();
  // Deleting the bookmarked record makes its bookmark invalid, and going to it then throws.
  EXPECT_FALSE(d.BookmarkValid(b1));
  EXPECT_THROW(d.GotoBookmark(b1), EDatabaseError);
}

TEST_F(PeopleTest, DisableControlsCounts) {
  // Disable and enable calls nest as a counter, so two disables need two enables before controls
  // count as enabled again.
  d.DisableControls();
  d.DisableControls();
  d.EnableControls();
  EXPECT_TRUE(d.ControlsDisabled());
  d.EnableControls();
  EXPECT_FALSE(d.ControlsDisabled());
}

TEST_F(PeopleTest, EmptyDataSetLogsNothing) {
  d.LogChanges = true;
  // With logging on, EmptyDataSet still drops every record without adding anything to the change
  // log.
  d.EmptyDataSet();
  EXPECT_EQ(d.RecordCount(), 0);
  EXPECT_EQ(d.ChangeCount(), 0);
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

TEST(FieldText, GetAndSetTextHandlers) {
  TDataSet d;
  d.FieldDefs.Add("ESTADO", ftString, 1);
  d.CreateDataSet();
  TField* f = d.FieldByName("ESTADO");
  // The get-text handler changes only the display text, so Text still returns the raw A. The
  // set-text handler keeps only the first character, so SetText of Alta stores A.
  f->OnGetText = [](TField* s, std::string& t, bool display) {
    if (display) t = s->AsString() == "A" ? "Activo" : "Baja";
  };
  f->OnSetText = [](TField* s, const std::string& t) { s->SetAsString(t.substr(0, 1)); };
  d.Append();
  f->SetText("Alta");
  d.Post();
  EXPECT_EQ(f->AsString(), "A");
  EXPECT_EQ(f->Text(), "A");
  EXPECT_EQ(f->DisplayText(), "Activo");
}

}  // namespace
}  // namespace ds
