#include "corvane/service/ServiceHome.h"

#include <mutex>

#include "common/AppTools.h"

namespace corvane {

namespace {

std::mutex gLock;  // guards gHome
std::string gHome;

}  // namespace

std::string HomeFolder() {
  {
    std::lock_guard<std::mutex> g(gLock);
    if (!gHome.empty()) return gHome;
  }
  return common::ApplicationPath();
}

void SetHomeFolder(const std::string& Folder) {
  std::lock_guard<std::mutex> g(gLock);
  gHome = Folder;
  if (!gHome.empty() && gHome.back() != '/') gHome += '/';
}

std::string DefaultConfigFileName() { return HomeFolder() + "corvane.xml"; }

std::string DefaultLogFileName() { return HomeFolder() + "corvane.log"; }

}  // namespace corvane
