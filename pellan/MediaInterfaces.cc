#include "pellan/MediaInterfaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace pellan {

bool TSystemDevices::HasPcm(char Direction) {
  DIR* dir = ::opendir((FDev + "/snd").c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = ::readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n > 4 && std::strncmp(e->d_name, "pcmC", 4) == 0 && e->d_name[n - 1] == Direction) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool TSystemDevices::HasAudioInput() { return HasPcm('c'); }

bool TSystemDevices::HasAudioOutput() { return HasPcm('p'); }

bool TSystemDevices::HasCaptureDriver() {
  const int fd = ::open((FDev + "/video0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 &&
                  ((cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities) &
                   V4L2_CAP_VIDEO_CAPTURE) != 0;
  ::close(fd);
  return ok;
}

}  // namespace pellan
