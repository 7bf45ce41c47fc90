/*
 * Tests TTable, TQuery, TDatabase, TSession and TBatchMove over Paradox and dBase files in a
 * temporary folder. Each test writes its table with WriteParadoxTable or WriteDbaseTable and opens
 * it through a Fixture whose TDatabase points at that folder. It then changes the table through
 * the dataset calls and reads the file back with the file readers to check what reached the disk.
 * Some tests make their files with the pxlib dump tool, Perl XBase or python3-dbf, and check that
 * those programs read the results the same way.
 */
#include "platform/db/DBTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"
#include "platform/rtl/DateTime.h"

namespace db {
namespace {

using testing::PxDump;
using testing::PxDumpCommand;
using testing::Quote;
using testing::RunCommand;
using testing::RunScript;
using testing::TempFolder;

TLocalValue I(std::int64_t v) { return TLocalValue::Int(v); }
TLocalValue D(double v) { return TLocalValue::Dbl(v); }
TLocalValue S(std::string v) { return TLocalValue::Str(std::move(v)); }

// The rows are given with 20 before 10 and the table is keyed on its first field. The first test
// expects the dataset to show 10 first.
TLocalTable Ordenes() {
  TLocalTable t;
  t.Layout.TableType = lttParadox;
  t.Layout.Fields = {{"Numero", fldPdxLong, 1, 0},
                     {"Fecha", fldPdxDate, 1, 0},
                     {"Titulo", fldPdxAlpha, 6, 0},
                     {"Monto", fldPdxMoney, 1, 0}};
  t.Layout.Indexes = {{"", lixPrimary | lixUnique, {1}, ""}};
  t.Rows = {{I(20), I(LocalDayNumber(2024, 5, 2)), S("AL30"), D(100.5)},
            {I(10), I(LocalDayNumber(2024, 5, 1)), S("GD30"), D(-3.25)}};
  return t;
}

// Members are built in declaration order, so `owner` exists before session and database are made
// with its address, and `dir` is destroyed after them.
struct Fixture {
  TempFolder dir;
  rtl::TComponent owner{nullptr};
  TSession* session = new TSession(&owner);
  TDatabase* database = new TDatabase(&owner);
  Fixture() {
    database->Directory = dir.Path().string();
    database->Session = session;
  }
};

TEST(DBTables, TableReadsAndWritesItsFileInKeyOrder) {
  Fixture f;
  WriteParadoxTable(f.dir.File("Ordenes.DB"), Ordenes());
  TTable t(&f.owner);
  t.Database = f.database;
  // The upper-case table name here and the lower-case "numero" below show that table and field
  // names are found without regard to letter case.
  t.TableName = "ORDENES";
  t.Open();
  ASSERT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.FieldByName("numero")->AsInteger(), 10);
  EXPECT_EQ(t.FieldByName("Fecha")->AsDateTime(), rtl::EncodeDate(2024, 5, 1).Value);
  // -3.25 as a Currency scaled by 10000 is -32500.
  EXPECT_EQ(t.FieldByName("Monto")->AsCurrency().Scaled, -32500);
  EXPECT_TRUE(t.FieldByName("Numero")->ProviderFlags & ds::pfInKey);
  t.Append();
  t.FieldByName("Numero")->SetAsInteger(15);
  t.FieldByName("Titulo")->SetAsString("AE38");
  t.FieldByName("Fecha")->SetAsDateTime(rtl::EncodeDate(2023, 1, 2).Value);
  t.Post();
  t.First();
  // After the Post, First is the smallest key, Numero 10, so that row is deleted. The file keeps
  // 15 and 20 in key order.
  t.Delete();  // Numero 10
  TLocalTable back = ReadParadoxTable(f.dir.File("Ordenes.DB"));
  ASSERT_EQ(back.Rows.size(), 2u);
  // Monto was never set in the appended row, so it reads back null.
  EXPECT_EQ(back.Rows[0], (TLocalRow{I(15), I(LocalDayNumber(2023, 1, 2)), S("AE38"), {}}));
  EXPECT_EQ(back.Rows[1][0], I(20));
}

// A save that fails before its intent is whole fails alone: the record it
// carried is not in the table, and the next saves write their own records,
// a later failure with its own text.
TEST(DBTables, AFailedSaveLeavesTheNextSavesToBeWritten) {
  // The same saves run against a Paradox table and a level-4 dBase table. In the dBase table
  // Numero is a numeric field, read as a double.
  for (bool dbase : {false, true}) {
    Fixture f;
    const std::string path = f.dir.File(dbase ? "ORDENES.DBF" : "Ordenes.DB");
    if (dbase) {
      TLocalTable t;
      t.Layout.TableType = lttDBase;
      t.Layout.Level = 4;
      t.Layout.Fields = {{"NUMERO", fldDbfNumeric, 6, 0}, {"TITULO", fldDbfChar, 10, 0}};
      t.Rows = {{D(20), S("AL30")}, {D(10), S("GD30")}};
      WriteDbaseTable(path, t);
    } else {
      WriteParadoxTable(path, Ordenes());
    }
    // FaultHook is given a lambda with no captures, which can reach these counters only because
    // they are static.
    static int failAt;  // the number of the folder flush that fails
    static int flushes;
    failAt = 0;
    flushes = 0;
    TFileSetReplace::FaultHook = [](const char* call, const std::string&) {
      // The && skips the increment for calls other than fsync, so `flushes` counts only fsync
      // calls. Only the one numbered failAt fails: with EIO when failAt is 0, the first save's
      // flush, and with ENOSPC otherwise.
      return std::strcmp(call, "fsync") == 0 && flushes++ == failAt ? (failAt == 0 ? EIO : ENOSPC) : 0;
    };
    TTable t(&f.owner);
    t.Database = f.database;
    t.TableName = std::filesystem::path(path).filename().string();
    t.Open();
    const auto insert = [&](int numero) {
      t.Append();
      t.FieldByName("Numero")->SetAsInteger(numero);
      t.FieldByName("Titulo")->SetAsString("N" + std::to_string(numero));
      t.Post();
    };
    std::vector<std::string> errors;
    for (int numero : {100, 101, 102, 103}) {
      // Setting failAt to the current count makes 103's first fsync the failing one. The count is
      // nonzero by then, so it fails with ENOSPC.
      if (numero == 103) failAt = flushes;  // the last one fails too
      try {
        insert(numero);
      } catch (const rtl::EDatabaseError& e) {
        errors.push_back(e.what());
        // what the caller does with a failed record
        if (t.State() != ds::dsBrowse) t.Cancel();
      }
    }
    // The hook is cleared before the assertions, so an ASSERT that returns early does not leave it
    // set for the next loop pass or test.
    TFileSetReplace::FaultHook = nullptr;
    ASSERT_EQ(errors.size(), 2u) << dbase;
    EXPECT_NE(errors[0].find("Input/output error"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("No space left on device"), std::string::npos) << errors[1];
    std::vector<std::int64_t> numbers;
    for (const TLocalRow& r : dbase ? ReadDbaseTable(path).Rows : ReadParadoxTable(path).Rows)
      numbers.push_back(dbase ? static_cast<std::int64_t>(r[0].D) : r[0].I);
    std::sort(numbers.begin(), numbers.end());
    // 100 and 103 are missing because each failed save left no row. 101 and 102, saved between the
    // failures, are in the file.
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{10, 20, 101, 102})) << dbase;
    // The dataset also holds four rows, so the cancelled records did not stay in memory either.
    EXPECT_EQ(t.RecordCount(), 4) << dbase;
  }
}

