// libFuzzer entry: ClientsProperties.dat as the service finds it. What is
// read is written again; the written file must read back to the same text,
// and after the startup pass and a change the file on disk must read back
// to what the list holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane/service/ClientsProperties.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char t[] = "/tmp/clientsprops-fuzz.XXXXXX";
    if (!mkdtemp(t)) std::abort();
    return std::string(t) + "/";
  }();
  static const bool removed = [] {
    std::atexit([] { ::rmdir(Folder().c_str()); });
    return true;
  }();
  (void)removed;
  return folder;
}

void Write(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void Fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s:\n[%s]\n[%s]\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string a = Folder() + "a.dat", b = Folder() + "b.dat";
  Write(a, std::string(reinterpret_cast<const char*>(data), size));
  corvane::TClientProperties first;
  first.Load(a);
  const std::string text = first.Text();
  Write(b, text);
  corvane::TClientProperties again;
  again.Load(b);
  if (again.Text() != text) Fail("a written file reads back other", text, again.Text());
  again.StartupPass();
  again.Set("cdFuzz", corvane::kPropSucio, true);
  corvane::TClientProperties onDisk;
  onDisk.Load(b);
  if (onDisk.Text() != again.Text()) Fail("the saved file differs from the list", again.Text(), onDisk.Text());
  if (onDisk.Get("CDFUZZ", corvane::kPropSucio, "") != "True") Fail("a change is lost", onDisk.Text(), "");
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  return 0;
}
