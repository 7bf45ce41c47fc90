// libFuzzer entry: a data packet as received, in either form. A packet that
// loads into a dataset is written again in both forms: the writer may refuse
// with a database error (a field name the XML form cannot carry), but what it
// writes must load back and write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"

namespace {

void Fail(const char* what, const std::exception& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.what());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    ds::ReadDataPacket(bytes);
  } catch (const rtl::EDatabaseError&) {
  }
  ds::TClientDataSet d;
  try {
    d.SetData(bytes);
  } catch (const rtl::EDatabaseError&) {
    return 0;
  }
  if (!d.Active()) return 0;  // an empty packet closes the dataset
  for (ds::TPacketFormat form : {ds::TPacketFormat::Binary, ds::TPacketFormat::Xml}) {
    std::string written;
    try {
      written = d.Data(form);
    } catch (const rtl::EDatabaseError&) {
      continue;
    }
    ds::TClientDataSet again;
    try {
      again.SetData(written);
    } catch (const rtl::EDatabaseError& e) {
      Fail("the reader refuses what the writer wrote", e);
    }
    if (again.Data(form) != written || again.RecordCount() != d.RecordCount()) {
      std::fprintf(stderr, "a written packet does not read back equal\n");
      std::abort();
    }
  }
  return 0;
}
