// libFuzzer entry: a zlib stream as received, inflated under a 1 MiB bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/framework/NewMidasUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    xar::ZDecompress(std::string_view(reinterpret_cast<const char*>(data), size), 1 << 20);
  } catch (const xar::EZlibError&) {
  }
  return 0;
}
