#include "platform/os/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

namespace os {

std::string ReadFileBytes(const std::string& fileName, size_t maxBytes) {
  const std::string path = rtl::Cp1252ToUtf8(fileName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw rtl::EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  std::string bytes;
  char buf[65536];
  int err = 0;
  bool tooLarge = false;
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      tooLarge = true;
      break;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (err != 0) throw rtl::EReadError("Cannot read file \"" + fileName + "\". " + std::strerror(err));
  if (tooLarge)
    throw rtl::EReadError("The file \"" + fileName + "\" is larger than " + std::to_string(maxBytes) +
                          " bytes");
  return bytes;
}

void ReplaceFileBytes(const std::string& fileName, std::string_view bytes, unsigned newMode) {
  const std::string path = rtl::Cp1252ToUtf8(fileName);
  const std::string tmp = path + ".tmp~";
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    throw rtl::EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(err));
  };
  mode_t mode = newMode;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      fail(err);
    }
    done += static_cast<size_t>(n);
  }
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) fail(err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno);
}

}  // namespace os
