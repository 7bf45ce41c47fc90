#include "platform/db/DbaseTable.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/db/DbaseIndex.h"
#include "platform/db/LocalFiles.h"

namespace db {

namespace {

constexpr size_t kFileHeader = 32;
constexpr size_t kFieldDescriptor = 32;
constexpr size_t kMaxNameLength = 10;
constexpr size_t kMaxFields = 255;
constexpr char kHeaderEnd = 0x0D;
constexpr char kFileEnd = 0x1A;
constexpr std::uint8_t kLanguageAnsi = 0x57;  // Windows-1252
constexpr size_t kLanguageDriver = 29;
constexpr size_t kMdxFlag = 28;

struct TypeEntry {
  std::uint16_t code;
  char letter;
};
constexpr TypeEntry kTypes[] = {
    {fldDbfChar, 'C'}, {fldDbfNumeric, 'N'}, {fldDbfLogical, 'L'}, {fldDbfDate, 'D'}, {fldDbfFloat, 'F'}};

std::uint16_t CodeOf(char letter) {
  for (const TypeEntry& t : kTypes)
    if (t.letter == letter) return t.code;
  return 0;
}

// Numeric text: N and the dBase IV float, F.
bool IsNumeric(std::uint16_t type) { return type == fldDbfNumeric || type == fldDbfFloat; }

// ---- code pages -----------------------------------------------------------

// The code page of each language driver byte known; 0 is the installation's
// default, Windows-1252.
struct TDriver {
  std::uint8_t driver;
  int codePage;
};
constexpr TDriver kDrivers[] = {
    {0x00, 1252}, {0x01, 437}, {0x02, 850}, {0x03, 1252}, {0x09, 437}, {0x0A, 850}, {0x0B, 437}, {0x0D, 437},
    {0x0E, 850},  {0x0F, 437}, {0x10, 850}, {0x11, 437},  {0x12, 850}, {0x14, 850}, {0x15, 437}, {0x16, 850},
    {0x18, 437},  {0x19, 437}, {0x1A, 850}, {0x1B, 437},  {0x1D, 850}, {0x25, 850}, {0x37, 850}, {0x57, 1252},
    {0x58, 1252}, {0x59, 1252}};

// 0 when the driver is not known.
int CodePageOfDriver(int driver) {
  for (const TDriver& d : kDrivers)
    if (d.driver == driver) return d.codePage;
  return 0;
}

// A DOS code page against Windows-1252: characters both have map to each
// other, and the remaining upper halves of the two pair up in order, so
// that every byte of the table reads and writes back as itself. That
// pairing serves text read from a table of the code page only: in other
// text a character the code page lacks is written as '?'.
class TDosCodePage {
 public:
  explicit TDosCodePage(int codePage) : codePage_(codePage) {
    for (int b = 0; b < 256; ++b) toAnsi_[b] = fromAnsi_[b] = static_cast<char>(b);
    iconv_t cd = iconv_open("CP1252", ("CP" + std::to_string(codePage)).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) LocalTableError("CP" + std::to_string(codePage), "code page not available");
    std::array<bool, 256> mapped{}, taken{};
    for (int b = 0x80; b < 256; ++b) {
      char in = static_cast<char>(b), out[4];
      char* ip = &in;
      char* op = out;
      size_t inLeft = 1, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &inLeft, &op, &outLeft) != static_cast<size_t>(-1) && op - out == 1 &&
          static_cast<unsigned char>(out[0]) >= 0x80 && !taken[static_cast<unsigned char>(out[0])]) {
        toAnsi_[b] = out[0];
        mapped[b] = taken[static_cast<unsigned char>(out[0])] = true;
      }
    }
    iconv_close(cd);
    for (int b = 0x80, a = 0x80; b < 256; ++b) {
      if (mapped[b]) continue;
      while (taken[a]) ++a;
      toAnsi_[b] = static_cast<char>(a);
      taken[a] = true;
    }
    for (int b = 0x80; b < 256; ++b) fromAnsi_[static_cast<unsigned char>(toAnsi_[b])] = static_cast<char>(b);
    lacks_.fill(false);
    for (int b = 0x80; b < 256; ++b) lacks_[static_cast<unsigned char>(toAnsi_[b])] = !mapped[b];
  }
  int CodePage() const { return codePage_; }
  std::string ToAnsi(std::string s) const { return Map(std::move(s), toAnsi_); }
  std::string FromAnsi(std::string s) const { return Map(std::move(s), fromAnsi_); }
  // Text from elsewhere: a character the code page lacks becomes '?',
  // counted in `lost`.
  std::string FromClientText(std::string s, size_t& lost) const {
    for (char& c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (lacks_[b]) {
        c = '?';
        ++lost;
      } else {
        c = fromAnsi_[b];
      }
    }
    return s;
  }

