// libFuzzer entry: the bytes a client sends, as the application server reads
// them: split into lines by the receive buffer (in chunks of varying size),
// each line a datagram (ignored) or a request whose code is normalized and
// whose record buffer is read field by field; the lines read as replies too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/RequestLines.h"
#include "platform/net/LineBuffer.h"

namespace {

void ReadRecordBuffer(const std::string& bytes) {
  xar::TMWBuffer b(bytes);
  try {
    for (b.First(); !b.Eof(); b.Next())
      for (int i = 0, n = b.FieldCount(); i < n; ++i) b.GetStreamField(i);
  } catch (const xar::EMWBufferException&) {
  }
}

void OnLine(std::string_view line) {
  std::string a, b;
  int status = 0;
  if (xar::ParseReplyLine(line, status, b)) ReadRecordBuffer(b);
  if (xar::IsDatagramLine(line)) {
    xar::ParseDatagramLine(line, a, b);
    return;
  }
  xar::ParseRequestLine(line, a, b);
  xar::NormalizeFunctionCode(a);
  xar::ServerObjectCrashedText(line, "EFuzz", "message\r\n");
  ReadRecordBuffer(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the chunk size the bytes arrive in.
  const std::size_t chunk = 1 + data[0];
  net::TLineBuffer lines(4096);
  for (std::size_t at = 1; at < size;) {
    char* room = lines.WritePtr();
    const std::size_t n = std::min({chunk, size - at, lines.WriteRoom()});
    std::memcpy(room, data + at, n);
    lines.Commit(n, OnLine, [] {});
    at += n;
  }
  return 0;
}
