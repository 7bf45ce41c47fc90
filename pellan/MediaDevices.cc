#include "pellan/MediaDevices.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/rtl/Cp1252.h"

namespace pellan {

namespace {

// Error text for every camera call that needs an open device and finds none.
constexpr const char* kNoCameraOpen = "No hay c\xE1mara abierta";

// Default clock: milliseconds of std::chrono::steady_clock, which never goes back.
class TSteadyClock : public TMediaClock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

snd_pcm_format_t AlsaFormat(const TAudioFormatRecord& F) {
  // OpenPcm lets only 8 and 16 bits through, so these are the only two sample formats used:
  // unsigned 8-bit and signed little-endian 16-bit.
  return F.BitsPerSample() == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

// Opens Device for PCM Format with about LatencyUs of buffering; an error text or empty.
std::string OpenPcm(snd_pcm_t*& Pcm, const std::string& Device, snd_pcm_stream_t Stream, const TAudioFormatRecord& F,
                    unsigned LatencyUs) {
  // Refuses anything but plain PCM (tag 1) of 8 or 16 bits in mono or stereo before the device is
  // touched.
  if (F.FormatTag() != 1 || (F.BitsPerSample() != 8 && F.BitsPerSample() != 16) || F.Channels() < 1 ||
      F.Channels() > 2)
    return "Error: el dispositivo de audio solo admite PCM de 8 o 16 bits";
  // Non-blocking, so reads and writes return -EAGAIN instead of stalling the event loop; each
  // later step runs only while rc is 0, so the first failure's code reaches the error text.
  int rc = snd_pcm_open(&Pcm, Device.c_str(), Stream, SND_PCM_NONBLOCK);
  // The 1 allows ALSA's software resampling; LatencyUs is the requested buffer time in
  // microseconds.
  if (rc == 0)
    rc = snd_pcm_set_params(Pcm, AlsaFormat(F), SND_PCM_ACCESS_RW_INTERLEAVED, F.Channels(), F.SamplesPerSec(), 1,
                            LatencyUs);
  if (rc == 0) rc = snd_pcm_prepare(Pcm);
  // The handle is closed if the open got that far, then nulled, so the caller's IsOpen stays
  // false.
  if (rc < 0) {
    if (Pcm) snd_pcm_close(Pcm);
    Pcm = nullptr;
    return "Error: dispositivo de audio \"" + Device + "\": " + snd_strerror(rc);
  }
  return std::string();
}

// Notifiers on the device's poll descriptors, each calling Pump.
std::vector<QSocketNotifier*> WatchPcm(snd_pcm_t* Pcm, QObject* Context, const std::function<void()>& Pump) {
  std::vector<QSocketNotifier*> list;
  const int n = snd_pcm_poll_descriptors_count(Pcm);
  // With no descriptors no notifier is made, and only the caller's timer drives Pump.
  if (n <= 0) return list;
  std::vector<pollfd> fds(static_cast<size_t>(n));
  snd_pcm_poll_descriptors(Pcm, fds.data(), static_cast<unsigned>(n));
  for (const pollfd& p : fds) {
    // Each descriptor is watched in the direction ALSA asked of it: POLLOUT means playback space,
    // anything else means capture data.
    const auto type = (p.events & POLLOUT) ? QSocketNotifier::Write : QSocketNotifier::Read;
    // Notifiers are children of Context, so destroying Context deletes them; the returned pointers
    // are only borrowed.
    auto* sn = new QSocketNotifier(p.fd, type, Context);
    QObject::connect(sn, &QSocketNotifier::activated, Context, Pump);
    list.push_back(sn);
  }
  return list;
}

// Turning the notifiers off stops a never-blocking device from firing Pump in a busy loop; the
// pacing timers turn them back on.
void EnableAll(const std::vector<QSocketNotifier*>& List, bool Flag) {
  for (QSocketNotifier* n : List) n->setEnabled(Flag);
}

}  // namespace

TMediaClock& SteadyClock() {
  static TSteadyClock clock;
  return clock;
}

// ---- TPlayerQueue ------------------------------------------------------------------

void TPlayerQueue::Reset(int BufferCount, int PeriodBytes, int SilenceByte) {
  // Byte positions restart at zero, matching the player's FHanded and FPlayed, which Open also
  // resets.
  FBufferCount = BufferCount;
  FPeriodBytes = PeriodBytes;
  FSilence = static_cast<char>(SilenceByte);
  FData.clear();
  FEnds.clear();
  FHead = 0;
  FWritten = 0;
}

void TPlayerQueue::Write(std::string Block) {
  // Empty blocks take no slot. Ends are running totals: blocks of 320 and 160 bytes give ends 320
  // and 480.
  if (Block.empty()) return;
  FWritten += Block.size();
  FEnds.push_back(FWritten);
  FData.push_back(std::move(Block));
}

void TPlayerQueue::PadSilence() {
  // Silence is added only when nothing is queued, so it never sits behind real data; after Close
  // the period is 0 and Write drops the empty block.
  if (Queued() == 0) Write(std::string(static_cast<size_t>(FPeriodBytes), FSilence));
}

std::string_view TPlayerQueue::Pending() const {
  if (FData.empty()) return {};
  // Only the front block is returned, minus the FHead bytes the device already took, so callers
  // hand blocks over one at a time.
  return std::string_view(FData.front()).substr(FHead);
}

void TPlayerQueue::Consumed(size_t Bytes) {
  FHead += Bytes;
  // A fully handed block leaves FData, but its end stays in FEnds and it counts as queued until
  // PlayedTo passes it.
  if (!FData.empty() && FHead >= FData.front().size()) {
    FData.pop_front();
    FHead = 0;
  }
}

uint64_t TPlayerQueue::FirstEnd() const { return FEnds.empty() ? FWritten : FEnds.front(); }

int TPlayerQueue::PlayedTo(uint64_t Bytes) {
  int n = 0;
  // Frees blocks in order while their end is at or below Bytes: with ends 320 and 480,
  // PlayedTo(400) frees one.
  while (!FEnds.empty() && FEnds.front() <= Bytes) {
    FEnds.pop_front();
    ++n;
  }
  return n;
}

// ---- TAlsaRecorder -----------------------------------------------------------------

TAlsaRecorder::TAlsaRecorder(std::string Device, TMediaClock* Clock)
    : FDevice(std::move(Device)), FClock(Clock ? Clock : &SteadyClock()) {}

TAlsaRecorder::~TAlsaRecorder() { Close(); }

bool TAlsaRecorder::Open(const TAudioFormatRecord& Format, std::string& Error) {
  Close();
  // Bytes per frame, at least 1, so the divisions below never divide by zero.
  const int frameBytes = std::max(1, Format.Channels() * Format.BitsPerSample() / 8);
  // Latency covers BufferCount buffers: 2 buffers of 1024 bytes in 2-byte frames at 8000 Hz give
  // 1e6*2*1024/2/8000 = 128000 us, and 20 ms is the floor.
  const unsigned latency = static_cast<unsigned>(
      1000000.0 * std::max(1, BufferCount) * BufferSize / frameBytes / std::max<uint32_t>(1, Format.SamplesPerSec()));
  if (std::string e = OpenPcm(FPcm, FDevice, SND_PCM_STREAM_CAPTURE, Format, std::max(latency, 20000u)); !e.empty()) {
    Error = e;
    return false;
  }
  FFrameBytes = frameBytes;
  FRate = static_cast<int>(Format.SamplesPerSec());
  // The byte of a silent sample: 128 for unsigned 8-bit, 0 for signed 16-bit.
  FSilence = static_cast<char>(Format.BitsPerSample() == 8 ? 128 : 0);
  // Pacing counts frames allowed from this moment.
  FStartMs = FClock->NowMs();
  FFrames = 0;
  FBuffer.clear();
  snd_pcm_start(FPcm);
  // A fresh context owns the notifiers and the timer, so resetting it in Close disposes of all of
  // them at once.
  FContext = std::make_unique<QObject>();
  FNotifiers = WatchPcm(FPcm, FContext.get(), [this] { Pump(); });
  FTimer = new QTimer(FContext.get());
  // Half a buffer's duration, at least 5 ms: 1024 bytes in 2-byte frames at 8000 Hz is 512 frames,
  // 64 ms, so the timer fires every 32 ms.
  const int periodMs = std::max(5, BufferSize / frameBytes * 1000 / FRate / 2);
  QObject::connect(FTimer, &QTimer::timeout, FContext.get(), [this] {
    EnableAll(FNotifiers, true);
    Pump();
  });
  FTimer->start(periodMs);
  return true;
}

void TAlsaRecorder::Close() {
  // Notifiers and timer go with the context before the PCM closes, so no Pump runs on a closed
  // handle.
  FNotifiers.clear();
  FTimer = nullptr;
  FContext.reset();
  if (FPcm) snd_pcm_close(FPcm);
  FPcm = nullptr;
}

void TAlsaRecorder::Pump() {
  if (!FPcm || BufferSize <= 0) return;
  // Never faster than the sample rate on the clock (with 1% for a fast device clock).
  const int64_t elapsed = FClock->NowMs() - FStartMs;
  // Elapsed ms times the rate plus 1%, over 1000: after 1000 ms at 8000 Hz this allows 8080
  // frames.
  const uint64_t allowed = static_cast<uint64_t>(std::max<int64_t>(0, elapsed)) * FRate * 101 / 100000;
  bool progress = false;
  char tmp[4096];
  while (FPcm && FFrames < allowed) {
    // Each read takes what the clock still allows, capped by tmp: 4096 bytes is 2048 frames of 2
    // bytes.
    const auto want = std::min<uint64_t>(allowed - FFrames, sizeof tmp / static_cast<size_t>(FFrameBytes));
    // ALSA's file plugin reports frames it never wrote once its input ends.
    std::memset(tmp, FSilence, static_cast<size_t>(want) * FFrameBytes);
    const long n = ReadFrames(tmp, static_cast<unsigned long>(want));
    // -EAGAIN means no data now; a notifier or the timer calls Pump again.
    if (n == -EAGAIN) break;
    if (n < 0) {
      // Overruns and other errors are recovered silently and capture is restarted; an
      // unrecoverable error ends this pump.
      if (snd_pcm_recover(FPcm, static_cast<int>(n), 1) < 0) break;
      snd_pcm_start(FPcm);
      continue;
    }
    if (n == 0) break;
    progress = true;
    FFrames += static_cast<uint64_t>(n);
    FBuffer.append(tmp, static_cast<size_t>(n) * FFrameBytes);
    // Whole buffers are cut from the front and the remainder waits for later reads; FPcm is
    // checked again because OnBufferFull may close the recorder.
    while (FPcm && FBuffer.size() >= static_cast<size_t>(BufferSize)) {
      const std::string block = FBuffer.substr(0, static_cast<size_t>(BufferSize));
      FBuffer.erase(0, static_cast<size_t>(BufferSize));
      if (OnBufferFull) OnBufferFull(block.data(), BufferSize);
    }
  }
  // Ahead of the clock (a device that never blocks): wait for the timer.
  if (FPcm && !progress) EnableAll(FNotifiers, false);
}

long TAlsaRecorder::ReadFrames(void* Buffer, unsigned long Frames) {
  // Returns frames read or a negative ALSA error code; being virtual, a test can replace the
  // device.
  return snd_pcm_readi(FPcm, Buffer, Frames);
}

// ---- TAlsaPlayer -------------------------------------------------------------------

TAlsaPlayer::TAlsaPlayer(std::string Device, TMediaClock* Clock)
    : FDevice(std::move(Device)), FClock(Clock ? Clock : &SteadyClock()) {}

TAlsaPlayer::~TAlsaPlayer() { Close(); }

bool TAlsaPlayer::Open(const TAudioFormatRecord& Format, std::string& Error) {
  Close();
  // Playback asks ALSA for 80 ms of buffering.
  if (std::string e = OpenPcm(FPcm, FDevice, SND_PCM_STREAM_PLAYBACK, Format, 80000); !e.empty()) {
    Error = e;
    return false;
  }
  snd_pcm_uframes_t buffer = 0, period = 0;
  // The ring and period ALSA actually chose, in frames.
  snd_pcm_get_params(FPcm, &buffer, &period);
  FFrameBytes = std::max(1, Format.Channels() * Format.BitsPerSample() / 8);
  FRate = static_cast<int>(Format.SamplesPerSec());
  // Fallbacks: a 20 ms period (rate/50 frames) and a ring at least one period long.
  if (period == 0) period = static_cast<snd_pcm_uframes_t>(FRate / 50);
  if (buffer < period) buffer = period;
  // 160 frames at 8000 Hz gives 20 ms.
  FPeriodMs = std::max(5, static_cast<int>(period * 1000 / static_cast<unsigned>(FRate)));
  // Hand keeps FHanded at most this many bytes ahead of the clock.
  FRingBytes = buffer * static_cast<unsigned>(FFrameBytes);
  // One device period of silence per PadSilence call, so each silence block is exactly one period.
  FQueue.Reset(std::max(1, BufferCount), static_cast<int>(period) * FFrameBytes, Format.BitsPerSample() == 8 ? 128 : 0);
  FStartMs = FClock->NowMs();
  FPlayed = 0;
  FHanded = 0;
  FContext = std::make_unique<QObject>();
  FNotifiers = WatchPcm(FPcm, FContext.get(), [this] { Pump(); });
  FTimer = new QTimer(FContext.get());
  QObject::connect(FTimer, &QTimer::timeout, FContext.get(), [this] {
    EnableAll(FNotifiers, true);
    Pump();
  });
  FTimer->start(FPeriodMs);
  // The first OnNeedData call runs inside Open with Opening() true.
  FOpening = true;
  AskForData();
  FOpening = false;
  // The handler may have closed the player; if it is still open, the primed data goes to the
  // device at once.
  if (FPcm) Pump();
  return true;
}

void TAlsaPlayer::Close() {
  FNotifiers.clear();
  FTimer = nullptr;
  FContext.reset();
  if (FPcm) {
    // Queued samples are dropped, not drained, so closing does not wait.
    snd_pcm_drop(FPcm);
    snd_pcm_close(FPcm);
  }
  FPcm = nullptr;
  // Period 0 makes PadSilence add nothing while closed.
  FQueue.Reset(std::max(1, BufferCount), 0, 0);
}

void TAlsaPlayer::Write(std::string Block) { FQueue.Write(std::move(Block)); }

void TAlsaPlayer::PadSilence() { FQueue.PadSilence(); }

void TAlsaPlayer::AskForData() {
  // FAsking keeps OnNeedData from being fired again while it is still running; data is asked for
  // only while a slot is free.
  if (FAsking) return;
  FAsking = true;
  if (OnNeedData && FQueue.Free() > 0) OnNeedData();
  FAsking = false;
}

void TAlsaPlayer::Pump() {
  if (!FPcm) return;
  const int64_t elapsed = std::max<int64_t>(0, FClock->NowMs() - FStartMs);
  // 500 ms at 8000 Hz with 2-byte frames is 8000 bytes of clock.
  uint64_t clockBytes = static_cast<uint64_t>(elapsed) * FRate / 1000 * FFrameBytes;
  // A starved device does not bank time: the clock restarts from what it was given.
  if (FQueue.Pending().empty() && clockBytes > FHanded + FRingBytes) {
    FStartMs += static_cast<int64_t>((clockBytes - FHanded) / FFrameBytes * 1000 / FRate);
    clockBytes = FHanded;
  }
  bool progress = Hand(clockBytes);
  snd_pcm_sframes_t delay = 0;
  // A failed or negative delay counts as zero, so everything handed is taken as played.
  if (!FPcm || snd_pcm_delay(FPcm, &delay) < 0 || delay < 0) delay = 0;
  const uint64_t delayBytes = static_cast<uint64_t>(delay) * FFrameBytes;
  const uint64_t devicePlayed = FHanded > delayBytes ? FHanded - delayBytes : 0;
  // FPlayed never moves back or past the clock, so a device reporting no delay still frees blocks
  // only at the sample rate.
  FPlayed = std::max(FPlayed, std::min(devicePlayed, clockBytes));
  // Freed slots mean the handler is asked for more, and what it queued is handed over at once.
  if (FQueue.PlayedTo(FPlayed) > 0) {
    progress = true;
    AskForData();
    if (FPcm) Hand(clockBytes);
  }
  if (FPcm && !progress) EnableAll(FNotifiers, false);
}

bool TAlsaPlayer::Hand(uint64_t ClockBytes) {
  bool progress = false;
  // Never more than the clock plus the device's ring ahead.
  while (FPcm && FHanded < ClockBytes + FRingBytes) {
    const std::string_view p = FQueue.Pending();
    // Whole frames up to the limit: 1000 bytes pending with 700 allowed and 2-byte frames gives
    // 700; 1 allowed gives 0 and stops.
    const size_t bytes =
        static_cast<size_t>(std::min<uint64_t>(p.size(), ClockBytes + FRingBytes - FHanded)) / FFrameBytes * FFrameBytes;
    if (bytes == 0) break;
    const snd_pcm_sframes_t n =
        snd_pcm_writei(FPcm, p.data(), static_cast<snd_pcm_uframes_t>(bytes / static_cast<size_t>(FFrameBytes)));
    if (n == -EAGAIN) break;
    if (n < 0) {
      // Underruns are recovered and the write is retried; an unrecoverable error stops handing.
      if (snd_pcm_recover(FPcm, static_cast<int>(n), 1) < 0) break;
      continue;
    }
    // Only accepted frames are consumed; after a short write the rest stays pending for the next
    // pass.
    FQueue.Consumed(static_cast<size_t>(n) * FFrameBytes);
    FHanded += static_cast<uint64_t>(n) * FFrameBytes;
    progress = true;
  }
  return progress;
}

// ---- Test stand-ins ------------------------------------------------------------------

bool TToneRecorder::Open(const TAudioFormatRecord& F, std::string&) {
  Format = F;
  FOpen = true;
  return true;
}

void TToneRecorder::Tick(int Buffers) {
  // Stops if OnBufferFull closes the recorder; an empty PCM string yields nothing.
  for (int i = 0; i < Buffers && FOpen && !FPcm.empty(); ++i) {
    std::string block;
    while (block.size() < static_cast<size_t>(BufferSize)) {
      // Buffers wrap around the string: with 300 bytes and BufferSize 256, the second takes 44
      // bytes from the end and 212 from the start.
      const size_t n = std::min(FPcm.size() - FPos, static_cast<size_t>(BufferSize) - block.size());
      block.append(FPcm, FPos, n);
      FPos = (FPos + n) % FPcm.size();
    }
    if (OnBufferFull) OnBufferFull(block.data(), BufferSize);
  }
}

bool TRecordingPlayer::Open(const TAudioFormatRecord& F, std::string&) {
  Format = F;
  FOpen = true;
  ++Opens;
  // Silence periods are 20 ms, at least 1 byte: 8000 Hz with BlockAlign 2 gives 320 bytes.
  FQueue.Reset(std::max(1, BufferCount), std::max(1, static_cast<int>(F.SamplesPerSec() / 50 * F.BlockAlign())),
               F.BitsPerSample() == 8 ? 128 : 0);
  FOpening = true;
  AskForData();
  FOpening = false;
  return true;
}

void TRecordingPlayer::Write(std::string Block) {
  Played += Block;
  FQueue.Write(std::move(Block));
}

void TRecordingPlayer::PadSilence() {
  if (FQueue.Queued() != 0) return;
  const uint64_t before = FQueue.Written();
  FQueue.PadSilence();
  // The silence byte is read back from the queue, so Played grows by exactly what PadSilence
  // queued.
  Played.append(static_cast<size_t>(FQueue.Written() - before), FQueue.Pending().empty() ? '\0' : FQueue.Pending()[0]);
  ++Silences;
}

void TRecordingPlayer::AskForData() {
  if (OnNeedData && FQueue.Free() > 0) OnNeedData();
}

void TRecordingPlayer::Tick(int Blocks) {
  for (int i = 0; i < Blocks && FOpen; ++i) {
    while (!FQueue.Pending().empty()) FQueue.Consumed(FQueue.Pending().size());
    // Everything handed over; free the oldest block.
    if (FQueue.Queued() == 0) break;
    FQueue.PlayedTo(FQueue.FirstEnd());
    AskForData();
  }
}

// ---- V4L2 ----------------------------------------------------------------------------

namespace {

class TLibV4l2 : public TV4l2Api {
 public:
  // Devices open read-write, non-blocking and close-on-exec.
  int Open(const std::string& Path) override { return v4l2_open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }
  void Close(int Fd) override { v4l2_close(Fd); }
  int Ioctl(int Fd, unsigned long Request, void* Arg) override { return v4l2_ioctl(Fd, Request, Arg); }
  long Read(int Fd, void* Buffer, size_t Size) override { return v4l2_read(Fd, Buffer, Size); }
};

// A fixed-size text field of a V4L2 structure, in the programs' text.
template <size_t N>
std::string FieldText(const uint8_t (&Field)[N]) {
  const auto* p = reinterpret_cast<const char*>(Field);
  // Stops at the first NUL or after N bytes, since the field need not be terminated, then converts
  // UTF-8 to Cp1252.
  return rtl::Utf8ToCp1252(std::string(p, strnlen(p, N)));
}

}  // namespace

TV4l2Api& SystemV4l2() {
  static TLibV4l2 api;
  return api;
}

bool TVideoCapture::SelectFormat(const TVideoFormatEntry&, std::string& Error) {
  // A capture without a camera fails with the no-camera text.
  Error = kNoCameraOpen;
  return false;
}

bool TVideoCapture::SetControl(uint32_t, int32_t, std::string& Error) {
  Error = kNoCameraOpen;
  return false;
}

TV4l2Capture::TV4l2Capture(std::string DevFolder, TV4l2Api& Api) : FDev(std::move(DevFolder)), FApi(Api) {}

TV4l2Capture::~TV4l2Capture() { CloseDriver(); }

int TV4l2Capture::OpenCapture(const std::string& Path, std::string& Card, std::string& Error) {
  const int fd = FApi.Open(Path);
  if (fd < 0) {
    // errno still holds the failed open's error here.
    Error = Path + ": " + std::strerror(errno);
    return -1;
  }
  v4l2_capability cap{};
  // device_caps describes this node when the driver sets it; a failed query gives no caps and the
  // path is rejected.
  const uint32_t caps = FApi.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0
                            ? (cap.capabilities & V4L2_CAP_DEVICE_CAPS ? cap.device_caps : cap.capabilities)
                            : 0;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
    FApi.Close(fd);
    Error = Path + ": no es un dispositivo de captura de video";
    return -1;
  }
  Card = FieldText(cap.card);
  return fd;
}

std::vector<TCameraEntry> TV4l2Capture::Cameras() {
  std::vector<TCameraEntry> list;
  // Indexes that fail to open or do not capture are skipped, so the list may have gaps.
  for (int i = 0; i < kCameraIndexes; ++i) {
    const std::string path = FDev + "/video" + std::to_string(i);
    std::string card, error;
    if (FFd >= 0 && i == FIndex) {  // the open one is not opened a second time
      list.push_back({i, FCard + " (" + path + ")"});
      continue;
    }
    const int fd = OpenCapture(path, card, error);
    if (fd < 0) continue;
    FApi.Close(fd);
    list.push_back({i, card + " (" + path + ")"});
  }
  return list;
}

bool TV4l2Capture::OpenDriver(int Index, std::string& Error) {
  // Any previous camera and its stream close first; on failure the capture stays closed.
  CloseDriver();
  const int fd = OpenCapture(FDev + "/video" + std::to_string(Index), FCard, Error);
  if (fd < 0) return false;
  FFd = fd;
  FIndex = Index;
  return true;
}

std::vector<TVideoFormatEntry> TV4l2Capture::Formats() {
  std::vector<TVideoFormatEntry> list;
  if (FFd < 0) return list;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Enumeration ends at the first index the driver refuses.
  for (desc.index = 0; FApi.Ioctl(FFd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    if (desc.flags & V4L2_FMT_FLAG_EMULATED) continue;  // libv4l2's conversions
    TVideoFormatEntry f;
    f.PixelFormat = desc.pixelformat;
    f.Description = FieldText(desc.description);
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; FApi.Ioctl(FFd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        f.Width = size.discrete.width;
        f.Height = size.discrete.height;
        list.push_back(f);
        continue;
      }
      // A stepwise or continuous range comes only at index 0, so it becomes two entries: its
      // minimum and maximum size.
      for (auto [w, h] : {std::pair{size.stepwise.min_width, size.stepwise.min_height},
                          std::pair{size.stepwise.max_width, size.stepwise.max_height}}) {
        f.Width = w;
        f.Height = h;
        list.push_back(f);
      }
      break;  // a stepwise range is the only entry
    }
  }
  return list;
}

TVideoFormatEntry TV4l2Capture::CurrentFormat() {
  TVideoFormatEntry f;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Without a camera or on failure every field stays at zero.
  if (FFd < 0 || FApi.Ioctl(FFd, VIDIOC_G_FMT, &fmt) < 0) return f;
  f.PixelFormat = fmt.fmt.pix.pixelformat;
  f.Width = fmt.fmt.pix.width;
  f.Height = fmt.fmt.pix.height;
  // Emulated formats are not listed, so one of them keeps an empty description.
  for (const TVideoFormatEntry& e : Formats())
    if (e.PixelFormat == f.PixelFormat) f.Description = e.Description;
  return f;
}

bool TV4l2Capture::SetDeviceFormat(uint32_t PixelFormat, uint32_t Width, uint32_t Height, v4l2_format& Format,
                                   std::string& Error) {
  // Zeroed so unset fields reach the driver as zero; the driver writes back what it chose.
  Format = {};
  Format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  Format.fmt.pix.width = Width;
  Format.fmt.pix.height = Height;
  Format.fmt.pix.pixelformat = PixelFormat;
  Format.fmt.pix.field = V4L2_FIELD_ANY;
  if (FApi.Ioctl(FFd, VIDIOC_S_FMT, &Format) == 0) return true;
  Error = std::string("Formato de captura rechazado: ") + std::strerror(errno);
  return false;
}

bool TV4l2Capture::SelectFormat(const TVideoFormatEntry& Format, std::string& Error) {
  if (FFd < 0) return TVideoCapture::SelectFormat(Format, Error);
  v4l2_format fmt{};
  return SetDeviceFormat(Format.PixelFormat, Format.Width, Format.Height, fmt, Error);
}

std::vector<TVideoControl> TV4l2Capture::Controls() {
  std::vector<TVideoControl> list;
  if (FFd < 0) return list;
  v4l2_queryctrl q{};
  // The NEXT_CTRL flag asks for the control after q.id; ORing it into each returned id walks the
  // list.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (FApi.Ioctl(FFd, VIDIOC_QUERYCTRL, &q) == 0) {
    // Only writable integer and boolean controls whose value can be read are listed.
    const bool usable = !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
                        (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN);
    v4l2_control c{};
    c.id = q.id;
    if (usable && FApi.Ioctl(FFd, VIDIOC_G_CTRL, &c) == 0) {
      TVideoControl v;
      v.Id = q.id;
      v.Name = FieldText(q.name);
      v.Boolean = q.type == V4L2_CTRL_TYPE_BOOLEAN;
      v.Inactive = (q.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
      v.Minimum = q.minimum;
      v.Maximum = q.maximum;
      // Step is at least 1, so stepping through the range always advances.
      v.Step = std::max(1, q.step);
      v.Default = q.default_value;
      v.Value = c.value;
      list.push_back(v);
    }
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return list;
}

bool TV4l2Capture::SetControl(uint32_t Id, int32_t Value, std::string& Error) {
  if (FFd < 0) return TVideoCapture::SetControl(Id, Value, Error);
  v4l2_control c{};
  c.id = Id;
  c.value = Value;
  if (FApi.Ioctl(FFd, VIDIOC_S_CTRL, &c) < 0) {
    Error = std::strerror(errno);
    return false;
  }
  return true;
}

void TV4l2Capture::CloseDriver() {
  // The notifier goes before the descriptor closes.
  StopStreaming();
  if (FFd >= 0) FApi.Close(FFd);
  FFd = -1;
}

bool TV4l2Capture::SetFormat(int Width, int Height, std::string& Error) {
  if (FFd < 0) {
    Error = kNoCameraOpen;
    return false;
  }
  v4l2_format fmt{};
  // BGR24 is asked for, which libv4l2 converts to on reading.
  if (!SetDeviceFormat(V4L2_PIX_FMT_BGR24, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height), fmt, Error))
    return false;
  // Any size or format change by the driver counts as a refusal, since the buffers below are sized
  // for the exact request.
  if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || fmt.fmt.pix.width != static_cast<uint32_t>(Width) ||
      fmt.fmt.pix.height != static_cast<uint32_t>(Height)) {
    Error = "Formato de captura rechazado";
    return false;
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // 1/FrameRate seconds per frame, at least 1 fps.
  parm.parm.capture.timeperframe = {1, static_cast<uint32_t>(std::max(1, FrameRate))};
  FApi.Ioctl(FFd, VIDIOC_S_PARM, &parm);  // a camera may keep its own rate
  FWidth = Width;
  FHeight = Height;
  // FRaw is one packed BGR24 frame; FDib has the same rows padded to DibStride.
  FRaw.resize(static_cast<size_t>(Width) * Height * 3);
  FDib.resize(static_cast<size_t>(DibStride(Width)) * Height);
  return true;
}

bool TV4l2Capture::StartStreaming(std::string& Error) {
  if (FFd < 0 || FWidth == 0) {
    Error = kNoCameraOpen;
    return false;
  }
  // Starting again keeps the existing notifier.
  if (FNotifier) return true;
  FContext = std::make_unique<QObject>();
  FNotifier = new QSocketNotifier(FFd, QSocketNotifier::Read, FContext.get());
  QObject::connect(FNotifier, &QSocketNotifier::activated, FContext.get(), [this] { ReadFrame(); });
  return true;
}

void TV4l2Capture::StopStreaming() {
  FNotifier = nullptr;
  FContext.reset();
}

void TV4l2Capture::ReadFrame() {
  // libv4l2 emulates read() over the driver's streaming buffers.
  const long n = FApi.Read(FFd, FRaw.data(), FRaw.size());
  // Short or failed reads, -EAGAIN included, drop the frame without calling OnFrame.
  if (n != static_cast<long>(FRaw.size())) return;
  const size_t row = static_cast<size_t>(FWidth) * 3;
  const size_t stride = static_cast<size_t>(DibStride(FWidth));
  for (int y = 0; y < FHeight; ++y)  // V4L2 rows are top-down, a DIB's bottom-up
    std::memcpy(FDib.data() + stride * static_cast<size_t>(FHeight - 1 - y), FRaw.data() + row * y, row);
  // Every frame is reported as a key frame.
  if (OnFrame) OnFrame(FDib.data(), FDib.size(), true);
}

// ---- Test pattern ----------------------------------------------------------------------

std::vector<uint8_t> TestPatternDib(int Width, int Height, int Phase) {
  const size_t stride = static_cast<size_t>(DibStride(Width));
  std::vector<uint8_t> dib(stride * Height);
  const double pi2 = 6.283185307179586;
  for (int y = 0; y < Height; ++y) {
    uint8_t* p = dib.data() + stride * y;
    // Green follows the row shifted by Phase within 128±90, red the column shifted by twice Phase,
    // and blue a diagonal ramp from 40; row padding stays zero.
    const double g = 128 + 90 * std::cos(pi2 * (y + Phase) / Height);
    for (int x = 0; x < Width; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(40 + 170.0 * (x + y) / (Width + Height));
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(128 + 90 * std::sin(pi2 * (x + 2 * Phase) / Width));
    }
  }
  return dib;
}

std::vector<TCameraEntry> TTestPatternCapture::Cameras() {
  std::vector<TCameraEntry> list;
  for (int i : Available) list.push_back({i, "Patr\xF3n de prueba #" + std::to_string(i)});
  return list;
}

bool TTestPatternCapture::OpenDriver(int Index, std::string& Error) {
  // Every index asked for is kept, failed ones too.
  Tried.push_back(Index);
  if (std::find(Available.begin(), Available.end(), Index) == Available.end()) {
    Error = "/dev/video" + std::to_string(Index) + ": no existe";
    return false;
  }
  FOpen = true;
  return true;
}

bool TTestPatternCapture::SetFormat(int Width, int Height, std::string& Error) {
  if (!FOpen || Width < 1 || Height < 1 || Width > MaxWidth) {
    Error = "Formato de captura rechazado";
    return false;
  }
  FWidth = Width;
  FHeight = Height;
  return true;
}

bool TTestPatternCapture::StartStreaming(std::string& Error) {
  if (!FOpen || FWidth == 0) {
    Error = kNoCameraOpen;
    return false;
  }
  FStreaming = true;
  return true;
}

void TTestPatternCapture::Tick(int Frames) {
  for (int i = 0; i < Frames && FStreaming; ++i) {
    // FPhase grows by one per frame, so the pattern moves.
    const std::vector<uint8_t> dib = TestPatternDib(FWidth, FHeight, FPhase++);
    if (OnFrame) OnFrame(dib.data(), dib.size(), true);
  }
}

}  // namespace pellan

namespace pellan {

namespace {

// Error handler that discards every ALSA message.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// A missing device is an answer, not an error: ALSA's messages are kept quiet meanwhile.
bool PcmOpens(const std::string& Device, snd_pcm_stream_t Stream) {
  // The silent handler holds only around this open; ALSA's default comes back after it.
  snd_lib_error_set_handler(Quiet);
  snd_pcm_t* pcm = nullptr;
  const bool opens = snd_pcm_open(&pcm, Device.c_str(), Stream, SND_PCM_NONBLOCK) == 0;
  if (opens) snd_pcm_close(pcm);
  snd_lib_error_set_handler(nullptr);
  return opens;
}

}  // namespace

bool TAlsaDeviceProbe::HasAudioInput() {
  // The answer is kept after the first call, so the device is opened at most once per direction.
  if (FInput < 0) FInput = PcmOpens(FDevice, SND_PCM_STREAM_CAPTURE);
  return FInput != 0;
}

bool TAlsaDeviceProbe::HasAudioOutput() {
  if (FOutput < 0) FOutput = PcmOpens(FDevice, SND_PCM_STREAM_PLAYBACK);
  return FOutput != 0;
}

}  // namespace pellan