 private:
  static std::string Map(std::string s, const std::array<char, 256>& table) {
    for (char& c : s) c = table[static_cast<unsigned char>(c)];
    return s;
  }
  int codePage_;
  std::array<char, 256> toAnsi_{}, fromAnsi_{};
  std::array<bool, 256> lacks_{};  // Windows-1252 characters the code page lacks
};

// How a write converts text to a table's code page.
struct TTextOut {
  const TDosCodePage* cp = nullptr;  // nullptr: Windows-1252, as it is
  bool tableText = false;  // text read from a table of this code page
};

// The conversion of a code page's text; nullptr for Windows-1252.
const TDosCodePage* DosCodePage(int codePage) {
  static const TDosCodePage cp437(437), cp850(850);
  return codePage == 437 ? &cp437 : codePage == 850 ? &cp850 : nullptr;
}

// The code page of a layout's language driver; refuses a driver not known.
const TDosCodePage* CodePageOf(const std::string& file, int driver) {
  const int codePage = CodePageOfDriver(driver);
  if (codePage == 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(driver));
    LocalTableError(file, std::string("damaged header (language driver ") + hex + " is not known)");
  }
  return DosCodePage(codePage);
}
char LetterOf(std::uint16_t code) {
  for (const TypeEntry& t : kTypes)
    if (t.code == code) return t.letter;
  return 0;
}



TLocalValue ReadField(const std::string& raw, const TLocalField& f, const std::string& file,
                      const TDosCodePage* cp) {
  switch (f.Type) {
    case fldDbfChar: {
      size_t e = raw.find_last_not_of(std::string(" \0", 2));
      if (e == std::string::npos) return {};
      return TLocalValue::Str(cp ? cp->ToAnsi(raw.substr(0, e + 1)) : raw.substr(0, e + 1));
    }
    case fldDbfFloat:
    case fldDbfNumeric: {
      std::string t = TrimBlanks(raw);
      if (t.empty() || t.find_first_not_of('*') == std::string::npos) return {};
      char* end = nullptr;
      double d = std::strtod(t.c_str(), &end);
      if (end == t.c_str() || *end != '\0')
        LocalTableError(file, "field " + f.Name + ": '" + t + "' is not a number");
      // a text with more decimals than its field holds reads as the field
      // would write it
      const size_t point = t.find('.');
      if (std::isfinite(d) && (t.find_first_of("eE") != std::string::npos ||
                               (point != std::string::npos && t.size() - point - 1 > static_cast<size_t>(f.Units2)))) {
        char buf[640];
        std::snprintf(buf, sizeof buf, "%.*f", f.Units2, d);
        d = std::strtod(buf, nullptr);
      }
      return TLocalValue::Dbl(d);
    }
    case fldDbfLogical: {
      char c = raw.empty() ? ' ' : raw[0];
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return TLocalValue::Int(1);
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return TLocalValue::Int(0);
      return {};
    }
    default: {  // date
      std::string t = TrimBlanks(raw);
      if (t.empty() || t == "00000000") return {};
      if (t.size() != 8 || t.find_first_not_of("0123456789") != std::string::npos)
        LocalTableError(file, "field " + f.Name + ": '" + t + "' is not a date");
      int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(4, 2)), d = std::stoi(t.substr(6, 2));
      if (m < 1 || m > 12 || d < 1 || d > 31 || y < 1)
        LocalTableError(file, "field " + f.Name + ": '" + t + "' is not a date");
      return TLocalValue::Int(LocalDayNumber(y, m, d));
    }
  }
}

std::string FormatNumber(double v, int width, int dec, bool& fits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, dec, v);
  std::string s(buf);
  fits = std::isfinite(v) && s.size() <= static_cast<size_t>(width);
  return s;
}

