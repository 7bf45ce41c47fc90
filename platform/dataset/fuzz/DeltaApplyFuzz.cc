// libFuzzer entry: a delta packet as received, applied through a provider to
// a dataset of three records with one field of every type. The first byte
// picks the update mode and the error limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/tests/PacketSamples.h"

namespace {

const std::string& Sample() {
  static const std::string packet = [] {
    ds::TClientDataSet d;
    ds::DefineAllTypes(d);
    d.CreateDataSet();
    d.LogChanges = false;
    std::vector<rtl::Variant> values = ds::SampleValues();
    for (int key = 1; key <= 3; ++key) {
      values[2] = rtl::Variant(key);
      d.AppendRecord(values);
    }
    return d.Data(ds::TPacketFormat::Binary);
  }();
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ds::TClientDataSet server;
  server.SetData(Sample());
  server.LogChanges = false;
  ds::TDataSetProvider provider;
  provider.DataSet = &server;
  provider.ResolveToDataSet = true;
  const ds::TUpdateMode modes[] = {ds::upWhereAll, ds::upWhereChanged, ds::upWhereKeyOnly};
  provider.UpdateMode = modes[data[0] % 3];
  const int maxErrors = (data[0] & 4) ? -1 : 0;
  const std::string delta(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    int errors = 0;
    rtl::Variant owner;
    const rtl::Variant result = provider.ApplyUpdates(ds::PacketToVariant(delta), maxErrors, errors, owner);
    if (!result.IsEmpty() && !result.IsNull()) ds::ReadDataPacket(ds::VariantToPacket(result));
  } catch (const rtl::EDatabaseError&) {
  }
  return 0;
}
