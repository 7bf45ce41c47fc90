#include "corvane/service/ServiceHome.h"


#include "common/AppTools.h"
#include "platform/rtl/Mutex.h"

namespace corvane {

namespace {

rtl::TMutex gLock;
std::string gHome GUARDED_BY(gLock);

}  // namespace

std::string HomeFolder() {
  {
    rtl::TMutexLock g(gLock);
    if (!gHome.empty()) return gHome;
  }
  return common::ApplicationPath();
}

void SetHomeFolder(const std::string& Folder) {
  rtl::TMutexLock g(gLock);
  gHome = Folder;
  if (!gHome.empty() && gHome.back() != '/') gHome += '/';
}

std::string DefaultConfigFileName() { return HomeFolder() + "corvane.xml"; }

std::string DefaultLogFileName() { return HomeFolder() + "corvane.log"; }

}  // namespace corvane
