#include "corvane/framework/ComponentUtils.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace xar {

namespace {
rtl::TMutex gLock;
std::vector<rtl::TComponent*> gGlobals GUARDED_BY(gLock);
TChildWindowFinder gFinder GUARDED_BY(gLock);
}  // namespace

void RegisterGlobalComponent(rtl::TComponent* Component) {
  rtl::TMutexLock g(gLock);
  if (std::find(gGlobals.begin(), gGlobals.end(), Component) == gGlobals.end()) gGlobals.push_back(Component);
}

void UnregisterGlobalComponent(rtl::TComponent* Component) {
  rtl::TMutexLock g(gLock);
  gGlobals.erase(std::remove(gGlobals.begin(), gGlobals.end(), Component), gGlobals.end());
}

rtl::TComponent* FindGlobalComponent(const std::string& Name) {
  rtl::TMutexLock g(gLock);
  for (rtl::TComponent* c : gGlobals)
    if (rtl::AnsiSameText(c->Name(), Name)) return c;
  return nullptr;
}

void SetChildWindowFinder(TChildWindowFinder Finder) {
  rtl::TMutexLock g(gLock);
  gFinder = std::move(Finder);
}

rtl::TComponent* FindComponentByPath(const std::string& Path) {
  size_t dot = Path.find('.');
  if (dot == std::string::npos) return FindGlobalComponent(Path);
  std::string ownerName = Path.substr(0, dot);
  rtl::TComponent* owner = FindGlobalComponent(ownerName);
  if (!owner) {
    TChildWindowFinder finder;
    {
      rtl::TMutexLock g(gLock);
      finder = gFinder;
    }
    if (finder) owner = finder(ownerName);
  }
  return owner ? owner->FindComponent(Path.substr(dot + 1)) : nullptr;
}

std::string ClientIdOf(const rtl::TComponent& DataSet) {
  if (const rtl::TComponent* owner = DataSet.Owner()) return owner->Name() + "." + DataSet.Name();
  return DataSet.Name();
}

std::string UniqueComponentName(const rtl::TComponent* Owner, const std::string& Base) {
  for (int i = 1;; ++i) {
    std::string name = Base + std::to_string(i);
    if (!Owner || !Owner->FindComponent(name)) return name;
  }
}

}  // namespace xar
