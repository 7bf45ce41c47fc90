/*
 * Tests the in-memory dataset filter. SetFilter parses a text against the dataset's fields and
 * SetFiltered applies it to the cursor, so RecordCount and the walk see only matching records. A
 * refused text throws EFilterError with a 1-based position and leaves the previous filter in
 * place. The file also tests the filter options, the OnFilterRecord callback combined with a text,
 * a walk whose posts push records out of the filter, and the date conversions the filter uses for
 * FECHA.
 */
#include "platform/dataset/Filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DateCodec.h"
#include "platform/dataset/tests/TestTables.h"

namespace ds {
namespace {

using testing::Column;

// Five records with one null each in NOMBRE (row 4), IMPORTE (row 3) and FECHA (row 4), which the
// null cases below depend on.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::DefinePeople(d);
    d.CreateDataSet();
    // FECHA: 2026-01-01 (46023), 2026-01-05, 2026-01-09, Null
    d.AppendRecord({1, "uno", 10, Variant::FromDateTime(46023)});
    d.AppendRecord({2, "Dos", 20, Variant::FromDateTime(46027)});
    d.AppendRecord({3, "tres", Variant::Null(), Variant::FromDateTime(46031)});
    d.AppendRecord({4, Variant::Null(), 40, Variant::Null()});
    // 46031.5 is noon of the same day as row 3. "FECHA BETWEEN '2026-01-05' AND '2026-01-09'"
    // therefore keeps row 3 but not row 5, while ">= '05/01/2026'" keeps both.
    d.AppendRecord({5, "o'hara", 50.5, Variant::FromDateTime(46031.5)});
  }
  TDataSet d;
};

// A date literal minus FECHA is a difference in days. For '2026-01-10' (46032) the differences are
// 9, 5, 1 and 0.5 for rows 1, 2, 3 and 5, so "> 2" selects 1,2 and "<= 1" selects 3,5; row 4's
// null matches neither. A trailing '*' compares by prefix unless foNoPartialCompare is set.
// Division by zero selects nothing and does not throw.
TEST_F(FilterTest, SelectsRecords) {
  struct Case {
    std::string text;
    TFilterOptions options;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"ID > 2", 0, {"3", "4", "5"}},
      {"ID >= 2 AND ID <= 3", 0, {"2", "3"}},
      {"ID = 1 OR ID = 5", 0, {"1", "5"}},
      {"NOT (ID < 4)", 0, {"4", "5"}},
      {" NOMBRE IS NULL  OR  IMPORTE IS NULL ", 0, {"3", "4"}},
      {"NOMBRE IS NOT NULL AND IMPORTE <> 20", 0, {"1", "5"}},
      {"IMPORTE > 15", 0, {"2", "4", "5"}},  // Null never compares true
      {"NOT IMPORTE > 15", 0, {"1"}},
      {"NOMBRE = 'dos'", 0, {}},
      {"NOMBRE = 'dos'", foCaseInsensitive, {"2"}},
      {"NOMBRE = 't*'", 0, {"3"}},
      {"NOMBRE = 't*'", foNoPartialCompare, {}},
      {"NOMBRE = 'o''hara'", 0, {"5"}},
      {"NOMBRE LIKE '%o%'", 0, {"1", "2", "5"}},
      {"NOMBRE NOT LIKE 'u_o'", 0, {"2", "3", "5"}},
      {"ID IN (1, 3, 9)", 0, {"1", "3"}},
      {"ID BETWEEN 2 AND 4", 0, {"2", "3", "4"}},
      {"ID NOT BETWEEN 2 AND 4 AND ID > 1", 0, {"5"}},
      {"IMPORTE BETWEEN 10 AND 20", 0, {"1", "2"}},  // Null is never between
      {"FECHA BETWEEN '2026-01-05' AND '2026-01-09'", 0, {"2", "3"}},
      {"FECHA = '2026-01-05'", 0, {"2"}},
      {"FECHA >= '05/01/2026'", 0, {"2", "3", "5"}},
      {"'2026-01-10' - FECHA > 2", 0, {"1", "2"}},
      {"'2026-01-10' - FECHA <= 1", 0, {"3", "5"}},
      {"IMPORTE * 2 + 1 = 41", 0, {"2"}},
      {"-ID < -4", 0, {"5"}},
      {"[Nombre] = 'uno'", 0, {"1"}},
      {"UPPER(NOMBRE) = 'DOS'", 0, {"2"}},
      {"IMPORTE / 0 = 1", 0, {}},
  };
  for (const auto& c : cases) {
    // Options go in before the text, and the filter is switched off after each case so the next
    // one starts unfiltered.
    d.SetFilterOptions(c.options);
    d.SetFilter(c.text);
    d.SetFiltered(true);
    EXPECT_EQ(Column(d, "ID"), c.ids) << c.text;
    // RecordCount must count only the records that pass the filter.
    EXPECT_EQ(d.RecordCount(), static_cast<int>(c.ids.size())) << c.text;
    d.SetFiltered(false);
  }
}