// Writes a value in its field's bytes; `lost` counts the characters the
// code page lacks.
void WriteField(char* p, const TLocalField& f, const TLocalValue& v, const std::string& file, TTextOut text,
                size_t& lost) {
  const size_t w = static_cast<size_t>(f.Units1);
  std::memset(p, ' ', w);
  if (v.Null) return;
  auto bad = [&](const std::string& why) { LocalTableError(file, "field " + f.Name + ": " + why); };
  switch (f.Type) {
    case fldDbfChar:
      if (v.S.size() > w) bad("text longer than " + std::to_string(w));
      if (!text.cp)
        std::memcpy(p, v.S.data(), v.S.size());
      else if (text.tableText)
        std::memcpy(p, text.cp->FromAnsi(v.S).data(), v.S.size());
      else
        std::memcpy(p, text.cp->FromClientText(v.S, lost).data(), v.S.size());
      break;
    case fldDbfFloat:
    case fldDbfNumeric: {
      bool fits = false;
      std::string s = FormatNumber(v.D, f.Units1, f.Units2, fits);
      if (!fits) bad("number does not fit " + std::to_string(f.Units1) + "." + std::to_string(f.Units2));
      std::memcpy(p, s.data(), w);
      break;
    }
    case fldDbfLogical: p[0] = v.I ? 'T' : 'F'; break;
    default: {
      int y, m, d;
      LocalDecodeDay(v.I, y, m, d);
      if (v.I < 1 || y > 9999) bad("date out of range");
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      std::memcpy(p, buf, 8);
    }
  }
}

// Writes a field of a row read from the table: the bytes it was read with
// while its value is the one they read as, else the value.
void RewriteField(char* p, const char* was, const TLocalField& f, const TLocalValue& v, const std::string& file,
                  TTextOut text, size_t& lost) {
  const size_t w = static_cast<size_t>(f.Units1);
  size_t dropped = 0;
  bool written = false;
  try {
    WriteField(p, f, v, file, text, dropped);
    written = true;
    if (std::memcmp(p, was, w) == 0) return;
  } catch (const rtl::EDatabaseError&) {
    // another writer's form this one cannot give: kept below when unchanged
  }
  if (ReadField(std::string(was, w), f, file, text.cp) == v) {
    std::memcpy(p, was, w);
    return;
  }
  if (!written) WriteField(p, f, v, file, text, dropped);
  lost += dropped;
}

// The records a table was read with when they hold the fields written
// (names, types and sizes alike, in order); else nullptr.
const TLocalRecords* RecordsFor(const TLocalTable& t, const std::vector<TLocalField>& fields) {
  const TLocalRecords* r = t.Records.get();
  if (!r || r->Fields.size() != fields.size()) return nullptr;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TLocalField& a = r->Fields[i];
    const TLocalField& b = fields[i];
    if (a.Name != b.Name || a.Type != b.Type || a.Units1 != b.Units1 || a.Units2 != b.Units2) return nullptr;
  }
  return r;
}

void CheckLayout(const std::string& file, const TLocalLayout& l) {
  if (l.Level != 0 && l.Level != 3 && l.Level != 4)
    LocalTableError(file, "table level " + std::to_string(l.Level) + " is not supported");
  if (l.Fields.empty() || l.Fields.size() > kMaxFields) LocalTableError(file, "a table needs 1 to 255 fields");
  size_t total = 1;
  for (size_t i = 0; i < l.Fields.size(); ++i) {
    const TLocalField& f = l.Fields[i];
    if (!LetterOf(f.Type)) LocalTableError(file, "field " + f.Name + ": type " + std::to_string(f.Type) + " is not a dBase type");
    if (f.Name.empty() || f.Name.size() > kMaxNameLength || f.Name.find('\0') != std::string::npos)
      LocalTableError(file, "field name '" + f.Name + "' is not valid");
    for (size_t j = 0; j < i; ++j)
      if (rtl::AnsiSameText(l.Fields[j].Name, f.Name)) LocalTableError(file, "field " + f.Name + " appears twice");
    bool ok = true;
    switch (f.Type) {
      case fldDbfChar: ok = f.Units1 >= 1 && f.Units1 <= 254; break;
      case fldDbfFloat:
      case fldDbfNumeric: ok = f.Units1 >= 1 && f.Units1 <= 20 && f.Units2 >= 0 && f.Units2 <= 15 && (f.Units2 == 0 || f.Units2 < f.Units1 - 1); break;
      case fldDbfLogical: ok = f.Units1 == 1 || f.Units1 == 0; break;
      default: ok = f.Units1 == 8 || f.Units1 == 0; break;
    }
    if (!ok) LocalTableError(file, "field " + f.Name + ": size " + std::to_string(f.Units1) + "." + std::to_string(f.Units2) + " is not valid");
    total += static_cast<size_t>(f.Type == fldDbfLogical ? 1 : f.Type == fldDbfDate ? 8 : f.Units1);
  }
  if (total > 65535) LocalTableError(file, "record too long");
  CheckDbaseIndexes(file, l);
}

}  // namespace

