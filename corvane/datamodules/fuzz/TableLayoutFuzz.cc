// libFuzzer entry: the table layouts from outside, read both ways the
// service takes them: as a layout file's text, and as TD01 records one after
// another. Refusals are the readers' own errors; every layout read is
// written as a TD01 record that must read back equal, taking all its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/datamodules/CarriedTableDefs.h"
#include "corvane/datamodules/CrtTbls.h"
#include "platform/rtl/SysUtils.h"

namespace {

void RoundTrip(const corvane::TTableLayout& layout) {
  const std::string record = corvane::WriteLayoutRecord(layout);
  std::size_t pos = 0;
  corvane::TTableLayout again;
  try {
    again = corvane::ReadLayoutRecord(record, pos);
  } catch (const rtl::EReadError& e) {
    std::fprintf(stderr, "a written layout is refused: %s\n", e.what());
    std::abort();
  }
  if (!(again == layout) || pos != record.size()) {
    std::fprintf(stderr, "a written layout reads back other\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const corvane::TCarriedLayouts layouts = corvane::ParseTableLayouts(bytes, "fuzz");
    for (const auto* db : {&layouts.Vorten, &layouts.Publica})
      for (const corvane::TCarriedTable& t : *db) RoundTrip(t.Layout);
  } catch (const rtl::EConvertError&) {
  }
  std::size_t pos = 0;
  try {
    while (pos < bytes.size()) {
      const std::size_t before = pos;
      RoundTrip(corvane::ReadLayoutRecord(bytes, pos));
      if (pos <= before || pos > bytes.size()) {
        std::fprintf(stderr, "a record read moves from %zu to %zu\n", before, pos);
        std::abort();
      }
    }
  } catch (const rtl::EReadError&) {
  }
  return 0;
}
