// The conference client's devices: an audio recorder and player over ALSA
// and a camera over V4L2, each behind an interface with a test stand-in.
//
// Main thread only: device descriptors join the Qt event loop of the thread
// that opens them, and every event (a recorded buffer, a request for data, a
// captured frame) arrives there.
//
// Pacing: ALSA's null and file devices never block, so a device is never
// allowed to move faster than its sample rate measured on a clock (a steady
// clock, or one injected by a test); when it runs ahead, its descriptors are
// left alone until a timer at its period fires.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pellan/MediaCodecs.h"
#include "pellan/MediaInterfaces.h"
#include "pellan/MultimediaComun.h"

class QObject;
class QSocketNotifier;
class QTimer;
typedef struct _snd_pcm snd_pcm_t;
struct v4l2_format;

namespace pellan {

// Milliseconds of a monotonic clock.
class TMediaClock {
 public:
  virtual ~TMediaClock() = default;
  virtual int64_t NowMs() = 0;
};
// The process's steady clock.
TMediaClock& SteadyClock();

// ---- Audio recorder -----------------------------------------------------------

class TAudioRecorder {
 public:
  virtual ~TAudioRecorder() = default;
  int BufferSize = 1024;  // bytes handed over at a time
  int BufferCount = 2;
  // False with the log text when the device refuses.
  virtual bool Open(const TAudioFormatRecord& Format, std::string& Error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Each recorded buffer of BufferSize bytes.
  std::function<void(const char* Data, int Size)> OnBufferFull;
};

// ---- Audio player -----------------------------------------------------------------

// Holds up to BufferCount blocks. A block counts as queued until the device
// has played it; OnNeedData fires while buffers are free (after opening and
// after each played block). When nothing is queued the player plays silence
// of its own, one period at a time, each period counting as one played
// block.
class TAudioPlayer {
 public:
  virtual ~TAudioPlayer() = default;
  int BufferCount = 4;
  virtual bool Open(const TAudioFormatRecord& Format, std::string& Error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual void Write(std::string Block) = 0;
  // Plays a period of silence when nothing is queued.
  virtual void PadSilence() = 0;
  virtual int FreeBuffers() const = 0;
  virtual int QueuedBuffers() const = 0;
  // True while the player is opening (inside Open's first requests for data).
  virtual bool Opening() const = 0;
  std::function<void()> OnNeedData;
};

// The block bookkeeping of a player: queued blocks by their end in bytes
// played, silence of a period when asked, and the requests for data.
class TPlayerQueue {
 public:
  void Reset(int BufferCount, int PeriodBytes, int SilenceByte);
  void Write(std::string Block);
  void PadSilence();
  int Queued() const { return static_cast<int>(FEnds.size()); }
  int Free() const { return FBufferCount - Queued(); }
  // Bytes waiting to go to the device, as one run (may be empty).
  std::string_view Pending() const;
  void Consumed(size_t Bytes);  // handed to the device
  // Played up to Bytes (monotonic): frees the blocks that end there; the number freed.
  int PlayedTo(uint64_t Bytes);
  uint64_t Written() const { return FWritten; }
  // Where the oldest queued block ends.
  uint64_t FirstEnd() const;

 private:
  int FBufferCount = 0;
  int FPeriodBytes = 0;
  char FSilence = 0;
  std::deque<std::string> FData;  // not yet handed to the device
  size_t FHead = 0;                // bytes of FData.front() already handed over
  std::deque<uint64_t> FEnds;     // end of each queued block, in bytes since opening
  uint64_t FWritten = 0;           // bytes accepted by Write and PadSilence
};

// ---- ALSA -------------------------------------------------------------------------

// Devices by their ALSA name ("default": the user's ALSA configuration picks them).
class TAlsaRecorder : public TAudioRecorder {
 public:
  explicit TAlsaRecorder(std::string Device = "default", TMediaClock* Clock = nullptr);
  ~TAlsaRecorder() override;
  bool Open(const TAudioFormatRecord& Format, std::string& Error) override;
  void Close() override;
  bool IsOpen() const override { return FPcm != nullptr; }
  // Reads what the device and the clock allow (the event loop calls it).
  // Only what a read reports is handed over, and a frame the device reports
  // without writing it is silence, never what the buffer held before.
  void Pump();

 protected:
  // One read of at most Frames frames into Buffer (snd_pcm_readi's result).
  virtual long ReadFrames(void* Buffer, unsigned long Frames);