TLocalTable ReadDbaseTable(const std::string& dbfPath) {
  FinishInterruptedReplace(dbfPath);
  const TMappedFile file(dbfPath);
  const std::string_view bytes = file.Bytes();
  if (bytes.size() < kFileHeader + 1) LocalTableError(dbfPath, "damaged header (cut short)");
  const std::uint8_t version = static_cast<std::uint8_t>(bytes[0]);
  if ((version & 0x07) != 3) LocalTableError(dbfPath, "damaged header (not a dBase III or IV table)");
  // dBase IV marks its memo files in the version and names a language driver
  const int driver = static_cast<unsigned char>(bytes[kLanguageDriver]);
  const TDosCodePage* cp = CodePageOf(dbfPath, driver);
  const int level = (version & 0x08) || driver != 0 ? 4 : 3;
  const std::uint32_t numRecords = GetLe32(bytes, 4);
  const size_t headerSize = GetLe16(bytes, 8), recordSize = GetLe16(bytes, 10);
  if (headerSize < kFileHeader + kFieldDescriptor + 1 || headerSize > bytes.size())
    LocalTableError(dbfPath, "damaged header (header size)");
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Level = level == 3 ? 3 : 4;
  t.Layout.LanguageDriver = driver;
  size_t sum = 1;
  std::vector<size_t> widths;
  for (size_t at = kFileHeader; at + kFieldDescriptor <= headerSize && bytes[at] != kHeaderEnd; at += kFieldDescriptor) {
    std::string name(bytes.data() + at, 11);
    name = name.substr(0, name.find('\0'));
    char letter = bytes[at + 11];
    TLocalField f;
    f.Name = name;
    f.Type = CodeOf(letter);
    if (f.Type == 0) LocalTableError(dbfPath, std::string("field ") + name + ": type '" + letter + "' is not supported");
    f.Units1 = static_cast<unsigned char>(bytes[at + 16]);
    f.Units2 = static_cast<unsigned char>(bytes[at + 17]);
    if (f.Units1 == 0 || name.empty()) LocalTableError(dbfPath, "damaged header (field " + name + ")");
    widths.push_back(static_cast<size_t>(f.Units1));
    sum += static_cast<size_t>(f.Units1);
    if (!IsNumeric(f.Type)) f.Units2 = 0;
    t.Layout.Fields.push_back(std::move(f));
    if (t.Layout.Fields.size() > kMaxFields) LocalTableError(dbfPath, "damaged header (field count)");
  }
  if (t.Layout.Fields.empty()) LocalTableError(dbfPath, "damaged header (no fields)");
  if (sum != recordSize) LocalTableError(dbfPath, "damaged header (record size does not match the fields)");
  if (numRecords > (bytes.size() - headerSize) / recordSize)
    LocalTableError(dbfPath, "damaged file (cut short: fewer records than the header)");
  // Whole records past the counted ones would be lost by the next write.
  const size_t tail = bytes.size() - headerSize - size_t{numRecords} * recordSize;
  const size_t uncounted = (tail - (tail > 0 && bytes.back() == kFileEnd ? 1 : 0)) / recordSize;
  if (uncounted > 0)
    LocalTableError(dbfPath, "damaged header (it counts " + std::to_string(numRecords) + " records, the file holds " +
                                 std::to_string(numRecords + uncounted) + ")");
  // so would a part of a record
  if (const size_t part = tail - (tail > 0 && bytes.back() == kFileEnd ? 1 : 0); part > 0)
    LocalTableError(dbfPath, "damaged file (" + std::to_string(part) + " bytes after the last whole record)");
  t.Rows.reserve(numRecords);
  t.Deleted.reserve(numRecords);
  bool anyDeleted = false;
  for (std::uint32_t r = 0; r < numRecords; ++r) {
    size_t at = headerSize + r * recordSize;
    char mark = bytes[at];
    if (mark != ' ' && mark != '*') LocalTableError(dbfPath, "damaged record " + std::to_string(r + 1));
    anyDeleted |= mark == '*';
    t.Deleted.push_back(mark == '*');
    TLocalRow row;
    row.reserve(widths.size());
    size_t off = at + 1;
    for (size_t i = 0; i < widths.size(); ++i) {
      row.push_back(ReadField(std::string(bytes.substr(off, widths[i])), t.Layout.Fields[i], dbfPath, cp));
      off += widths[i];
    }
    t.Rows.push_back(std::move(row));
  }
  if (!anyDeleted) t.Deleted.clear();
  auto records = std::make_shared<TLocalRecords>();
  records->Fields = t.Layout.Fields;
  records->Size = recordSize - 1;
  records->Bytes.reserve(size_t{numRecords} * (recordSize - 1));
  for (std::uint32_t r = 0; r < numRecords; ++r)
    records->Bytes.append(bytes.data() + headerSize + r * recordSize + 1, recordSize - 1);
  records->Descriptors = std::string(bytes.substr(kFileHeader, kFieldDescriptor * t.Layout.Fields.size()));
  t.Records = std::move(records);
  // A table whose production index is missing opens without it.
  if (bytes[kMdxFlag] != 0) {
    const std::string mdx = SiblingFile(dbfPath, ".MDX");
    if (std::filesystem::exists(mdx)) t.Layout.Indexes = ReadDbaseMdx(mdx, t.Layout, numRecords);
  }
  return t;
}