TEST(DBTables, AliasFolderComesFromTheResolver) {
  Fixture f;
  WriteParadoxTable(f.dir.File("Ordenes.DB"), Ordenes());
  std::string folder = f.dir.Path().string();
  // The resolver matches only this one alias, without regard to case. For any other alias it
  // returns "", which Folder() reports as EDatabaseError.
  SetLocalAliasResolver([folder](const std::string& a) { return rtl::AnsiSameText(a, "vorten") ? folder : ""; });
  TDatabase d(&f.owner);
  d.AliasName = "VORTEN";
  EXPECT_EQ(d.Folder(), folder);
  // TablePath finds the file whatever the case of the name asked for, and gives the name as it is
  // stored in the folder.
  EXPECT_EQ(d.TablePath("ordenes.db"), f.dir.File("Ordenes.DB"));
  TDatabase unknown(&f.owner);
  unknown.AliasName = "NADA";
  EXPECT_THROW(unknown.Folder(), rtl::EDatabaseError);
  // Reset so that the resolver, which captures this test's folder, does not outlive the test.
  SetLocalAliasResolver(nullptr);
}

TEST(DBTables, ProtectedTableOpensWithASessionPasswordAndStaysProtected) {
  Fixture f;
  WriteParadoxTable(f.dir.File("Ordenes.DB"), Ordenes(), "secret");
  TTable t(&f.owner);
  t.Database = f.database;
  t.TableName = "Ordenes.DB";
  try {
    t.Open();
    FAIL() << "opened without a password";
  } catch (const rtl::EDatabaseError& e) {
    // The error names the table file it could not open.
    EXPECT_NE(std::string(e.what()).find("Ordenes.DB"), std::string::npos);
  }
  f.session->AddPassword("wrong");
  // The open after this succeeds, so a wrong password registered first does not keep the right one
  // from being used.
  f.session->AddPassword("secret");
  t.Open();
  t.Last();
  t.Edit();
  t.FieldByName("Titulo")->SetAsString("XX");
  t.Post();
  // The post keeps the table protected. The file still yields the expected key, and the change
  // shows only when the table is read with the password.
  EXPECT_EQ(ParadoxTableKey(f.dir.File("Ordenes.DB")), 0x6E25449Au);
  EXPECT_EQ(ReadParadoxTable(f.dir.File("Ordenes.DB"), {"secret"}).Rows[1][2], S("XX"));
}

