// libFuzzer entry: a variant stream as received. What reads is written again
// and must read back to what was written.
#include <cstddef>
#include <cstdint>

#include "corvane/framework/VarStream.h"
#include "corvane/framework/fuzz/StreamRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return xar::fuzz::RoundTrip(
      data, size, [](std::string_view in, rtl::Variant& v) { xar::ReadVariantStream(in, v); },
      [](std::string& out, const rtl::Variant& v) { xar::WriteVariantStream(out, v); }, "variant stream");
}
