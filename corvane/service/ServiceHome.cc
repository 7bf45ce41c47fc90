#include "corvane/service/ServiceHome.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/AppTools.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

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

THomeLock::THomeLock() {
  const std::string home = HomeFolder();
  const std::string file = home + "corvane.lock";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw rtl::Exception("No se pudo abrir " + file + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    char pid[32] = {};
    const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
    ::close(fd);
    if (e != EWOULDBLOCK) throw rtl::Exception("No se pudo bloquear " + file + ": " + std::strerror(e));
    std::string holder(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    throw rtl::Exception("La carpeta " + home + " ya est\xE1 en uso" +
                         (holder.empty() ? std::string() : " (proceso " + holder + ")"));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int e = errno;
    ::close(fd);
    throw rtl::Exception("No se pudo escribir " + file + ": " + std::strerror(e));
  }
  fd_ = fd;
}

THomeLock::~THomeLock() { ::close(fd_); }

std::string DefaultConfigFileName() { return HomeFolder() + "corvane.xml"; }

std::string DefaultLogFileName() { return HomeFolder() + "corvane.log"; }

}  // namespace corvane
