// TMWBuffer: the record buffer that requests, replies and their fields travel in.
//
// Layout: three header bytes naming the escape byte, the field terminator and
// the record terminator (written as 7F 12 14), one or more records (each field
// followed by the field terminator, the record closed by the record
// terminator), and one more record terminator that closes the buffer. Inside a
// field the bytes ESC, FS, RS, CR, LF and NUL are written as ESC ESC, ESC "F",
// ESC "R", ESC "C", ESC "L" and ESC "N".
//
// Reading works on the current record (First/Next/Eof). Buffers received from
// outside are taken as they are: readers never run past the bytes held and
// report malformed escapes with the texts below.
//
// Not thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/framework/ByteScan.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace xar {

// Buffers kept from one request to the next keep their memory up to this
// size; a larger one is let go.
constexpr std::size_t kKeptBufferBytes = 65536;
inline void LetGoIfLarge(std::string& s) {
  if (s.capacity() > kKeptBufferBytes) std::string().swap(s);
}

// Errors of the record buffer carry the texts below.
class EMWBufferException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TMWBuffer {
 public:
  static constexpr char kEsc = 0x7F;
  static constexpr char kFs = 0x12;
  static constexpr char kRs = 0x14;
  // Largest buffer that appends may build ("Cannot append data, buffer full").
  static constexpr std::size_t kDefaultMaxSize = std::size_t{1} << 30;

  // An empty buffer: 7F 12 14 14 14.
  TMWBuffer();
  // A buffer holding the given bytes as received; the current record is the first.
  explicit TMWBuffer(std::string_view bytes);

  // Back to the empty buffer.
  void Rewrite();
  // Back to the empty buffer, held in Storage's memory.
  void RewriteInto(std::string&& storage);
  // Gives up the bytes (and their memory); the buffer is left empty.
  std::string TakeDataBuffer();
  // Replaces the bytes and goes to the first record.
  void SetDataBuffer(std::string_view bytes);
  void SetDataBuffer(std::string&& bytes);
  const std::string& DataBuffer() const { return data_; }
  std::size_t DataBufferCount() const { return data_.size(); }
  // False when the buffer holds less than a header and one byte.
  bool HasData() const { return data_.size() > 3; }

  std::size_t MaxSize = kDefaultMaxSize;

  // ---- Writing. Fields go to the last record; with newRecord a new record is
  // started first, unless the last record is still empty (as in a fresh buffer).

  // Integers as decimal text, Booleans "1"/"0", Unassigned and Null as empty
  // fields, other scalars as their text. An array raises
  // "AppendFields: Unsupported data type " + its type number.
  void AppendFields(const std::vector<rtl::Variant>& values, bool newRecord = false);
  void AppendFields(std::initializer_list<rtl::Variant> values, bool newRecord = false);
  // One field holding the bytes (text or stream), escaped.
  void AppendField(std::string_view bytes, bool newRecord = false);
  void AppendStreamField(std::string_view bytes, bool newRecord = false) { AppendField(bytes, newRecord); }

  // ---- Reading the current record. Field numbers start at 0; a field beyond
  // the record's last reads as empty. Errors: "No data available",
  // "Invalid field index", "Escape sequence truncated",
  // "GetFields: Invalid escape sequence '$<n>'" (GetStreamField: the same
  // without the closing quote, prefixed "GetStreamField:").

  // The field as text; a field starting with a typed marker other than ESC "T" "S" reads as "** BLOB **".
  std::string GetFields(int index) const;
  // The field's bytes, un-escaped.
  std::string GetStreamField(int index) const;
  // The same into Out, whose memory serves again.
  void GetStreamFieldInto(int index, std::string& out) const { ReadFieldInto(index, false, out); }
  // Fields of the current record; a field terminator right before the record
  // terminator opens no further field.
  int FieldCount() const;
  // Byte range [begin, end) of a field of the current record, escapes included;
  // false when the record has no such field.
  bool FieldRange(int index, std::size_t& begin, std::size_t& end) const;

  // ---- Records.
  void First();
  void Next();
  bool Eof() const;
  int RecordCount() const;

  // Appends the escaped form of bytes to out (no terminator).
  static void EscapeTo(std::string& out, std::string_view bytes);

  // Escaping and reading scan 32 bytes at a time where the processor can
  // (AVX2); off, 16 at a time. On by default where available; the former
  // setting is returned. For tests of both paths.
  static bool SetWideScan(bool on);

 protected:
  std::string& MutableData() {
    Touch();
    return data_;
  }

 private:
  // End of the records: the closing record terminator, or the end of the bytes.
  std::size_t RecordsEnd() const;
  // Offset just past the record terminator of the record starting at pos.
  std::size_t RecordAfter(std::size_t pos) const;
  void Prepare(bool newRecord);
  void Finish();
  std::string ReadField(int index, bool asText) const;
  void ReadFieldInto(int index, bool asText, std::string& out) const;
  // Un-escapes the field starting at p into out while it holds only plain
  // escape pairs; end is set to its terminator (or the end of the bytes).
  // False, out unspecified, at a marker, a block or a bad escape.
  bool UnescapePlain(std::size_t p, std::string& out, std::size_t& end) const;

  void SetTerminators(char esc, char fs, char rs);
  // Start of a field of the current record; false when there is no such field.
  bool FieldStart(int index, std::size_t& begin) const;
  // The field terminator, record terminator or end that ends the field at p.
  std::size_t FieldEnd(std::size_t p) const;
  void Touch() { cacheIndex_ = nextIndex_ = -1; }

  // The scan sets and letter tables of one choice of terminators; the usual
  // one is built once and shared by every buffer.
  struct Tables {
    Tables(char esc, char fs, char rs);
    ByteSet fieldSet;           // esc, fs, rs
    ByteSet recordSet;          // esc, rs
    ByteSet writeSet;           // the six bytes that are escaped
    char letters[256] = {};     // escape letter of each of the six bytes
    std::int16_t plain[256] = {};  // byte each escape letter stands for; -1 for others
  };
  static const Tables& DefaultTables();
  const Tables& T() const { return own_ ? *own_ : DefaultTables(); }

  std::string data_;
  std::size_t pos_ = 3;  // first byte of the current record
  char esc_ = kEsc, fs_ = kFs, rs_ = kRs;
  std::shared_ptr<const Tables> own_;  // other terminators than the usual ones
  // Starts of two fields of the current record (the last one found and the
  // one after it), so that reading fields in order does not walk the record
  // again; index -1 when unknown.
  mutable int cacheIndex_ = -1;
  mutable std::size_t cachePos_ = 0;
  mutable int nextIndex_ = -1;
  mutable std::size_t nextPos_ = 0;
};

}  // namespace xar
