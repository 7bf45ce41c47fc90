#include "platform/os/Notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/Cp1252.h"

namespace os {

bool NotifyServiceManager(const std::string& State) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return false;
  const std::size_t len = std::strlen(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (len >= sizeof addr.sun_path || (name[0] != '/' && name[0] != '@')) return false;
  std::memcpy(addr.sun_path, name, len);
  if (name[0] == '@') addr.sun_path[0] = '\0';
  const socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string bytes = rtl::Cp1252ToUtf8(State);
  ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                       addrLen);
  ::close(fd);
  return n == static_cast<ssize_t>(bytes.size());
}

bool NotifyStatus(const std::string& Text) {
  std::string t = Text;
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  return NotifyServiceManager("STATUS=" + t);
}

}  // namespace os
