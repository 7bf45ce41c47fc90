#include "platform/os/Units.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/ProcessStart.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace os {
namespace {

using test::TTempFolder;

TUnitFile CorvaneUnit(const std::string& folder, int n) {
  TUnitFile u;
  u.Name = "srvComun" + std::to_string(n) + ".service";
  u.Description = "Corvane XAR" + std::to_string(n);
  u.ExecStart = {folder + "/bin dir/corvane", "--home", folder + "/100% \"data\"", "$HOME"};
  u.WorkingDirectory = folder + "/bin dir";
  u.Type = "notify";
  u.KillMode = "process";
  return u;
}

TEST(Units, TheFileTextIsExact) {
  TUnitFile u = CorvaneUnit("/opt/x", 0);
  u.Dependencies = {"postgresql.service"};
  u.Restart = "on-failure";
  u.WantedBy = {"multi-user.target"};
  EXPECT_EQ(FormatUnitFile(u),
            "[Unit]\n"
            "Description=Corvane XAR0\n"
            "Requires=postgresql.service\n"
            "After=postgresql.service\n"
            "\n[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/x/bin dir/corvane\" --home \"/opt/x/100%% \\\"data\\\"\" $$HOME\n"
            "WorkingDirectory=/opt/x/bin dir\n"
            "KillMode=process\n"
            "Restart=on-failure\n"
            "\n[Install]\n"
            "WantedBy=multi-user.target\n");
  const TUnitFile back = ParseUnitFile(u.Name, FormatUnitFile(u));
  EXPECT_EQ(back.Restart, "on-failure");
  EXPECT_EQ(back.WantedBy, u.WantedBy);
}

TEST(Units, WrittenUnitsListBackAndPassTheManagersCheck) {
  TTempFolder dir;
  ::mkdir(dir.File("bin dir").c_str(), 0755);
  std::string exe = dir.Write("bin dir/corvane", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  for (int n : {0, 3}) WriteUnitFile(dir.Path(), CorvaneUnit(dir.Path(), n));
  dir.Write("notes.txt", "not a unit");
  dir.Write("bad name.service", "[Unit]\n");

  std::vector<TUnitFile> units = ListUnitFiles(dir.Path());
  ASSERT_EQ(units.size(), 2u);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const TUnitFile want = CorvaneUnit(dir.Path(), i == 0 ? 0 : 3);
    EXPECT_EQ(units[i].Name, want.Name);
    EXPECT_EQ(units[i].Description, want.Description);
    EXPECT_EQ(units[i].ExecStart, want.ExecStart);
    EXPECT_EQ(units[i].WorkingDirectory, want.WorkingDirectory);
    EXPECT_EQ(units[i].Type, "notify");
    EXPECT_EQ(units[i].KillMode, "process");
    EXPECT_TRUE(units[i].Dependencies.empty());
    EXPECT_TRUE(units[i].WantedBy.empty());

    int status = -1;
    std::string out = RunProcessOutput({"/bin/sh", "-c", "systemd-analyze verify \"$0\" 2>&1", dir.File(units[i].Name)},
                                       status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "") << units[i].Name;
  }

  EXPECT_TRUE(RemoveUnitFile(dir.Path(), "srvComun0.service"));
  EXPECT_FALSE(RemoveUnitFile(dir.Path(), "srvComun0.service"));
  ASSERT_EQ(ListUnitFiles(dir.Path()).size(), 1u);
  EXPECT_THROW(RemoveUnitFile(dir.Path(), "../x.service"), rtl::EArgumentException);
  EXPECT_TRUE(ListUnitFiles(dir.File("missing")).empty());
}

TEST(Units, ParsesWhatOtherToolsWrite) {
  const std::string text =
      "# written by hand\n"
      "[Unit]\n"
      "Description=Mi servicio 100%%\n"
      "Requires=a.service b.service\n"
      "Requires=c.service\n"
      "[Service]\n"
      "ExecStart=\n"
      "ExecStart=-/usr/bin/prog 'one arg' two\\ three \\\n"
      "  four\n"
      "User=corvane\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  TUnitFile u = ParseUnitFile("x.service", text);
  EXPECT_EQ(u.Description, "Mi servicio 100%");
  EXPECT_EQ(u.Dependencies, (std::vector<std::string>{"a.service", "b.service", "c.service"}));
  EXPECT_EQ(u.ExecStart, (std::vector<std::string>{"/usr/bin/prog", "one arg", "two three", "four"}));
  EXPECT_EQ(u.User, "corvane");
  EXPECT_EQ(u.WantedBy, (std::vector<std::string>{"multi-user.target"}));
}

TEST(Units, BadUnitsAreRefused) {
  struct Row {
    std::string name;
    std::vector<std::string> exec;
    std::string description;
    std::string error;
  };
  const Row rows[] = {
      {"../etc/x.service", {"/bin/true"}, "x", "Nombre de unidad no v\xE1lido: \"../etc/x.service\""},
      {"x.socket", {"/bin/true"}, "x", "Nombre de unidad no v\xE1lido: \"x.socket\""},
      {"x.service", {}, "x", "El programa de la unidad debe ser una ruta absoluta"},
      {"x.service", {"true"}, "x", "El programa de la unidad debe ser una ruta absoluta"},
      {"x.service", {"/bin/true"}, "a\nb", "Valor no v\xE1lido para Description"},
      {"x.service", {"/bin/true", "a\nb"}, "x", "Valor no v\xE1lido para ExecStart"},
  };
  for (const Row& r : rows) {
    TUnitFile u;
    u.Name = r.name;
    u.ExecStart = r.exec;
    u.Description = r.description;
    EXPECT_THAT([&] { FormatUnitFile(u); },
                ::testing::ThrowsMessage<rtl::EArgumentException>(::testing::StrEq(r.error)))
        << r.name;
  }
}

TEST(Units, TheFolderIsASetting) {
  EXPECT_EQ(UnitFolder(), "/etc/systemd/system");
  SetUnitFolder("/tmp/units");
  EXPECT_EQ(UnitFolder(), "/tmp/units");
  SetUnitFolder("/etc/systemd/system");
}

}  // namespace
}  // namespace os