TEST(DBTables, QueryRunsWithBoundDateParameters) {
  Fixture f;
  WriteParadoxTable(f.dir.File("Ordenes.DB"), Ordenes());
  TQuery q(&f.owner);
  q.Database = f.database;
  // The :Fecha marker becomes a parameter as soon as the SQL text is set, before Open. The window
  // count is left to the query engine.
  q.SQL.SetText("select Numero, Fecha, Titulo, count(*) over () as n from ordenes where Fecha >= :Fecha");
  ASSERT_NE(q.Params.FindParam("Fecha"), nullptr);
  q.Params.FindParam("Fecha")->Value = rtl::Variant(rtl::EncodeDate(2024, 5, 2));
  q.Open();
  // Only the row dated 2024-05-02 is not before the parameter, so one row comes back, Numero 20.
  ASSERT_EQ(q.RecordCount(), 1);
  EXPECT_EQ(q.FieldByName("Numero")->AsInteger(), 20);
  EXPECT_EQ(q.FieldByName("Fecha")->DataType(), ds::ftDate);
  EXPECT_EQ(q.FieldByName("Fecha")->AsDateTime(), rtl::EncodeDate(2024, 5, 2).Value);
  EXPECT_EQ(q.FieldByName("Titulo")->DataType(), ds::ftString);
  // The window count is typed as a 64-bit integer field, while Fecha keeps its date type and
  // Titulo its string type.
  EXPECT_EQ(q.FieldByName("n")->DataType(), ds::ftLargeint);
  q.Close();
  TQuery copy(&f.owner);
  // CloneQuery copies the SQL text and the parameter values. The copy then gets its own SQL, and
  // its own parameter value is set before it runs.
  CloneQuery(&q, &copy);
  EXPECT_EQ(copy.SQL.Text(), q.SQL.Text());
  EXPECT_EQ(copy.Params.FindParam("Fecha")->Value.AsDateTime().Value, rtl::EncodeDate(2024, 5, 2).Value);
  copy.SQL.SetText("delete from ordenes where Fecha < :Fecha");
  copy.Params.FindParam("Fecha")->Value = rtl::Variant(rtl::EncodeDate(2024, 5, 2));
  // ExecSQL returns the number of rows affected. Only Numero 10, dated 2024-05-01, is before the
  // parameter.
  EXPECT_EQ(copy.ExecSQL(), 1);
  EXPECT_EQ(ReadParadoxTable(f.dir.File("Ordenes.DB")).Rows.size(), 1u);
}

