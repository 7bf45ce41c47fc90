// libFuzzer entry: arbitrary bytes, cut into chunks by the first byte, go
// through the frame receiver; every packet it delivers must be whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pellan/MultimediaComun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  pellan::TMMReceiver receiver;
  receiver.OnPacket = [](pellan::TMMReceiver*, const pellan::TMMPacket& p) {
    if (static_cast<std::size_t>(p.DataLength) != p.Data.size() ||
        p.DataLength > pellan::MaxDataLength(p.PacketType))
      std::abort();
  };
  while (!input.empty()) {
    const std::size_t n = input.size() < chunk ? input.size() : chunk;
    receiver.Feed(input.substr(0, n));
    input.remove_prefix(n);
  }
  return 0;
}
