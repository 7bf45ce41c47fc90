#include "corvane/framework/MWBuffer.h"

#include "corvane/framework/ByteScan.h"

namespace xar {

namespace {

using Byte = std::uint8_t;

const Byte* Bytes(const std::string& s) { return reinterpret_cast<const Byte*>(s.data()); }

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Upper-case letters that are escapes or typed markers, not metadata blocks.
bool IsEscapeLetter(char c) {
  return c == 'C' || c == 'F' || c == 'L' || c == 'N' || c == 'R' || c == 'T';
}

const ByteSet& DefaultFieldSpecials() {
  static const ByteSet set{0x7F, 0x12, 0x14, 0x0D, 0x0A, 0x00};
  return set;
}

Byte B(char c) { return static_cast<Byte>(c); }

void EscapeWith(std::string& out, std::string_view bytes, const ByteSet& specials, char esc, char fs, char rs) {
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = specials.Span(p + i, n - i);
    out.append(bytes.data() + i, run);
    i += run;
    if (i == n) break;
    char c = static_cast<char>(p[i++]);
    out.push_back(esc);
    if (c == esc) {
      out.push_back(esc);
    } else if (c == fs) {
      out.push_back('F');
    } else if (c == rs) {
      out.push_back('R');
    } else if (c == '\r') {
      out.push_back('C');
    } else if (c == '\n') {
      out.push_back('L');
    } else {
      out.push_back('N');
    }
  }
}

std::string FieldText(const rtl::Variant& v) {
  if (v.IsArray()) {
    throw EMWBufferException("AppendFields: Unsupported data type " + std::to_string(v.VarType()));
  }
  if (v.VarType() == rtl::varBoolean) return v.AsBoolean() ? "1" : "0";
  return v.AsString();
}

}  // namespace

TMWBuffer::TMWBuffer() { Rewrite(); }

TMWBuffer::TMWBuffer(std::string_view bytes) { SetDataBuffer(bytes); }

void TMWBuffer::SetTerminators(char esc, char fs, char rs) {
  esc_ = esc;
  fs_ = fs;
  rs_ = rs;
  fieldSet_ = ByteSet{B(esc), B(fs), B(rs)};
  recordSet_ = ByteSet{B(esc), B(rs)};
  escSet_ = ByteSet{B(esc)};
  writeSet_ = ByteSet{B(esc), B(fs), B(rs), 0x0D, 0x0A, 0x00};
}

void TMWBuffer::Rewrite() {
  data_.assign({kEsc, kFs, kRs, kRs, kRs});
  if (esc_ != kEsc || fs_ != kFs || rs_ != kRs || !escSet_.Contains(B(kEsc))) SetTerminators(kEsc, kFs, kRs);
  pos_ = 3;
  Touch();
}

void TMWBuffer::SetDataBuffer(std::string_view bytes) { SetDataBuffer(std::string(bytes)); }

void TMWBuffer::SetDataBuffer(std::string&& bytes) {
  data_ = std::move(bytes);
  if (data_.size() >= 3) {
    SetTerminators(data_[0], data_[1], data_[2]);
  } else {
    SetTerminators(kEsc, kFs, kRs);
  }
  pos_ = 3;
  Touch();
}

void TMWBuffer::EscapeTo(std::string& out, std::string_view bytes) {
  EscapeWith(out, bytes, DefaultFieldSpecials(), kEsc, kFs, kRs);
}

void TMWBuffer::Prepare(bool newRecord) {
  Touch();
  if (data_.size() < 3) Rewrite();
  // Bring the tail to "record terminator, closing terminator".
  std::size_t n = data_.size();
  if (n == 3 || data_[n - 1] != rs_) {
    data_.push_back(rs_);
    data_.push_back(rs_);
  } else if (n == 4 || data_[n - 2] != rs_) {
    data_.push_back(rs_);
  }
  data_.pop_back();  // the closing terminator
  // The last record is empty when its terminator follows another one (or the header).
  bool lastEmpty = data_[data_.size() - 2] == rs_;
  if (!newRecord || lastEmpty) data_.pop_back();
}

void TMWBuffer::Finish() {
  data_.push_back(rs_);
  data_.push_back(rs_);
}

void TMWBuffer::AppendField(std::string_view bytes, bool newRecord) {
  if (data_.size() + bytes.size() + 4 > MaxSize) throw EMWBufferException("Cannot append data, buffer full");
  Prepare(newRecord);
  std::size_t mark = data_.size();
  data_.reserve(data_.size() + bytes.size() + bytes.size() / 8 + 8);
  EscapeWith(data_, bytes, writeSet_, esc_, fs_, rs_);
  if (data_.size() + 3 > MaxSize) {
    data_.resize(mark);
    Finish();
    throw EMWBufferException("Cannot append data, buffer full");
  }
  data_.push_back(fs_);
  Finish();
}

void TMWBuffer::AppendFields(const std::vector<rtl::Variant>& values, bool newRecord) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const auto& v : values) texts.push_back(FieldText(v));
  bool first = true;
  for (const auto& t : texts) {
    AppendField(t, newRecord && first);
    first = false;
  }
  if (texts.empty() && newRecord) {
    Prepare(true);
    Finish();
  }
}

