// libFuzzer entry: a registry store file as found on disk, and a key, a value
// name and a value to write into it (the first three bytes give their
// lengths, the rest is the file). A value written reads back as written from
// a fresh reader; a write of a plain name (letters and digits) and a value
// without a line break or a zero byte does not fail.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/os/Registry.h"
#include "platform/os/fuzz/RunFolder.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

bool Plain(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c)) return false;
  return true;
}

bool HasBreak(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  auto take = [&rest](std::size_t n) {
    const std::string part(rest.substr(0, n));
    rest.remove_prefix(part.size());
    return part;
  };
  const std::string key = take(data[0]), name = take(data[1]), value = take(data[2]);
  static const bool placed = [] {
    os::SetRegistryFolder(os::HKEY_CURRENT_USER, os::fuzz::RunFolder());
    return true;
  }();
  (void)placed;
  {
    std::ofstream out(os::fuzz::RunFolder() + "/HKEY_CURRENT_USER.ini", std::ios::binary | std::ios::trunc);
    out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    if (!out.flush()) Fail("cannot write the store");
  }
  os::TRegistry writer;
  if (!writer.OpenKey(key, true)) {
    if (Plain(key)) Fail("the key [" + key + "] cannot be opened");
    return 0;
  }
  try {
    writer.WriteString(name, value);
  } catch (const os::ERegistryException& e) {
    if (Plain(name) && !HasBreak(value)) Fail(std::string("a plain value cannot be written: ") + e.what());
    return 0;
  }
  os::TRegistry reader;
  if (!reader.OpenKey(key, false)) Fail("the key [" + key + "] written is missing");
  if (!reader.ValueExists(name)) Fail("the value [" + name + "] written is missing");
  const std::string back = reader.ReadString(name);
  if (back != value) Fail("[" + name + "] wrote [" + value + "] and reads [" + back + "]");
  return 0;
}
