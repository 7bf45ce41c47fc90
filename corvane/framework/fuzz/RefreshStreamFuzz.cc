// libFuzzer entry: a refresh payload as received. What reads is written again
// and must read back to what was written.
#include <cstddef>
#include <cstdint>

#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/fuzz/StreamRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return xar::fuzz::RoundTrip(
      data, size, [](std::string_view in, rtl::Variant& v) { xar::ReadRefreshStream(in, v); },
      [](std::string& out, const rtl::Variant& v) { xar::WriteRefreshStream(out, v); }, "refresh payload");
}
