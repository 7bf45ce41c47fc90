#include "platform/db/ParadoxTable.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>

#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxCipher.h"

namespace db {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kKeyMarker = 0xFF00FF00u;
constexpr size_t kFixedHeader = 0x58;    // every file
constexpr size_t kDataHeaderEnd = 0x78;  // level 4+ .DB
constexpr size_t kBlockHeader = 6;
constexpr size_t kBlobLink = 10;  // offset, length, modification number
constexpr size_t kMbBlock = 4096;
constexpr size_t kBcdBytes = 17;
constexpr int kMaxFields = 255;
constexpr size_t kMaxNameLength = 25;
constexpr std::uint8_t kFileKeyed = 0, kFileIndex = 1, kFileUnkeyed = 2;
constexpr size_t kIndexTail = 6;  // block number, record count, 0: three short integers

// Files whose records index another file's blocks (.PX, .Ynn, .YGn).
bool IsIndexFileType(std::uint8_t t) { return t == kFileIndex || t == 4 || t == 7; }
// Secondary index files (.Xnn, .XGn): tables of the indexed values.
bool IsSecondaryFileType(std::uint8_t t) { return t == 3 || t == 5 || t == 6 || t == 8; }

struct TypeEntry {
  std::uint16_t code;
  std::uint8_t byte;
  std::uint8_t size;   // fixed data size, 0 when given by the layout
  std::uint8_t level;  // lowest level that holds the type
};

// The one table of physical codes and Paradox type bytes.
constexpr TypeEntry kTypes[] = {
    {fldPdxAlpha, 0x01, 0, 3},    {fldPdxDate, 0x02, 4, 3},      {fldPdxShort, 0x03, 2, 3},
    {fldPdxLong, 0x04, 4, 5},     {fldPdxMoney, 0x05, 8, 3},     {fldPdxNumber, 0x06, 8, 3},
    {fldPdxLogical, 0x09, 1, 5},  {fldPdxMemo, 0x0C, 0, 4},      {fldPdxBinary, 0x0D, 0, 4},
    {fldPdxFmtMemo, 0x0E, 0, 4},  {fldPdxOle, 0x0F, 0, 4},       {fldPdxGraphic, 0x10, 0, 4},
    {fldPdxTime, 0x14, 4, 5},     {fldPdxTimestamp, 0x15, 8, 5}, {fldPdxAutoInc, 0x16, 4, 5},
    {fldPdxBCD, 0x17, 17, 5},     {fldPdxBytes, 0x18, 0, 5},
};

const TypeEntry* FindType(std::uint16_t code) {
  for (const TypeEntry& t : kTypes)
    if (t.code == code) return &t;
  return nullptr;
}

bool IsBlob(std::uint16_t code) {
  return code == fldPdxMemo || code == fldPdxBinary || code == fldPdxFmtMemo || code == fldPdxOle ||
         code == fldPdxGraphic;
}
bool IsText(std::uint16_t code) { return code == fldPdxAlpha || code == fldPdxMemo || code == fldPdxFmtMemo; }

std::uint8_t VersionByte(int level) {
  switch (level) {
    case 3: return 0x03;
    case 4: return 0x09;
    case 5: return 0x0B;
    default: return 0x0C;
  }
}

int LevelOfVersion(std::uint8_t v) {
  if (v == 3 || v == 4) return 3;
  if (v >= 5 && v <= 9) return 4;
  if (v == 10 || v == 11) return 5;
  if (v == 12) return 7;
  return 0;
}

size_t TableNameLength(int level) { return level >= 7 ? 261 : 79; }

// ---- little-endian header access with bounds ----------------------------

struct Bytes {
  std::string_view s;
  const std::string& file;
  std::uint8_t U8(size_t off) const {
    Need(off, 1);
    return static_cast<std::uint8_t>(s[off]);
  }
  std::uint16_t U16(size_t off) const {
    Need(off, 2);
    return static_cast<std::uint16_t>(U8r(off) | (U8r(off + 1) << 8));
  }
  std::uint32_t U32(size_t off) const {
    Need(off, 4);
    return U8r(off) | (U8r(off + 1) << 8) | (U8r(off + 2) << 16) | (std::uint32_t{U8r(off + 3)} << 24);
  }
  void Need(size_t off, size_t n) const {
    if (off > s.size() || n > s.size() - off) LocalTableError(file, "damaged header (cut short)");
  }

 private:
  std::uint32_t U8r(size_t off) const { return static_cast<std::uint8_t>(s[off]); }
};

void Put16(std::string& s, size_t off, std::uint32_t v) {
  s[off] = static_cast<char>(v & 0xFF);
  s[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, size_t off, std::uint32_t v) {
  Put16(s, off, v & 0xFFFF);
  Put16(s, off + 2, v >> 16);
}
// Block counts and chain of a file (written with its blocks chained 1, 2, ...).
void PatchCounts(std::string& header, std::uint32_t records, unsigned blocks) {
  Put32(header, 0x06, records);
  Put16(header, 0x0A, blocks);
  Put16(header, 0x0C, blocks);
  Put16(header, 0x0E, blocks ? 1 : 0);
  Put16(header, 0x10, blocks);
  Put16(header, 0x3A, blocks);
}

std::uint32_t Get32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// ---- field values: big-endian, sign bit flipped, zero bytes for null ----

std::uint64_t GetBE(const unsigned char* p, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
void PutBE(unsigned char* p, size_t n, std::uint64_t v) {
  for (size_t i = n; i-- > 0;) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}
bool AllZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

TLocalValue GetInt(const unsigned char* p, size_t n) {
  if (AllZero(p, n)) return {};
  std::uint64_t v = GetBE(p, n) ^ (std::uint64_t{1} << (8 * n - 1));
  std::int64_t s = static_cast<std::int64_t>(v << (64 - 8 * n)) >> (64 - 8 * n);
  return TLocalValue::Int(s);
}
void PutInt(unsigned char* p, size_t n, std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v) & (n == 8 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (8 * n)) - 1));
  PutBE(p, n, u ^ (std::uint64_t{1} << (8 * n - 1)));
}

TLocalValue GetDouble(const unsigned char* p) {
  if (AllZero(p, 8)) return {};
  std::uint64_t v = GetBE(p, 8);
  v = (v & (std::uint64_t{1} << 63)) ? v ^ (std::uint64_t{1} << 63) : ~v;
  return TLocalValue::Dbl(std::bit_cast<double>(v));
}
void PutDouble(unsigned char* p, double d) {
  std::uint64_t v = std::bit_cast<std::uint64_t>(d);
  v = (v & (std::uint64_t{1} << 63)) ? ~v : v | (std::uint64_t{1} << 63);
  PutBE(p, 8, v);
}

// BCD: byte 0 holds the sign (0x80 positive) and the decimals, and some
// writers set 0x40 too; then 32 digits, one per nibble, the last `dec` of
// them after the point. A negative value has its digit nibbles inverted.
// The value keeps the 0x40 bit it was read with (in I), so that it is
// written back as it was stored.
constexpr unsigned kBcdMark = 0x40;

