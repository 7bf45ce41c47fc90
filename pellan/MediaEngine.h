// The conference engine's audio and video: capture, compression and sending
// of the local member's media (packets 100 to 105), and for each remote
// member the decoding of its audio into a chunk queue, the mix of every
// playing member into the player and the notifications of its video.
//
// Main thread only. The devices are not owned; they must outlive the engine
// or be detached (SetCapture(nullptr)) first.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pellan/MediaCodecs.h"
#include "pellan/MediaDevices.h"
#include "pellan/MediaInterfaces.h"
#include "pellan/MultimediaCliente.h"

namespace pellan {

class TMediaEngine : public TMediaHandler {
 public:
  // Recorder and player are not owned.
  TMediaEngine(TAudioRecorder& Recorder, TAudioPlayer& Player);
  ~TMediaEngine() override;
  TMediaEngine(const TMediaEngine&) = delete;
  TMediaEngine& operator=(const TMediaEngine&) = delete;

  // The engine whose packets this sends and whose events it fires.
  void SetEngine(TManejadorClienteMultimedia* Engine) { FEngine = Engine; }
  // The camera (the camera frame's capture component); nullptr detaches.
  void SetCapture(TVideoCapture* Capture);
  TVideoCapture* Capture() const { return FCapture; }

  // ---- TMediaHandler ----
  void MemberMedia(TConnectionMember& Member, const TMMPacket& Packet) override;
  void StopAudio(TConnectionMember& Member) override;
  void ConfigureAudio(const TConfigurationPacket& Config) override;
  void OpenCodec(const TConfigurationPacket& Config) override;
  void StopSending() override;
  void Announce(TConnectionMember& Member, TConnection& Conference) override;

  // ---- Local audio ----
  void StartAudioSending();
  void StopAudioSending();
  void SetAudioSending(bool Flag);
  int SendAudioStart();
  int SendAudioStop();
  // The recorder's buffer: its whole codec blocks go out as one packet 104.
  void AudioCaptured(const char* Data, int Size);
  bool AudioConfigured() const { return FAudioConfigured; }
  bool AudioSending() const { return FAudioSending; }
  TAudioConverter& Converter() { return FConverter; }

  // ---- Remote audio ----
  void StartAudio(TConnectionMember& Member, const TAudioFormatRecord& Compressed, const TAudioFormatRecord& Pcm);
  void StopMemberAudio(TConnectionMember& Member);
  void AudioBlock(TConnectionMember& Member, const char* Data, int Length, int32_t Sequence);
  bool AddPlayingMember(TConnectionMember& Member);
  void RemovePlayingMember(TConnectionMember& Member);
  int PlayingCount() const { return static_cast<int>(FPlaying.size()); }
  TConnectionMember* PlayingMembers(int Index) const { return FPlaying.at(static_cast<size_t>(Index)); }
  // A member's queued chunks (empty when it has none).
  const std::deque<std::string>& Chunks(const TConnectionMember& Member) const;
  // The player's request: one mixed block per free buffer.
  void NeedData();
  // One mixed block of every playing member but the local one.
  std::string MixAudio();

  // ---- Local video ----
  bool StartVideoSending();
  bool StopVideoSending();
  int SendVideoStart();
  int SendVideoStop();
  void VideoFrameCaptured(const uint8_t* Frame, size_t Size, bool Key);
  // The chosen camera index, then 0 to 7; starts sending when one opens.
  void OpenCamera();
  bool CaptureReady() const { return FCapture && FCodecValid; }
  bool CodecOpen() const { return FCodecOpen; }
  bool VideoSending() const { return FVideoSending; }
  const TBitmapInfoHeader& CompressedFormat() const { return FCompressedFormat; }
  // The handler the server asked for, or the one the user chose.
  uint32_t CodecHandler() const { return FHandler; }
  // Used by the compressor chooser: the handler to open from now on.
  void SetCodecHandler(uint32_t Handler);

 private:
  struct TMemberAudio {
    TAudioConverter Decoder;
    std::deque<std::string> Chunks;
    bool LoggedRefusal = false;
  };
  TMemberAudio& AudioOf(TConnectionMember& Member);
  void Log(const std::string& Text, bool Verbose = false);
  int Send(int16_t Type, std::string Data, int32_t Sequence = 0);
  bool IsSendResultOk(int Result) const;

  TManejadorClienteMultimedia* FEngine = nullptr;
  TAudioRecorder& FRecorder;
  TAudioPlayer& FPlayer;
  TVideoCapture* FCapture = nullptr;

  // Local audio.
  TConfigurationPacket FConfig;
  TAudioConverter FConverter;
  bool FAudioConfigured = false;
  bool FAudioSending = false;
  int32_t FAudioBlockNumber = 0;
  bool FLoggedRemainder = false;
  std::string FCoded;

  // Remote audio.
  std::map<const TConnectionMember*, std::unique_ptr<TMemberAudio>> FMembers;
  std::vector<TConnectionMember*> FPlaying;
  TAudioFormatRecord FPlayerFormat;

  // Local video.
  TVideoCompressor FCompressor;
  uint32_t FHandler = 0;
  bool FCodecValid = false;
  bool FCodecOpen = false;
  bool FVideoSending = false;
  int32_t FVideoFrameNumber = 0;
  TBitmapInfoHeader FCaptureFormat;
  TBitmapInfoHeader FCompressedFormat;
  int32_t FCaptureFrameRate = 0;
  std::string FFrameOut;
};

}  // namespace pellan
