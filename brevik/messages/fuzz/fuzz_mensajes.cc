// libFuzzer target: received texts through the factory's parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brevik/messages/tests/FabricaMensajesAzar_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  brevik::ParsearTextoAzar(std::string(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
