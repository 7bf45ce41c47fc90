// Test support for the window tests: packets as a relay sends them.
#pragma once

#include <cstdint>
#include <string>

#include "pellan/MultimediaComun.h"

namespace pellan::testing {

TMMPacket MakePacket(int16_t Type, const std::string& Data, int32_t From = 0, int32_t Sequence = 0);
// The four little-endian bytes of V.
std::string Int32(int32_t V);

}  // namespace pellan::testing
