// libFuzzer entry: a zip or cabinet archive as downloaded, every member
// wanted. What is written must be regular files named as plain file names
// inside the target folder, each one a member reported complete (nothing
// partial left), no more than the members seen; after a fatal
// error the reading has stopped (a second extraction of the same bytes gives
// the same result, so no state survives a failed one).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "ostrand/Archives.h"
#include "ostrand/FileTools.h"
#include "ostrand/fuzz/FuzzFolder.h"
#include "platform/rtl/Cp1252.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: [%s]\n", what, detail.c_str());
  std::abort();
}

ostrand::TExtractResult Extract(const std::string& archive, const std::string& folder, int& files) {
  namespace fs = std::filesystem;
  std::set<std::string> ended;
  ostrand::TExtractEvents events;
  events.OnFileEnd = [&](const std::string& name) { ended.insert(rtl::Cp1252ToUtf8(name)); };  // as on disk
  ostrand::TExtractResult r =
      ostrand::ExtractArchive(archive, folder, {}, ostrand::TMatchRule::IgnoreCase, events, nullptr);
  files = 0;
  for (const auto& f : fs::directory_iterator(folder)) {
    const std::string name = f.path().filename().string();
    if (ended.count(name) == 0) Fail("a partial member is left", name);
    if (!ostrand::IsPlainFileName(name)) Fail("a member is written under a name that is not plain", name);
    if (!f.is_regular_file() || f.is_symlink()) Fail("a member is written as something else than a file", name);
    ++files;
  }
  if (static_cast<std::size_t>(files) != ended.size()) Fail("a member reported written is gone", archive);
  if (r.Written > r.Entries || files > r.Written) Fail("more members written than read", archive);
  if (!r.Error.empty() && r.Error.find('\0') != std::string::npos) Fail("an error text holds a zero byte", r.Error);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = ostrand::fuzz::WriteInput("archivo", reinterpret_cast<const char*>(data), size);
  int files1 = 0, files2 = 0;
  const ostrand::TExtractResult a = Extract(archive, ostrand::fuzz::FreshSubFolder("uno"), files1);
  const ostrand::TExtractResult b = Extract(archive, ostrand::fuzz::FreshSubFolder("dos"), files2);
  if (a.Entries != b.Entries || a.Written != b.Written || a.Fatal != b.Fatal || a.Error != b.Error || files1 != files2)
    Fail("the same archive extracts differently", a.Error + " / " + b.Error);
  return 0;
}
