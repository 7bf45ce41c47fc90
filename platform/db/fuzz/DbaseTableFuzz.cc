// libFuzzer entry: a dBase table's files (.DBF, .MDX) as parts of the input
// (TableFiles.h). Refusals are rtl::EDatabaseError; a table read is written
// elsewhere and must read back with the same layout, tags, rows and delete
// marks, and packed keep the rows not marked, in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DbaseTable.h"
#include "platform/db/fuzz/TableFiles.h"

namespace {

using namespace db;
using namespace db::fuzz;

// Gives one mark per row, so a table read without delete marks compares equal to one whose marks
// are all false; for example, three rows and an empty Deleted give {false, false, false}.
std::vector<bool> Marks(const TLocalTable& t) {
  return t.Deleted.empty() ? std::vector<bool>(t.Rows.size(), false) : t.Deleted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = SplitParts({reinterpret_cast<const char*>(data), size}, 2);
  const std::string in = FreshFolder("in");
  WriteFile(in + "/T.DBF", parts[0]);
  WriteFile(in + "/T.MDX", parts[1]);
  TLocalTable t;
  try {
    // Any input the reader refuses ends the run as a pass; only tables that read are checked
    // further.
    t = ReadDbaseTable(in + "/T.DBF");
  } catch (const rtl::EDatabaseError&) {
    return 0;
  }
  // A read table must carry either no marks at all or exactly one mark per row.
  if (t.Deleted.size() != 0 && t.Deleted.size() != t.Rows.size()) Fail("delete marks not one a row");

  const std::string out = FreshFolder("out");
  const std::string dbf = out + "/T.DBF";
  try {
    WriteDbaseTable(dbf, t);
  } catch (const rtl::EDatabaseError& e) {
    // A refused write must leave the fresh output folder empty.
    if (!FolderFiles(out).empty()) Fail("a refused write left files", e.what());
    return 0;
  }
  TLocalTable back;
  try {
    back = ReadDbaseTable(dbf);
  } catch (const rtl::EDatabaseError& e) {
    Fail("a written table is refused", e.what());
  }
  if (!SameLayout(t.Layout, back.Layout) || back.Layout.Level != t.Layout.Level)
    Fail("a written table reads back with another layout");
  if (RowTexts(t, false) != RowTexts(back, false) || Marks(t) != Marks(back))
    Fail("a written table reads back other rows",
         FirstDifference(RowTexts(t, false), RowTexts(back, false)) + (Marks(t) != Marks(back) ? " (marks)" : ""));

  size_t removed = 0;
  try {
    // PackDbaseTable reports how many rows it removed, checked against the count expected below.
    removed = PackDbaseTable(dbf);
  } catch (const rtl::EDatabaseError& e) {
    Fail("a written table cannot be packed", e.what());
  }
  // Builds the expected packed table by copying only unmarked rows, in order; for example, five
  // rows marked at 1 and 3 keep rows 0, 2 and 4, and removed must be 2.
  TLocalTable kept = t;
  kept.Rows.clear();
  const std::vector<bool> marks = Marks(t);
  for (size_t i = 0; i < t.Rows.size(); ++i)
    if (!marks[i]) kept.Rows.push_back(t.Rows[i]);
  TLocalTable packed;
  try {
    packed = ReadDbaseTable(dbf);
  } catch (const rtl::EDatabaseError& e) {
    Fail("a packed table is refused", e.what());
  }
  // After packing, no row may still carry a delete mark.
  if (removed != t.Rows.size() - kept.Rows.size() || RowTexts(packed, false) != RowTexts(kept, false) ||
      Marks(packed) != std::vector<bool>(packed.Rows.size(), false))
    Fail("a packed table keeps other rows", FirstDifference(RowTexts(kept, false), RowTexts(packed, false)));
  return 0;
}
