#include "ostrand/Archives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrand/FileTools.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;

// A one-member zip whose stored name ".//e*" comes down to the wildcard name "e*".
constexpr unsigned char kWildcardMember[] = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x52, 0x2d,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x2e, 0x2f,
    0x2f, 0x65, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(ArchivesTest, AMemberWhoseNameIsNotPlainIsRefused) {
  const std::string folder = MakePrivateFolder(GetTempFolder(), "ostrand-archive.");
  ASSERT_FALSE(folder.empty());
  const std::string archive = folder + "odd.zip";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(kWildcardMember), sizeof kWildcardMember);
  const std::string out = folder + "out/";
  fs::create_directory(out);

  std::vector<std::string> refused;
  TExtractEvents events;
  events.OnError = [&](const std::string& name, const std::string& why) { refused.push_back(name + ": " + why); };
  const TExtractResult r = ExtractArchive(archive, out, {}, TMatchRule::IgnoreCase, events, nullptr);
  EXPECT_EQ(r.Entries, 1);
  EXPECT_EQ(r.Written, 0);
  EXPECT_EQ(refused, std::vector<std::string>{".//e*: nombre o tipo de miembro no permitido"});
  EXPECT_TRUE(fs::is_empty(out));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace ostrand
