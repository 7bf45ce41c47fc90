/*
 * Keeps the process-wide home folder behind a mutex, falling back to the executable's path when
 * none is set, and builds the configuration and log file names from it. THomeLock takes exclusive
 * non-blocking flocks, first on the folder and then on its lock file, and writes the process id
 * into the file. Each failure closes whatever was opened and raises, and the destructor releases
 * both descriptors.
 */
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
    // An empty gHome means no folder was set; the mutex is released before ApplicationPath is
    // called.
    if (!gHome.empty()) return gHome;
  }
  return common::ApplicationPath();
}

void SetHomeFolder(const std::string& Folder) {
  rtl::TMutexLock g(gLock);
  gHome = Folder;
  // Example: "/srv/corv" becomes "/srv/corv/", while an empty text stays empty so that HomeFolder
  // falls back.
  if (!gHome.empty() && gHome.back() != '/') gHome += '/';
}

namespace {

// Builds the in-use message, reading at most 31 bytes of the holder's pid from the lock file; a
// missing or unreadable file leaves the holder out.
std::string InUse(const std::string& home, const std::string& file) {
  std::string holder;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    char pid[32] = {};
    const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
    ::close(fd);
    holder.assign(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
  return "La carpeta " + home + " ya est\xE1 en uso" + (holder.empty() ? std::string() : " (proceso " + holder + ")");
}

}  // namespace

THomeLock::THomeLock() {
  const std::string home = HomeFolder();
  const std::string file = home + "corvane.lock";
  // The folder itself is locked: no unlink or new file takes its place.
  const int dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw rtl::Exception("No se pudo abrir " + home + ": " + std::strerror(errno));
  if (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(dir);
    // EWOULDBLOCK means another process holds the lock; any other errno is reported as a plain
    // failure.
    if (e != EWOULDBLOCK) throw rtl::Exception("No se pudo bloquear " + home + ": " + std::strerror(e));
    throw rtl::Exception(InUse(home, file));
  }
  // The file names the holder, and is locked too for a holder that locks
  // only the file.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int e = errno;
    ::close(dir);
    throw rtl::Exception("No se pudo abrir " + file + ": " + std::strerror(e));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    ::close(dir);
    if (e != EWOULDBLOCK) throw rtl::Exception("No se pudo bloquear " + file + ": " + std::strerror(e));
    throw rtl::Exception(InUse(home, file));
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first leaves no digits behind from a longer earlier pid.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int e = errno;
    ::close(fd);
    ::close(dir);
    throw rtl::Exception("No se pudo escribir " + file + ": " + std::strerror(e));
  }
  fd_ = fd;
  dir_ = dir;
}

THomeLock::~THomeLock() {
  ::close(fd_);
  ::close(dir_);
}

std::string DefaultConfigFileName() { return HomeFolder() + "corvane.xml"; }

std::string DefaultLogFileName() { return HomeFolder() + "corvane.log"; }

}  // namespace corvane