TLocalValue GetBcd(const unsigned char* p, int dec) {
  if (AllZero(p, kBcdBytes)) return {};
  bool neg = !(p[0] & 0x80);
  std::string digits;
  for (int i = 2; i < 34; ++i) {
    unsigned nib = (i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4);
    if (neg) nib ^= 0x0F;
    if (nib > 9) return {};
    digits += static_cast<char>('0' + nib);
  }
  std::string intPart = digits.substr(0, 32 - dec);
  size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  std::string out = intPart;
  if (dec > 0) out += "." + digits.substr(32 - dec);
  if (neg && out.find_first_not_of("0.") != std::string::npos) out = "-" + out;
  TLocalValue v = TLocalValue::Str(out);
  v.I = p[0] & kBcdMark;
  return v;
}

bool PutBcd(unsigned char* p, int dec, const std::string& text, unsigned mark) {
  std::string t = text;
  bool neg = !t.empty() && t[0] == '-';
  if (neg || (!t.empty() && t[0] == '+')) t.erase(0, 1);
  size_t dot = t.find('.');
  std::string ip = t.substr(0, dot), fp = dot == std::string::npos ? "" : t.substr(dot + 1);
  if (ip.empty() && fp.empty()) return false;
  for (char c : ip + fp)
    if (c < '0' || c > '9') return false;
  size_t nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "" : ip.substr(nz);
  // digits past the field's decimals must be zeros: a value is never cut
  if (fp.find_first_not_of('0', static_cast<size_t>(dec)) != std::string::npos) return false;
  if (fp.size() > static_cast<size_t>(dec)) fp.resize(static_cast<size_t>(dec));
  fp.append(static_cast<size_t>(dec) - fp.size(), '0');
  if (ip.size() > static_cast<size_t>(32 - dec)) return false;
  std::string digits = std::string(static_cast<size_t>(32 - dec) - ip.size(), '0') + ip + fp;
  if (digits.find_first_not_of('0') == std::string::npos) neg = false;
  std::memset(p, 0, kBcdBytes);
  p[0] = static_cast<unsigned char>(0x80 | mark | dec);
  for (int i = 2; i < 34; ++i) {
    unsigned nib = static_cast<unsigned>(digits[static_cast<size_t>(i - 2)] - '0');
    p[i / 2] |= static_cast<unsigned char>((i & 1) ? nib : nib << 4);
  }
  if (neg) {
    p[0] = static_cast<unsigned char>(mark | dec);
    for (size_t i = 1; i < kBcdBytes; ++i) p[i] = static_cast<unsigned char>(~p[i]);
  }
  return true;
}

// ---- code pages -----------------------------------------------------------

