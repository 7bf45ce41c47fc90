// libFuzzer entry: the first byte picks the reader, the rest is its input.
// Readers may refuse input with their own errors; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/VarStream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  rtl::Variant v;
  switch (data[0] % 4) {
    case 0: {
      xar::TMWBuffer b(input);
      try {
        for (b.First(); !b.Eof(); b.Next()) {
          int fields = b.FieldCount();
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
      break;
    }
    case 1:
      try {
        xar::ReadVariantStream(input, v);
        std::string out;
        xar::WriteVariantStream(out, v);
      } catch (const rtl::EReadError&) {
      }
      break;
    case 2:
      try {
        xar::ReadRefreshStream(input, v);
        std::string out;
        xar::WriteRefreshStream(out, v);
      } catch (const rtl::EReadError&) {
      }
      break;
    default:
      try {
        xar::ZDecompress(input, 1 << 20);
      } catch (const xar::EZlibError&) {
      }
      break;
  }
  return 0;
}