TEST(DBTables, BatchMoveCountsRefusedRows) {
  Fixture f;
  TLocalTable src = Ordenes();
  // Titulo in the source is widened to 10 characters so that it can hold text the destination's
  // field cannot.
  src.Layout.Fields[2].Units1 = 10;
  src.Rows.push_back({I(30), {}, S("TOO LONG 1"), D(1)});  // does not fit the destination's 6 characters
  src.Rows.push_back({I(40), {}, S("OK"), D(2)});
  WriteParadoxTable(f.dir.File("Source.DB"), src);
  TLocalTable dst = Ordenes();
  dst.Rows.erase(dst.Rows.begin() + 1);  // keeps Numero 20: the source's 20 is a key violation
  WriteParadoxTable(f.dir.File("Dest.DB"), dst);
  TTable s(&f.owner), d(&f.owner);
  s.Database = d.Database = f.database;
  s.TableName = "Source";
  d.TableName = "Dest";
  TBatchMove m(&f.owner);
  m.Source = &s;
  m.Destination = &d;
  m.Execute();
  // Of the four source rows, 20 clashes with the destination's key, "TOO LONG 1" is refused as a
  // problem, and 10 and 40 move.
  EXPECT_EQ(m.MovedCount, 2);  // 10 and 40
  EXPECT_EQ(m.ProblemCount, 1);
  EXPECT_EQ(m.KeyViolCount, 1);
  TLocalTable back = ReadParadoxTable(f.dir.File("Dest.DB"));
  // The destination reads back in key order: 10, 20, 40.
  ASSERT_EQ(back.Rows.size(), 3u);
  EXPECT_EQ(back.Rows[0][0], I(10));
  EXPECT_EQ(back.Rows[2][0], I(40));
}

TEST(DBTables, DbaseTableKeepsRowsMarkedDeleted) {
  Fixture f;
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Fields = {{"TITULO", fldDbfChar, 10, 0}};
  t.Rows = {{S("A")}, {S("B")}, {S("C")}};
  t.Deleted = {false, true, false};
  WriteDbaseTable(f.dir.File("TITULOS.DBF"), t);
  TTable tt(&f.owner);
  tt.Database = f.database;
  tt.TableName = "titulos.dbf";
  tt.Open();
  // The marked row stays in the file but not in the dataset, so two records show.
  EXPECT_EQ(tt.RecordCount(), 2);
  tt.Append();
  tt.FieldByName("TITULO")->SetAsString("D");
  tt.Post();
  TLocalTable back = ReadDbaseTable(f.dir.File("TITULOS.DBF"));
  EXPECT_EQ(back.Rows.size(), 4u);
  // The append adds a fourth row to the file and leaves the single deleted mark where it was.
  EXPECT_EQ(std::count(back.Deleted.begin(), back.Deleted.end(), true), 1);
  // PackTable returns the number of marked rows it dropped.
  EXPECT_EQ(tt.PackTable(), 1u);
  EXPECT_EQ(ReadDbaseTable(f.dir.File("TITULOS.DBF")).Rows.size(), 3u);
}

// Doubles are compared by their bit patterns, so any change to the stored value shows, even one ==
// would miss.
std::uint64_t Bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