class CodePage {
 public:
  explicit CodePage(int cp) {
    if (cp != 0 && cp != 1252) {
      std::string from = "CP" + std::to_string(cp);
      cd_ = iconv_open("CP1252//TRANSLIT", from.c_str());
    }
  }
  ~CodePage() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  std::string Convert(std::string s) const {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return s;
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return s;
    std::string out;
    out.resize(s.size() * 4 + 4);
    char* in = s.data();
    size_t inLeft = s.size();
    char* o = out.data();
    size_t outLeft = out.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
      if (iconv(cd_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
        if (errno == E2BIG) break;
        ++in;
        --inLeft;
        if (outLeft > 0) {
          *o++ = '?';
          --outLeft;
        }
      }
    }
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// ---- header ---------------------------------------------------------------

struct Header {
  size_t recordSize = 0, headerSize = 0, blockSize = 0;
  std::uint8_t fileType = 0;
  std::uint32_t numRecords = 0;
  unsigned fileBlocks = 0, firstBlock = 0, lastBlock = 0;
  unsigned numFields = 0, keyFields = 0;
  std::uint32_t key = 0;
  int level = 0;
  int codePage = 0;
  std::int64_t autoInc = 0;
  unsigned rootBlock = 0, indexLevels = 0;
  std::vector<std::uint8_t> types;
  std::vector<size_t> sizes;  // header size byte (BCD: decimals)
  std::vector<std::string> names;
};

size_t DataSize(std::uint8_t typeByte, size_t headerSize) { return typeByte == 0x17 ? kBcdBytes : headerSize; }

Header ParseHeader(std::string_view bytes, const std::string& file, bool wantNames) {
  Bytes b{bytes, file};
  Header h;
  if (bytes.size() < kFixedHeader) LocalTableError(file, "damaged header (cut short)");
  h.recordSize = b.U16(0x00);
  h.headerSize = b.U16(0x02);
  h.fileType = b.U8(0x04);
  unsigned kib = b.U8(0x05);
  h.numRecords = b.U32(0x06);
  h.fileBlocks = b.U16(0x0C);
  h.firstBlock = b.U16(0x0E);
  h.lastBlock = b.U16(0x10);
  h.rootBlock = b.U16(0x1E);
  h.indexLevels = b.U8(0x20);
  h.numFields = b.U16(0x21);
  h.keyFields = b.U16(0x23);
  h.level = LevelOfVersion(b.U8(0x39));
  h.autoInc = static_cast<std::int32_t>(b.U32(0x49));
  if (h.fileType > 8) LocalTableError(file, "damaged header (file type " + std::to_string(h.fileType) + ")");
  if (h.level == 0) LocalTableError(file, "damaged header (unknown file version)");
  if (kib != 1 && kib != 2 && kib != 3 && kib != 4 && kib != 8 && kib != 16 && kib != 32)
    LocalTableError(file, "damaged header (block size)");
  h.blockSize = kib * 1024u;
  if (h.headerSize < kFixedHeader || h.headerSize > bytes.size())
    LocalTableError(file, "damaged header (header size)");
  if (h.numFields == 0 || h.numFields > kMaxFields) LocalTableError(file, "damaged header (field count)");
  if (h.keyFields > h.numFields) LocalTableError(file, "damaged header (key field count)");
  if (h.recordSize == 0 || h.recordSize > h.blockSize - kBlockHeader)
    LocalTableError(file, "damaged header (record size)");
  const bool dataFile = h.fileType == kFileKeyed || h.fileType == kFileUnkeyed || IsSecondaryFileType(h.fileType);
  const bool extended = dataFile && h.level >= 4;
  h.key = b.U32(0x25);
  if (h.key == kKeyMarker) h.key = extended ? b.U32(0x5C) : 0;
  if (extended) h.codePage = b.U16(0x6A);
  size_t pos = extended ? kDataHeaderEnd : kFixedHeader;
  size_t sum = 0;
  for (unsigned i = 0; i < h.numFields; ++i) {
    if (pos + 2 > h.headerSize) LocalTableError(file, "damaged header (field list)");
    std::uint8_t t = b.U8(pos), sz = b.U8(pos + 1);
    pos += 2;
    std::uint16_t code = PdxTypeCode(t);
    if (code == 0) LocalTableError(file, "damaged header (field type " + std::to_string(t) + ")");
    const TypeEntry* te = FindType(code);
    if (te->size && code != fldPdxBCD && sz != te->size) LocalTableError(file, "damaged header (field size)");
    if (code == fldPdxBCD && sz > 32) LocalTableError(file, "damaged header (field size)");
    if (!te->size && sz == 0 && !IsBlob(code)) LocalTableError(file, "damaged header (field size)");
    if (IsBlob(code) && sz < kBlobLink) LocalTableError(file, "damaged header (field size)");
    h.types.push_back(t);
    h.sizes.push_back(sz);
    sum += DataSize(t, sz);
  }
  // An index file lists its key fields only: the three short integers that
  // end each of its records are not fields of its header.
  const bool fits = sum == h.recordSize || (IsIndexFileType(h.fileType) && sum + kIndexTail == h.recordSize);
  if (!fits) LocalTableError(file, "damaged header (record size does not match the fields)");
  if (!wantNames) return h;
  pos += 4 + 4 * h.numFields + TableNameLength(h.level);
  for (unsigned i = 0; i < h.numFields; ++i) {
    size_t end = pos;
    while (end < h.headerSize && bytes[end] != '\0') ++end;
    if (end >= h.headerSize) LocalTableError(file, "damaged header (field names)");
    h.names.emplace_back(bytes.substr(pos, end - pos));
    pos = end + 1;
  }
  return h;
}

TLocalLayout LayoutOf(const Header& h, const CodePage& cp) {
  TLocalLayout l;
  l.TableType = lttParadox;
  l.Level = h.level;
  for (unsigned i = 0; i < h.numFields; ++i) {
    TLocalField f;
    f.Name = cp.Convert(h.names[i]);
    f.Type = PdxTypeCode(h.types[i]);
    const TypeEntry* te = FindType(f.Type);
    if (f.Type == fldPdxBCD) {
      f.Units1 = 32;
      f.Units2 = static_cast<int>(h.sizes[i]);
    } else if (IsBlob(f.Type)) {
      f.Units1 = static_cast<int>(h.sizes[i] - kBlobLink);
    } else if (!te->size) {
      f.Units1 = static_cast<int>(h.sizes[i]);
    } else {
      f.Units1 = 1;
    }
    l.Fields.push_back(std::move(f));
  }
  if (h.keyFields > 0) {
    TLocalIndex ix;
    ix.Flags = lixPrimary | lixUnique;
    for (unsigned k = 1; k <= h.keyFields; ++k) ix.KeyFields.push_back(static_cast<std::uint16_t>(k));
    l.Indexes.push_back(std::move(ix));
  }
  return l;
}

// ---- blobs ----------------------------------------------------------------

class BlobFile {
 public:
  BlobFile(std::string path, std::uint32_t key) : path_(std::move(path)), key_(key) {}
  std::string Read(std::uint32_t offset, std::uint32_t length) {
    Load();
    const size_t size = data_.size();
    const size_t block = offset & ~std::uint32_t{0xFF};
    const unsigned index = offset & 0xFF;
    // The last block may end where its data ends (writers need not pad it):
    // only the bytes read must lie inside the file.
    if (block >= size) Fail("blob offset past the end");
    const size_t avail = std::min(size - block, kMbBlock * 0xFFFF);
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data()) + block;
    if (index == 0xFF) {
      if (avail < 9) Fail("blob offset past the end");
      if (b[0] != 2) Fail("blob block of the wrong type");
      size_t chunks = b[1] | (b[2] << 8);
      if (chunks == 0 || Get32(b + 3) != length) Fail("blob length does not match");
      if (length > chunks * kMbBlock - 9 || length > avail - 9) Fail("blob past its block");
      return std::string(data_.substr(block + 9, length));
    }
    if (avail < 1) Fail("blob offset past the end");
    if (b[0] != 3) Fail("blob block of the wrong type");
    if (index >= 64) Fail("blob index out of range");
    if (avail < 12 + (index + 1) * 5) Fail("blob offset past the end");
    const unsigned char* e = b + 12 + index * 5;
    size_t start = e[0] * 16u;
    if (start == 0 || start > std::min(kMbBlock, avail) || length > std::min(kMbBlock, avail) - start)
      Fail("blob past its block");
    return std::string(data_.substr(block + start, length));
  }

 private:
  void Load() {
    if (loaded_) return;
    if (!std::filesystem::exists(path_)) LocalTableError(path_, "blob file missing");
    file_ = std::make_unique<TMappedFile>(path_);
    data_ = file_->Bytes();
    if (key_ != 0) {
      if (data_.size() % kPdxChunk) Fail("enciphered blob file of a wrong size");
      deciphered_.assign(data_);
      PdxDecipherBlobFile(reinterpret_cast<std::uint8_t*>(deciphered_.data()), deciphered_.size(), key_);
      data_ = deciphered_;
    }
    loaded_ = true;
  }
  [[noreturn]] void Fail(const std::string& why) { LocalTableError(path_, "damaged blob (" + why + ")"); }
  std::string path_;
  std::uint32_t key_;
  bool loaded_ = false;
  std::unique_ptr<TMappedFile> file_;
  std::string deciphered_;
  std::string_view data_;
};

TLocalValue ReadField(const unsigned char* p, std::uint16_t code, size_t hsize, BlobFile& blobs,
                      const CodePage& cp, const std::string& file) {
  switch (code) {
    case fldPdxAlpha: {
      size_t n = 0;
      while (n < hsize && p[n]) ++n;
      if (n == 0) return {};
      return TLocalValue::Str(cp.Convert(std::string(reinterpret_cast<const char*>(p), n)));
    }
    case fldPdxBytes:
      if (AllZero(p, hsize)) return {};
      return TLocalValue::Str(std::string(reinterpret_cast<const char*>(p), hsize));
    case fldPdxShort: return GetInt(p, 2);
    case fldPdxLong: case fldPdxAutoInc: case fldPdxDate: case fldPdxTime: return GetInt(p, 4);
    case fldPdxNumber: case fldPdxMoney: case fldPdxTimestamp: return GetDouble(p);
    case fldPdxLogical:
      if (p[0] == 0) return {};
      return TLocalValue::Int(p[0] & 0x7F ? 1 : 0);
    case fldPdxBCD: return GetBcd(p, static_cast<int>(hsize));
    default: {  // blobs
      const size_t leader = hsize - kBlobLink;
      std::uint32_t off = Get32(p + leader), len = Get32(p + leader + 4);
      if (len == 0) return {};
      std::string data;
      if (off == 0) {
        if (len > leader) LocalTableError(file, "damaged blob link");
        data.assign(reinterpret_cast<const char*>(p), len);
      } else {
        data = blobs.Read(off, len);
      }
      if (IsText(code)) data = cp.Convert(std::move(data));
      return TLocalValue::Str(std::move(data));
    }
  }
}

void CheckPassword(const std::string& file, std::uint32_t key, const std::vector<std::string>& passwords) {
  if (key == 0) return;
  for (const std::string& p : passwords)
    if (PdxPasswordKey(p) == key) return;
  LocalTableError(file, "protected table: no valid password");
}

// Checks an index (.PX of a table, .Ynn of its .Xnn) against the file it
// indexes: its header, its block chain and, at one level, the blocks and
// counts it names. Its header lists the key fields, or (as this engine once
// wrote it) the key fields and the three short integers.
void CheckPrimaryIndex(const std::string& pxPath, const Header& db) {
  TMappedFile file(pxPath);
  const std::string_view bytes = file.Bytes();
  Header h = ParseHeader(bytes, pxPath, false);
  const bool secondary = IsSecondaryFileType(db.fileType);
  if (secondary ? !IsIndexFileType(h.fileType) || h.fileType == kFileIndex : h.fileType != kFileIndex)
    LocalTableError(pxPath, "damaged index (not a primary index)");
  if (h.numFields != db.keyFields && h.numFields != db.keyFields + 3)
    LocalTableError(pxPath, "damaged index (fields do not match the table)");
  for (unsigned i = 0; i < db.keyFields; ++i)
    if (h.types[i] != db.types[i] || h.sizes[i] != db.sizes[i])
      LocalTableError(pxPath, "damaged index (key fields do not match the table)");
  if (bytes.size() < h.headerSize + static_cast<size_t>(h.fileBlocks) * h.blockSize)
    LocalTableError(pxPath, "damaged index (cut short)");
  std::vector<bool> seen(h.fileBlocks + 1u, false);
  std::uint64_t entries = 0, counted = 0;
  size_t keySize = h.recordSize - kIndexTail;
  std::string block;
  for (unsigned b = h.firstBlock; b != 0;) {
    if (b > h.fileBlocks || seen[b]) LocalTableError(pxPath, "damaged index (block chain)");
    seen[b] = true;
    const std::uint8_t* q = reinterpret_cast<const std::uint8_t*>(bytes.data()) + h.headerSize + (b - 1) * h.blockSize;
    if (h.key) {
      block.assign(reinterpret_cast<const char*>(q), h.blockSize);
      PdxDecipherBlock(reinterpret_cast<std::uint8_t*>(block.data()), block.size(), h.key, b);
      q = reinterpret_cast<const std::uint8_t*>(block.data());
    }
    unsigned next = q[0] | (q[1] << 8);
    auto add = static_cast<std::int16_t>(q[4] | (q[5] << 8));
    if (add >= 0) {
      if (add % h.recordSize || add + h.recordSize > h.blockSize - kBlockHeader)
        LocalTableError(pxPath, "damaged index (block)");
      for (size_t off = kBlockHeader; off <= kBlockHeader + static_cast<size_t>(add); off += h.recordSize) {
        TLocalValue blk = GetInt(q + off + keySize, 2), cnt = GetInt(q + off + keySize + 2, 2);
        if (blk.Null || blk.I < 1 || cnt.Null || cnt.I < 0) LocalTableError(pxPath, "damaged index (entry)");
        if (h.indexLevels <= 1 && static_cast<unsigned>(blk.I) > db.fileBlocks)
          LocalTableError(pxPath, "damaged index (entry names a block past the table)");
        ++entries;
        counted += static_cast<std::uint64_t>(cnt.I);
      }
    }
    next = next == b ? b : next;
    b = next;
  }
  if (entries != h.numRecords) LocalTableError(pxPath, "damaged index (entry count)");
  if (h.indexLevels <= 1 && counted != db.numRecords)
    LocalTableError(pxPath, "damaged index (does not match the table's records)");
}

// The partner of a secondary index file: .X02 -> .Y02, .XG0 -> .YG0.
std::string SecondaryIndexPartner(const std::string& xPath) {
  return SiblingFile(xPath, ".Y" + fs::path(xPath).extension().string().substr(2));
}

// Reads a table (.DB) or, with `secondary`, a secondary index file (.Xnn).
TLocalTable ReadTable(const std::string& dbPath, const std::vector<std::string>& passwords, bool rowsWanted,
                      bool secondary = false) {
  if (!secondary) FinishInterruptedReplace(dbPath);
  TMappedFile file(dbPath);
  const std::string_view bytes = file.Bytes();
  Header h = ParseHeader(bytes, dbPath, true);
  if (secondary ? !IsSecondaryFileType(h.fileType) : h.fileType != kFileKeyed && h.fileType != kFileUnkeyed)
    LocalTableError(dbPath, secondary ? "not a secondary index file" : "not a table (.DB) file");
  CodePage cp(h.codePage);
  TLocalTable t;
  t.Layout = LayoutOf(h, cp);
  t.AutoIncrement = h.autoInc;
  if (!rowsWanted) return t;
  CheckPassword(dbPath, h.key, passwords);
  const size_t nf = h.numFields;
  std::vector<std::uint16_t> codes(nf);
  std::vector<size_t> offsets(nf);
  bool hasBlobs = false;
  for (size_t i = 0, off = 0; i < nf; ++i) {
    codes[i] = PdxTypeCode(h.types[i]);
    offsets[i] = off;
    off += DataSize(h.types[i], h.sizes[i]);
    hasBlobs |= IsBlob(codes[i]);
  }
  BlobFile blobs(hasBlobs ? SiblingFile(dbPath, ".MB") : std::string(), h.key);
  if (h.numRecords > 0 && h.firstBlock == 0) LocalTableError(dbPath, "damaged block chain (no first block)");
  std::vector<bool> seen(h.fileBlocks + 1u, false);
  t.Rows.reserve(std::min<size_t>(h.numRecords, bytes.size() / h.recordSize + 1));
  std::string block(h.blockSize, '\0');
  for (unsigned b = h.firstBlock; b != 0;) {
    if (b > h.fileBlocks || seen[b]) LocalTableError(dbPath, "damaged block chain (block " + std::to_string(b) + ")");
    seen[b] = true;
    size_t at = h.headerSize + (b - 1) * h.blockSize;
    if (at > bytes.size() || bytes.size() - at < h.blockSize)
      LocalTableError(dbPath, "damaged block chain (block " + std::to_string(b) + " past the end of the file)");
    // a plain block is decoded where it lies; an enciphered one from a copy
    const std::uint8_t* q = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
    if (h.key) {
      std::memcpy(block.data(), q, h.blockSize);
      PdxDecipherBlock(reinterpret_cast<std::uint8_t*>(block.data()), block.size(), h.key, b);
      q = reinterpret_cast<const std::uint8_t*>(block.data());
    }
    unsigned next = q[0] | (q[1] << 8);
    auto add = static_cast<std::int16_t>(q[4] | (q[5] << 8));
    if (add >= 0) {
      if (add % h.recordSize || static_cast<size_t>(add) + h.recordSize > h.blockSize - kBlockHeader)
        LocalTableError(dbPath, "damaged block " + std::to_string(b) + " (record count)");
      for (size_t off = kBlockHeader; off <= kBlockHeader + static_cast<size_t>(add); off += h.recordSize) {
        if (t.Rows.size() >= h.numRecords) LocalTableError(dbPath, "damaged block chain (more records than the header)");
        TLocalRow& row = t.Rows.emplace_back();
        row.reserve(nf);
        for (size_t i = 0; i < nf; ++i) row.push_back(ReadField(q + off + offsets[i], codes[i], h.sizes[i], blobs, cp, dbPath));
      }
    }
    b = next;
  }
  if (t.Rows.size() != h.numRecords) LocalTableError(dbPath, "damaged block chain (fewer records than the header)");
  if (h.keyFields > 0) {
    std::string px = secondary ? SecondaryIndexPartner(dbPath) : SiblingFile(dbPath, ".PX");
    if (fs::exists(px)) CheckPrimaryIndex(px, h);
  }
  return t;
}

// ---- writing --------------------------------------------------------------

struct WriteField {
  std::uint16_t code;
  std::uint8_t typeByte;
  std::uint8_t headerSize;
  size_t dataSize;
  size_t offset;
};

int EffectiveLevel(const TLocalLayout& l) {
  int level = l.Level == 0 ? 4 : l.Level;
  for (const TLocalField& f : l.Fields)
    if (const TypeEntry* te = FindType(f.Type)) level = std::max<int>(level, te->level);
  if (level == 6) level = 7;
  return level;
}

std::vector<WriteField> CheckLayout(const std::string& file, const TLocalLayout& l, int level) {
  if (l.Level != 0 && l.Level != 3 && l.Level != 4 && l.Level != 5 && l.Level != 7)
    LocalTableError(file, "table level " + std::to_string(l.Level) + " is not supported");
  if (l.Fields.empty() || l.Fields.size() > kMaxFields) LocalTableError(file, "a table needs 1 to 255 fields");
  std::vector<WriteField> out;
  size_t off = 0;
  for (size_t i = 0; i < l.Fields.size(); ++i) {
    const TLocalField& f = l.Fields[i];
    const TypeEntry* te = FindType(f.Type);
    if (!te) LocalTableError(file, "field " + f.Name + ": type " + std::to_string(f.Type) + " is not a Paradox type");
    if (f.Name.empty() || f.Name.size() > kMaxNameLength || f.Name.find('\0') != std::string::npos)
      LocalTableError(file, "field name '" + f.Name + "' is not valid");
    for (size_t j = 0; j < i; ++j)
      if (rtl::AnsiSameText(l.Fields[j].Name, f.Name)) LocalTableError(file, "field " + f.Name + " appears twice");
    WriteField w{f.Type, te->byte, te->size, te->size, off};
    if (f.Type == fldPdxAlpha || f.Type == fldPdxBytes) {
      if (f.Units1 < 1 || f.Units1 > 255) LocalTableError(file, "field " + f.Name + ": size must be 1 to 255");
      w.headerSize = static_cast<std::uint8_t>(f.Units1);
      w.dataSize = static_cast<size_t>(f.Units1);
    } else if (IsBlob(f.Type)) {
      int min = (f.Type == fldPdxMemo || f.Type == fldPdxFmtMemo) ? 1 : 0;
      if (f.Units1 < min || f.Units1 > 240) LocalTableError(file, "field " + f.Name + ": size must be up to 240");
      w.headerSize = static_cast<std::uint8_t>(f.Units1 + kBlobLink);
      w.dataSize = w.headerSize;
    } else if (f.Type == fldPdxBCD) {
      if (f.Units2 < 0 || f.Units2 > 32) LocalTableError(file, "field " + f.Name + ": decimals must be 0 to 32");
      w.headerSize = static_cast<std::uint8_t>(f.Units2);
    }
    off += w.dataSize;
    out.push_back(w);
  }
  const int k = l.KeyFieldCount();
  for (const TLocalIndex& ix : l.Indexes) {
    if (!(ix.Flags & lixPrimary)) continue;
    for (size_t j = 0; j < ix.KeyFields.size(); ++j)
      if (ix.KeyFields[j] != j + 1) LocalTableError(file, "the primary key must be the leading fields");
  }
  if (k > static_cast<int>(l.Fields.size())) LocalTableError(file, "more key fields than fields");
  for (int i = 0; i < k; ++i)
    if (IsBlob(l.Fields[static_cast<size_t>(i)].Type))
      LocalTableError(file, "field " + l.Fields[static_cast<size_t>(i)].Name + " cannot be a key field");
  (void)level;
  return out;
}

size_t BlockSizeFor(size_t recordSize, int level, const std::string& file) {
  for (size_t kib : {4u, 8u, 16u, 32u}) {
    if (kib > 4 && level < 7) break;
    if (recordSize <= kib * 1024 - kBlockHeader) return kib * 1024;
  }
  LocalTableError(file, "record too long for a block");
}

class BlobWriter {
 public:
  BlobWriter() { data_.assign(kMbBlock, '\0'); data_[1] = 1; }
  // Stores the bytes in a block of their own; answers the record's offset.
  std::uint32_t Add(const std::string& bytes, std::uint16_t mod, const std::string& file) {
    size_t chunks = (9 + bytes.size() + kMbBlock - 1) / kMbBlock;
    if (data_.size() + chunks * kMbBlock > 0xFFFFFF00u || chunks > 0xFFFF) LocalTableError(file, "blob file too large");
    size_t at = data_.size();
    data_.resize(at + chunks * kMbBlock, '\0');
    data_[at] = 2;
    Put16(data_, at + 1, static_cast<std::uint32_t>(chunks));
    Put32(data_, at + 3, static_cast<std::uint32_t>(bytes.size()));
    Put16(data_, at + 7, mod);
    std::memcpy(data_.data() + at + 9, bytes.data(), bytes.size());
    return static_cast<std::uint32_t>(at) | 0xFF;
  }
  std::string& Bytes() { return data_; }

