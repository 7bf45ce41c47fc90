/*
 * Tests the service list built from the unit files in a folder: unit files are written to a
 * temporary folder, the list reads them on Refresh, and a fake source answers each unit's state.
 * The checks cover each listed item's fields, lookup by display-name prefix and by executable
 * path, and the list after a unit file is removed. A missing folder gives an empty list, and
 * another machine name makes Refresh raise.
 */
#include "corvane/service/qvNTServices.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/os/Units.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

class FakeStates : public IServiceStateSource {
 public:
  std::uint8_t State(const std::string& UnitName) override {
    auto it = states.find(UnitName);
    // A unit absent from the map reads as stopped, as "otro" and "srvComunabc" do here.
    if (it == states.end()) return ssStopped;
    return it->second;
  }
  std::map<std::string, std::uint8_t> states;
};

class ServicesTest : public testing::Test {
 protected:
  void Unit(const std::string& name, const std::string& display, const std::string& exe,
            std::vector<std::string> deps = {}, std::vector<std::string> wantedBy = {}) {
    os::TUnitFile u;
    u.Name = name;
    u.Description = display;
    // Every unit starts its executable with two arguments, yet the expected ExecutablePath is the
    // executable alone.
    u.ExecStart = {exe, "--instance", "1"};
    u.Dependencies = std::move(deps);
    u.WantedBy = std::move(wantedBy);
    os::WriteUnitFile(dir_.Path(), u);
  }
  os::test::TTempFolder dir_;
  FakeStates states_;
};

TEST_F(ServicesTest, ListsTheUnitFilesWithTheirState) {
  Unit("srvComun0.service", "Corvane XAR0", "/opt/corvane/a/corvane");
  Unit("srvComun3.service", "Corvane XAR3", "/opt/corvane/b/corvane", {"postgresql.service"});
  Unit("srvComunabc.service", "Corvane XARabc", "/opt/corvane/c/corvane");
  Unit("otro.service", "Otro servicio", "/usr/bin/otro", {}, {"multi-user.target"});
  states_.states = {{"srvComun0.service", ssRunning}, {"srvComun3.service", ssStopPending}};
  TqvNTServices s;
  s.UnitFolder = dir_.Path();
  s.SetStateSource(&states_);
  s.Refresh();
  ASSERT_EQ(s.Count(), 4);
  struct Row {
    std::string name, display, exe;
    std::uint8_t state, controls, startType;
    std::vector<std::string> deps;
  };
  // The rows come in the order Item returns them, by name, with ".service" dropped from names and
  // dependencies. Only "otro", which is wanted by multi-user.target, is automatic, and only the
  // running unit accepts stop and shutdown.
  const Row rows[] = {
      {"otro", "Otro servicio", "/usr/bin/otro", ssStopped, 0, stAutomatic, {}},
      {"srvComun0", "Corvane XAR0", "/opt/corvane/a/corvane", ssRunning, caStop | caShutdown, stOnDemand, {}},
      {"srvComun3", "Corvane XAR3", "/opt/corvane/b/corvane", ssStopPending, 0, stOnDemand, {"postgresql"}},
      {"srvComunabc", "Corvane XARabc", "/opt/corvane/c/corvane", ssStopped, 0, stOnDemand, {}},
  };
  for (int i = 0; i < s.Count(); ++i) {
    const Row& r = rows[i];
    const TServiceItem& it = s.Item(i);
    SCOPED_TRACE(r.name);
    EXPECT_EQ(it.ServiceName, r.name);
    EXPECT_EQ(it.DisplayName, r.display);
    EXPECT_EQ(it.ExecutablePath, r.exe);
    EXPECT_EQ(it.State, r.state);
    EXPECT_EQ(it.ControlsAccepted, r.controls);
    EXPECT_EQ(it.StartType, r.startType);
    EXPECT_EQ(it.Dependencies, r.deps);
    EXPECT_EQ(it.ServiceStartName, "root");
  }
  // The expectations fit the highest number after a case-insensitive display-name prefix. XAR0 and
  // XAR3 give 3, XARabc adds nothing, 0 remains once srvComun3 is gone, and a prefix with no
  // numbered match gives -1.
  EXPECT_EQ(CountServiceInstances(s, "Corvane XAR"), 3);
  EXPECT_EQ(CountServiceInstances(s, "corvane xar"), 3);
  EXPECT_EQ(CountServiceInstances(s, "Otro"), -1);  // " servicio" is no number
  EXPECT_EQ(CountServiceInstances(s, "Nada"), -1);
  // Paths are compared without regard to case.
  const TServiceItem* found = FindServiceByImagePath(s, "/OPT/corvane/b/Corvane");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ServiceName, "srvComun3");
  EXPECT_EQ(FindServiceByImagePath(s, "/opt/corvane/d/corvane"), nullptr);

  // A refresh sees a removed unit gone.
  ASSERT_TRUE(os::RemoveUnitFile(dir_.Path(), "srvComun3.service"));
  s.Refresh();
  EXPECT_EQ(s.Count(), 3);
  EXPECT_EQ(CountServiceInstances(s, "Corvane XAR"), 0);
}

TEST_F(ServicesTest, AnEmptyOrMissingFolderListsNothing) {
  TqvNTServices s;
  s.SetStateSource(&states_);
  s.UnitFolder = dir_.File("missing");
  s.Refresh();
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(CountServiceInstances(s, "Corvane XAR"), -1);
  s.MachineName = "otra-maquina";
  EXPECT_THROW(s.Refresh(), rtl::EOSError);
}

}  // namespace
}  // namespace corvane
