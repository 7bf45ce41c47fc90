/*
 * Writes and reads a dBase production index (.MDX): a four-page file header with a tag table,
 * then, for each tag, a header block followed by a B-tree of its keys built from the leaves up.
 * PlanTags checks a layout's indexes and turns each into a plan of fixed-width key parts.
 * BuildDbaseMdx fills the file header, and WriteTag appends each tag's header block and tree, so a
 * tag's header page is the file's page count when its entry is written. ReadDbaseMdx maps an
 * existing file, checks its header, walks every tag's tree against the table's record count, and
 * answers TLocalIndex entries in the shapes PlanTag accepts.
 */
#include "platform/db/DbaseIndex.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/db/LocalFiles.h"

namespace db {

namespace {

// Page numbers in the file count 512-byte pages, so a block's number is the page it starts on.
constexpr size_t kPage = 512;
constexpr size_t kBlockPages = 2;
constexpr size_t kBlock = kPage * kBlockPages;
constexpr size_t kHeaderPages = 4;
// The tag table starts at byte 544, with 32 bytes per entry; 47 entries end at 544 + 47 * 32 =
// 2048, exactly the four header pages.
constexpr size_t kTagTable = 544;
constexpr size_t kTagEntry = 32;
constexpr size_t kMaxTags = 47;
constexpr size_t kMaxKey = 100;
constexpr size_t kMaxExpression = 220;
constexpr size_t kMaxTagName = 10;
constexpr size_t kMaxDepth = 32;

// Tag header offsets.
constexpr size_t kTagExpression = 24;
// The expression runs from byte 24 for at most 220 bytes, ending before the filter flag; WriteTag
// never sets that flag.
constexpr size_t kTagHasFilter = 245;
constexpr size_t kTagHasKeys = 246;
constexpr size_t kTagFirstLeaf = 248;
constexpr size_t kTagLastLeaf = 252;
constexpr size_t kTagDate = 257;
constexpr size_t kTagOneField = 480;

// WriteTag always sets kFmtField; the reader takes descending and unique from this byte.
constexpr std::uint8_t kFmtField = 0x10, kFmtDescending = 0x08, kFmtUnique = 0x40;

// One part of a key: a character field as written, or DTOS of a date.
struct KeyPart {
  size_t Field;
  bool Dtos;
  size_t Width;
};

// A tag checked against the layout: its expression (the field's name for a one-field tag), its
// parts in expression order, and the key length they sum to.
struct TagPlan {
  std::string Name;
  std::string Expression;
  std::uint8_t Flags;
  bool OneField;
  std::vector<KeyPart> Parts;
  size_t KeyLength = 0;
};

// A date always takes 8 characters (DTOS gives YYYYMMDD); any other field takes its declared width
// Units1.
size_t FieldWidth(const TLocalField& f) { return f.Type == fldDbfDate ? 8 : static_cast<size_t>(f.Units1); }

TagPlan PlanTag(const std::string& file, const TLocalLayout& l, const TLocalIndex& ix) {
  auto bad = [&](const std::string& why) { LocalTableError(file, "index " + ix.Name + ": " + why); };
  TagPlan p{ix.Name, ix.Expression, ix.Flags, false, {}, 0};
  if (ix.Name.empty() || ix.Name.size() > kMaxTagName ||
      !std::all_of(ix.Name.begin(), ix.Name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    bad("tag name is not valid (1 to 10 letters, digits or _)");
  // Only the unique, descending and expression flags have a dBase form; any other bit is refused.
  if (ix.Flags & ~(lixUnique | lixDescending | lixExpression))
    bad("a dBase tag is neither primary nor case-insensitive");
  // A tag without lixExpression must name exactly one field, numbered from 1; its expression
  // becomes that field's name, and the one-field mark lets the reader give back KeyFields.
  if (!(ix.Flags & lixExpression)) {
    if (ix.KeyFields.size() != 1 || ix.KeyFields[0] < 1 || ix.KeyFields[0] > l.Fields.size())
      bad("a tag without an expression needs one key field");
    p.Expression = l.Fields[ix.KeyFields[0] - 1].Name;
    p.OneField = true;
  }
  if (p.Expression.empty() || p.Expression.size() > kMaxExpression) bad("expression is empty or too long");
  const std::string unsupported =
      "expression '" + p.Expression + "' is not supported (character fields joined by +, DTOS of a date field)";
  // Splits the expression at each '+'; e.g. 'A + DTOS(B)' gives the parts A and B, the second read
  // as a date.
  size_t start = 0;
  while (start <= p.Expression.size()) {
    size_t plus = p.Expression.find('+', start);
    std::string part = TrimBlanks(p.Expression.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    // DTOS( is matched in any letter case and needs at least one character before the closing
    // parenthesis, hence the length over 6.
    bool dtos = part.size() > 6 && rtl::AnsiSameText(part.substr(0, 5), "DTOS(") && part.back() == ')';
    if (dtos) part = TrimBlanks(part.substr(5, part.size() - 6));
    int fi = l.FieldIndex(part);
    if (fi < 0) bad(unsupported);
    const TLocalField& f = l.Fields[static_cast<size_t>(fi)];
    // DTOS parts must be date fields and plain parts character fields; any other type makes the
    // expression unsupported.
    if (f.Type != (dtos ? fldDbfDate : fldDbfChar)) bad(unsupported);
    p.Parts.push_back({static_cast<size_t>(fi), dtos, FieldWidth(f)});
    p.KeyLength += FieldWidth(f);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // Two character fields of 60 each (120) would exceed this cap.
  if (p.KeyLength > kMaxKey) bad("key longer than " + std::to_string(kMaxKey) + " characters");
  return p;
}

// Tag names must differ in any letter case, and a level 3 table may hold no tags.
std::vector<TagPlan> PlanTags(const std::string& file, const TLocalLayout& l) {
  if (l.Indexes.size() > kMaxTags) LocalTableError(file, "more than 47 index tags");
  if (!l.Indexes.empty() && l.Level == 3) LocalTableError(file, "a level 3 table has no production index (index " + l.Indexes[0].Name + ")");
  std::vector<TagPlan> plans;
  for (const TLocalIndex& ix : l.Indexes) {
    for (const TagPlan& q : plans)
      if (rtl::AnsiSameText(q.Name, ix.Name)) LocalTableError(file, "index " + ix.Name + " appears twice");
    plans.push_back(PlanTag(file, l, ix));
  }
  return plans;
}

// Each part is padded or cut to its width: width 5 turns 'AB' into 'AB   ' and 'ABCDEFG' into
// 'ABCDE'. A null value is all blanks, the same key as an empty string.
std::string KeyOf(const TagPlan& p, const TLocalRow& row) {
  std::string key;
  key.reserve(p.KeyLength);
  for (const KeyPart& k : p.Parts) {
    const TLocalValue& v = row[k.Field];
    if (v.Null) {
      key.append(k.Width, ' ');
    } else if (k.Dtos) {
      int y, m, d;
      LocalDecodeDay(v.I, y, m, d);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      key.append(buf, 8);
    } else {
      key.append(v.S, 0, k.Width);
      key.append(k.Width - std::min(k.Width, v.S.size()), ' ');
    }
  }
  return key;
}

// Stamps three bytes at o with the local date: years since 1900 modulo 256, the month counted from
// 1, and the day of the month.
void PutDate(std::string& s, size_t o) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  s[o] = static_cast<char>(tm.tm_year % 256);
  s[o + 1] = static_cast<char>(tm.tm_mon + 1);
  s[o + 2] = static_cast<char>(tm.tm_mday);
}

// Appends one tag's header and B-tree (leaves first, the root last).
void WriteTag(std::string& out, const TagPlan& p, const TLocalTable& t) {
  // An item is a 4-byte record or page number plus the key, rounded up to a multiple of 4: a key
  // of 10 gives 16. A block keeps 8 bytes before its items and 4 after them, so (1024 - 12) / 16 =
  // 63 items fit.
  const size_t itemLength = (p.KeyLength + 4 + 3) / 4 * 4;
  const size_t perBlock = (kBlock - 12) / itemLength;
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  entries.reserve(t.Rows.size());
  // Every row gets an entry numbered from 1 in file order, rows marked deleted included.
  for (size_t r = 0; r < t.Rows.size(); ++r) entries.emplace_back(KeyOf(p, t.Rows[r]), static_cast<std::uint32_t>(r + 1));
  const bool descending = p.Flags & lixDescending;
  // The sort is stable, so equal keys keep record order in either direction.
  std::stable_sort(entries.begin(), entries.end(), [descending](const auto& a, const auto& b) {
    return descending ? a.first > b.first : a.first < b.first;
  });
  // A unique tag keeps only the first row of each run of equal keys, which is the lowest record
  // number.
  if (p.Flags & lixUnique)
    entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                  entries.end());

  // The header block is reserved first and filled last, once the root and the leaf pages are
  // known.
  const size_t headerPage = out.size() / kPage;
  out.append(kBlock, '\0');
  auto newBlock = [&out]() {
    size_t page = out.size() / kPage;
    out.append(kBlock, '\0');
    return page;
  };
  // Each node: its page and its last key.
  std::vector<std::pair<size_t, std::string>> level;
  // With no entries, the loop still makes one empty leaf, keyed with blanks, so the tree has a
  // root. Each leaf's trailing pointer stays zero, which is how ReadDbaseMdx tells a leaf.
  for (size_t i = 0; i < entries.size() || level.empty(); i += perBlock) {
    size_t page = newBlock();
    size_t n = std::min(perBlock, entries.size() - std::min(i, entries.size()));
    PutLe32(out, page * kPage, static_cast<std::uint32_t>(n));
    for (size_t k = 0; k < n; ++k) {
      size_t at = page * kPage + 8 + k * itemLength;
      PutLe32(out, at, entries[i + k].second);
      std::memcpy(out.data() + at + 4, entries[i + k].first.data(), p.KeyLength);
    }
    level.emplace_back(page, n ? entries[i + n - 1].first : std::string(p.KeyLength, ' '));
  }
  const size_t firstLeaf = level.front().first, lastLeaf = level.back().first;
  while (level.size() > 1) {
    std::vector<std::pair<size_t, std::string>> up;
    // children spread evenly, so no node is left with a single one
    const size_t nodes = (level.size() + perBlock) / (perBlock + 1);
    for (size_t node = 0, i = 0; node < nodes; ++node) {
      size_t page = newBlock();
      size_t children = level.size() * (node + 1) / nodes - i;
      // The count is of keys, one fewer than the children. The last child gets only its page, in
      // the slot the reader takes as the trailing pointer; that page lies past the header, so it
      // is never zero and the node is not read as a leaf.
      PutLe32(out, page * kPage, static_cast<std::uint32_t>(children - 1));
      for (size_t k = 0; k < children; ++k) {
        size_t at = page * kPage + 8 + k * itemLength;
        PutLe32(out, at, static_cast<std::uint32_t>(level[i + k].first));
        if (k + 1 < children) std::memcpy(out.data() + at + 4, level[i + k].second.data(), p.KeyLength);
      }
      up.emplace_back(page, level[i + children - 1].second);
      i += children;
    }
    level = std::move(up);
  }
  const size_t h = headerPage * kPage;
  PutLe32(out, h, static_cast<std::uint32_t>(level.front().first));
  // The root page comes first, then the pages the tree takes after the tag's own header block.
  PutLe32(out, h + 4, static_cast<std::uint32_t>(out.size() / kPage - headerPage - kBlockPages));
  out[h + 8] = static_cast<char>(kFmtField | (descending ? kFmtDescending : 0) | (p.Flags & lixUnique ? kFmtUnique : 0));
  out[h + 9] = 'C';
  out[h + 11] = 0x1B;
  PutLe16(out, h + 12, static_cast<std::uint32_t>(p.KeyLength));
  PutLe16(out, h + 14, static_cast<std::uint32_t>(perBlock));
  PutLe16(out, h + 18, static_cast<std::uint32_t>(itemLength));
  out[h + 20] = 1;
  out[h + 23] = p.Flags & lixUnique ? 1 : 0;
  std::memcpy(out.data() + h + kTagExpression, p.Expression.data(), p.Expression.size());
  // The empty leaf made for a tag without rows counts as no keys.
  out[h + kTagHasKeys] = entries.empty() ? 0 : 1;
  PutLe32(out, h + kTagFirstLeaf, static_cast<std::uint32_t>(firstLeaf));
  PutLe32(out, h + kTagLastLeaf, static_cast<std::uint32_t>(lastLeaf));
  PutDate(out, h + kTagDate);
  out[h + kTagOneField] = p.OneField ? 1 : 0;
}

}  // namespace

// Runs the planning only for its checks.
void CheckDbaseIndexes(const std::string& file, const TLocalLayout& layout) { PlanTags(file, layout); }

// Every tag is checked before any byte is written.
std::string BuildDbaseMdx(const std::string& mdxPath, const std::string& tableName, const TLocalTable& table) {
  const std::vector<TagPlan> plans = PlanTags(mdxPath, table.Layout);
  std::string out(kHeaderPages * kPage, '\0');
  out[0] = 2;
  PutDate(out, 1);
  // The table's file name without its folder or extension, cut to 16 characters.
  std::string stem = std::filesystem::path(tableName).stem().string().substr(0, 16);
  std::memcpy(out.data() + 4, stem.data(), stem.size());
  PutLe16(out, 20, kBlockPages);
  PutLe16(out, 22, kBlock);
  out[24] = 1;
  out[25] = 48;
  out[26] = kTagEntry;
  PutLe16(out, 28, static_cast<std::uint32_t>(plans.size()));
  out[30] = static_cast<char>(plans.size() + 1);
  out[31] = 0x1B;
  PutDate(out, 44);
  // The tag entries thread a binary tree over the names (numbers from 1).
  std::vector<std::uint8_t> left(plans.size()), right(plans.size()), parent(plans.size());
  for (size_t i = 1; i < plans.size(); ++i) {
    size_t at = 0;
    for (;;) {
      std::uint8_t& next = plans[i].Name < plans[at].Name ? left[at] : right[at];
      if (next == 0) {
        next = static_cast<std::uint8_t>(i + 1);
        parent[i] = static_cast<std::uint8_t>(at + 1);
        break;
      }
      at = next - 1u;
    }
  }
  for (size_t i = 0; i < plans.size(); ++i) {
    const size_t e = kTagTable + i * kTagEntry;
    // WriteTag starts by appending the header block at the current end, so this is the page where
    // it lands.
    PutLe32(out, e, static_cast<std::uint32_t>(out.size() / kPage));
    std::memcpy(out.data() + e + 4, plans[i].Name.data(), plans[i].Name.size());
    out[e + 15] = kFmtField;
    out[e + 16] = static_cast<char>(left[i]);
    out[e + 17] = static_cast<char>(right[i]);
    out[e + 18] = static_cast<char>(parent[i]);
    out[e + 19] = 2;
    out[e + 20] = 'C';
    WriteTag(out, plans[i], table);
  }
  // The file's length in pages, once all tags are appended.
  PutLe32(out, 32, static_cast<std::uint32_t>(out.size() / kPage));
  return out;
}

// Each failed check is reported through LocalTableError with the index path; numRecords bounds
// every record number a leaf may hold.
std::vector<TLocalIndex> ReadDbaseMdx(const std::string& mdxPath, const TLocalLayout& layout, size_t numRecords) {
  const TMappedFile file(mdxPath);
  const std::string_view bytes = file.Bytes();
  auto fault = [&](const std::string& why) { LocalTableError(mdxPath, why); };
  if (bytes.size() < kHeaderPages * kPage) fault("damaged index header (cut short)");
  const size_t blockPages = GetLe16(bytes, 20), blockSize = GetLe16(bytes, 22);
  // Blocks of 1 to 32 pages are accepted, not only the two that BuildDbaseMdx writes, as long as
  // the size in bytes agrees.
  if (blockPages < 1 || blockPages > 32 || blockSize != blockPages * kPage) fault("damaged index header (block size)");
  if (static_cast<unsigned char>(bytes[26]) != kTagEntry) fault("damaged index header (tag entry size)");
  const size_t tags = GetLe16(bytes, 28);
  if (tags > kMaxTags) fault("damaged index header (tag count)");
  const size_t pages = bytes.size() / kPage;
  std::vector<TLocalIndex> out;
  for (size_t i = 0; i < tags; ++i) {
    const size_t e = kTagTable + i * kTagEntry;
    // A name takes up to 11 bytes, cut at the first NUL and stripped of trailing blanks.
    std::string name(bytes.data() + e + 4, 11);
    name = name.substr(0, name.find('\0'));
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    if (name.empty()) fault("damaged tag table (entry " + std::to_string(i + 1) + ")");
    auto bad = [&](const std::string& why) { fault("tag " + name + ": " + why); };
    const size_t headerPage = GetLe32(bytes, e);
    if (headerPage < kHeaderPages || headerPage + 1 > pages) bad("header page out of the file");
    const size_t h = headerPage * kPage;
    const char keyType = bytes[h + 9];
    const size_t keyLength = GetLe16(bytes, h + 12), perBlock = GetLe16(bytes, h + 14), itemLength = GetLe16(bytes, h + 18);
    // Character, numeric and date keys are accepted, though WriteTag only writes character keys.
    if (keyType != 'C' && keyType != 'N' && keyType != 'D') bad("damaged header (key type)");
    // An item must hold its pointer and its key, and a full block must still leave room for the 8
    // leading and 4 trailing bytes.
    if (keyLength < 1 || keyLength > kMaxKey || itemLength < keyLength + 4 || perBlock < 1 ||
        8 + perBlock * itemLength + 4 > blockSize)
      bad("damaged header (key length)");
    const char* expr = bytes.data() + h + kTagExpression;
    // An expression that runs to the full 220 bytes without a NUL counts as damaged.
    const size_t exprLength = std::find(expr, expr + kMaxExpression, '\0') - expr;
    if (exprLength == 0 || exprLength == kMaxExpression) bad("damaged header (expression)");
    const std::string expression(expr, exprLength);

    // Walks the tree: every page inside the file, used once, leaves at one depth.
    std::vector<bool> seen(pages);
    size_t keys = 0, leafDepth = 0;
    // leafDepth holds depth plus one, so 0 means no leaf has been seen yet. An inner node has
    // count + 1 children, and all of them are visited.
    auto walk = [&](auto&& self, size_t page, size_t depth) -> void {
      if (page < kHeaderPages || page + blockPages > pages) bad("page " + std::to_string(page) + " out of the file");
      // Marking each block's first page catches cycles and shared subtrees, which would otherwise
      // loop or count keys twice.
      if (seen[page]) bad("damaged tree (page " + std::to_string(page) + " used twice)");
      if (depth > kMaxDepth) bad("damaged tree (too deep)");
      seen[page] = true;
      const size_t at = page * kPage, count = GetLe32(bytes, at);
      if (count > perBlock) bad("damaged page " + std::to_string(page) + " (key count)");
      const size_t last = GetLe32(bytes, at + 8 + count * itemLength);
      if (last == 0) {
        if (leafDepth != 0 && leafDepth != depth + 1) bad("damaged tree (leaves at different depths)");
        leafDepth = depth + 1;
        for (size_t k = 0; k < count; ++k) {
          size_t rec = GetLe32(bytes, at + 8 + k * itemLength);
          if (rec < 1 || rec > numRecords) bad("record " + std::to_string(rec) + " out of the table");
        }
        keys += count;
        return;
      }
      for (size_t k = 0; k <= count; ++k) self(self, GetLe32(bytes, at + 8 + k * itemLength), depth + 1);
    };
    walk(walk, GetLe32(bytes, h), 0);
    const std::uint8_t format = static_cast<std::uint8_t>(bytes[h + 8]);
    // Unique may come from the byte at 23 or from the format bit; WriteTag sets both.
    const bool unique = bytes[h + 23] != 0 || (format & kFmtUnique);
    // A unique tag may hold fewer keys than records but never more. Any other tag needs one key
    // per record unless its filter flag is set: 9 keys for 10 records is out of date.
    if (unique ? keys > numRecords : keys != numRecords && bytes[h + kTagHasFilter] == 0)
      bad("index out of date (" + std::to_string(keys) + " keys for " + std::to_string(numRecords) + " records)");

    TLocalIndex ix;
    ix.Name = name;
    ix.Flags = static_cast<std::uint8_t>((unique ? lixUnique : 0) | (format & kFmtDescending ? lixDescending : 0));
    // Only a tag marked one-field whose trimmed expression names a layout field comes back as that
    // field, numbered from 1. Any other tag keeps its expression, with key field 0.
    const int field = bytes[h + kTagOneField] == 1 ? layout.FieldIndex(TrimBlanks(expression)) : -1;
    if (field >= 0) {
      ix.KeyFields = {static_cast<std::uint16_t>(field + 1)};
    } else {
      ix.Flags |= lixExpression;
      ix.KeyFields = {0};
      ix.Expression = expression;
    }
    out.push_back(std::move(ix));
  }
  return out;
}

}  // namespace db