 private:
  std::string data_;
};

void EncodeField(unsigned char* p, const WriteField& w, const TLocalValue& v, BlobWriter& blobs,
                 std::uint16_t& mod, const std::string& file, const std::string& fieldName) {
  auto bad = [&](const std::string& why) { LocalTableError(file, "field " + fieldName + ": " + why); };
  if (v.Null) {
    std::memset(p, 0, w.dataSize);
    return;
  }
  switch (w.code) {
    case fldPdxAlpha:
      if (v.S.size() > w.dataSize) bad("text longer than " + std::to_string(w.dataSize));
      if (v.S.find('\0') != std::string::npos) bad("text with a zero byte");
      std::memset(p, 0, w.dataSize);
      std::memcpy(p, v.S.data(), v.S.size());
      break;
    case fldPdxBytes:
      if (v.S.size() > w.dataSize) bad("more than " + std::to_string(w.dataSize) + " bytes");
      std::memset(p, 0, w.dataSize);
      std::memcpy(p, v.S.data(), v.S.size());
      break;
    case fldPdxShort:
      if (v.I < -32767 || v.I > 32767) bad("value out of range");
      PutInt(p, 2, v.I);
      break;
    case fldPdxLong: case fldPdxAutoInc: case fldPdxDate: case fldPdxTime:
      if (v.I < -2147483647 || v.I > 2147483647) bad("value out of range");
      PutInt(p, 4, v.I);
      break;
    case fldPdxNumber: case fldPdxMoney: case fldPdxTimestamp:
      if (!std::isfinite(v.D)) bad("value out of range");
      PutDouble(p, v.D);
      break;
    case fldPdxLogical: p[0] = static_cast<unsigned char>(0x80 | (v.I ? 1 : 0)); break;
    case fldPdxBCD:
      if (!PutBcd(p, w.headerSize, v.S, static_cast<unsigned>(v.I) & kBcdMark)) bad("'" + v.S + "' is not a number that fits");
      break;
    default: {  // blobs
      const size_t leader = w.dataSize - kBlobLink;
      std::memset(p, 0, w.dataSize);
      if (v.S.empty()) break;
      if (v.S.size() > 0x7FFFFFFF) bad("blob too large");
      std::memcpy(p, v.S.data(), std::min(leader, v.S.size()));
      std::uint32_t off = 0;
      ++mod;
      if (v.S.size() > leader) off = blobs.Add(v.S, mod, file);
      std::string link(kBlobLink, '\0');
      Put32(link, 0, off);
      Put32(link, 4, static_cast<std::uint32_t>(v.S.size()));
      Put16(link, 8, mod);
      std::memcpy(p + leader, link.data(), kBlobLink);
    }
  }
}

std::string BuildHeader(const std::string& tableName, const TLocalLayout& l, const std::vector<WriteField>& wf,
                        int level, std::uint8_t fileType, size_t recordSize, size_t blockSize,
                        std::uint32_t numRecords, unsigned blocks, unsigned keyFields, std::uint32_t key,
                        std::int64_t autoInc, unsigned rootBlock, unsigned indexLevels, size_t fieldCount) {
  const bool index = fileType == kFileIndex;
  const bool extended = !index && level >= 4;
  std::string names;
  if (!index)
    for (const TLocalField& f : l.Fields) names += f.Name + '\0';
  size_t need = (extended ? kDataHeaderEnd : kFixedHeader) + 2 * fieldCount + 4 + (index ? 0 : 4 * fieldCount) +
                TableNameLength(level) + names.size() + (index ? 0 : 2 * fieldCount) + 16;
  size_t headerSize = (need + 0x7FF) / 0x800 * 0x800;
  std::string h(headerSize, '\0');
  Put16(h, 0x00, static_cast<std::uint32_t>(recordSize));
  Put16(h, 0x02, static_cast<std::uint32_t>(headerSize));
  h[0x04] = static_cast<char>(fileType);
  h[0x05] = static_cast<char>(blockSize / 1024);
  PatchCounts(h, numRecords, blocks);
  Put16(h, 0x1E, rootBlock);
  h[0x20] = static_cast<char>(indexLevels);
  Put16(h, 0x21, static_cast<std::uint32_t>(fieldCount));
  Put16(h, 0x23, index ? 0 : keyFields);
  Put32(h, 0x25, extended ? kKeyMarker : key);
  h[0x29] = 0x4C;  // sort order: byte order of the code page
  h[0x2D] = 1;
  h[0x2E] = 1;
  h[0x39] = static_cast<char>(VersionByte(level));
  Put32(h, 0x49, static_cast<std::uint32_t>(autoInc));
  size_t pos = kFixedHeader;
  if (extended) {
    Put16(h, 0x58, 0x0100u | VersionByte(level));
    Put16(h, 0x5A, 0x0100u | VersionByte(level));
    Put32(h, 0x5C, key);
    Put16(h, 0x64, static_cast<std::uint32_t>(fieldCount + 1));
    Put16(h, 0x6A, 1252);
    pos = kDataHeaderEnd;
  }
  for (size_t i = 0; i < fieldCount; ++i) {
    h[pos++] = static_cast<char>(wf[i].typeByte);
    h[pos++] = static_cast<char>(wf[i].headerSize);
  }
  pos += 4 + (index ? 0 : 4 * fieldCount);
  std::string tn = tableName.substr(0, TableNameLength(level) - 1);
  std::memcpy(h.data() + pos, tn.data(), tn.size());
  pos += TableNameLength(level);
  if (!index) {
    std::memcpy(h.data() + pos, names.data(), names.size());
    pos += names.size();
    for (size_t i = 0; i < fieldCount; ++i, pos += 2) Put16(h, pos, static_cast<std::uint32_t>(i + 1));
  }
  return h;
}

void FillBlock(std::string& out, size_t at, unsigned next, unsigned prev, size_t count, size_t recordSize) {
  Put16(out, at, next);
  Put16(out, at + 2, prev);
  Put16(out, at + 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(count) - 1) * recordSize & 0xFFFF);
}

