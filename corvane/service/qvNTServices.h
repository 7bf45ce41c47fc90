// The list of installed services with their state and configuration, read
// from the service manager's unit files (platform/os Units) and a state
// source. NTServ of the service refreshes it to count the installed
// instances and to find the one running an executable.
//
// Threads: one thread uses a list at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Component.h"

namespace corvane {

// Service states.
enum : std::uint8_t {
  ssStopped = 1,
  ssStartPending = 2,
  ssRunning = 3,
  ssStopPending = 4,
  ssContinuePending = 5,
  ssPausePending = 6,
  ssPaused = 7,
};
// Accepted controls (bits).
enum : std::uint8_t { caStop = 1, caPauseContinue = 2, caShutdown = 4 };
// Start types.
enum : std::uint8_t { stAutomatic = 0, stOnDemand = 1, stDisabled = 2 };

// Where the state of a unit comes from: the service manager when it runs,
// a fake in tests.
class IServiceStateSource {
 public:
  virtual ~IServiceStateSource() = default;
  // The state (ssStopped..ssPaused) of the unit.
  virtual std::uint8_t State(const std::string& UnitName) = 0;
};

// Asks systemctl for each unit's ActiveState; without a running manager
// every unit is stopped.
class TSystemdStateSource : public IServiceStateSource {
 public:
  std::uint8_t State(const std::string& UnitName) override;
};

struct TServiceItem {
  std::string ServiceName;  // the unit's name without ".service"
  std::string DisplayName;  // Description=
  std::uint8_t State = ssStopped;
  std::uint8_t ControlsAccepted = 0;  // caStop | caShutdown while running
  std::uint8_t StartType = stOnDemand;  // stAutomatic when the unit has an [Install] target
  std::uint8_t ServiceType = 0;         // own process
  bool Interactive = false;
  int ErrorControl = 0;
  std::string ExecutablePath;    // the first word of ExecStart=
  std::string ServiceStartName;  // User=, "root" when unset
  int Win32ExitCode = 0, ServiceSpecificExitCode = 0;
  int TagId = 0;
  std::vector<std::string> Dependencies;  // Requires=, without ".service"
};

class TqvNTBase : public rtl::TComponent {
 public:
  explicit TqvNTBase(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  std::string About;
  std::string MachineName;  // empty: this machine (the only one served)
};

class TqvNTServices : public TqvNTBase {
 public:
  explicit TqvNTServices(rtl::TComponent* AOwner = nullptr);
  ~TqvNTServices() override;

  // The unit folder (os::UnitFolder() when empty).
  std::string UnitFolder;
  // The state source; the system's when none is set. Not owned.
  void SetStateSource(IServiceStateSource* Source) { source_ = Source; }

  // Rebuilds Items from the unit folder. Raises rtl::EOSError when
  // MachineName names another machine.
  void Refresh();
  int Count() const { return static_cast<int>(Items.size()); }
  const TServiceItem& Item(int Index) const { return Items.at(static_cast<std::size_t>(Index)); }

  std::vector<TServiceItem> Items;

 private:
  IServiceStateSource* source_ = nullptr;
  std::unique_ptr<TSystemdStateSource> system_;
};

// The highest instance number among the services whose display name starts
// with DisplayName (letter case ignored) followed by a decimal number; a
// rest that is not a number counts as -1; -1 when none matches.
int CountServiceInstances(const TqvNTServices& Services, const std::string& DisplayName);
// The first service whose executable is ExePath (letter case ignored);
// nullptr when none.
const TServiceItem* FindServiceByImagePath(const TqvNTServices& Services, const std::string& ExePath);

}  // namespace corvane