 private:
  std::string FDevice;
  TMediaClock* FClock;
  snd_pcm_t* FPcm = nullptr;
  int FFrameBytes = 1;
  int FRate = 8000;
  char FSilence = 0;  // the byte of a silent sample
  int64_t FStartMs = 0;
  uint64_t FFrames = 0;
  std::string FBuffer;
  std::unique_ptr<QObject> FContext;
  std::vector<QSocketNotifier*> FNotifiers;
  QTimer* FTimer = nullptr;
};

class TAlsaPlayer : public TAudioPlayer {
 public:
  explicit TAlsaPlayer(std::string Device = "default", TMediaClock* Clock = nullptr);
  ~TAlsaPlayer() override;
  bool Open(const TAudioFormatRecord& Format, std::string& Error) override;
  void Close() override;
  bool IsOpen() const override { return FPcm != nullptr; }
  void Write(std::string Block) override;
  void PadSilence() override;
  int FreeBuffers() const override { return FQueue.Free(); }
  int QueuedBuffers() const override { return FQueue.Queued(); }
  bool Opening() const override { return FOpening; }
  // Moves blocks to the device and fires OnNeedData as the clock and the device allow.
  void Pump();
  // Milliseconds of one period (the pacing timer's interval).
  int PeriodMs() const { return FPeriodMs; }

 private:
  void AskForData();
  // Gives queued bytes to the device; true when it took some.
  bool Hand(uint64_t ClockBytes);
  std::string FDevice;
  TMediaClock* FClock;
  snd_pcm_t* FPcm = nullptr;
  int FFrameBytes = 1;
  int FRate = 8000;
  int FPeriodMs = 20;
  uint64_t FRingBytes = 0;
  int64_t FStartMs = 0;
  uint64_t FPlayed = 0;
  uint64_t FHanded = 0;  // bytes given to the device since opening
  bool FOpening = false;
  bool FAsking = false;
  TPlayerQueue FQueue;
  std::unique_ptr<QObject> FContext;
  std::vector<QSocketNotifier*> FNotifiers;
  QTimer* FTimer = nullptr;
};

// The machine's devices as the program uses them: a direction of sound
// exists when ALSA's device of that name opens for it (so the user's ALSA
// configuration decides, as it does for the recorder and the player); the
// camera as TSystemDevices finds it. Each direction is asked once and the
// answer kept: a device the program itself holds open still counts, and a
// file-backed device is not reopened (which would truncate its file).
class TAlsaDeviceProbe : public TDeviceProbe {
 public:
  explicit TAlsaDeviceProbe(std::string Device = "default", std::string DevFolder = "/dev")
      : FDevice(std::move(Device)), FSystem(std::move(DevFolder)) {}
  bool HasAudioInput() override;
  bool HasAudioOutput() override;
  bool HasCaptureDriver() override { return FSystem.HasCaptureDriver(); }

 private:
  std::string FDevice;
  TSystemDevices FSystem;
  int FInput = -1, FOutput = -1;  // -1 until asked
};

// ---- Test stand-ins ---------------------------------------------------------------

// Hands over buffers cut from a PCM byte string, one at each Tick (a test
// drives it), repeating the string.
class TToneRecorder : public TAudioRecorder {
 public:
  explicit TToneRecorder(std::string Pcm) : FPcm(std::move(Pcm)) {}
  bool Open(const TAudioFormatRecord& Format, std::string& Error) override;
  void Close() override { FOpen = false; }
  bool IsOpen() const override { return FOpen; }
  void Tick(int Buffers = 1);
  TAudioFormatRecord Format;

 private:
  std::string FPcm;
  size_t FPos = 0;
  bool FOpen = false;
};

// Keeps every block written; a block is played at each Tick.
class TRecordingPlayer : public TAudioPlayer {
 public:
  bool Open(const TAudioFormatRecord& Format, std::string& Error) override;
  void Close() override { FOpen = false; }
  bool IsOpen() const override { return FOpen; }
  void Write(std::string Block) override;
  void PadSilence() override;
  int FreeBuffers() const override { return FQueue.Free(); }
  int QueuedBuffers() const override { return FQueue.Queued(); }
  bool Opening() const override { return FOpening; }
  // Plays Blocks queued blocks (or silence periods) and asks for data.
  void Tick(int Blocks = 1);
  TAudioFormatRecord Format;
  std::string Played;  // every byte written, silence included
  int Opens = 0;
  int Silences = 0;