// The blocks of an index over a file's data blocks: one entry per block (its
// first key, the block, its record count), then levels above until one
// block holds them. Blocks are numbered and chained from the root down,
// level by level (block 1 is the root), as readers of the format expect.
struct TIndexBlocks {
  std::string body;
  unsigned blocks = 0, levels = 0;
  std::uint32_t entries = 0;
};

TIndexBlocks BuildIndexBlocks(const std::string& data, size_t blockSize, const std::vector<size_t>& counts,
                              size_t keySize, const std::string& file) {
  const size_t rec = keySize + kIndexTail;
  const size_t per = (blockSize - kBlockHeader) / rec;
  if (per == 0) LocalTableError(file, "index record too long for a block");
  struct Entry {
    std::string key;
    size_t child;  // data block number (level 0), else block index in the level below
    std::uint64_t count;
  };
  std::vector<std::vector<Entry>> levels(1);
  for (size_t b = 0; b < counts.size(); ++b)
    levels[0].push_back({data.substr(b * blockSize + kBlockHeader, keySize), b + 1, counts[b]});
  auto blocksOf = [&](size_t n) { return (n + per - 1) / per; };
  while (blocksOf(levels.back().size()) > 1) {
    const std::vector<Entry>& below = levels.back();
    std::vector<Entry> up;
    for (size_t first = 0; first < below.size(); first += per) {
      std::uint64_t sum = 0;
      for (size_t e = first; e < std::min(below.size(), first + per); ++e) sum += below[e].count;
      up.push_back({below[first].key, first / per, sum});
    }
    levels.push_back(std::move(up));
  }
  TIndexBlocks ix;
  if (levels[0].empty()) return ix;
  // base[i]: number of the first block of level i, the top level first
  std::vector<size_t> base(levels.size());
  size_t next = 1;
  for (size_t i = levels.size(); i-- > 0;) {
    base[i] = next;
    next += blocksOf(levels[i].size());
  }
  ix.blocks = static_cast<unsigned>(next - 1);
  ix.levels = static_cast<unsigned>(levels.size());
  if (ix.blocks > 0xFFFF) LocalTableError(file, "index too large");
  ix.body.assign(ix.blocks * blockSize, '\0');
  for (size_t i = levels.size(); i-- > 0;) {
    const std::vector<Entry>& lv = levels[i];
    for (size_t first = 0; first < lv.size(); first += per) {
      const size_t n = std::min(per, lv.size() - first), number = base[i] + first / per;
      const size_t at = (number - 1) * blockSize;
      FillBlock(ix.body, at, number < ix.blocks ? static_cast<unsigned>(number + 1) : 0,
                static_cast<unsigned>(number - 1), n, rec);
      for (size_t e = 0; e < n; ++e) {
        const Entry& en = lv[first + e];
        auto* p = reinterpret_cast<unsigned char*>(ix.body.data()) + at + kBlockHeader + e * rec;
        std::memcpy(p, en.key.data(), keySize);
        PutInt(p + keySize, 2, static_cast<std::int64_t>(i == 0 ? en.child : base[i - 1] + en.child));
        PutInt(p + keySize + 2, 2, static_cast<std::int64_t>(std::min<std::uint64_t>(en.count, 32767)));
        PutInt(p + keySize + 4, 2, 0);
      }
      ix.entries += static_cast<std::uint32_t>(n);
    }
  }
  return ix;
}