void WriteDbaseTable(const std::string& dbfPath, const TLocalTable& table) {
  const TLocalLayout& l = table.Layout;
  CheckLayout(dbfPath, l);
  // the table keeps its code page; a new one is written in Windows-1252
  const int driver = l.LanguageDriver >= 0 ? l.LanguageDriver : l.Level != 3 ? kLanguageAnsi : 0;
  const TDosCodePage* cp = CodePageOf(dbfPath, driver);
  std::vector<TLocalField> fields = l.Fields;
  size_t recordSize = 1;
  for (TLocalField& f : fields) {
    if (f.Type == fldDbfLogical) f.Units1 = 1;
    if (f.Type == fldDbfDate) f.Units1 = 8;
    if (!IsNumeric(f.Type)) f.Units2 = 0;
    recordSize += static_cast<size_t>(f.Units1);
  }
  if (table.Rows.size() > 0x7FFFFFFF) LocalTableError(dbfPath, "too many records");
  if (!table.Deleted.empty() && table.Deleted.size() != table.Rows.size())
    LocalTableError(dbfPath, "deleted marks do not match the rows");
  const size_t headerSize = kFileHeader + kFieldDescriptor * fields.size() + 1;
  std::string out(headerSize + recordSize * table.Rows.size() + 1, '\0');
  out[0] = 0x03;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  out[1] = static_cast<char>(tm.tm_year % 256);
  out[2] = static_cast<char>(tm.tm_mon + 1);
  out[3] = static_cast<char>(tm.tm_mday);
  PutLe32(out, 4, static_cast<std::uint32_t>(table.Rows.size()));
  PutLe16(out, 8, static_cast<std::uint32_t>(headerSize));
  PutLe16(out, 10, static_cast<std::uint32_t>(recordSize));
  out[kLanguageDriver] = static_cast<char>(driver);
  if (!l.Indexes.empty()) out[kMdxFlag] = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t at = kFileHeader + i * kFieldDescriptor;
    std::memcpy(out.data() + at, fields[i].Name.data(), fields[i].Name.size());
    out[at + 11] = LetterOf(fields[i].Type);
    out[at + 16] = static_cast<char>(fields[i].Units1);
    out[at + 17] = static_cast<char>(fields[i].Units2);
  }
  out[headerSize - 1] = kHeaderEnd;
  const TLocalRecords* kept = RecordsFor(table, fields);
  // another writer's bytes 12-15 of each descriptor (field offsets) stay
  constexpr size_t kDescriptorKept = 12, kDescriptorKeptSize = 4;
  if (kept && kept->Descriptors.size() == fields.size() * kFieldDescriptor)
    for (size_t i = 0; i < fields.size(); ++i)
      out.replace(kFileHeader + i * kFieldDescriptor + kDescriptorKept, kDescriptorKeptSize, kept->Descriptors,
                  i * kFieldDescriptor + kDescriptorKept, kDescriptorKeptSize);
  const TTextOut text{cp, cp && table.TextDriver >= 0 && CodePageOfDriver(table.TextDriver) == cp->CodePage()};
  std::vector<size_t> lost(fields.size(), 0);
  for (size_t r = 0; r < table.Rows.size(); ++r) {
    const TLocalRow& row = table.Rows[r];
    if (row.size() != fields.size()) LocalTableError(dbfPath, "a row does not have the table's field count");
    char* p = out.data() + headerSize + r * recordSize;
    *p++ = !table.Deleted.empty() && table.Deleted[r] ? '*' : ' ';
    const char* was = kept && r < kept->Count() ? kept->Bytes.data() + r * kept->Size : nullptr;
    for (size_t i = 0; i < fields.size(); ++i) {
      const size_t w = static_cast<size_t>(fields[i].Units1);
      if (was) {
        RewriteField(p, was, fields[i], row[i], dbfPath, text, lost[i]);
        was += w;
      } else {
        WriteField(p, fields[i], row[i], dbfPath, text, lost[i]);
      }
      p += w;
    }
  }
  out.back() = kFileEnd;
  TFileSetReplace files;
  std::string target = dbfPath;
  std::filesystem::path pp(dbfPath);
  std::string existing = FindFileNoCase(pp.parent_path().string(), pp.filename().string());
  if (!existing.empty()) target = existing;
  // The production index is rebuilt with the table; without tags a stale
  // one goes.
  std::string mdx = SiblingFile(target, ".MDX");
  std::string mdxBytes;
  if (!l.Indexes.empty() && !cp) mdxBytes = BuildDbaseMdx(mdx, std::filesystem::path(target).filename().string(), table);
  if (!l.Indexes.empty() && cp) {  // keys as the records hold them, in the table's code page
    TLocalTable keys = table;
    for (size_t r = 0; r < keys.Rows.size(); ++r) {
      size_t at = headerSize + r * recordSize + 1;
      for (size_t i = 0; i < fields.size(); ++i) {
        const size_t w = static_cast<size_t>(fields[i].Units1);
        TLocalValue& key = keys.Rows[r][i];
        if (fields[i].Type == fldDbfChar && !key.Null) {
          key.S = out.substr(at, w);
          key.S.resize(key.S.find_last_not_of(std::string(" \0", 2)) + 1);
        }
        at += w;
      }
    }
    mdxBytes = BuildDbaseMdx(mdx, std::filesystem::path(target).filename().string(), keys);
  }
  if (!l.Indexes.empty())
    files.Add(mdx, std::move(mdxBytes));
  else if (std::filesystem::exists(mdx))
    files.Remove(mdx);
  files.Add(target, std::move(out));  // last: it names the commit
  files.Commit();
  for (size_t i = 0; i < fields.size(); ++i)
    if (lost[i] > 0)
      LocalTableWarning(target + ": field " + fields[i].Name + ": " + std::to_string(lost[i]) +
                        " characters code page " + std::to_string(cp->CodePage()) + " lacks written as '?'");
}