 private:
  void AskForData();
  TPlayerQueue FQueue;
  bool FOpen = false;
  bool FOpening = false;
};

// ---- Video capture ----------------------------------------------------------------

// Cameras are tried by index from 0 to kCameraIndexes - 1.
inline constexpr int kCameraIndexes = 8;

// A camera that opens as a capture device: its index and its name.
struct TCameraEntry {
  int Index = 0;
  std::string Name;
  bool operator==(const TCameraEntry&) const = default;
};

// A pixel format a camera offers at one frame size.
struct TVideoFormatEntry {
  uint32_t PixelFormat = 0;  // FOURCC
  std::string Description;   // the driver's name of the pixel format
  uint32_t Width = 0, Height = 0;
  bool operator==(const TVideoFormatEntry&) const = default;
};

// A setting of a camera: a number in a range (Boolean false) or on/off.
struct TVideoControl {
  uint32_t Id = 0;
  std::string Name;
  bool Boolean = false;
  bool Inactive = false;  // not to be changed now (another setting rules it)
  int32_t Minimum = 0, Maximum = 0, Step = 1, Default = 0, Value = 0;
};

// A camera by index; frames are 24-bit DIBs (bottom-up BGR rows).
class TVideoCapture {
 public:
  virtual ~TVideoCapture() = default;
  // The cameras that open as capture devices, by index.
  virtual std::vector<TCameraEntry> Cameras() = 0;
  // Of the open camera: the formats and sizes it offers, the one it is set
  // to, and its settings. Empty (or false with an error text) without one.
  virtual std::vector<TVideoFormatEntry> Formats() { return {}; }
  virtual TVideoFormatEntry CurrentFormat() { return {}; }
  virtual bool SelectFormat(const TVideoFormatEntry& Format, std::string& Error);
  virtual std::vector<TVideoControl> Controls() { return {}; }
  virtual bool SetControl(uint32_t Id, int32_t Value, std::string& Error);
  // False with the device's error text.
  virtual bool OpenDriver(int Index, std::string& Error) = 0;
  virtual void CloseDriver() = 0;
  virtual bool DriverOpen() const = 0;
  // False with the device's error text when it refuses the size.
  virtual bool SetFormat(int Width, int Height, std::string& Error) = 0;
  virtual bool StartStreaming(std::string& Error) = 0;
  virtual void StopStreaming() = 0;
  virtual bool Streaming() const = 0;
  int FrameRate = 15;
  bool Preview = false;
  // Each captured frame, on the main thread.
  std::function<void(const uint8_t* Frame, size_t Size, bool Key)> OnFrame;
};

// The calls the camera makes of a V4L2 device, so that a test can stand a
// fake device in. Results and errno as the system calls give them.
class TV4l2Api {
 public:
  virtual ~TV4l2Api() = default;
  virtual int Open(const std::string& Path) = 0;  // read-write, non-blocking
  virtual void Close(int Fd) = 0;
  virtual int Ioctl(int Fd, unsigned long Request, void* Arg) = 0;
  virtual long Read(int Fd, void* Buffer, size_t Size) = 0;
};
// libv4l2's calls (which convert any camera format to BGR24 on reading).
TV4l2Api& SystemV4l2();

// V4L2 through Api: index N is DevFolder/videoN. Formats list what the
// driver itself offers (not the formats libv4l2 converts to); its discrete
// frame sizes each, of stepwise ones the smallest and the largest.
class TV4l2Capture : public TVideoCapture {
 public:
  explicit TV4l2Capture(std::string DevFolder = "/dev", TV4l2Api& Api = SystemV4l2());
  ~TV4l2Capture() override;
  std::vector<TCameraEntry> Cameras() override;
  std::vector<TVideoFormatEntry> Formats() override;
  TVideoFormatEntry CurrentFormat() override;
  bool SelectFormat(const TVideoFormatEntry& Format, std::string& Error) override;
  std::vector<TVideoControl> Controls() override;
  bool SetControl(uint32_t Id, int32_t Value, std::string& Error) override;
  bool OpenDriver(int Index, std::string& Error) override;
  void CloseDriver() override;
  bool DriverOpen() const override { return FFd >= 0; }
  bool SetFormat(int Width, int Height, std::string& Error) override;
  bool StartStreaming(std::string& Error) override;
  void StopStreaming() override;
  bool Streaming() const override { return FNotifier != nullptr; }

 private:
  // Opens Path when it is a capture device: its descriptor and the driver's
  // name of the card, or -1 with Error.
  int OpenCapture(const std::string& Path, std::string& Card, std::string& Error);
  // VIDIOC_S_FMT on the open camera; Format holds what the driver made of it.
  bool SetDeviceFormat(uint32_t PixelFormat, uint32_t Width, uint32_t Height, v4l2_format& Format, std::string& Error);
  void ReadFrame();
  std::string FDev;
  TV4l2Api& FApi;
  int FFd = -1;
  int FIndex = -1;    // of the open camera
  std::string FCard;  // its name
  int FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FRaw, FDib;
  std::unique_ptr<QObject> FContext;
  QSocketNotifier* FNotifier = nullptr;
};

// A smooth moving test pattern of any size; a frame at each Tick.
class TTestPatternCapture : public TVideoCapture {
 public:
  // Indexes that open; others fail with "no existe".
  std::vector<int> Available = {0};
  std::vector<int> Tried;  // every index asked for, in order
  // The available indexes, named "Patr\xF3n de prueba #N".
  std::vector<TCameraEntry> Cameras() override;
  bool OpenDriver(int Index, std::string& Error) override;
  void CloseDriver() override { FOpen = false; }
  bool DriverOpen() const override { return FOpen; }
  bool SetFormat(int Width, int Height, std::string& Error) override;
  bool StartStreaming(std::string& Error) override;
  void StopStreaming() override { FStreaming = false; }
  bool Streaming() const override { return FStreaming; }
  void Tick(int Frames = 1);
  // A frame that refuses sizes above this width.
  int MaxWidth = 4096;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

 private:
  bool FOpen = false;
  bool FStreaming = false;
  int FWidth = 0, FHeight = 0;
  int FPhase = 0;
};

// The pattern itself: a smooth gradient shifted by Phase.
std::vector<uint8_t> TestPatternDib(int Width, int Height, int Phase);

}  // namespace pellan