// .Xnn/.Ynn (nn in hex) and .XGn/.YGn: the names of secondary index files.
bool IsSecondaryIndexName(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  return ext.size() == 4 && hex(ext[3]) && (hex(ext[2]) || ext[2] == 'G' || ext[2] == 'g');
}

[[noreturn]] void CannotRebuild(const std::string& dbPath, const std::string& index, const std::string& why) {
  LocalTableError(dbPath, "secondary index " + fs::path(index).filename().string() + " cannot be rebuilt (" + why +
                              "); the table was not written");
}

// Rebuilds every secondary index of the table (.Xnn/.XGn with its .Ynn/.YGn)
// from the data blocks about to be written, keeping each file's own header
// (its fields, level, block size, file type): one record per row, the
// index's fields taken from the row's fields of the same name, a trailing
// short integer not in the table (the hint) set to the row's data block;
// records ordered by the index's key fields, byte order of their encoding.
// Refuses, naming the index, where a file is not one this engine rebuilds.
void RebuildSecondaryIndexes(const std::string& dbPath, const TLocalLayout& l, const std::string& data,
                             size_t blockSize, size_t recordSize, const std::vector<size_t>& counts,
                             TFileSetReplace& files) {
  std::vector<std::string> xs, ys;
  for (const std::string& f : SiblingFilesLike(dbPath, {".X??", ".Y??"})) {
    if (!IsSecondaryIndexName(f)) continue;
    (std::toupper(static_cast<unsigned char>(fs::path(f).extension().string()[1])) == 'X' ? xs : ys).push_back(f);
  }
  if (xs.empty() && ys.empty()) return;
  std::vector<size_t> offsets(l.Fields.size());
  std::vector<size_t> sizes(l.Fields.size());
  for (size_t i = 0, off = 0; i < l.Fields.size(); ++i) {
    const TLocalField& f = l.Fields[i];
    const TypeEntry* te = FindType(f.Type);
    sizes[i] = f.Type == fldPdxAlpha || f.Type == fldPdxBytes ? static_cast<size_t>(f.Units1)
               : IsBlob(f.Type)                               ? static_cast<size_t>(f.Units1) + kBlobLink
                                                              : te->size;
    offsets[i] = off;
    off += sizes[i];
  }
  std::vector<std::string> partners;
  for (const std::string& x : xs) {
    std::optional<TMappedFile> xfile;
    Header h;
    try {
      xfile.emplace(x);
      h = ParseHeader(xfile->Bytes(), x, true);
    } catch (const rtl::EDatabaseError&) {
      CannotRebuild(dbPath, x, "its header cannot be read");
    }
    if (!IsSecondaryFileType(h.fileType)) CannotRebuild(dbPath, x, "not a secondary index file");
    if (h.key != 0) CannotRebuild(dbPath, x, "enciphered");
    if (h.keyFields == 0) CannotRebuild(dbPath, x, "no key fields");
    CodePage cp(h.codePage);
    // Source of each index field: a field of the table, or -1 for the hint.
    std::vector<int> from(h.numFields, -1);
    std::vector<size_t> xoff(h.numFields);
    for (size_t i = 0, off = 0; i < h.numFields; ++i) {
      xoff[i] = off;
      off += DataSize(h.types[i], h.sizes[i]);
      int f = l.FieldIndex(cp.Convert(h.names[i]));
      const bool hint = i + 1 == h.numFields && i >= h.keyFields && h.types[i] == PdxTypeByte(fldPdxShort);
      if (f < 0) {
        if (hint) continue;
        CannotRebuild(dbPath, x, "field " + h.names[i] + " is not in the table");
      }
      const TLocalField& tf = l.Fields[static_cast<size_t>(f)];
      if (PdxTypeByte(tf.Type) != h.types[i] || DataSize(h.types[i], h.sizes[i]) != sizes[static_cast<size_t>(f)] ||
          IsBlob(tf.Type) || (tf.Type == fldPdxBCD && static_cast<size_t>(tf.Units2) != h.sizes[i]))
        CannotRebuild(dbPath, x, "field " + h.names[i] + " does not match the table's");
      from[i] = f;
    }
    const size_t xrec = h.recordSize;
    const size_t keySize = xoff[h.keyFields - 1] + DataSize(h.types[h.keyFields - 1], h.sizes[h.keyFields - 1]);
    std::string recs;
    std::uint32_t total = 0;
    for (size_t b = 0; b < counts.size(); ++b) total += static_cast<std::uint32_t>(counts[b]);
    recs.assign(static_cast<size_t>(total) * xrec, '\0');
    size_t n = 0;
    for (size_t b = 0; b < counts.size(); ++b)
      for (size_t r = 0; r < counts[b]; ++r, ++n) {
        const char* row = data.data() + b * blockSize + kBlockHeader + r * recordSize;
        char* out = recs.data() + n * xrec;
        for (size_t i = 0; i < h.numFields; ++i) {
          if (from[i] < 0) {
            PutInt(reinterpret_cast<unsigned char*>(out + xoff[i]), 2, static_cast<std::int64_t>(b + 1));
          } else {
            const size_t f = static_cast<size_t>(from[i]);
            std::memcpy(out + xoff[i], row + offsets[f], sizes[f]);
          }
        }
      }
    std::vector<std::uint32_t> order(total);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t c) {
      return std::memcmp(recs.data() + a * xrec, recs.data() + c * xrec, keySize) < 0;
    });
    const size_t per = (h.blockSize - kBlockHeader) / xrec;
    if (per == 0) CannotRebuild(dbPath, x, "record too long for its block size");
    const size_t nBlocks = (total + per - 1) / per;
    if (nBlocks > 0xFFFF) CannotRebuild(dbPath, x, "too many records for its block size");
    std::string body(nBlocks * h.blockSize, '\0');
    std::vector<size_t> xcounts(nBlocks);
    for (size_t b = 0; b < nBlocks; ++b) {
      size_t first = b * per, m = std::min<size_t>(per, total - first);
      xcounts[b] = m;
      FillBlock(body, b * h.blockSize, b + 1 < nBlocks ? static_cast<unsigned>(b + 2) : 0, static_cast<unsigned>(b),
                m, xrec);
      for (size_t r = 0; r < m; ++r)
        std::memcpy(body.data() + b * h.blockSize + kBlockHeader + r * xrec, recs.data() + order[first + r] * xrec,
                    xrec);
    }
    std::string header(xfile->Bytes().substr(0, h.headerSize));
    PatchCounts(header, total, static_cast<unsigned>(nBlocks));
    const std::string y = SecondaryIndexPartner(x);
    if (std::find(ys.begin(), ys.end(), y) != ys.end()) {
      partners.push_back(y);
      const TMappedFile yfile(y);
      const std::string_view ybytes = yfile.Bytes();
      Header yh;
      try {
        yh = ParseHeader(ybytes, y, false);
      } catch (const rtl::EDatabaseError&) {
        CannotRebuild(dbPath, y, "its header cannot be read");
      }
      if (!IsIndexFileType(yh.fileType) || yh.fileType == kFileIndex || yh.key != 0 ||
          yh.recordSize != keySize + kIndexTail || yh.blockSize != h.blockSize)
        CannotRebuild(dbPath, y, "it does not index " + fs::path(x).filename().string());
      TIndexBlocks ix = BuildIndexBlocks(body, h.blockSize, xcounts, keySize, y);
      std::string yheader(ybytes.substr(0, yh.headerSize));
      PatchCounts(yheader, ix.entries, ix.blocks);
      Put16(yheader, 0x1E, ix.blocks ? 1 : 0);
      yheader[0x20] = static_cast<char>(ix.levels);
      files.Add(y, yheader + ix.body);
    }
    files.Add(x, header + body);
  }
  for (const std::string& y : ys)
    if (std::find(partners.begin(), partners.end(), y) == partners.end())
      CannotRebuild(dbPath, y, "no secondary index file of its own");
}

}  // namespace