void CheckDbaseRow(const std::string& dbfPath, const TLocalLayout& layout, const TLocalRow& row) {
  CheckLayout(dbfPath, layout);
  if (row.size() != layout.Fields.size()) LocalTableError(dbfPath, "a row does not have the table's field count");
  for (size_t i = 0; i < row.size(); ++i) {
    TLocalField f = layout.Fields[i];
    if (f.Type == fldDbfLogical) f.Units1 = 1;
    if (f.Type == fldDbfDate) f.Units1 = 8;
    std::string buf(static_cast<size_t>(f.Units1), ' ');
    size_t lost = 0;
    WriteField(buf.data(), f, row[i], dbfPath, {}, lost);
  }
}

bool DbaseRowFits(const TLocalLayout& layout, const TLocalRow& row) {
  try {
    CheckDbaseRow("", layout, row);
    return true;
  } catch (const rtl::EDatabaseError&) {
    return false;
  }
}

size_t PackDbaseTable(const std::string& dbfPath) {
  TLocalTable t = ReadDbaseTable(dbfPath);
  if (t.Deleted.empty()) return 0;
  TLocalTable packed;
  packed.Layout = t.Layout;
  auto records = std::make_shared<TLocalRecords>(*t.Records);
  records->Bytes.clear();
  for (size_t r = 0; r < t.Rows.size(); ++r)
    if (!t.Deleted[r]) {
      packed.Rows.push_back(std::move(t.Rows[r]));
      records->Bytes.append(t.Records->Bytes, r * t.Records->Size, t.Records->Size);
    }
  packed.Records = std::move(records);
  size_t removed = t.Rows.size() - packed.Rows.size();
  WriteDbaseTable(dbfPath, packed);
  return removed;
}

}  // namespace db