TEST(DBTables, PostsCarryTheMoneyAndBcdValuesTheyDidNotChangeBitForBit) {
  Fixture f;
  const std::string db = f.dir.File("money.DB");
  int status = -1;
  // The dump tool's makemoney command writes the four-row table with money and BCD fields that the
  // test then changes through TTable.
  RunCommand(PxDumpCommand() + " makemoney " + Quote(db) + " 2>/dev/null", &status);
  ASSERT_EQ(status, 0);
  const TLocalTable before = ReadParadoxTable(db);
  const std::vector<std::string> pxBefore = PxDump(db);
  ASSERT_EQ(pxBefore.size(), 4u);
  TTable t(&f.owner);
  t.Database = f.database;
  t.TableName = "money";
  t.Open();
  ASSERT_TRUE(t.Locate("Id", rtl::Variant(2), {}));  // Paid 1.5e18, past the currency's range
  t.Edit();
  t.FieldByName("Name")->SetAsString("bb");
  t.Post();
  ASSERT_TRUE(t.Locate("Id", rtl::Variant(3), {}));
  t.Delete();
  t.Append();
  t.FieldByName("Id")->SetAsInteger(5);
  t.FieldByName("Paid")->SetAsCurrency(rtl::Currency::FromScaled(25000));
  t.FieldByName("Dec")->SetAsCurrency(rtl::Currency::FromScaled(-32500));
  t.Post();
  const TLocalTable after = ReadParadoxTable(db);
  ASSERT_EQ(after.Rows.size(), 4u);
  // Id 3 was deleted and Id 5 appended, so after the changes rows 0, 1 and 2 stand for the old
  // rows 0, 1 and 3. Their money and BCD values must match bit for bit, even in the row whose Name
  // changed.
  for (size_t r : {0u, 1u, 2u}) {
    const TLocalRow& was = before.Rows[r == 2 ? 3 : r];
    EXPECT_EQ(Bits(after.Rows[r][2].D), Bits(was[2].D)) << "row " << r;
    EXPECT_EQ(after.Rows[r][3], was[3]) << "row " << r;
  }
  EXPECT_EQ(after.Rows[1][1], S("bb"));
  // Paid is 25000 scaled by 10000, that is 2.5. Dec reads back as BCD text with six decimals, and
  // the unset Name is null.
  EXPECT_EQ(after.Rows[3], (TLocalRow{I(5), {}, D(2.5), S("-3.250000")}));
  // pxlib reads the untouched rows as it read them before
  const std::vector<std::string> pxAfter = PxDump(db);
  ASSERT_EQ(pxAfter.size(), 4u);
  EXPECT_EQ(pxAfter[0], pxBefore[0]);
  // In the edited row only Name changed, and pxlib still reads its money and BCD values whole.
  EXPECT_EQ(pxAfter[1], "R 2|bb|1.5e+18|-98765432109876543210.654321");
  EXPECT_EQ(pxAfter[2], pxBefore[3]);
}

TEST(DBTables, ChangedBcdValueThatDoesNotFitIsRefused) {
  Fixture f;
  TLocalTable src;
  src.Layout.Fields = {{"Id", fldPdxLong, 1, 0}, {"Dec", fldPdxBCD, 32, 30}};  // 2 digits before the point
  src.Layout.Indexes = {{"", lixPrimary | lixUnique, {1}, ""}};
  src.Rows = {{I(1), S("12.5")}};
  const std::string db = f.dir.File("Dec.DB");
  WriteParadoxTable(db, src);
  const std::string bytes = ReadLocalFile(db);
  TTable t(&f.owner);
  t.Database = f.database;
  t.TableName = "Dec";
  t.Open();
  t.Edit();
  t.FieldByName("Dec")->SetAsCurrency(rtl::Currency::FromScaled(1234500));  // 123.45
  try {
    t.Post();
    FAIL() << "a value wider than its field was written";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("field Dec: '123.4500' is not a number that fits"), std::string::npos)
        << e.what();
  }
  // The refused post left the file byte for byte as it was.
  EXPECT_EQ(ReadLocalFile(db), bytes);
}