std::uint8_t PdxTypeByte(std::uint16_t type) {
  const TypeEntry* t = FindType(type);
  return t ? t->byte : 0;
}

std::uint16_t PdxTypeCode(std::uint8_t typeByte) {
  for (const TypeEntry& t : kTypes)
    if (t.byte == typeByte) return t.code;
  return 0;
}

std::uint32_t ParadoxTableKey(const std::string& dbPath) {
  FinishInterruptedReplace(dbPath);
  const TMappedFile file(dbPath);
  return ParseHeader(file.Bytes(), dbPath, false).key;
}

TLocalTable ReadParadoxTable(const std::string& dbPath, const std::vector<std::string>& passwords) {
  return ReadTable(dbPath, passwords, true);
}

TLocalLayout ReadParadoxLayout(const std::string& dbPath) { return ReadTable(dbPath, {}, false).Layout; }

TLocalTable ReadParadoxSecondaryIndex(const std::string& xPath) { return ReadTable(xPath, {}, true, true); }

void CheckParadoxRow(const std::string& dbPath, const TLocalLayout& layout, const TLocalRow& row) {
  std::vector<WriteField> wf = CheckLayout(dbPath, layout, EffectiveLevel(layout));
  if (row.size() != wf.size()) LocalTableError(dbPath, "a row does not have the table's field count");
  std::string buf(wf.back().offset + wf.back().dataSize, '\0');
  BlobWriter blobs;
  std::uint16_t mod = 0;
  for (size_t i = 0; i < wf.size(); ++i)
    EncodeField(reinterpret_cast<unsigned char*>(buf.data()) + wf[i].offset, wf[i], row[i], blobs, mod, dbPath,
                layout.Fields[i].Name);
}

