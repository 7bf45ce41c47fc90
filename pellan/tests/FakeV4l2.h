// A V4L2 device layer with cameras described in memory, for tests of the
// camera's format list, its settings and the choice of camera without
// camera hardware.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pellan/MediaDevices.h"

namespace pellan {

class TFakeV4l2 : public TV4l2Api {
 public:
  struct TFormat {
    uint32_t PixelFormat = 0;
    std::string Description;  // UTF-8, as a driver gives it
    std::vector<std::pair<uint32_t, uint32_t>> Sizes;  // discrete, or the smallest and largest when Stepwise
    bool Stepwise = false;
    bool Emulated = false;  // one libv4l2 converts to
  };
  struct TControl {
    uint32_t Id = 0;
    std::string Name;
    uint32_t Type = 1;  // V4L2_CTRL_TYPE_INTEGER
    int32_t Minimum = 0, Maximum = 0, Step = 1, Default = 0, Value = 0;
    uint32_t Flags = 0;
  };
  struct TDevice {
    std::string Card;     // UTF-8
    bool Capture = true;  // says it captures video
    std::vector<TFormat> Formats;
    std::vector<TControl> Controls;
    // Set by VIDIOC_S_FMT: pixel format, width, height.
    uint32_t PixelFormat = 0, Width = 0, Height = 0;
  };

  // Devices by path ("/dev/video0").
  std::map<std::string, TDevice> Devices;
  // Every VIDIOC_S_CTRL, in order: control and value.
  std::vector<std::pair<uint32_t, int32_t>> ControlsSet;
  // Paths opened, in order.
  std::vector<std::string> Opened;
  int OpenCount() const { return static_cast<int>(FOpen.size()); }

  int Open(const std::string& Path) override;
  void Close(int Fd) override;
  int Ioctl(int Fd, unsigned long Request, void* Arg) override;
  long Read(int Fd, void* Buffer, size_t Size) override;

 private:
  TDevice* Find(int Fd);
  std::map<int, std::string> FOpen;  // descriptor -> path
  int FNext = 100;
};

}  // namespace pellan
