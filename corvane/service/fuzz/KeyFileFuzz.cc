// libFuzzer entry: a key file named by --keys. Read from a file only its
// owner can read, it never raises; each key is the value of its last
// "Name=Value" line; a key with no such line, or an empty value on its last,
// stays as it was. The same file open to the group raises and sets nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/DataSetTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/service/ServiceKeys.h"
#include "platform/os/fuzz/RunFolder.h"
#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void Write(const std::string& path, std::string_view bytes, mode_t mode) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create " + path);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) Fail("cannot write " + path);
    at += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) Fail("cannot set the mode of " + path);
  ::close(fd);
}

// The key the file leaves for Name: the value of its last "Name=Value"
// line, or `before` when there is none or that value is empty.
std::string Expected(std::string_view text, const std::string& name, const std::string& before) {
  std::string key;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = rtl::Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    const std::string value = rtl::Trim(line.substr(eq + 1));
    if (rtl::Trim(line.substr(0, eq)) == name) key = value;
  }
  return key.empty() ? before : key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = os::fuzz::RunFolder() + "/keys";
  common::SetConfigCipherKey("antes-config");
  common::SetDataSetFieldKey("antes-campos");
  Write(path, text, 0600);
  try {
    corvane::LoadKeyFile(path);
  } catch (const std::exception& e) {
    Fail(std::string("a private key file raises: ") + e.what());
  }
  if (common::ConfigCipherKey() != Expected(text, "ConfigCipherKey", "antes-config")) Fail("ConfigCipherKey differs");
  if (common::DataSetFieldKey() != Expected(text, "DataSetFieldKey", "antes-campos")) Fail("DataSetFieldKey differs");

  common::SetConfigCipherKey("antes-config");
  common::SetDataSetFieldKey("antes-campos");
  Write(path, text, 0640);
  bool raised = false;
  try {
    corvane::LoadKeyFile(path);
  } catch (const rtl::Exception&) {
    raised = true;
  }
  if (!raised) Fail("a key file open to the group is read");
  if (common::ConfigCipherKey() != "antes-config" || common::DataSetFieldKey() != "antes-campos")
    Fail("a refused key file set a key");
  return 0;
}