bool ParadoxRowFits(const TLocalLayout& layout, const TLocalRow& row) {
  try {
    CheckParadoxRow("", layout, row);
    return true;
  } catch (const rtl::EDatabaseError&) {
    return false;
  }
}

std::int64_t NumberAutoIncrements(const TLocalTable& table, std::vector<TLocalRow>* rows) {
  std::int64_t last = table.AutoIncrement;
  const std::vector<TLocalField>& fields = table.Layout.Fields;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].Type == fldPdxAutoInc)
      for (const TLocalRow& r : table.Rows)
        if (i < r.size() && !r[i].Null) last = std::max(last, r[i].I);
  if (!rows) return last;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].Type == fldPdxAutoInc)
      for (TLocalRow& r : *rows)
        if (i < r.size() && r[i].Null) r[i] = TLocalValue::Int(++last);
  return last;
}

void WriteParadoxTable(const std::string& dbPath, const TLocalTable& table, const std::string& password) {
  const TLocalLayout& l = table.Layout;
  const int level = EffectiveLevel(l);
  std::vector<WriteField> wf = CheckLayout(dbPath, l, level);
  const size_t nf = wf.size();
  const size_t recordSize = wf.back().offset + wf.back().dataSize;
  const size_t blockSize = BlockSizeFor(recordSize, level, dbPath);
  const unsigned k = static_cast<unsigned>(l.KeyFieldCount());
  for (const TLocalRow& r : table.Rows)
    if (r.size() != nf) LocalTableError(dbPath, "a row does not have the table's field count");

  // Autoincrement values for the null ones (on a copy, only then), then
  // the rows in key order (sorted as pointers).
  bool needsNumbers = false;
  for (size_t i = 0; i < nf; ++i)
    if (wf[i].code == fldPdxAutoInc)
      for (const TLocalRow& r : table.Rows) needsNumbers |= r[i].Null;
  std::vector<TLocalRow> numbered;
  if (needsNumbers) numbered = table.Rows;
  const std::int64_t autoInc = NumberAutoIncrements(table, needsNumbers ? &numbered : nullptr);
  const std::vector<TLocalRow>& source = needsNumbers ? numbered : table.Rows;
  std::vector<const TLocalRow*> rows;
  rows.reserve(source.size());
  for (const TLocalRow& r : source) rows.push_back(&r);
  if (k > 0) {
    auto less = [&](const TLocalRow* a, const TLocalRow* b) {
      for (unsigned i = 0; i < k; ++i) {
        int c = CompareLocalValues(wf[i].code, (*a)[i], (*b)[i]);
        if (c) return c < 0;
      }
      return false;
    };
    std::stable_sort(rows.begin(), rows.end(), less);
    for (size_t i = 1; i < rows.size(); ++i)
      if (!less(rows[i - 1], rows[i])) LocalTableError(dbPath, "Key violation");
  }
  if (rows.size() > 0x7FFFFFFF) LocalTableError(dbPath, "too many records");

  // Data blocks.
  const size_t perBlock = (blockSize - kBlockHeader) / recordSize;
  const size_t nBlocks = (rows.size() + perBlock - 1) / perBlock;
  if (nBlocks > 0xFFFF) LocalTableError(dbPath, "too many records for the block size");
  const std::uint32_t key = PdxPasswordKey(password);
  const std::string tableName = fs::path(dbPath).filename().string();
  std::string body(nBlocks * blockSize, '\0');
  BlobWriter blobs;
  std::uint16_t mod = 0;
  std::vector<size_t> counts(nBlocks);
  for (size_t b = 0; b < nBlocks; ++b) {
    size_t first = b * perBlock, n = std::min(perBlock, rows.size() - first);
    counts[b] = n;
    size_t at = b * blockSize;
    FillBlock(body, at, b + 1 < nBlocks ? static_cast<unsigned>(b + 2) : 0, static_cast<unsigned>(b), n, recordSize);
    for (size_t r = 0; r < n; ++r) {
      auto* p = reinterpret_cast<unsigned char*>(body.data()) + at + kBlockHeader + r * recordSize;
      for (size_t i = 0; i < nf; ++i)
        EncodeField(p + wf[i].offset, wf[i], (*rows[first + r])[i], blobs, mod, dbPath, l.Fields[i].Name);
    }
  }
  std::string px;
  if (k > 0) {
    std::vector<WriteField> kf(wf.begin(), wf.begin() + k);
    const size_t keySize = wf[k - 1].offset + wf[k - 1].dataSize;
    TIndexBlocks ix = BuildIndexBlocks(body, blockSize, counts, keySize, dbPath);
    px = BuildHeader(fs::path(dbPath).stem().string() + ".PX", l, kf, level, kFileIndex, keySize + kIndexTail,
                     blockSize, ix.entries, ix.blocks, 0, 0, 0, ix.blocks ? 1 : 0, ix.levels, k) +
         ix.body;
  }
  TFileSetReplace files;
  RebuildSecondaryIndexes(dbPath, l, body, blockSize, recordSize, counts, files);
  for (size_t b = 0; b < nBlocks && key != 0; ++b)
    PdxEncipherBlock(reinterpret_cast<std::uint8_t*>(body.data()) + b * blockSize, blockSize, key,
                     static_cast<unsigned>(b + 1));
  std::string header = BuildHeader(tableName, l, wf, level, k > 0 ? kFileKeyed : kFileUnkeyed, recordSize, blockSize,
                                   static_cast<std::uint32_t>(rows.size()), static_cast<unsigned>(nBlocks), k, key,
                                   autoInc, 0, 0, nf);
  const bool hasBlobs = std::any_of(wf.begin(), wf.end(), [](const WriteField& w) { return IsBlob(w.code); });
  const std::string mbPath = SiblingFile(dbPath, ".MB"), pxPath = SiblingFile(dbPath, ".PX");
  if (hasBlobs) {
    std::string& mb = blobs.Bytes();
    if (key != 0) PdxEncipherBlobFile(reinterpret_cast<std::uint8_t*>(mb.data()), mb.size(), key);
    files.Add(mbPath, std::move(mb));
  } else if (fs::exists(mbPath)) {
    files.Remove(mbPath);
  }
  if (k > 0) {
    files.Add(pxPath, std::move(px));
  } else if (fs::exists(pxPath)) {
    files.Remove(pxPath);
  }
  files.Add(dbPath, header + body);
  files.Commit();
}

}  // namespace db