// A dBase table of four rows A..D written by DBD::XBase, B marked deleted.
std::string XBaseTable(const TempFolder& dir) {
  const std::string dbf = dir.File("TITULOS.dbf");  // XBase adds ".dbf" to the name it is given
  const std::string script =
      "use XBase;\n"
      "my $t = XBase->create(name => $ARGV[0], field_names => ['TITULO'], field_types => ['C'],\n"
      "  field_lengths => [10], field_decimals => [0]) or die XBase->errstr;\n"
      "$t->set_record($_, chr(65 + $_)) for 0 .. 3;\n"
      "$t->delete_record(1);\n"
      "$t->close;\n";
  int status = -1;
  // The script is given the name without its extension, since XBase adds one.
  RunScript(dir, "perl", script, {dir.File("TITULOS")}, &status);
  EXPECT_EQ(status, 0);
  return dbf;
}

TEST(DBTables, DbaseDeleteMarksTheRowInPlaceAndPackKeepsTheOrder) {
  Fixture f;
  const std::string dbf = XBaseTable(f.dir);
  TTable t(&f.owner);
  t.Database = f.database;
  t.TableName = "titulos.dbf";
  t.Open();
  // B's mark hides it, so Next from A lands on C.
  ASSERT_EQ(t.RecordCount(), 3);  // A, C, D
  t.Next();
  ASSERT_EQ(t.FieldByName("TITULO")->AsString(), "C");
  // Deleting C marks it in the file rather than removing it, and E is appended after D.
  t.Delete();
  t.Append();
  t.FieldByName("TITULO")->SetAsString("E");
  t.Post();
  TLocalTable marked = ReadDbaseTable(dbf);
  ASSERT_EQ(marked.Rows.size(), 5u);
  for (size_t r = 0; r < 5; ++r) EXPECT_EQ(marked.Rows[r][0], S(std::string(1, static_cast<char>('A' + r)))) << r;
  // The file keeps A to E in their places, with B and C marked.
  EXPECT_EQ(marked.Deleted, (std::vector<bool>{false, true, true, false, false}));
  // python3-dbf sees the same marks in the same places
  const std::string script =
      "import sys, dbf\n"
      "t = dbf.Table(sys.argv[1]); t.open()\n"
      "for r in t: print(r.titulo.strip() + ('*' if dbf.is_deleted(r) else ''))\n";
  int status = -1;
  std::string out = RunScript(f.dir, "/usr/bin/python3", script, {dbf}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "A\nB*\nC*\nD\nE\n");
  // Pack drops the two marked rows and keeps the others in their order.
  EXPECT_EQ(t.PackTable(), 2u);
  TLocalTable packed = ReadDbaseTable(dbf);
  ASSERT_EQ(packed.Rows.size(), 3u);
  EXPECT_EQ(packed.Rows[0][0], S("A"));
  EXPECT_EQ(packed.Rows[1][0], S("D"));
  EXPECT_EQ(packed.Rows[2][0], S("E"));
  // The dataset still shows A, D and E after the pack.
  EXPECT_EQ(t.RecordCount(), 3);
  // a post after the pack writes no marked row back
  t.First();
  t.Edit();
  t.FieldByName("TITULO")->SetAsString("AA");
  t.Post();
  EXPECT_EQ(ReadDbaseTable(dbf).Rows.size(), 3u);
  EXPECT_TRUE(ReadDbaseTable(dbf).Deleted.empty());
  // nor after emptying it
  t.EmptyTable();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Append();
  t.FieldByName("TITULO")->SetAsString("F");
  t.Post();
  ASSERT_EQ(ReadDbaseTable(dbf).Rows.size(), 1u);
  EXPECT_EQ(ReadDbaseTable(dbf).Rows[0][0], S("F"));
}

}  // namespace
}  // namespace db
