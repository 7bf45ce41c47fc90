#include "pellan/window/tests/Window_support.h"

namespace pellan::testing {

TMMPacket MakePacket(int16_t Type, const std::string& Data, int32_t From, int32_t Sequence) {
  TMMPacket p;
  p.PacketType = Type;
  p.MemberId = From;
  p.Sequence = Sequence;
  SetPacketData(p, Data.data(), static_cast<int32_t>(Data.size()));
  return p;
}

std::string Int32(int32_t V) {
  std::string s(4, '\0');
  PutInt32(s.data(), V);
  return s;
}

}  // namespace pellan::testing