void TMWBuffer::AppendFields(std::initializer_list<rtl::Variant> values, bool newRecord) {
  AppendFields(std::vector<rtl::Variant>(values), newRecord);
}

std::size_t TMWBuffer::RecordsEnd() const {
  std::size_t n = data_.size();
  if (n <= 3) return 3;
  return data_[n - 1] == rs_ ? n - 1 : n;
}

std::size_t TMWBuffer::RecordAfter(std::size_t pos) const {
  const std::size_t n = data_.size();
  while (pos < n) {
    pos += recordSet_.Span(Bytes(data_) + pos, n - pos);
    if (pos >= n) break;
    if (data_[pos] == esc_) {
      pos += 2;
    } else {
      return pos + 1;
    }
  }
  return n;
}

bool TMWBuffer::FieldRange(int index, std::size_t& begin, std::size_t& end) const {
  if (index < 0) return false;
  const std::size_t n = data_.size();
  std::size_t p = pos_;
  if (p >= RecordsEnd()) return false;
  int i = 0;
  if (cacheIndex_ >= 0 && cacheIndex_ <= index) {
    i = cacheIndex_;
    p = cachePos_;
  }
  for (;; ++i) {
    if (p >= n || data_[p] == rs_) return false;
    cacheIndex_ = i;
    cachePos_ = p;
    std::size_t q = p;
    while (q < n) {
      q += fieldSet_.Span(Bytes(data_) + q, n - q);
      if (q < n && data_[q] == esc_) {
        q = q + 2 > n ? n : q + 2;
        continue;
      }
      break;
    }
    if (i == index) {
      begin = p;
      end = q;
      return true;
    }
    if (q >= n || data_[q] != fs_) return false;
    p = q + 1;
  }
}

int TMWBuffer::FieldCount() const {
  int count = 0;
  std::size_t b, e;
  while (FieldRange(count, b, e)) ++count;
  return count;
}

std::string TMWBuffer::ReadField(int index, bool asText) const {
  if (!HasData()) throw EMWBufferException("No data available");
  if (index < 0) throw EMWBufferException("Invalid field index");
  std::size_t p, end;
  if (!FieldRange(index, p, end)) return std::string();
  const char* d = data_.data();
  auto invalid = [&](char c) {
    std::string code = std::to_string(static_cast<unsigned>(static_cast<Byte>(c)));
    if (asText) throw EMWBufferException("GetFields: Invalid escape sequence '$" + code + "'");
    throw EMWBufferException("GetStreamField: Invalid escape sequence '$" + code);
  };
  // A metadata block runs from ESC + letter to ESC + the letter in lower case.
  auto skipBlock = [&](std::size_t from, char letter) {
    char close = static_cast<char>(letter + ('a' - 'A'));
    std::size_t q = from;
    while (q + 1 < end) {
      if (d[q] == esc_) {
        if (d[q + 1] == close) return q + 2;
        q += 2;
      } else {
        ++q;
      }
    }
    return end;
  };
  bool blob = false;
  bool atStart = true;
  std::string out;
  while (p < end) {
    std::size_t run = escSet_.Span(reinterpret_cast<const Byte*>(d) + p, end - p);
    if (run) {
      out.append(d + p, run);
      p += run;
      atStart = false;
      continue;
    }
    if (p + 1 >= end) throw EMWBufferException("Escape sequence truncated");
    char c = d[p + 1];
    if (c == esc_) {
      out.push_back(esc_);
    } else if (c == 'C') {
      out.push_back('\r');
    } else if (c == 'L') {
      out.push_back('\n');
    } else if (c == 'N') {
      out.push_back('\0');
    } else if (c == 'F') {
      out.push_back(fs_);
    } else if (c == 'R') {
      out.push_back(rs_);
    } else if (c == 'T') {
      if (p + 2 >= end) throw EMWBufferException("Escape sequence truncated");
      if (atStart && d[p + 2] != 'S') blob = true;
      p += 3;
      continue;
    } else if (IsUpper(c) && !IsEscapeLetter(c)) {
      p = skipBlock(p + 2, c);
      continue;
    } else {
      invalid(c);
    }
    p += 2;
    atStart = false;
  }
  if (asText && blob) return "** BLOB **";
  return out;
}

std::string TMWBuffer::GetFields(int index) const { return ReadField(index, true); }

std::string TMWBuffer::GetStreamField(int index) const { return ReadField(index, false); }

void TMWBuffer::First() {
  pos_ = 3;
  Touch();
}

void TMWBuffer::Next() {
  if (!Eof()) pos_ = RecordAfter(pos_);
  Touch();
}

bool TMWBuffer::Eof() const { return pos_ >= RecordsEnd(); }

int TMWBuffer::RecordCount() const {
  int count = 0;
  for (std::size_t p = 3; p < RecordsEnd(); p = RecordAfter(p)) ++count;
  return count;
}

}  // namespace xar
