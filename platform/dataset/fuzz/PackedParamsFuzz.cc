// libFuzzer entry: packed parameters as received. The bytes describe a variant
// (scalars, texts, byte arrays and arrays nested up to four deep); what
// unpacks is packed again and must unpack to equal parameters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dataset/Params.h"

namespace {

rtl::Variant MakeVariant(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange<int>(0, depth < 4 ? 9 : 8)) {
    case 0: return rtl::Variant();
    case 1: return rtl::Variant::Null();
    case 2: return rtl::Variant(in.ConsumeIntegral<int>());
    case 3: return rtl::Variant(in.ConsumeIntegral<short>());
    case 4: return rtl::Variant(in.ConsumeIntegral<long long>());
    case 5: {
      const double v = in.ConsumeFloatingPoint<double>();
      return rtl::Variant(std::isnan(v) ? 0.0 : v);  // NaN equals nothing, itself included
    }
    case 6: return rtl::Variant(in.ConsumeBool());
    case 7: return rtl::Variant::FromBytes(in.ConsumeRandomLengthString(64));
    case 8: return rtl::Variant(in.ConsumeRandomLengthString(64));
    default: {
      std::vector<rtl::Variant> items(in.ConsumeIntegralInRange<std::size_t>(0, 6));
      for (auto& item : items) item = MakeVariant(in, depth + 1);
      return rtl::VarArrayOf(items);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const rtl::Variant packed = MakeVariant(in, 0);
  ds::TParams params;
  params.Add("Previo", rtl::Variant(1));
  try {
    ds::UnpackParams(packed, params);
  } catch (const rtl::EDatabaseError&) {
    return 0;
  }
  ds::TParams again;
  ds::UnpackParams(ds::PackageParams(params), again);
  if (!again.IsEqual(params)) {
    std::fprintf(stderr, "packed parameters do not unpack equal\n");
    std::abort();
  }
  return 0;
}
