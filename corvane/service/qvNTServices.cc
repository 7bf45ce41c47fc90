#include "corvane/service/qvNTServices.h"

#include <unistd.h>

#include "platform/os/ProcessStart.h"
#include "platform/os/Units.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

std::string WithoutSuffix(const std::string& unit) {
  static constexpr std::string_view kSuffix = ".service";
  if (unit.size() > kSuffix.size() && unit.compare(unit.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
    return unit.substr(0, unit.size() - kSuffix.size());
  return unit;
}

}  // namespace

std::uint8_t TSystemdStateSource::State(const std::string& UnitName) {
  // A machine without a running manager has nothing running.
  if (::access("/run/systemd/system", F_OK) != 0) return ssStopped;
  int status = -1;
  std::string out;
  try {
    out = os::RunProcessOutput({"/usr/bin/systemctl", "show", "--property=ActiveState", "--value", "--", UnitName},
                               status, 256);
  } catch (const rtl::Exception&) {
    return ssStopped;
  }
  const std::string s = rtl::Trim(out);
  if (s == "active" || s == "reloading") return ssRunning;
  if (s == "activating") return ssStartPending;
  if (s == "deactivating") return ssStopPending;
  return ssStopped;
}

TqvNTServices::TqvNTServices(rtl::TComponent* AOwner) : TqvNTBase(AOwner) {}

TqvNTServices::~TqvNTServices() = default;

void TqvNTServices::Refresh() {
  if (!MachineName.empty() && !rtl::SameText(MachineName, "localhost"))
    throw rtl::EOSError("No se puede consultar los servicios de otra m\xE1quina (" + MachineName + ")", 1);
  IServiceStateSource* source = source_;
  if (!source) {
    if (!system_) system_ = std::make_unique<TSystemdStateSource>();
    source = system_.get();
  }
  Items.clear();
  for (const os::TUnitFile& u : os::ListUnitFiles(UnitFolder.empty() ? os::UnitFolder() : UnitFolder)) {
    TServiceItem it;
    it.ServiceName = WithoutSuffix(u.Name);
    it.DisplayName = u.Description;
    it.State = source->State(u.Name);
    if (it.State == ssRunning) it.ControlsAccepted = caStop | caShutdown;
    it.StartType = u.WantedBy.empty() ? stOnDemand : stAutomatic;
    it.ExecutablePath = u.ExecStart.empty() ? std::string() : u.ExecStart.front();
    it.ServiceStartName = u.User.empty() ? "root" : u.User;
    for (const std::string& d : u.Dependencies) it.Dependencies.push_back(WithoutSuffix(d));
    Items.push_back(std::move(it));
  }
}

int CountServiceInstances(const TqvNTServices& Services, const std::string& DisplayName) {
  const std::string want = rtl::LowerCase(DisplayName);
  const std::size_t l = want.size();
  int highest = -1;
  for (const TServiceItem& it : Services.Items) {
    if (rtl::LowerCase(it.DisplayName.substr(0, l)) != want) continue;
    const std::string rest = rtl::Trim(it.DisplayName.substr(std::min(l, it.DisplayName.size())));
    int n = -1;
    if (!rtl::TryStrToInt(rest, n)) n = -1;
    if (n > highest) highest = n;
  }
  return highest;
}

const TServiceItem* FindServiceByImagePath(const TqvNTServices& Services, const std::string& ExePath) {
  for (const TServiceItem& it : Services.Items)
    if (rtl::SameText(it.ExecutablePath, ExePath)) return &it;
  return nullptr;
}

}  // namespace corvane
