#include "pellan/tests/FakeV4l2.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pellan {

namespace {

template <size_t N>
void PutText(uint8_t (&Field)[N], const std::string& Text) {
  std::memset(Field, 0, N);
  std::memcpy(Field, Text.data(), std::min(Text.size(), N - 1));
}

int Fail(int Error) {
  errno = Error;
  return -1;
}

}  // namespace

int TFakeV4l2::Open(const std::string& Path) {
  Opened.push_back(Path);
  if (!Devices.count(Path)) return Fail(ENOENT);
  FOpen[FNext] = Path;
  return FNext++;
}

void TFakeV4l2::Close(int Fd) { FOpen.erase(Fd); }

TFakeV4l2::TDevice* TFakeV4l2::Find(int Fd) {
  const auto it = FOpen.find(Fd);
  return it == FOpen.end() ? nullptr : &Devices[it->second];
}

int TFakeV4l2::Ioctl(int Fd, unsigned long Request, void* Arg) {
  TDevice* d = Find(Fd);
  if (!d) return Fail(EBADF);
  switch (Request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(Arg);
      *cap = {};
      PutText(cap->driver, "fake");
      PutText(cap->card, d->Card);
      cap->device_caps = d->Capture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING : V4L2_CAP_META_CAPTURE;
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(Arg);
      if (desc->index >= d->Formats.size()) return Fail(EINVAL);
      const TFormat& f = d->Formats[desc->index];
      desc->pixelformat = f.PixelFormat;
      desc->flags = f.Emulated ? V4L2_FMT_FLAG_EMULATED : 0;
      PutText(desc->description, f.Description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(Arg);
      const auto f = std::find_if(d->Formats.begin(), d->Formats.end(),
                                  [&](const TFormat& F) { return F.PixelFormat == size->pixel_format; });
      if (f == d->Formats.end()) return Fail(EINVAL);
      if (f->Stepwise) {
        if (size->index > 0 || f->Sizes.size() < 2) return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
        size->stepwise = {f->Sizes[0].first, f->Sizes[1].first, 8, f->Sizes[0].second, f->Sizes[1].second, 8};
        return 0;
      }
      if (size->index >= f->Sizes.size()) return Fail(EINVAL);
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete = {f->Sizes[size->index].first, f->Sizes[size->index].second};
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* fmt = static_cast<v4l2_format*>(Arg);
      fmt->fmt.pix.pixelformat = d->PixelFormat;
      fmt->fmt.pix.width = d->Width;
      fmt->fmt.pix.height = d->Height;
      return 0;
    }
    case VIDIOC_S_FMT: {
      auto* fmt = static_cast<v4l2_format*>(Arg);
      d->PixelFormat = fmt->fmt.pix.pixelformat;
      d->Width = fmt->fmt.pix.width;
      d->Height = fmt->fmt.pix.height;
      return 0;
    }
    case VIDIOC_S_PARM:
      return 0;
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(Arg);
      const bool next = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
      const uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
      const TControl* found = nullptr;
      for (const TControl& c : d->Controls)  // the next one is the lowest id above
        if (next ? c.Id > id && (!found || c.Id < found->Id) : c.Id == id) found = &c;
      if (!found) return Fail(EINVAL);
      *q = {};
      q->id = found->Id;
      q->type = found->Type;
      PutText(q->name, found->Name);
      q->minimum = found->Minimum;
      q->maximum = found->Maximum;
      q->step = found->Step;
      q->default_value = found->Default;
      q->flags = found->Flags;
      return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
      auto* c = static_cast<v4l2_control*>(Arg);
      const auto it = std::find_if(d->Controls.begin(), d->Controls.end(), [&](const TControl& x) { return x.Id == c->id; });
      if (it == d->Controls.end()) return Fail(EINVAL);
      if (Request == VIDIOC_G_CTRL) {
        c->value = it->Value;
        return 0;
      }
      ControlsSet.emplace_back(c->id, c->value);
      if (c->value < it->Minimum || c->value > it->Maximum) return Fail(ERANGE);
      it->Value = c->value;
      return 0;
    }
    default:
      return Fail(ENOTTY);
  }
}

long TFakeV4l2::Read(int Fd, void* Buffer, size_t Size) {
  if (!Find(Fd)) return Fail(EBADF);
  std::memset(Buffer, 0, Size);
  return static_cast<long>(Size);
}

}  // namespace pellan
