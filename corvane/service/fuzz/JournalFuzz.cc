// libFuzzer entry: a journal file as a crash or a damaged disk may leave it.
// Reading never raises for a regular file; the entries come in ascending
// sequence, each within the file's bytes, and every damaged range reported
// lies inside the file, in order and apart.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/service/ApplyJournal.h"
#include "platform/os/fuzz/RunFolder.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = os::fuzz::RunFolder() + "/corvane.jnl";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write " + path);
  }
  std::vector<corvane::TJournalDamage> damaged;
  std::vector<corvane::TJournalEntry> entries;
  try {
    entries = corvane::TApplyJournal::Read(path, damaged);
  } catch (const std::exception& e) {
    Fail(std::string("reading a regular file raised: ") + e.what());
  }
  std::uint64_t last = 0, bytes = 0;
  for (const corvane::TJournalEntry& e : entries) {
    if (e.Sequence <= last && last != 0) Fail("sequences not ascending");
    last = e.Sequence;
    bytes += e.Provider.size() + e.Delta.size();
  }
  if (bytes > size) Fail("entries hold more bytes than the file");
  std::uint64_t end = 0;
  for (const corvane::TJournalDamage& d : damaged) {
    if (d.Bytes == 0) Fail("an empty damaged range");
    if (d.Offset < end) Fail("damaged ranges overlap or go back");
    end = d.Offset + d.Bytes;
    if (end > size) Fail("a damaged range past the file's end");
  }
  return 0;
}
