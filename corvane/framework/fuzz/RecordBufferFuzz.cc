// libFuzzer entry: a record buffer as received, read record by record and
// field by field. The buffer's own errors are refusals; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/framework/MWBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xar::TMWBuffer b(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    for (b.First(); !b.Eof(); b.Next()) {
      const int fields = b.FieldCount();
      for (int i = 0; i <= fields; ++i) {
        try {
          b.GetFields(i);
          b.GetStreamField(i);
        } catch (const xar::EMWBufferException&) {
        }
      }
    }
  } catch (const xar::EMWBufferException&) {
  }
  return 0;
}
