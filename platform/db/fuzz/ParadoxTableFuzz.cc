// libFuzzer entry: a Paradox table's files (.DB, .PX, .MB, .X02, .Y02, .XG0,
// .YG0) as parts of the input (TableFiles.h), read from their mappings.
// Refusals are rtl::EDatabaseError; a table read is written elsewhere (with
// its secondary and group indexes) and must read back with the same layout
// and rows, each index with one record per row, and again unchanged; a
// refused write leaves the files as they were.
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <string>
#include <string_view>
#include <filesystem>

#include "platform/db/ParadoxTable.h"
#include "platform/db/fuzz/TableFiles.h"

namespace {

using namespace db;
using namespace db::fuzz;

const char* const kPassword = "secret";
const char* const kExtensions[] = {".DB", ".PX", ".MB", ".X02", ".Y02", ".XG0", ".YG0"};
constexpr size_t kFirstIndexPart = 3;  // .X02 and on: the index files
// The index files a write rebuilds, and the one of each pair read back.
const char* const kIndexFiles[] = {".X02", ".XG0"};

bool HasNullAutoInc(const TLocalTable& t) {
  for (size_t i = 0; i < t.Layout.Fields.size(); ++i)
    if (t.Layout.Fields[i].Type == fldPdxAutoInc)
      for (const TLocalRow& r : t.Rows)
        if (r[i].Null) return true;
  return false;
}

// Writes the table into `folder` beside the secondary index files there;
// false when the writer refuses it, the folder then unchanged.
bool Write(const std::string& folder, const TLocalTable& t, bool protect) {
  const auto before = FolderFiles(folder);
  try {
    WriteParadoxTable(folder + "/T.DB", t, protect ? kPassword : "");
    return true;
  } catch (const rtl::EDatabaseError& e) {
    if (FolderFiles(folder) != before) Fail("a refused write changed the files", e.what());
    return false;
  }
}

TLocalTable ReadBack(const std::string& folder) {
  TLocalTable t;
  try {
    t = ReadParadoxTable(folder + "/T.DB", {kPassword});
  } catch (const rtl::EDatabaseError& e) {
    Fail("a written table is refused", e.what());
  }
  for (const char* ext : kIndexFiles) {
    const std::string x = folder + "/T" + ext;
    if (!std::filesystem::exists(x)) continue;
    try {
      if (ReadParadoxSecondaryIndex(x).Rows.size() != t.Rows.size())
        Fail(std::string("a rebuilt index has not one record per row: T") + ext);
    } catch (const rtl::EDatabaseError& e) {
      Fail("a rebuilt index is refused", e.what());
    }
  }
  return t;
}

// The index files of `from` into `to`.
void CopyIndexes(const std::string& from, const std::string& to) {
  for (size_t i = kFirstIndexPart; i < std::size(kExtensions); ++i)
    if (std::filesystem::exists(from + "/T" + kExtensions[i]))
      std::filesystem::copy_file(from + "/T" + kExtensions[i], to + "/T" + kExtensions[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts =
      SplitParts({reinterpret_cast<const char*>(data), size}, std::size(kExtensions));
  const std::string in = FreshFolder("in");
  for (size_t i = 0; i < parts.size(); ++i) WriteFile(in + "/T" + kExtensions[i], parts[i]);
  const std::string db = in + "/T.DB";

  bool layoutRead = false, protect = false;
  TLocalLayout layout;
  try {
    layout = ReadParadoxLayout(db);
    protect = ParadoxTableKey(db) != 0;
    layoutRead = true;
  } catch (const rtl::EDatabaseError&) {
  }
  for (const char* ext : kIndexFiles)
    if (std::filesystem::exists(in + "/T" + ext)) try {
        ReadParadoxSecondaryIndex(in + "/T" + ext);
      } catch (const rtl::EDatabaseError&) {
      }
  TLocalTable t;
  try {
    t = ReadParadoxTable(db, {kPassword});
  } catch (const rtl::EDatabaseError&) {
    return 0;
  }
  if (!layoutRead || !SameLayout(layout, t.Layout)) Fail("the table reads with another layout than its header's");

  const std::string out = FreshFolder("out");
  for (size_t i = kFirstIndexPart; i < parts.size(); ++i) WriteFile(out + "/T" + kExtensions[i], parts[i]);
  if (!Write(out, t, protect)) return 0;
  const TLocalTable back = ReadBack(out);
  if (!SameLayout(t.Layout, back.Layout) || back.Layout.Level != t.Layout.Level)
    Fail("a written table reads back with another layout");
  if (!HasNullAutoInc(t) && RowTexts(t, true) != RowTexts(back, true)) Fail("a written table reads back other rows", FirstDifference(RowTexts(t, true), RowTexts(back, true)));

  // written once more, nothing changes
  const std::string again = FreshFolder("again");
  CopyIndexes(out, again);
  if (!Write(again, back, protect)) Fail("a table this engine wrote is refused when written again");
  const TLocalTable back2 = ReadBack(again);
  if (!SameLayout(back.Layout, back2.Layout) || RowTexts(back, false) != RowTexts(back2, false) ||
      back.AutoIncrement != back2.AutoIncrement)
    Fail("a table written twice reads back other");
  return 0;
}
