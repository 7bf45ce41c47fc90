// The unit `corvane --install` writes: the manager accepts it, it starts at
// boot once enabled and comes back after a crash.
#include "corvane/service/ServiceInstall.h"

#include <gtest/gtest.h>

#include "platform/os/FileIO.h"
#include "platform/os/ProcessStart.h"
#include "platform/os/Units.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

TEST(ServiceInstall, TheWrittenUnitPassesTheManagersCheckAndIsEnabledAndRestarted) {
  os::test::TTempFolder dir;
  const std::string before = os::UnitFolder();
  os::SetUnitFolder(dir.Path());
  const int status = InstallService(dir.Path());
  os::SetUnitFolder(before);
  ASSERT_EQ(status, 0);
  const std::vector<os::TUnitFile> units = os::ListUnitFiles(dir.Path());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].Restart, "on-failure");
  EXPECT_EQ(units[0].WantedBy, std::vector<std::string>{"multi-user.target"});
  const std::string text = os::ReadFileBytes(dir.File(units[0].Name), 1 << 16);
  EXPECT_NE(text.find("\n[Service]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[Install]\nWantedBy=multi-user.target\n"), std::string::npos) << text;
  int verified = -1;
  const std::string out = os::RunProcessOutput(
      {"/bin/sh", "-c", "systemd-analyze verify \"$0\" 2>&1", dir.File(units[0].Name)}, verified);
  EXPECT_EQ(verified, 0) << out;
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace corvane
