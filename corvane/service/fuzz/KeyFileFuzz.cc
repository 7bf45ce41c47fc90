// libFuzzer entry: a key file named by --keys. Read from a file only its
// owner can read, each key is the value of its last "Name=Value" line; a file
// lacking a key's line, or whose last such line is empty, raises and sets
// nothing. The same file open to the group raises and sets nothing.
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

struct TExpected {
  bool Found = false;
  std::string Value;  // of the last line naming the key
};

TExpected Expected(std::string_view text, const std::string& name) {
  TExpected key;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = rtl::Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    if (rtl::Trim(line.substr(0, eq)) == name) key = {true, rtl::Trim(line.substr(eq + 1))};
  }
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = os::fuzz::RunFolder() + "/keys";
  common::SetConfigCipherKey("antes-config");
  common::SetDataSetFieldKey("antes-campos");
  Write(path, text, 0600);
  const TExpected config = Expected(text, "ConfigCipherKey"), fields = Expected(text, "DataSetFieldKey");
  const bool whole = config.Found && !config.Value.empty() && fields.Found && !fields.Value.empty();
  bool raised = false;
  try {
    corvane::LoadKeyFile(path);
  } catch (const rtl::Exception&) {
    raised = true;
  }
  if (raised == whole) Fail(whole ? "a whole private key file raises" : "a key file lacking a key is read");
  if (common::ConfigCipherKey() != (whole ? config.Value : "antes-config")) Fail("ConfigCipherKey differs");
  if (common::DataSetFieldKey() != (whole ? fields.Value : "antes-campos")) Fail("DataSetFieldKey differs");

  common::SetConfigCipherKey("antes-config");
  common::SetDataSetFieldKey("antes-campos");
  Write(path, text, 0640);
  raised = false;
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
