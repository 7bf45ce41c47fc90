// libFuzzer entry: a schema description file. A refusal is the reader's own
// error; a description that reads is written again, and what is written must
// read and write back the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvane/deploy/CarriedSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  deploy::TCarriedSchema schema;
  try {
    schema = deploy::ParseSchemaDescription(text, "fuzz");
  } catch (const deploy::ESchemaDescription&) {
    return 0;
  }
  const std::string written = deploy::WriteSchemaDescription(schema);
  std::string again;
  try {
    again = deploy::WriteSchemaDescription(deploy::ParseSchemaDescription(written, "fuzz"));
  } catch (const deploy::ESchemaDescription& e) {
    std::fprintf(stderr, "a written description is refused: %s\n", e.what());
    std::abort();
  }
  if (again != written) {
    std::fprintf(stderr, "a written description reads back other\n");
    std::abort();
  }
  return 0;
}
