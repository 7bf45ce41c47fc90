#include "common/DBTools.h"

#include <map>

#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace common {
namespace {

struct TAliasTable {
  rtl::TMutex Lock;
  std::map<std::string, std::string> Folders GUARDED_BY(Lock);  // upper-cased alias -> folder
};

TAliasTable& Aliases() {
  static TAliasTable table;
  return table;
}

}  // namespace

std::string GetAliasPath(const std::string& alias) {
  auto& t = Aliases();
  rtl::TMutexLock guard(t.Lock);
  auto it = t.Folders.find(rtl::AnsiUpperCase(alias));
  return it == t.Folders.end() ? std::string() : it->second;
}

void SetAliasPath(const std::string& alias, const std::string& folder) {
  auto& t = Aliases();
  rtl::TMutexLock guard(t.Lock);
  if (folder.empty())
    t.Folders.erase(rtl::AnsiUpperCase(alias));
  else
    t.Folders[rtl::AnsiUpperCase(alias)] = rtl::ToUnixPath(folder);
}

void ClearAliasPaths() {
  auto& t = Aliases();
  rtl::TMutexLock guard(t.Lock);
  t.Folders.clear();
}

}  // namespace common
