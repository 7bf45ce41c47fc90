// libFuzzer entry: a filter text, set on a dataset of three records with one
// field of every type and evaluated over them. The first byte picks the
// filter options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/tests/PacketSamples.h"

namespace {

ds::TClientDataSet& Records() {
  static ds::TClientDataSet* d = [] {
    auto* r = new ds::TClientDataSet();
    ds::DefineAllTypes(*r);
    r->CreateDataSet();
    r->LogChanges = false;
    std::vector<rtl::Variant> values = ds::SampleValues();
    for (int key = 1; key <= 3; ++key) {
      values[2] = rtl::Variant(key);
      values[0] = rtl::Variant(std::string(key, 'a'));
      if (key == 3) values[5] = rtl::Variant::Null();
      r->AppendRecord(values);
    }
    return r;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ds::TClientDataSet& d = Records();
  d.SetFiltered(false);
  d.SetFilterOptions(static_cast<ds::TFilterOptions>(data[0] & 3));
  try {
    d.SetFilter(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    d.SetFiltered(true);
    for (d.First(); !d.Eof(); d.Next()) {
    }
  } catch (const rtl::EDatabaseError&) {
  }
  return 0;
}
