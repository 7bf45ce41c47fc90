/*
 * Helpers shared by the table-file fuzz targets, turning one fuzz input into the files of a table
 * and comparing what the engine reads. SplitParts cuts the input into length-prefixed parts, one
 * per file, and JoinParts builds such an input back, so a seed written with JoinParts splits into
 * the same parts. FreshFolder gives an emptied folder under the run folder, and WriteFile puts
 * each non-empty part there. FolderFiles reads every file back, sorted by name. RowTexts turns
 * rows into strings in which doubles compare by their bit patterns, FirstDifference reports the
 * first unequal row, SameLayout compares two layouts, and Fail prints to stderr and aborts the
 * process.
 */
#include "platform/db/fuzz/TableFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/db/LocalFiles.h"
#include "platform/os/fuzz/RunFolder.h"

namespace db::fuzz {

namespace fs = std::filesystem;

std::vector<std::string> SplitParts(std::string_view input, size_t count) {
  std::vector<std::string> parts(count);
  size_t at = 0;
  // Each part needs its whole 4-byte length header. A header cut short ends the loop, and the
  // parts not reached stay empty, so the result always has `count` entries.
  for (size_t i = 0; i < count && at + 4 <= input.size(); ++i) {
    const std::string head(input.substr(at, 4));
    at += 4;
    // A length past the input's end is clamped to the bytes left. With 10 bytes of input and a
    // header saying 100, the part gets the 6 bytes after the header, `at` reaches 10, and the loop
    // ends.
    const size_t n = std::min<size_t>(GetLe32(head, 0), input.size() - at);
    parts[i] = std::string(input.substr(at, n));
    at += n;
  }
  return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    std::string head(4, '\0');
    // PutLe32 writes the same little-endian header at offset 0 that SplitParts reads back with
    // GetLe32.
    PutLe32(head, 0, static_cast<std::uint32_t>(p.size()));
    out += head + p;
  }
  return out;
}

std::string FreshFolder(const std::string& name) {
  const fs::path dir = fs::path(os::fuzz::RunFolder()) / name;
  std::error_code ec;
  // Errors from remove_all are not checked. The same `ec` is then set again by create_directory,
  // so only a failure to create the folder reaches Fail.
  fs::remove_all(dir, ec);
  fs::create_directory(dir, ec);
  if (ec) Fail("cannot make the folder", dir.string());
  return dir.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Skipping empty bytes leaves no file at all, which is how an empty part from SplitParts becomes
  // a file missing from the folder.
  if (bytes.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // flush returns the stream, whose failed state covers a failed open and a failed write alike.
  if (!out.flush()) Fail("cannot write", path);
}

std::vector<std::pair<std::string, std::string>> FolderFiles(const std::string& folder) {
  // The std::map orders the files by name, so the list comes out the same whatever order
  // directory_iterator yields.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = ReadLocalFile(e.path().string());
  return {files.begin(), files.end()};
}

std::vector<std::string> RowTexts(const TLocalTable& t, bool sorted) {
  std::vector<std::string> out;
  for (const TLocalRow& row : t.Rows) {
    std::string s;
    for (const TLocalValue& v : row) {
      if (v.Null) {
        s += "N|";
        continue;
      }
      std::uint64_t bits;
      // The value goes in by its bits rather than its text, because to_string of a double keeps
      // only six decimals. The text is prefixed with its length, so a '|' or ':' inside it cannot
      // make two different rows print alike.
      std::memcpy(&bits, &v.D, sizeof bits);
      s += std::to_string(v.I) + ":" + std::to_string(bits) + ":" + std::to_string(v.S.size()) + ":" + v.S + "|";
    }
    out.push_back(std::move(s));
  }
  // Sorting lets two tables that hold the same rows in different orders compare equal.
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A row missing from the shorter list shows as "(none)". Numbering starts at 1, so a
    // difference at index 0 reads "row 1".
    const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
    if (x != y) return "row " + std::to_string(i + 1) + ": " + x + " / " + y;
  }
  return "";
}

bool SameLayout(const TLocalLayout& a, const TLocalLayout& b) {
  if (a.Fields.size() != b.Fields.size() || a.Indexes.size() != b.Indexes.size()) return false;
  for (size_t i = 0; i < a.Fields.size(); ++i) {
    const TLocalField &x = a.Fields[i], &y = b.Fields[i];
    // Fields are compared by position, so the same fields in another order count as a different
    // layout.
    if (x.Name != y.Name || x.Type != y.Type || x.Units1 != y.Units1 || x.Units2 != y.Units2) return false;
  }
  for (size_t i = 0; i < a.Indexes.size(); ++i) {
    const TLocalIndex &x = a.Indexes[i], &y = b.Indexes[i];
    // Index names and expressions compare without regard to letter case, while field names compare
    // exactly.
    if (!rtl::AnsiSameText(x.Name, y.Name) || x.Flags != y.Flags || x.KeyFields != y.KeyFields ||
        !rtl::AnsiSameText(x.Expression, y.Expression))
      return false;
  }
  return true;
}

void Fail(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "%s: [%s]\n", what.c_str(), detail.c_str());
  std::abort();
}

}  // namespace db::fuzz
