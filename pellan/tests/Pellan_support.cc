#include "pellan/tests/Pellan_support.h"

#include <cstdio>

namespace pellan::testing {

TSendResult TFakeSocket::SendBuf(std::string_view Bytes) {
  ++SendCalls;
  if (DuringSend) {
    auto f = std::move(DuringSend);
    DuringSend = nullptr;
    f();
  }
  Step s;
  if (!Script.empty()) {
    s = Script.front();
    Script.pop_front();
  }
  if (s.Error != 0) return {0, s.Error};
  const size_t n = s.Accept < 0 ? Bytes.size() : std::min(Bytes.size(), static_cast<size_t>(s.Accept));
  Wire.append(Bytes.substr(0, n));
  return {n, 0};
}

TMMPacket MakePacket(int16_t Type, std::string_view Data, int32_t MemberId, int32_t Sequence) {
  TMMPacket p;
  p.PacketType = Type;
  p.MemberId = MemberId;
  p.Sequence = Sequence;
  SetPacketData(p, Data.data(), static_cast<int32_t>(Data.size()));
  return p;
}

std::string Hex(std::string_view Text) {
  std::string out;
  int nibble = -1;
  for (char c : Text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

std::string ToHex(std::string_view Bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : Bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace pellan::testing
