/*
 * Builds and splits the three kinds of lines a client connection carries, each ending in CR LF.
 * Requests begin with a function code, replies with a decimal status and datagrams with "^" and a
 * type. Request and reply bodies are written as they are. Datagram data is escaped so that CR, LF
 * and NUL never appear inside the line. Function codes are also derived from class names here, and
 * the text of the 404 reply is built.
 */
#include "corvane/framework/RequestLines.h"

#include <algorithm>
#include <charconv>

#include "corvane/framework/ByteScan.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

namespace {

// The escape byte written after a datagram's type; the parser reads whichever byte stands there
// instead of assuming this one.
constexpr char kEsc = 0x7F;

bool IsTypeChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

}  // namespace

std::string_view StripLineEnd(std::string_view line) {
  // LF is removed before CR, so both "abc\r\n" and "abc\r" become "abc".
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string RequestLine(std::string_view functionCode, std::string_view buffer) {
  std::string out;
  // The extra 3 is the blank and CR LF.
  out.reserve(functionCode.size() + buffer.size() + 3);
  out.append(functionCode).append(1, ' ').append(buffer).append("\r\n");
  return out;
}

void ParseRequestLine(std::string_view line, std::string_view& functionCode, std::string_view& buffer) {
  line = StripLineEnd(line);
  // Without a blank the whole line is the code and the buffer is empty.
  std::size_t blank = line.find(' ');
  functionCode = line.substr(0, blank);
  if (blank == std::string_view::npos) {
    buffer = {};
    return;
  }
  // Runs of blanks are skipped: "GET   x" gives buffer "x", and "GET   " gives an empty buffer.
  std::size_t start = line.find_first_not_of(' ', blank);
  buffer = start == std::string_view::npos ? std::string_view() : line.substr(start);
}

void ParseRequestLine(std::string_view line, std::string& functionCode, std::string& buffer) {
  std::string_view code, rest;
  ParseRequestLine(line, code, rest);
  functionCode.assign(code);
  buffer.assign(rest);
}

std::string ReplyLine(int status, std::string_view buffer) {
  std::string out;
  AppendReplyLine(out, status, buffer);
  return out;
}

void AppendReplyLine(std::string& out, int status, std::string_view buffer) {
  char digits[16];
  // Sixteen bytes hold any int (at most 11 characters), so ec is not checked.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  out.reserve(out.size() + static_cast<std::size_t>(end - digits) + buffer.size() + 3);
  out.append(digits, end).append(1, ' ').append(buffer).append("\r\n");
}

bool ParseReplyLine(std::string_view line, int& status, std::string& buffer) {
  line = StripLineEnd(line);
  std::size_t blank = line.find(' ');
  std::string_view code = line.substr(0, blank);
  int value = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  // Rejects an empty code, a leading "+" or "200x". Unlike requests, only one blank is dropped, so
  // "200  x" keeps " x".
  if (code.empty() || ec != std::errc() || end != code.data() + code.size()) return false;
  status = value;
  buffer.assign(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
  return true;
}

// "^" or "^A" alone is too short to count.
bool IsDatagramLine(std::string_view line) { return line.size() > 2 && line[0] == '^'; }

void CheckDatagramType(std::string_view type) {
  if (type.empty()) throw rtl::Exception("SendDatagramToClient: DGramType is empty");
  if (!std::all_of(type.begin(), type.end(), IsTypeChar)) {
    throw rtl::Exception("SendDatagramToClient: DGramType contains an invalid character");
  }
}

std::string DatagramLine(std::string_view type, std::string_view data) {
  static const ByteSet specials{static_cast<std::uint8_t>(kEsc), 0x0D, 0x0A, 0x00};
  std::string out;
  // data.size()/8 is a guess at the room needed for escapes; the string grows if there are more.
  out.reserve(type.size() + data.size() + data.size() / 8 + 6);
  out.append(1, '^').append(type).append(1, ' ').append(1, kEsc);
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t i = 0;
  while (i < data.size()) {
    // run counts the leading bytes the loop copies as they are; the byte just after them is one of
    // the four specials.
    std::size_t run = specials.Span(p + i, data.size() - i);
    out.append(data.data() + i, run);
    i += run;
    if (i == data.size()) break;
    char c = data[i++];
    out.push_back(kEsc);
    // ESC becomes ESC ESC, CR becomes ESC C, LF becomes ESC L and NUL becomes ESC N. For example,
    // "a\r\nb" is written as a ESC C ESC L b.
    out.push_back(c == kEsc ? kEsc : c == '\r' ? 'C' : c == '\n' ? 'L' : 'N');
  }
  out.append("\r\n");
  return out;
}

bool ParseDatagramLine(std::string_view line, std::string& type, std::string& data) {
  line = StripLineEnd(line);
  if (line.empty() || line[0] != '^') return false;
  line.remove_prefix(1);
  std::size_t blank = line.find(' ');
  type.assign(line.substr(0, blank));
  data.clear();
  // No blank, or nothing after it, still parses: the type is kept and the data is empty.
  if (blank == std::string_view::npos || blank + 1 >= line.size()) return true;
  char esc = line[blank + 1];
  std::string_view rest = line.substr(blank + 2);
  data.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c != esc) {
      data.push_back(c);
      continue;
    }
    if (++i >= rest.size()) break;  // a lone escape byte at the end carries nothing
    c = rest[i];
    // Any other byte after an escape is taken literally, which also covers a doubled escape byte.
    data.push_back(c == 'C' ? '\r' : c == 'L' ? '\n' : c == 'N' ? '\0' : c);
  }
  return true;
}

std::string FunctionCodeOfClass(std::string_view className) {
  std::string name = rtl::UpperCase(className);
  // The longest prefix is tried first, so "TSObjX" gives "X" and not "SOBJX". A name without a
  // leading T is kept whole, so "Foo" gives "FOO".
  for (std::string_view prefix : {"TSERVEROBJECT", "TSOBJ", "T"}) {
    if (name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
  }
  return name;
}

std::string NormalizeFunctionCode(std::string_view code) { return rtl::UpperCase(rtl::Trim(code)); }

std::string ServerObjectCrashedText(std::string_view request, std::string_view className,
                                    std::string_view message) {
  // find gives npos when there is no blank, and min then caps the code at 64 characters.
  std::string code(request.substr(0, std::min(request.find(' '), std::size_t{64})));
  std::string text = "ServerObject crashed. Function \"" + code + "\". " + std::string(className) + ": " +
                     std::string(message);
  // Blanks replace line breaks so the text stays on one reply line.
  std::replace(text.begin(), text.end(), '\r', ' ');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace xar