// Hostile texts get the same positioned errors as malformed ones. Here "--" is read as two minus
// signs, so "ID = 1 -- comment" fails on the unknown field 'comment' at position 11.
TEST_F(FilterTest, MalformedAndHostileTextsAreRefused) {
  struct Case {
    std::string text;
    const char* error;  // after "Filter expression error at position "
  };
  const std::vector<Case> bad = {
      {"", "1: empty expression"},
      {"ID >", "5: unexpected 'end of text'"},
      {"ID = 'abc", "6: unterminated text"},
      {"(ID = 1", "8: expected ), found 'end of text'"},
      {"ID = 1)", "7: unexpected ')'"},
      {"NADA = 1", "1: field 'NADA' not found"},
      {"ID = 1; DELETE FROM T", "7: unexpected character ';'"},
      {"ID = 1 -- comment", "11: field 'comment' not found"},
      {"ID = 1 OR 1=1 UNION SELECT * FROM T", "15: unexpected 'UNION'"},
      {"system('rm -rf /')", "1: field 'system' not found"},
      {"ID IS 5", "7: expected NULL, found 'number'"},
      {"ID NOT 5", "8: expected LIKE, IN or BETWEEN after NOT"},
      {"ID = #1", "6: unexpected character '#'"},
      {std::string(300, '(') + "1" + std::string(300, ')'), "1: expression nested too deeply"},
      {"ID = 1 AND", "11: unexpected 'end of text'"},
      {"[ID = 1", "1: unterminated field name"},
  };
  // A valid filter is set first so each refusal can be shown to leave it untouched.
  d.SetFilter("ID = 1");
  d.SetFiltered(true);
  for (const Case& c : bad) {
    // For the empty case a single space is passed, and it must still report an empty expression at
    // position 1.
    EXPECT_THAT([&] { d.SetFilter(c.text.empty() ? " " : c.text); },
                ::testing::ThrowsMessage<EFilterError>(
                    ::testing::StrEq(std::string("Filter expression error at position ") + c.error)))
        << c.text;
    EXPECT_EQ(d.Filter(), "ID = 1") << "the old filter stays";
  }
  // The surviving filter still selects only ID 1.
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"1"}));
  // a text that is no date where a date is expected
  EXPECT_THAT(
      [&] {
        // A text compared with a date field must parse as a date, or the error is reported at
        // position 1.
        d.SetFilter(
            "FECHA = 'ma\xf1"
            "ana'");
      },
      ::testing::ThrowsMessage<EFilterError>(::testing::StrEq("Filter expression error at position 1: 'ma\xf1"
                                                              "ana' is not a valid date")));
  EXPECT_THAT([&] { d.SetFilter("'ayer' - FECHA > 2"); },
              ::testing::ThrowsMessage<EFilterError>(
                  ::testing::StrEq("Filter expression error at position 1: 'ayer' is not a valid date")));
  EXPECT_EQ(d.Filter(), "ID = 1");
}

// A chain of 6001 equalities under 64 KiB is evaluated. A text of more than 70000 characters is
// refused, and so is a sum of 6000 additions, although it is shorter than the OR chain.
TEST_F(FilterTest, LongChainsEvaluateOrAreRefusedCleanly) {
  std::string chain = "ID = 5";
  for (int k = 0; k < 6000; ++k) chain += " OR ID=5";
  ASSERT_LT(chain.size(), 65536u);
  d.SetFilter(chain);
  d.SetFiltered(true);
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"5"}));
  EXPECT_THROW(d.SetFilter(std::string(70000, ' ') + "ID = 1"), EFilterError);
  std::string sum = "ID";
  for (int k = 0; k < 6000; ++k) sum += "+1";
  EXPECT_THROW(d.SetFilter(sum + " > 0"), EFilterError);
}

// The callback accepts even IDs. Once a text is set as well, a record must pass both, so "ID > 2"
// leaves only 4.
TEST_F(FilterTest, OnFilterRecordSeesTheRecord) {
  d.OnFilterRecord = [](TDataSet* ds, bool& accept) { accept = ds->FieldByName("ID")->AsInteger() % 2 == 0; };
  EXPECT_FALSE(d.IsFiltered());
  d.SetFiltered(true);
  EXPECT_TRUE(d.IsFiltered());
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"2", "4"}));
  d.SetFilter("ID > 2");
  EXPECT_EQ(Column(d, "ID"), (std::vector<std::string>{"4"}));
}

// Each post fills the null that let the record pass, so the record leaves the filter and the
// cursor moves on to the next match without Next. The ASSERT bounds the loop if the cursor never
// advances.
TEST_F(FilterTest, PostedRecordLeavingTheFilterMovesOn) {
  // the walk of a "turn nulls into blanks" pass
  d.SetFilter(" NOMBRE IS NULL  OR  IMPORTE IS NULL ");
  d.SetFiltered(true);
  d.First();
  int posts = 0;
  while (!d.Eof()) {
    d.Edit();
    if (d.FieldByName("NOMBRE")->IsNull()) d.FieldByName("NOMBRE")->SetAsString("");
    if (d.FieldByName("IMPORTE")->IsNull()) d.FieldByName("IMPORTE")->SetAsFloat(0);
    d.Post();
    ASSERT_LT(++posts, 10);
  }
  EXPECT_EQ(posts, 2);
  EXPECT_TRUE(d.IsEmpty());
}

// Day numbers count from 1899-12-30 as day 0, and the fraction is the time of day: 12:00 is .5,
// 06:00 is .25, and a bare "18:00" gives 0.75 on day 0. An impossible day such as 2026-02-30 is
// refused.
TEST(DateCodec, TextsToDayNumbers) {
  rtl::TFormatSettings fs;
  struct Case {
    std::string text;
    bool ok;
    double day;
  };
  const std::vector<Case> cases = {
      {"2026-01-13", true, 46035},        {"13/01/2026", true, 46035},    {"2026-01-13T12:00", true, 46035.5},
      {"13/01/2026 06:00:00", true, 46035.25}, {"1899-12-30", true, 0}, {"2026-02-30", false, 0},
      {"x", false, 0},                    {"18:00", true, 0.75},
  };
  for (const auto& c : cases) {
    double d = -1;
    EXPECT_EQ(TextToDate(c.text, fs, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(d, c.day) << c.text;
    }
  }
  // ISO text with seconds and milliseconds.
  EXPECT_EQ(IsoDateTime(46035.5), "2026-01-13T12:00:00.000");
}

}  // namespace
}  // namespace ds
